// Scrolling near the bottom of the shown view pages in the next posts.
#include "CenterPaneFixture.h"

namespace browser_tests {
namespace {

using PagingTest = CenterPaneTest;

// A page is asked for only above 0.95, so 95 of 100 asks for nothing and 96 does. A running fetch,
// the pane's own scrolling and a hidden view each suppress the request.
TEST_F(PagingTest, WhenScrollingAsksForTheNextPage) {
    struct Case {
        const char* name;
        int position; // of 100
        bool fetching;
        bool ignoreScroll;
        bool hiddenView;
        bool asks;
    };
    const Case cases[] = {
        {"at 0.95", 95, false, false, false, false},
        {"at 0.96", 96, false, false, false, true},
        {"at the bottom", 100, false, false, false, true},
        {"at 0.96 while fetching", 96, true, false, false, false},
        {"at 0.96 while the pane scrolls by itself", 96, false, true, false, false},
        {"the hidden view at 0.96", 96, false, false, true, false},
    };
    const FakeMatch pages = FakeMatch::graphql(testing_support::fake_query_hash::userPosts);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = storeUser(QString::number(3700 + n++), {.count = 60, .hasNext = true, .cursor = QStringLiteral("cursor")});
        show(user);
        if (c.fetching) {
            hold(pages);
            user->fetchLatest();
        }
        // The held fetch stays in flight, so the wait ends at 1 for that case and at 0 for the
        // others. The request count taken next is then settled and already includes the held
        // request.
        const int heldBefore = c.fetching ? 1 : 0;
        runUntil([&] { return fake.inFlight(pages) == heldBefore; }, 5s);
        const size_t asked = fake.requestCount(pages);
        // Set only around the scroll, so that it covers the value change and nothing before or
        // after it.
        pane->ignoreScroll = c.ignoreScroll;
        QAbstractItemView* view = c.hiddenView ? pane->tableView() : static_cast<QAbstractItemView*>(pane->flowView());
        QScrollBar* bar = view->verticalScrollBar();
        // A range of 0 to 100 turns the case's number into a percentage, whatever height the 60
        // posts have.
        bar->setRange(0, 100);
        bar->setValue(c.position);
        pane->ignoreScroll = false;
        if (c.asks) {
            // Checked without waiting: the scroll itself starts the fetch. The cursor sent must be
            // the stored one.
            EXPECT_TRUE(user->isFetching());
            EXPECT_TRUE(runUntil([&] { return fake.requestCount(pages) == asked + 1; }, 5s));
            EXPECT_EQ(fake.lastRequest(pages)->variables.value("after", ""), "cursor");
        } else {
            // An unwanted request needs a moment to reach the fake, so comparing at once would
            // prove nothing.
            runFor(50ms);
            EXPECT_EQ(fake.requestCount(pages), asked);
        }
        MediaSource::cancelAllRequests();
        runUntil([] { return RequestRegistry::shared().count() == 0; }, 5s);
    }
}

// Pages with real scroll ranges, first in the grid and then in the table. The stored posts grow
// from 50 to 100 and then to 150.
TEST_F(PagingTest, ScrollingTheGridThenTheTableToTheBottomFetchesWithTheStoredCursor) {
    const FakeMatch pages = FakeMatch::graphql(testing_support::fake_query_hash::userPosts);
    auto anna = storeSource<User>({{"id", testing_support::FakeDataSet::annaId}, {"username", "anna"}},
                                  {.hasNext = true, .mediaCount = 500});
    show(anna);
    anna->fetchLatest();
    ASSERT_TRUE(runUntil([&] { return !anna->isFetching() && anna->media().size() == 50; }));
    ASSERT_EQ(pane->gridModel().rowCount(), 50);

    for (QAbstractButton* mode : {static_cast<QAbstractButton*>(ui().gridModeButton), static_cast<QAbstractButton*>(ui().tableModeButton)}) {
        SCOPED_TRACE(mode->text().toStdString());
        if (!mode->isChecked())
            QTest::mouseClick(mode, Qt::LeftButton);
        // Read before scrolling because the fetch replaces the cursor with that of the following
        // page.
        const auto cursor = anna->cursor();
        ASSERT_TRUE(cursor);
        const size_t stored = anna->media().size();
        const size_t asked = fake.requestCount(pages);
        QAbstractItemView* view = mode == ui().gridModeButton ? static_cast<QAbstractItemView*>(pane->flowView()) : pane->tableView();
        // Waits for the layout to give the bar a range. With a maximum of 0, setting the value to
        // the maximum would move nothing and start no fetch.
        ASSERT_TRUE(runUntil([&] { return view->verticalScrollBar()->maximum() > 0; }));
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        ASSERT_TRUE(runUntil([&] { return fake.requestCount(pages) == asked + 1; }));
        EXPECT_EQ(fake.lastRequest(pages)->variables.value("after", ""), cursor->toStdString());
        ASSERT_TRUE(runUntil([&] { return !anna->isFetching(); }));
        EXPECT_EQ(anna->media().size(), stored + 50);
        EXPECT_EQ(view->model()->rowCount(), static_cast<int>(stored + 50));
    }

    // In table mode, the grid is hidden: scrolling it asks for nothing.
    const size_t asked = fake.requestCount(pages);
    // The loop ends in table mode, and the source is no longer fetching, so only the grid being
    // hidden can hold the request back.
    QScrollBar* hidden = pane->flowView()->verticalScrollBar();
    hidden->setRange(0, 100);
    hidden->setValue(100);
    runFor(50ms);
    EXPECT_EQ(fake.requestCount(pages), asked);
}

} // namespace
} // namespace browser_tests
