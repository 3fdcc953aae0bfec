// Which main view the centre pane shows for a source, and the controls it then shows.
#include "CenterPaneFixture.h"

namespace browser_tests {
namespace {

using CenterPlaceholderTest = CenterPaneTest;

// Each row builds a source, shows it in the one shared pane and checks which of the four main
// views is up, so a row also covers the change from the view of the row before it.
TEST_F(CenterPlaceholderTest, OneMainViewPerSourceState) {
    struct Case {
        const char* name;
        // Called inside the loop, so a row's posts are written to the database only when its turn
        // comes.
        std::function<std::shared_ptr<MediaSource>()> source;
        const char* fetchHash; // held, so the source is fetching when shown; null: no fetch
        // A pointer to member lets the table name a widget without a pane at hand; ui().*expected
        // resolves it later.
        QWidget* Ui::CenterView::*expected;
    };
    // A mediaCount left at -1 becomes the number of stored posts. The user 3103 has four posts
    // stored but a count of 0 and still gets the empty placeholder: for a user the count decides,
    // not the stored list. A place or feed at count 0 shows the content view as long as it is
    // fetching.
    const Case cases[] = {
        {"no source", [] { return std::shared_ptr<MediaSource>(); }, nullptr, &Ui::CenterView::accountPlaceholder},
        {"restricted user with stored posts",
         [&] { return storeUser("3101", {.count = 5, .isPrivate = true}); }, nullptr, &Ui::CenterView::privatePlaceholder},
        {"place at count 0 while fetching",
         [&] { return storeSource<Location>({{"id", testing_support::FakeDataSet::locationId}, {"name", "Lisbon"}}, {.mediaCount = 0}); },
         testing_support::fake_query_hash::locationPosts, &Ui::CenterView::mediaContentView},
        {"feed at count 0 while fetching", [&] { return storeSource<Feed>({{"id", "feed"}}, {.mediaCount = 0}); },
         testing_support::fake_query_hash::feed, &Ui::CenterView::mediaContentView},
        {"place at count 0, not fetching, nothing stored",
         [&] { return storeSource<Location>({{"id", "4242"}, {"name", "Nowhere"}}, {.mediaCount = 0}); }, nullptr,
         &Ui::CenterView::emptyPlaceholder},
        {"user at count 0 without stored posts", [&] { return storeUser("3102", {.count = 0}); }, nullptr,
         &Ui::CenterView::emptyPlaceholder},
        {"user at count 0 with stored posts", [&] { return storeUser("3103", {.count = 4, .mediaCount = 0}); }, nullptr,
         &Ui::CenterView::emptyPlaceholder},
        {"user with posts", [&] { return storeUser("3104", {.count = 4}); }, nullptr, &Ui::CenterView::mediaContentView},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.source();
        if (c.fetchHash) {
            // The hold has to be in place before the fetch starts, or the answer could arrive and
            // end the fetching state before the pane is shown.
            hold(FakeMatch::graphql(c.fetchHash));
            source->fetchLatest();
            ASSERT_TRUE(source->isFetching());
        }
        show(source);
        EXPECT_EQ(pane->shownMainView(), ui().*c.expected);
        // Checks all four widgets, because shownMainView() alone would not reveal a second view
        // left visible.
        for (QWidget* view : {ui().accountPlaceholder, ui().privatePlaceholder, ui().emptyPlaceholder, ui().mediaContentView})
            EXPECT_EQ(view->isVisible(), view == ui().*c.expected);
        if (source)
            MediaSource::cancelAllRequests();
        // Waits for the cancelled request to leave the registry, so that the next row does not
        // start with this row's fetch still pending.
        runUntil([] { return RequestRegistry::shared().count() == 0; }, 5s);
    }
}

// A source that cannot show posts never keeps the buttons of the source before it.
TEST_F(CenterPlaceholderTest, EverySourceChangeRecomputesTheControls) {
    auto busy = storeUser("3201", {.count = 10, .hasNext = true, .cursor = QStringLiteral("c")});
    hold(FakeMatch::graphql(testing_support::fake_query_hash::userPosts));
    busy->fetchLatest();
    show(busy);
    ASSERT_TRUE(ui().cancelButton->isVisible());

    // The first user's fetch is still held here, so the cancel button can only go because the
    // source changed, not because the fetch ended.
    show(storeUser("3202", {.count = 3, .isPrivate = true}));
    EXPECT_FALSE(ui().cancelButton->isVisible());
    EXPECT_FALSE(ui().fetchButton->isVisible());
    EXPECT_EQ(pane->fetchState(), FetchState::allFetched);

    show(nullptr);
    EXPECT_FALSE(ui().cancelButton->isVisible());
    // Without a source the import button stays in place but is disabled, while the cancel button
    // is hidden.
    EXPECT_TRUE(ui().importAllButton->isVisible());
    EXPECT_FALSE(ui().importAllButton->isEnabled());
    EXPECT_EQ(ui().itemsLabel->text(), "0 items");
}

TEST_F(CenterPlaceholderTest, TheSignInButtonFollowsTheSignedInState) {
    EXPECT_FALSE(ui().loginButton->isVisible());
    // The service client notices the session went and announces it.
    platform::CookieStorage::shared().deleteAllCookies();
    // The button does not have to follow at once, so the test runs the event loop until it
    // appears.
    EXPECT_TRUE(runUntil([&] { return ui().loginButton->isVisible(); }));

    int requested = 0;
    QObject::connect(pane, &CenterViewController::loginRequested, [&] { ++requested; });
    QTest::mouseClick(ui().loginButton, Qt::LeftButton);
    EXPECT_EQ(requested, 1);

    int addRequested = 0;
    QObject::connect(pane, &CenterViewController::addAccountRequested, [&] { ++addRequested; });
    QTest::mouseClick(ui().addAccountButton, Qt::LeftButton);
    EXPECT_EQ(addRequested, 1);
}

} // namespace
} // namespace browser_tests
