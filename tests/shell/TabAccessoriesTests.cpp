/*
 * Checks how the tab controls of a main window follow the number of tabs. With at most one tab a
 * single add button sits in the toolbar; from two on, a strip under the toolbar takes its place.
 * The accessories must first be attached to a window and its toolbar, after which update() with
 * the tab count switches between the two forms, and either form passes its add button on as the
 * same signal.
 */
#include "shell/TabAccessories.h"
#include "shell/TabBarView.h"

#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using shell::TabAccessories;
using testing_support::runUntil;

namespace {

struct Window {
    QMainWindow window;
    QToolBar* toolbar = nullptr;
    TabAccessories accessories;

    Window() {
        toolbar = window.addToolBar("Toolbar");
        toolbar->addAction("Refresh");
        window.setCentralWidget(new QWidget);
        window.resize(1000, 700);
        // Attached before the window is shown, so the first layout already includes the
        // accessories.
        accessories.attach(&window, toolbar);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

} // namespace

TEST(TabAccessories, OneTabShowsTheAddButtonAndMoreShowTheStripUnderTheToolbar) {
    Window w;
    struct Step {
        int tabs;
        bool strip;
    };
    // The sequence also goes back down, from 12 to 1, so the strip has to disappear again. No tabs
    // at all is treated like one.
    for (const Step step : {Step{1, false}, Step{2, true}, Step{12, true}, Step{1, false}, Step{0, false}}) {
        SCOPED_TRACE(step.tabs);
        w.accessories.update(step.tabs);
        EXPECT_EQ(w.accessories.isStripShown(), step.strip);
        EXPECT_EQ(w.accessories.isAddTabShown(), !step.strip);
        QWidget* addTab = w.accessories.addTabController().view();
        EXPECT_TRUE(runUntil([&] { return addTab->isVisible() == !step.strip; })); // the toolbar's next layout
        if (step.strip) {
            EXPECT_GE(w.accessories.stripRow()->geometry().top(), w.toolbar->geometry().bottom());
            EXPECT_EQ(w.accessories.stripRow()->width(), w.window.width());
        }
    }
}

TEST(TabAccessories, TheStripKeepsItsHeightInFullScreen) {
    Window w;
    w.accessories.update(3);
    // Measured in the normal window as the value full screen must keep.
    const int height = w.accessories.tabBarController().view()->height();
    w.window.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window));
    EXPECT_TRUE(w.accessories.isStripShown());
    EXPECT_EQ(w.accessories.tabBarController().view()->height(), height);
}

TEST(TabAccessories, BothAddButtonsAskForANewTab) {
    Window w;
    QSignalSpy requests(&w.accessories, &TabAccessories::addTabRequested);
    // The count decides which button is on show, so it is set before each click: 1 for the
    // toolbar's, 2 for the strip's.
    w.accessories.update(1);
    QTest::mouseClick(w.accessories.addTabController().addTabButton(), Qt::LeftButton);
    w.accessories.update(2);
    QTest::mouseClick(w.accessories.tabBarController().addTabButton(), Qt::LeftButton);
    EXPECT_EQ(requests.count(), 2);
}

TEST(TabAccessories, NothingShowsBeforeTheWindowHoldsThem) {
    TabAccessories accessories;
    // There is no attach() here, so neither count may make anything appear.
    accessories.update(1);
    accessories.update(3);
    EXPECT_FALSE(accessories.isStripShown());
    EXPECT_FALSE(accessories.isAddTabShown());
}
