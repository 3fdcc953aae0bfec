// The pane follows changes of the shown post list: selection re-mapped by ids, views reloaded,
// back to the first selected post when posts arrive on top.
#include "CenterPaneFixture.h"

#include "browser/GridLayout.h"

#include <QSignalSpy>

namespace browser_tests {
namespace {

using PostListChangeTest = CenterPaneTest;

TEST_F(PostListChangeTest, ModificationsOnlyResetNoModel) {
    auto user = storeUser("3801", {.count = 20});
    show(user);
    pane->applySelection(std::set<int>{3, 4, 5});
    // The spies are made after the list is shown, so the resets of the first load are not counted.
    QSignalSpy gridResets(&pane->gridModel(), &QAbstractItemModel::modelReset);
    QSignalSpy tableResets(&pane->tableModel(), &QAbstractItemModel::modelReset);
    ASSERT_TRUE(db->write([&] { user->media().at(4)->setCaption("changed"); }));
    // Something that must not happen cannot be waited for, so the test gives the change notice a
    // fixed time to arrive.
    runFor(50ms);
    EXPECT_EQ(gridResets.count(), 0);
    EXPECT_EQ(tableResets.count(), 0);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{3, 4, 5}));
}

TEST_F(PostListChangeTest, PostsOnTopMoveTheSelectionAndScrollToIt) {
    auto user = storeUser("3802", {.count = 60});
    show(user);
    pane->applySelection(std::set<int>{3, 4, 5});
    // Starts from the far end, so that ending at the selection takes a real scroll.
    pane->flowView()->verticalScrollBar()->setValue(pane->flowView()->verticalScrollBar()->maximum());
    // Taken before the merge, because afterwards position 3 holds a different post.
    const QString firstId = user->media().at(3)->id();

    mergeOnTop(user, 4);
    ASSERT_TRUE(runUntil([&] { return pane->gridModel().rowCount() == 64; }));
    // Four posts on top move each selected one down by four: 3, 4, 5 become 7, 8, 9.
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{7, 8, 9}));
    EXPECT_EQ(pane->firstSelectedId(), firstId);
    // The view keeps a selection of its own besides the pane's set, and the two have to agree
    // after the model has changed. Collecting the rows in a set takes their order out of the
    // comparison.
    QModelIndexList shown = pane->flowView()->selectionModel()->selectedIndexes();
    std::set<int> rows;
    for (const QModelIndex& index : shown)
        rows.insert(index.row());
    EXPECT_EQ(rows, (std::set<int>{7, 8, 9}));
    const QSize cell = grid_layout::cellSize(pane->flowView()->visualRect(pane->gridModel().index(0)).size() - QSize(1, 1));
    // The first selected post, now at position 7, must stand exactly at the top of the viewport,
    // so the bar's value is compared with the top of that cell as the layout computes it for the
    // current width.
    EXPECT_EQ(pane->flowView()->verticalScrollBar()->value(),
              grid_layout::cellTop(7, pane->flowView()->viewport()->width(), cell));
    EXPECT_TRUE(pane->flowView()->viewport()->rect().intersects(pane->flowView()->visualRect(pane->gridModel().index(7))));
    // 64 is the number of posts in the list, while 60 is the total stored with the user, which the
    // merge leaves as it was.
    EXPECT_EQ(ui().itemsLabel->text(), "3 of 64 selected  |  60 total");
}

TEST_F(PostListChangeTest, DeletingAPostInsideTheSelectionDropsIt) {
    auto user = storeUser("3803", {.count = 20});
    show(user);
    pane->applySelection(std::set<int>{3, 4, 5});
    ASSERT_TRUE(db->write([&] { db->remove(user->media().at(4)); }));
    ASSERT_TRUE(runUntil([&] { return pane->gridModel().rowCount() == 19; }));
    // Losing one selected post clears the whole selection; it does not shrink to the two that
    // remain.
    EXPECT_TRUE(pane->selectedIndexes().empty());
    EXPECT_FALSE(pane->flowView()->selectionModel()->hasSelection());
}

TEST_F(PostListChangeTest, PostsArrivingForAnEmptyPlaceShowTheContent) {
    auto place = storeSource<Location>({{"id", "3804"}, {"name", "Somewhere"}}, {.mediaCount = 0});
    show(place);
    // An empty list must show the placeholder first, or the later switch to the content would
    // prove nothing.
    ASSERT_EQ(pane->shownMainView(), ui().emptyPlaceholder);
    mergeOnTop(place, 3);
    ASSERT_TRUE(runUntil([&] { return pane->gridModel().rowCount() == 3; }));
    EXPECT_EQ(pane->shownMainView(), ui().mediaContentView);
}

} // namespace
} // namespace browser_tests

namespace browser_tests {
namespace {

TEST_F(PostListChangeTest, DeletingTheShownSourceLosesNothingElse) {
    // More pages and a cursor are set, so the user still has something to fetch; allFetched
    // further down must then come from the removal.
    auto user = storeUser("3805", {.count = 6, .hasNext = true, .cursor = QStringLiteral("c")});
    show(user);
    pane->applySelection(std::set<int>{1});
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    runFor(50ms);
    // Called directly with the source already removed: each update has to fall back to the state
    // without a source and must not reach for the deleted user.
    pane->updatePlaceholders();
    pane->updateFetchControls(std::nullopt);
    pane->updateItemsLabel();
    EXPECT_EQ(pane->shownMainView(), ui().accountPlaceholder);
    EXPECT_EQ(pane->fetchState(), FetchState::allFetched);
    EXPECT_EQ(ui().itemsLabel->text(), "0 items");
    pane->flowView()->verticalScrollBar()->setValue(pane->flowView()->verticalScrollBar()->maximum());
    QTest::mouseClick(ui().fetchButton, Qt::LeftButton);
    // Neither scrolling to the end nor clicking the fetch button may start a request when no
    // source is left.
    EXPECT_EQ(RequestRegistry::shared().count(), 0);
}

} // namespace
} // namespace browser_tests
