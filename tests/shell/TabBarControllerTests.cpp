/*
 * Tests the two controllers behind the tab controls, one for the whole strip and one for the lone
 * add button, without a main window. Each builds a view that callers may place elsewhere but that
 * the controller still owns, and each reports a request for a new tab by signal without adding one
 * itself.
 */
#include "shell/AddTabController.h"
#include "shell/TabBarController.h"
#include "shell/TabBarView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using shell::AddTabController;
using shell::TabBarController;
using shell::TabBarView;

TEST(TabBarController, BuildsTheStripFromItsFormWithAFixedHeightAndItsStyle) {
    TabBarController controller;
    ASSERT_NE(controller.view(), nullptr);
    ASSERT_NE(controller.tabBar(), nullptr);
    ASSERT_NE(controller.addTabButton(), nullptr);
    EXPECT_EQ(controller.view()->objectName(), "TabBarAccessoryView");
    // Equal minimum and maximum fix the height, which a layout or a resize then cannot change.
    EXPECT_EQ(controller.view()->minimumHeight(), controller.view()->maximumHeight());
    EXPECT_GT(controller.view()->minimumHeight(), 0);
    EXPECT_TRUE(controller.view()->isAncestorOf(controller.tabBar()));
    EXPECT_TRUE(TabBarController::styleSheet().contains("QTabBar::tab"));
    // The style must be set on the bar itself, and the text check above makes sure it is not
    // empty.
    EXPECT_EQ(controller.tabBar()->styleSheet(), TabBarController::styleSheet());

    controller.view()->resize(700, controller.view()->height());
    controller.view()->show();
    for (const char* title : {"#sunset", "Feed", "a_user_with_a_rather_long_name_indeed"})
        controller.tabBar()->addTab(title);
    controller.view()->resize(700, 200); // a taller window keeps the strip's height
    EXPECT_EQ(controller.view()->height(), controller.view()->minimumHeight());
    // Three tabs of very different title lengths share 700 pixels, and even the short title Feed
    // gets at least the minimum width.
    for (int i = 0; i < 3; ++i)
        EXPECT_GE(controller.tabBar()->tabRect(i).width(), TabBarView::kMinimumTabWidth);
}

TEST(TabBarController, BothAddButtonsAskForANewTab) {
    TabBarController strip;
    AddTabController single;
    QSignalSpy fromStrip(&strip, &TabBarController::addTabRequested);
    QSignalSpy fromToolbar(&single, &AddTabController::addTabRequested);
    strip.view()->show();
    single.view()->show();
    QTest::mouseClick(strip.addTabButton(), Qt::LeftButton);
    QTest::mouseClick(single.addTabButton(), Qt::LeftButton);
    EXPECT_EQ(fromStrip.count(), 1);
    EXPECT_EQ(fromToolbar.count(), 1);
    // Calling the method directly has the same effect as a click, so the count goes from 1 to 2.
    single.addTab();
    EXPECT_EQ(fromToolbar.count(), 2);
    EXPECT_EQ(single.view()->objectName(), "AddTabAccessoryView");
}

TEST(TabBarController, TheViewsGoWithTheirControllers) {
    QWidget window; // a view placed elsewhere still goes with its controller
    // A QPointer turns null when its widget is destroyed, so it can be asked safely after the
    // controllers are gone.
    QPointer<QWidget> strip, single;
    {
        TabBarController tabBar;
        AddTabController addTab;
        strip = tabBar.view();
        single = addTab.view();
        // The window would normally own the strip now and outlives this block, so a null pointer
        // afterwards shows that the controller deleted it.
        strip->setParent(&window);
    }
    EXPECT_FALSE(strip);
    EXPECT_FALSE(single);
}
