/*
 * Drives the launched application and single widgets with Qt events and checks the window's size
 * and place, hiding and showing, the pane limits, the saved pane state and the search field's
 * clear button. The LaunchedApplication tests call launch() before they reach the window and its
 * panes through the shared() accessors, while the SplitView tests build their own
 * SplitViewController in a plain QWidget with showSplitView. What arrives through the event loop
 * is awaited with runUntil before it is checked. Pane state passes from one window to the next
 * through UserDefaults, and the animation duration is a static setting, so each SplitView test
 * sets it before it builds a window.
 */
#include "ShellTestSupport.h"

#include "browser/CenterViewController.h"
#include "browser/RightViewController.h"
#include "shell/LeftViewController.h"
#include "shell/SearchField.h"
#include "shell/WindowController.h"

#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "support/EventLoop.h"

#include <QApplication>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace shell_tests;
using testing_support::runUntil;

namespace {

// Presses a splitter handle, moves it by `dx` with the button held, releases.
void dragHandle(QSplitterHandle* handle, int dx) {
    // The events go straight to the handle with sendEvent, so the splitter has handled each one
    // when the call returns and the sizes can be read right after the drag.
    const QPoint start = handle->rect().center();
    const QPoint globalStart = handle->mapToGlobal(start);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(start), QPointF(globalStart), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &press);
    const QPoint end = start + QPoint(dx, 0);
    // A move names no button as its cause but lists the left one as held; a splitter handle
    // ignores moves without it.
    QMouseEvent move(QEvent::MouseMove, QPointF(end), QPointF(handle->mapToGlobal(end)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(end), QPointF(handle->mapToGlobal(end)), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &release);
}

// A split view filling a plain window of that size, shown.
SplitViewController* showSplitView(QWidget& window, QSize size) {
    // The layout and the split view are children of the window, so they are destroyed with the
    // caller's QWidget at the end of its scope.
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new SplitViewController(&window);
    layout->addWidget(split);
    window.resize(size);
    window.show();
    return split;
}

} // namespace

TEST_F(LaunchedApplication, TheMainWindowOpensAt1080By640CentredWhateverFrameWasStored) {
    auto& defaults = platform::UserDefaults::standard();
    // The frame has to be stored before launch(); set later, it could not show that a start leaves
    // it unread.
    ASSERT_TRUE(defaults.setValue(QStringLiteral("MainWindow"), QStringLiteral("10 20 500 300 0 0 1920 1080")));
    launch();
    WindowController* window = WindowController::shared();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window, delegate().mainWindow());
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->size(), QSize(1080, 640));
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // The distance is |dx| + |dy|, so 2 allows one pixel of rounding on each axis when an even
    // size is centred.
    EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 2);
    EXPECT_EQ(window->windowTitle(), "Vistrel");
    EXPECT_EQ(defaults.string(QStringLiteral("MainWindow")), QStringLiteral("10 20 500 300 0 0 1920 1080"))
        << "the stored frame is neither read nor written";
    EXPECT_EQ(testing_support::findWindow(QStringLiteral("MainWindow")), window);
    ASSERT_NE(SplitViewController::shared(), nullptr);
    EXPECT_EQ(SplitViewController::shared(), window->splitView());
    // Each placeholder holds its pane.
    const std::pair<QWidget*, QWidget*> panes[] = {
        {SplitViewController::shared()->leftPlaceholder(), LeftViewController::shared()},
        {SplitViewController::shared()->centerPlaceholder(), CenterViewController::shared()},
        {SplitViewController::shared()->rightPlaceholder(), browser::RightViewController::shared()}};
    for (const auto& [placeholder, pane] : panes) {
        ASSERT_NE(placeholder->layout(), nullptr);
        // Exactly one item, so a pane added twice or a leftover widget fails here before the pane
        // itself is compared.
        ASSERT_EQ(placeholder->layout()->count(), 1);
        EXPECT_EQ(placeholder->layout()->itemAt(0)->widget(), pane);
    }
    if (qEnvironmentVariableIsSet("VISTREL_GRAB_DIR"))
        window->grab().save(qEnvironmentVariable("VISTREL_GRAB_DIR") + "/main-window.png");
}

TEST_F(LaunchedApplication, ClosingHidesTheWindowAndShowMainWindowBringsTheSameOneBack) {
    launch();
    WindowController* window = WindowController::shared();
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(WindowController::shared(), window) << "hidden, not closed";

    QMenu* windowMenu = window->findChild<QMenu*>(QStringLiteral("windowMenu"));
    ASSERT_NE(windowMenu, nullptr);
    // The signal is emitted by hand in place of opening the menu; the item's enabled state is
    // brought up to date when the menu is about to show, so each check below needs its own emit.
    emit windowMenu->aboutToShow();
    EXPECT_TRUE(delegate().showMainWindowAction()->isEnabled());
    delegate().showMainWindowAction()->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(WindowController::shared(), window);
    emit windowMenu->aboutToShow();
    EXPECT_FALSE(delegate().showMainWindowAction()->isEnabled()) << "enabled only while the window is not shown";
}

TEST_F(LaunchedApplication, SidePanesStopAtTheirLimitsWhenDragged) {
    launch();
    WindowController* window = WindowController::shared();
    ASSERT_TRUE(runUntil([&] { return window->isVisible(); }));
    QSplitter* splitter = SplitViewController::shared()->splitter();
    struct Case {
        const char* name;
        int handle;
        int dx;
        int pane;
        int expected;
    };
    // Handle n sits on the left edge of pane n, so handle 1 sets the width of pane 0, and a
    // negative dx on handle 2 widens pane 2. Each drag of 900 overshoots its limit, and each case
    // starts from the widths the one before left. The wide limits add up to 1120, more than the
    // 1080 the window opens at, so the last case checks the dragged pane alone.
    const Case cases[] = {
        {"source list dragged narrow", 1, -900, 0, 160},
        {"source list dragged wide", 1, 900, 0, 480},
        {"details dragged narrow", 2, 900, 2, 350},
        {"details dragged wide", 2, -900, 2, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dragHandle(splitter->handle(c.handle), c.dx);
        EXPECT_EQ(splitter->sizes().at(c.pane), c.expected);
        // A plain QSplitter can collapse a pane dragged far below its minimum; here the drag has
        // to stop at the limit.
        EXPECT_FALSE(SplitViewController::shared()->leftItem()->isCollapsed());
        EXPECT_FALSE(SplitViewController::shared()->rightItem()->isCollapsed());
    }
}

TEST(SplitView, WidthsAndCollapsedStatesComeBackClippedAfterARestart) {
    // With no duration a collapse is finished when setCollapsed returns, which lets the state be
    // checked on the next line.
    SplitViewController::setAnimationDuration(std::chrono::milliseconds(0));
    {
        // The block ends the first window's life before the second is built, which stands in for
        // the restart.
        QWidget window;
        auto* split = showSplitView(window, {1080, 600});
        EXPECT_EQ(SplitViewController::shared(), split);
        split->splitter()->setSizes({300, 380, 400});
        // The pane is saved while collapsed, so the 400 it had before must be stored beside the
        // collapsed state to come back below.
        split->rightItem()->setCollapsed(true);
        EXPECT_TRUE(split->rightItem()->isCollapsed());
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationWillTerminateNotification);
        ASSERT_TRUE(runUntil([] { return platform::UserDefaults::standard().dictionary(SplitViewController::kStateKey).has_value(); }));
    }
    {
        QWidget window;
        auto* split = showSplitView(window, {1080, 600});
        EXPECT_EQ(split->splitter()->sizes().at(0), 300);
        EXPECT_TRUE(split->rightItem()->isCollapsed());
        split->rightItem()->setCollapsed(false);
        EXPECT_FALSE(split->rightItem()->isCollapsed());
        EXPECT_EQ(split->splitter()->sizes().at(2), 400) << "the width from before the collapse";
    }
    // A stored width past a limit comes back clipped to it.
    platform::UserDefaults::standard().setValue(SplitViewController::kStateKey,
                                                QVariantMap{{"left", 9000}, {"right", 10}, {"leftCollapsed", false}});
    // The stored 9000 comes back as 480 and the 10 as 350. Together they take 830 of the 1280, so
    // both limits fit beside the centre pane.
    QWidget window;
    auto* split = showSplitView(window, {1280, 600});
    EXPECT_EQ(split->splitter()->sizes().at(0), 480);
    EXPECT_EQ(split->splitter()->sizes().at(2), 350);
}

TEST(SplitView, CollapsingAnimatesAndEndsHidden) {
    SplitViewController::setAnimationDuration(std::chrono::milliseconds(40));
    QWidget window;
    auto* split = showSplitView(window, {1080, 600});
    // The spy is made before the first change, so the signal that ends the collapse cannot be
    // missed.
    QSignalSpy collapsed(split->leftItem(), &SplitViewItem::collapsedChanged);
    split->leftItem()->setCollapsed(true);
    EXPECT_FALSE(split->leftItem()->isCollapsed()) << "still on its way";
    ASSERT_TRUE(runUntil([&] { return collapsed.count() == 1; }));
    EXPECT_TRUE(split->leftItem()->isCollapsed());
    split->leftItem()->setCollapsed(false);
    ASSERT_TRUE(runUntil([&] { return collapsed.count() == 2; }));
    EXPECT_FALSE(split->leftItem()->isCollapsed());
    EXPECT_GE(split->splitter()->sizes().at(0), 160);
}

TEST(SearchFieldTest, OneClickOnTheClearButtonOfAnUnfocusedFieldClearsAndSearchesOnce) {
    QWidget window;
    // A second line edit takes the focus, since the case to test is a click that reaches the field
    // while it has none.
    auto* other = new QLineEdit(&window);
    auto* field = new SearchField(&window);
    field->move(0, 40);
    field->resize(240, 28);
    window.resize(300, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setText(QStringLiteral("cats"));
    other->setFocus();
    ASSERT_FALSE(field->hasFocus());
    QSignalSpy searched(field, &SearchField::searchRequested);

    // Qt gives no accessor for a line edit's clear button, so it is found as the field's visible
    // tool button, and awaited because it may not show at once after setText.
    QToolButton* clear = nullptr;
    ASSERT_TRUE(runUntil([&] {
        for (auto* b : field->findChildren<QToolButton*>())
            if (b->isVisible())
                clear = b;
        return clear != nullptr;
    }));
    QTest::mouseClick(clear, Qt::LeftButton, Qt::NoModifier, clear->rect().center());
    ASSERT_TRUE(runUntil([&] { return searched.count() >= 1; }));
    // Leaves time for a second search to arrive; without it the count of 1 would be read before a
    // late duplicate could show.
    testing_support::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(field->text(), QString());
    ASSERT_EQ(searched.count(), 1);
    EXPECT_EQ(searched.first().first().toString(), QString());

    field->setText(QStringLiteral("dogs"));
    // The count goes from 1 to exactly 2, so setText with "dogs" asked for no search and Return
    // asked for one, at once.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_EQ(searched.count(), 2);
    EXPECT_EQ(searched.last().first().toString(), "dogs");
}
