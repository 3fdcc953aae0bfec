// The pane's part of a tab's saved state, saved and restored the way the tab controller does when
// another tab is selected: the current source changes, then the tab's state is restored.
#include "CenterPaneFixture.h"

#include "model/DataManager.h"
#include "shell/TabAccessories.h"
#include "shell/TabController.h"
#include "shell/TabState.h"

#include <QMainWindow>
#include <QToolBar>

namespace browser_tests {
namespace {

using CenterTabStateTest = CenterPaneTest;

// Follows two tabs by hand: save the first, show the second, change the first one's list
// meanwhile, then return to each. As the list has shifted by then, the saved row numbers alone
// would select the wrong posts; the saved ids of the first and last post correct them.
TEST_F(CenterTabStateTest, ASelectionComesBackAfterPostsWereMergedOnTopWhileAnotherTabWasShown) {
    auto anna = storeUser("5001", {.count = 40});
    auto bert = storeUser("5002", {.count = 6});
    show(anna);
    showWith(BrowserStyle::tableView, {3, 4, 5});
    pane->setZoom(0.5f);
    pane->zoomSlider(pane);
    pane->setShowTitles(false, false);
    TabState annaTab;
    pane->saveTabState(annaTab);
    EXPECT_EQ(annaTab.mode, BrowserStyle::tableView);
    EXPECT_FALSE(annaTab.showTitles);
    EXPECT_FLOAT_EQ(annaTab.scale, 0.5f);
    EXPECT_EQ(annaTab.selectedIndexes, (std::set<int>{3, 4, 5}));
    // The ids belong to the lowest and highest selected rows, here 3 and 5.
    EXPECT_EQ(annaTab.firstId, anna->media().at(3)->id());
    EXPECT_EQ(annaTab.lastId, anna->media().at(5)->id());

    // The other tab: its own source, grid, no selection.
    show(bert);
    TabState bertTab(BrowserStyle::flowView, true, true, true, 0, 0, 0.165f);
    pane->restoreTabState(bertTab);
    EXPECT_TRUE(pane->selectedIndexes().empty());
    // Four posts on top move anna's rows 3, 4 and 5 to 7, 8 and 9. Saving bert's tab afterwards
    // shows that a change in a hidden source adds nothing to the state of the shown one.
    mergeOnTop(anna, 4); // a fetch of the hidden tab's source
    pane->saveTabState(bertTab);
    EXPECT_TRUE(bertTab.selectedIndexes.empty());
    EXPECT_FALSE(bertTab.firstId);
    EXPECT_FALSE(bertTab.lastId);
    EXPECT_EQ(bertTab.mode, BrowserStyle::flowView);

    // The source has to change before the restore: the ids are looked up in the current source's
    // list, and a new source resets the selection, which would undo an earlier restore.
    show(anna);
    pane->restoreTabState(annaTab);
    EXPECT_EQ(pane->browserStyle(), BrowserStyle::tableView);
    EXPECT_TRUE(pane->flowView()->isHidden());
    EXPECT_FALSE(pane->showTitles());
    EXPECT_FLOAT_EQ(pane->zoom(), 0.5f);
    EXPECT_EQ(pane->tableView()->verticalHeader()->defaultSectionSize(), 140);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{7, 8, 9}));
    EXPECT_EQ(viewRows(pane->tableView()), (std::set<int>{7, 8, 9}));
    EXPECT_EQ(pane->firstSelectedId(), anna->media().at(7)->id());
    // Row 7 at the top of the viewport means the table scrolled to the first restored post.
    EXPECT_EQ(pane->tableView()->rowAt(0), 7);
    // The list now holds 40 + 4 = 44 posts, while the total is the source's media count, set to 40
    // when it was stored and not touched by the merge.
    EXPECT_EQ(ui().itemsLabel->text(), QStringLiteral("3 of 44 selected  |  40 total"));

    // Back to the tab without a selection: nothing selected, the top.
    show(bert);
    pane->restoreTabState(bertTab);
    EXPECT_EQ(pane->browserStyle(), BrowserStyle::flowView);
    EXPECT_TRUE(pane->selectedIndexes().empty());
    EXPECT_TRUE(viewRows(pane->flowView()).empty());
    // A tab without a selection starts at the top instead of keeping a scroll position from the
    // tab before.
    EXPECT_EQ(pane->flowView()->verticalScrollBar()->value(), 0);
}

// Restores a series of saved states into the same list of 60 posts. A selection comes back only if
// both ids are found and lie as far apart as the saved first and last rows; otherwise it is
// dropped whole, not in part.
TEST_F(CenterTabStateTest, ASavedSelectionIsFoundByItsIdsOrDropped) {
    auto user = storeUser("5101", {.count = 60});
    show(user);
    auto id = [&](int i) { return std::optional<QString>(user->media().at(i)->id()); };
    struct Case {
        const char* name;
        std::set<int> saved;
        std::optional<QString> firstId, lastId;
        std::set<int> restored;
    };
    // In "moved since" the ids are found at 30 and 32, so the saved {2, 4} shifts by 28 and keeps
    // its gap. In "span changed" the saved rows span 2 but the ids now span 3, so nothing is
    // selected. Saved rows far beyond the list do no harm if the ids are found: {1000000, 1000002}
    // shifts down to {57, 59}.
    const Case cases[] = {
        {"where it was", {20, 21, 22}, id(20), id(22), {20, 21, 22}},
        {"moved since", {2, 4}, id(30), id(32), {30, 32}},
        {"span changed", {20, 21, 22}, id(20), id(23), {}},
        {"a post is gone", {20, 21}, id(20), QStringLiteral("no such post"), {}},
        {"no ids", {20, 21}, std::nullopt, std::nullopt, {}},
        {"past the list's end", {58, 59, 60, 61}, id(58), QStringLiteral("no such post"), {}},
        {"ids moved past the end", {1000000, 1000002}, id(57), id(59), {57, 59}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A selection made beforehand proves that a dropped restore clears what was selected,
        // rather than leaving an empty selection as it was.
        pane->applySelection(CenterViewController::IndexSet{1});
        TabState state;
        state.selectedIndexes = c.saved;
        state.firstId = c.firstId;
        state.lastId = c.lastId;
        pane->restoreTabState(state);
        EXPECT_EQ(pane->selectedIndexes(), c.restored);
        EXPECT_EQ(viewRows(pane->flowView()), c.restored);
        if (c.restored.empty()) {
            EXPECT_EQ(pane->flowView()->verticalScrollBar()->value(), 0);
        } else {
            // The restored rows lie below the first screen, so the grid has to scroll to show
            // them.
            EXPECT_GT(pane->flowView()->verticalScrollBar()->value(), 0);
        }
    }

    // Without a source: nothing saved, nothing restored.
    show(nullptr);
    TabState state;
    pane->saveTabState(state);
    EXPECT_TRUE(state.selectedIndexes.empty());
    state.selectedIndexes = {1, 2};
    // The ids are real ones, from the user that is no longer shown, so only the absence of a
    // current source can keep them from being restored.
    state.firstId = id(1);
    state.lastId = id(2);
    pane->restoreTabState(state);
    EXPECT_TRUE(pane->selectedIndexes().empty());
}

TEST_F(CenterTabStateTest, AZoomWithinATenThousandthLeavesTheLayoutAloneButTitlesFollow) {
    auto user = storeUser("5201", {.count = 40});
    show(user);
    // Measures the first item as laid out, so a relayout shows up as a changed size.
    auto itemSize = [&] { return pane->flowView()->visualRect(pane->gridModel().index(0)).size(); };
    const QSize before = itemSize();
    struct Case {
        const char* name;
        float scale;
        int slider; // the slider's value afterwards
    };
    // The slider holds the zoom times 10000. 0.16509 is 0.00009 away from 0.165 and is ignored,
    // while 0.1652 is 0.0002 away and moves the slider to 1652. A scale that is not a number
    // changes nothing, and 3.0 is limited to 1.0, which gives 10000.
    const Case cases[] = {
        {"equal", 0.165f, 1650},
        {"within", 0.16509f, 1650},
        {"past", 0.1652f, 1652},
        {"not a number", std::nanf(""), 1650},
        {"beyond the range", 3.0f, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts again from 0.165, so the differences do not add up from row to row.
        pane->setZoom(0.165f);
        pane->zoomSlider(pane);
        TabState state;
        state.scale = c.scale;
        pane->restoreTabState(state);
        EXPECT_EQ(ui().zoomSlider->value(), c.slider);
    }
    EXPECT_GT(itemSize().width(), before.width()); // the last one relaid the grid: one column

    // Titles that differ are laid out even when the zoom is the same: square items without them.
    pane->setZoom(0.165f);
    pane->zoomSlider(pane);
    // Titles make an item taller than it is wide; without this check the square size below would
    // prove nothing.
    ASSERT_GT(itemSize().height(), itemSize().width());
    TabState untitled;
    untitled.showTitles = false;
    pane->restoreTabState(untitled);
    EXPECT_EQ(itemSize().height(), itemSize().width());
    // The width equals the one at the start, so the zoom stayed and only the title's height went.
    EXPECT_EQ(itemSize(), QSize(before.width(), before.width()));
}

// The tab controller over the pane, its other panes left out: switching tabs runs the save and
// restore as the window does.
TEST_F(CenterTabStateTest, SwitchingTabsGivesEachTabItsOwnViewAndSelection) {
    auto anna = storeUser("5601", {.count = 30});
    auto bert = storeUser("5602", {.count = 8});
    hold(FakeMatch::path("/")); // the refreshes of opened tabs never answer
    QMainWindow main;
    shell::TabAccessories accessories;
    accessories.attach(&main, main.addToolBar("main"));
    shell::TabController tabs(accessories);
    shell::TabPanes panes;
    // Stands in for the sidebar's state, so the controller has something to read and set without a
    // real sidebar.
    bool collapsed = false;
    panes.sidebarCollapsed = [&] { return collapsed; };
    panes.setSidebarCollapsed = [&](bool c) { collapsed = c; };
    panes.saveDetailsState = [](TabState&) {};
    panes.restoreDetailsState = [](const TabState&) {};
    // Only the centre pair reaches a real pane; the details functions do nothing.
    panes.saveCenterState = [this](TabState& state) { pane->saveTabState(state); };
    panes.restoreCenterState = [this](const TabState& state) { pane->restoreTabState(state); };
    tabs.setPanes(panes);
    tabs.restoreTabs();

    tabs.openInNewTab(anna);
    ASSERT_EQ(pane->mediaSource(), anna);
    showWith(BrowserStyle::tableView, {3, 4, 5});

    tabs.openInNewTab(bert);
    ASSERT_EQ(pane->mediaSource(), bert);
    EXPECT_TRUE(pane->selectedIndexes().empty());
    showWith(BrowserStyle::flowView, {6});
    // Changes anna's list while bert's tab is shown, so going back has to turn the saved 3, 4, 5
    // into 7, 8, 9.
    mergeOnTop(anna, 4);

    // Switching back saves bert's grid and row 6 and restores anna's table; nextTab below then has
    // to bring bert's state back unchanged.
    tabs.previousTab();
    ASSERT_EQ(pane->mediaSource(), anna);
    EXPECT_EQ(pane->browserStyle(), BrowserStyle::tableView);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{7, 8, 9}));
    EXPECT_EQ(viewRows(pane->tableView()), (std::set<int>{7, 8, 9}));
    EXPECT_EQ(pane->tableView()->rowAt(0), 7);

    tabs.nextTab();
    ASSERT_EQ(pane->mediaSource(), bert);
    EXPECT_EQ(pane->browserStyle(), BrowserStyle::flowView);
    EXPECT_EQ(pane->selectedIndexes(), (std::set<int>{6}));
    ASSERT_TRUE(pane->selectedMedia());
    EXPECT_EQ(pane->selectedMedia()->id(), bert->media().at(6)->id());

    // The data manager is shared and outlives the test, so its source is cleared to keep bert from
    // staying current in the next one.
    DataManager::shared().setMediaSource(nullptr);
}

} // namespace
} // namespace browser_tests
