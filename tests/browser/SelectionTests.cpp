// The pane's own selection: the views' clicks and keys, the current-post notification, view
// switches, margins, double-clicks and the title toggle.
#include "CenterPaneFixture.h"

#include "browser/GridLayout.h"
#include "platform/Desktop.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace browser_tests {
namespace {

using SelectionTest = CenterPaneTest;

// A click followed by the double-click event at the same point, as the window system delivers it.
void doubleClick(QWidget* widget, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint point) {
    // This is a full press and release. The double-click event then takes the place of the second
    // press, so one more release has to follow it.
    QTest::mouseClick(widget, button, modifiers, point);
    // The point is in the widget's own coordinates, so for an item view the caller passes the
    // viewport. The button is named twice: once as the one that caused the event and once as the
    // one held down.
    QMouseEvent press(QEvent::MouseButtonDblClick, point, widget->mapToGlobal(point), button, button, modifiers);
    QCoreApplication::sendEvent(widget, &press);
    QTest::mouseRelease(widget, button, modifiers, point);
}

TEST_F(SelectionTest, TheCurrentPostIsPublishedOnlyOnRealChanges) {
    auto user = storeUser("4001", {.count = 12});
    show(user);
    // Created after the user is shown, so that it records only what the clicks publish.
    CurrentMediaEvents events;
    const QString id1 = user->media().at(1)->id();
    const QString id2 = user->media().at(2)->id();

    clickGridItem(1);
    EXPECT_EQ(events.events, QStringList{id1});
    // The shift click extends the selection from item 1 to items 1 and 2. With two posts selected
    // there is no single current one, so "none" is published.
    clickGridItem(2, Qt::ShiftModifier);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{1, 2}));
    EXPECT_EQ(events.events, (QStringList{id1, "none"}));
    clickGridItem(2);
    EXPECT_EQ(events.events, (QStringList{id1, "none", id2}));
    // Item 2 is already the only one selected, so this click publishes nothing.
    clickGridItem(2);
    EXPECT_EQ(events.events, (QStringList{id1, "none", id2}));
    ASSERT_TRUE(pane->selectedMedia());
    EXPECT_EQ(pane->selectedMedia()->id(), id2);

    // Behind a placeholder, one selected position is no current post.
    show(storeUser("4002", {.count = 3, .mediaCount = 0}));
    ASSERT_EQ(pane->shownMainView(), ui().emptyPlaceholder);
    events.events.clear();
    pane->setSelection({0});
    pane->updateSelectedMedia();
    EXPECT_FALSE(pane->selectedMedia());
    EXPECT_TRUE(events.events.isEmpty());
}

// A single selection steps by one and stops at either end without wrapping. A selection of several
// steps from its outer edge: from 2, 3 and 4, right gives 4 + 1 = 5 and left gives 2 - 1 = 1. With
// nothing selected the key does nothing.
TEST_F(SelectionTest, ArrowKeysMoveASingleSelection) {
    auto user = storeUser("4003", {.count = 8});
    show(user);
    CollectionView* grid = pane->flowView();
    grid->setFocus();
    struct Case {
        const char* name;
        std::set<int> selected;
        Qt::Key key;
        std::set<int> after;
    };
    const Case cases[] = {
        {"right from one", {3}, Qt::Key_Right, {4}},
        {"left from one", {3}, Qt::Key_Left, {2}},
        {"right from the last item", {7}, Qt::Key_Right, {7}},
        {"left from the first item", {0}, Qt::Key_Left, {0}},
        {"right from several goes past the last", {2, 3, 4}, Qt::Key_Right, {5}},
        {"left from several goes before the first", {2, 3, 4}, Qt::Key_Left, {1}},
        {"nothing selected", {}, Qt::Key_Right, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Applied before the recorder exists, so that only the effect of the key is counted.
        pane->applySelection(c.selected);
        CurrentMediaEvents events;
        QTest::keyClick(grid, c.key);
        EXPECT_EQ(pane->selectedIndexes(), c.after);
        // The pane and the view each hold a selection, and the two have to agree after the key.
        EXPECT_EQ(viewRows(grid), c.after);
        if (c.after != c.selected && c.after.size() == 1) {
            EXPECT_EQ(events.events, QStringList{user->media().at(static_cast<size_t>(*c.after.begin()))->id()});
        }
        if (c.after == c.selected) {
            EXPECT_TRUE(events.events.isEmpty());
        }
    }
}

TEST_F(SelectionTest, SpaceInEitherViewAsksForThePreview) {
    show(storeUser("4004", {.count = 5}));
    clickGridItem(0);
    QTest::keyClick(pane->flowView(), Qt::Key_Space);
    QTest::mouseClick(ui().tableModeButton, Qt::LeftButton);
    QTest::keyClick(pane->tableView(), Qt::Key_Space);
    // Each view passes itself as the sender, in the order the keys were pressed.
    EXPECT_EQ(pane->quickLookSenders, (std::vector<QObject*>{pane->flowView(), pane->tableView()}));
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{0})); // space selects nothing
}

TEST_F(SelectionTest, AClickInAnItemsMarginClearsTheSelection) {
    show(storeUser("4005", {.count = 5}));
    clickGridItem(1);
    ASSERT_EQ(pane->selectedIndexes(), (std::set<int>{1}));
    const QRect rect = pane->flowView()->visualRect(pane->gridModel().index(1));
    // The visual rectangle covers the whole cell, yet a point 4 pixels in from its corner belongs
    // to no item. A click there therefore counts as one on the background.
    EXPECT_FALSE(pane->flowView()->indexAt(rect.topLeft() + QPoint(4, 4)).isValid());
    EXPECT_TRUE(pane->flowView()->indexAt(rect.center()).isValid());
    QTest::mouseClick(pane->flowView()->viewport(), Qt::LeftButton, {}, rect.topLeft() + QPoint(4, 4));
    EXPECT_TRUE(pane->selectedIndexes().empty());
}

// A drag that starts between items draws the selection rectangle and selects what it covers.
TEST_F(SelectionTest, ADragFromTheBackgroundSelectsTheItemsItCovers) {
    show(storeUser("4009", {.count = 12}));
    QWidget* viewport = pane->flowView()->viewport();
    const QRect first = pane->flowView()->visualRect(pane->gridModel().index(0));
    const int columns = grid_layout::columnsInRow(viewport->width(), first.width());
    // With a single column, the item after the first would lie below it and the expected set would
    // not hold.
    ASSERT_GE(columns, 2);
    // The drag has to begin in the margin, since a press on the item itself would not start a
    // selection rectangle.
    const QPoint start = first.topLeft() + QPoint(4, 4);
    // This is the second item of the second row. With 4 columns it is item 5, and the rectangle
    // from item 0 covers 0, 1, 4 and 5.
    const QPoint end = pane->flowView()->visualRect(pane->gridModel().index(columns + 1)).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(viewport, start + (end - start) * step / 4);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{0, 1, columns, columns + 1}));
}

TEST_F(SelectionTest, DoubleClicksOpenThePostsPage) {
    // Takes the place of the real desktop, so that pages are noted in a list and not opened.
    auto desktop = std::make_shared<platform::RecordingDesktop>();
    platform::Desktop::setShared(desktop);
    auto user = storeUser("4006", {.count = 5});
    ASSERT_TRUE(db->write([&] { user->media().at(1)->setCode(QString()); })); // no page address
    show(user);
    const auto page0 = user->media().at(0)->postUrl();
    ASSERT_TRUE(page0);

    const QRect item0 = pane->flowView()->visualRect(pane->gridModel().index(0));
    doubleClick(pane->flowView()->viewport(), Qt::LeftButton, {}, item0.center());
    const QRect item1 = pane->flowView()->visualRect(pane->gridModel().index(1));
    doubleClick(pane->flowView()->viewport(), Qt::LeftButton, {}, item1.center());
    // Two items were double-clicked but only one page was opened, because the second post has no
    // address.
    EXPECT_EQ(desktop->openedUrls(), std::vector<QUrl>{*page0});

    QTest::mouseClick(ui().tableModeButton, Qt::LeftButton);
    const QRect row0 = pane->tableView()->visualRect(pane->tableModel().index(0, 2));
    doubleClick(pane->tableView()->viewport(), Qt::LeftButton, {}, row0.center());
    EXPECT_EQ(desktop->openedUrls(), (std::vector<QUrl>{*page0, *page0}));
    // The shared desktop outlives this test, so the recorder is taken out again for the tests that
    // follow.
    platform::Desktop::setShared(nullptr);
}

TEST_F(SelectionTest, SwitchingToTheTableKeepsTheSelectionAtTheTop) {
    show(storeUser("4007", {.count = 40}));
    pane->applySelection(std::set<int>{10, 11, 12});
    QTest::mouseClick(ui().tableModeButton, Qt::LeftButton);
    EXPECT_TRUE(pane->flowView()->isHidden());
    EXPECT_EQ(pane->gridModel().rowCount(), 0); // the hidden view holds no data
    EXPECT_EQ(viewRows(pane->tableView()), (std::set<int>{10, 11, 12}));
    // The first selected row is scrolled to the top edge, so the selection is in sight after the
    // switch.
    EXPECT_EQ(pane->tableView()->rowAt(0), 10);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{10, 11, 12}));

    QTest::mouseClick(ui().gridModeButton, Qt::LeftButton);
    // The same holds the other way round: once the grid is back, the table gives up its rows.
    EXPECT_EQ(pane->tableModel().rowCount(), 0);
    EXPECT_EQ(viewRows(pane->flowView()), (std::set<int>{10, 11, 12}));
}

TEST_F(SelectionTest, ZoomAndTitlesSizeTheItemsAndRows) {
    show(storeUser("4008", {.count = 40}));
    const int width = pane->flowView()->viewport()->width();
    const float height = static_cast<float>(pane->flowView()->viewport()->height());
    EXPECT_EQ(pane->flowView()->visualRect(pane->gridModel().index(0)).size(),
              grid_layout::cellSize(grid_layout::itemSize(0.165f, width, height, 0, true)));
    pane->toggleShowTitles(nullptr);
    // A cell is one pixel wider and higher than its item, so that pixel is taken off before the
    // sides are compared.
    const QSize square = pane->flowView()->visualRect(pane->gridModel().index(0)).size() - QSize(1, 1);
    EXPECT_EQ(square.width(), square.height());
    // Toggled back, because the sizes expected further down are worked out for the state the test
    // began with.
    pane->toggleShowTitles(nullptr);

    // Toggled in table mode, the titles show (and size the items) when the grid comes back.
    QTest::mouseClick(ui().tableModeButton, Qt::LeftButton);
    pane->toggleShowTitles(nullptr);
    QTest::mouseClick(ui().gridModeButton, Qt::LeftButton);
    const QSize again = pane->flowView()->visualRect(pane->gridModel().index(0)).size() - QSize(1, 1);
    EXPECT_EQ(again.width(), again.height());
    pane->toggleShowTitles(nullptr);

    ui().zoomSlider->setValue(10000);
    EXPECT_EQ(pane->flowView()->visualRect(pane->gridModel().index(0)).size(),
              grid_layout::cellSize(grid_layout::itemSize(1.0f, width, height, 0, true)));
    // The slider also sizes the table's first column and its rows, even though the grid is the
    // view on show.
    EXPECT_EQ(pane->tableView()->columnWidth(0), 200);
    EXPECT_EQ(pane->tableView()->verticalHeader()->defaultSectionSize(), 200);
    ui().zoomSlider->setValue(0);
    // Counts the items whose top edge equals that of item 0, which gives the length of the first
    // row. The 40 posts fill more than one row, so the loop meets an item lower down and ends.
    int inFirstRow = 0;
    const int top = pane->flowView()->visualRect(pane->gridModel().index(0)).top();
    while (pane->flowView()->visualRect(pane->gridModel().index(inFirstRow)).top() == top)
        ++inFirstRow;
    EXPECT_EQ(inFirstRow, 6);
}

TEST_F(SelectionTest, AZoomChangeKeepsTheRelativeScrollPositionUnlessThePaneSetsIt) {
    EXPECT_EQ(CenterViewController::shared(), pane);
    // The many posts give the bar a long range, so that a change in position can be measured.
    show(storeUser("4009", {.count = 400}));
    QScrollBar* bar = pane->flowView()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    ui().zoomSlider->setValue(5000); // by the user: keeps the middle
    // The bar holds whole pixels, so the middle is met only to within a small tolerance.
    EXPECT_NEAR(grid_layout::scrollPosition(bar->value(), bar->minimum(), bar->maximum()), 0.5, 0.01);

    pane->setZoom(0.2345f); // by the pane, as a restored tab does: the offset is left alone
    EXPECT_NEAR(pane->zoom(), 0.2345f, 0.0001f);
    const int before = bar->value();
    // Calls the slider's handler with the pane itself as the sender, which marks the change as not
    // made by the user.
    pane->zoomSlider(pane);
    // Smaller items need fewer rows, so the range may shrink. The offset stays as it was unless it
    // lies past the new end, where the bar cuts it back.
    EXPECT_EQ(bar->value(), std::min(before, bar->maximum()));
    EXPECT_EQ(pane->flowView()->visualRect(pane->gridModel().index(0)).size() - QSize(1, 1),
              grid_layout::itemSize(0.2345f, static_cast<float>(pane->flowView()->viewport()->width()),
                                    static_cast<float>(pane->flowView()->viewport()->height()), 0, true));
}

} // namespace
} // namespace browser_tests
