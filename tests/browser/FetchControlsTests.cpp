// The fetch state, the row of controls, the fetch buttons, the spinner with its fail label and the
// items label, read from the widgets.
#include "CenterPaneFixture.h"
#include "model/NotificationNames.h"

#include <QGraphicsOpacityEffect>

namespace browser_tests {
namespace {

using FetchControlsTest = CenterPaneTest;

// One reading of the row of controls. The test cases fill it by position, so adding or moving a
// field shifts the meaning of the braced lists in TheControlsOfEachState.
struct Controls {
    bool cancelShown, cancelEnabled, progressShown, fetchShown;
    QString fetchTitle;
    bool importShown, importEnabled, importAllShown, importAllEnabled, pathEnabled, modeEnabled;
};

// Takes the reading from the live widgets. isVisible is true only if the widget and its ancestors
// are shown, so a hidden pane would read as a row without controls.
Controls read(CenterViewController& pane) {
    Ui::CenterView& ui = pane.ui();
    // The enabled flag of the cancel button counts only while the button is shown. A hidden button
    // reads false, false, whatever its own flag holds. Import All gets the same treatment below,
    // while the import button's flag is read as it is.
    return {ui.cancelButton->isVisible(), ui.cancelButton->isVisible() && ui.cancelButton->isEnabled(), pane.progressView()->isVisible(),
            ui.fetchButton->isVisible(), ui.fetchButton->isVisible() ? ui.fetchButton->text() : QString(),
            ui.importButton->isVisible(), ui.importButton->isEnabled(), ui.importAllButton->isVisible(),
            ui.importAllButton->isVisible() && ui.importAllButton->isEnabled(), ui.pathControl->isEnabled(), ui.gridModeButton->isEnabled() && ui.tableModeButton->isEnabled()};
}

// Compares field by field with EXPECT rather than ASSERT, so one run reports each control that
// differs instead of stopping at the first.
void expectControls(const Controls& got, const Controls& want) {
    EXPECT_EQ(got.cancelShown, want.cancelShown);
    EXPECT_EQ(got.cancelEnabled, want.cancelEnabled);
    EXPECT_EQ(got.progressShown, want.progressShown);
    EXPECT_EQ(got.fetchShown, want.fetchShown);
    // Qt treats a null and an empty QString as equal, so the QString() that read gives for a
    // hidden button matches the "" of the cases.
    EXPECT_EQ(got.fetchTitle, want.fetchTitle);
    EXPECT_EQ(got.importShown, want.importShown);
    EXPECT_EQ(got.importEnabled, want.importEnabled);
    EXPECT_EQ(got.importAllShown, want.importAllShown);
    EXPECT_EQ(got.importAllEnabled, want.importAllEnabled);
    EXPECT_EQ(got.pathEnabled, want.pathEnabled);
    EXPECT_EQ(got.modeEnabled, want.modeEnabled);
}

// Runs the pane through its states and compares both the state and the widgets. Selection matters
// only to the import button here: the first two cases differ in nothing else. Import All shows
// only in the case where everything is fetched.
TEST_F(FetchControlsTest, TheControlsOfEachState) {
    struct Case {
        const char* name;
        StoredPosts posts;
        bool select;      // one post selected
        bool holdFetch;   // a fetch of the source is running
        bool downloading; // a download runs
        FetchState state;
        Controls controls;
    };
    const Case cases[] = {
        {"more to fetch", {.count = 8, .hasNext = true, .cursor = QStringLiteral("c")}, true, false, false,
         FetchState::moreToFetch, {false, false, false, true, "Fetch All", true, true, false, false, true, true}},
        {"more to fetch, nothing selected", {.count = 8, .hasNext = true, .cursor = QStringLiteral("c")}, false, false, false,
         FetchState::moreToFetch, {false, false, false, true, "Fetch All", true, false, false, false, true, true}},
        {"all fetched", {.count = 8}, true, false, false, FetchState::allFetched,
         {false, false, false, false, "", true, true, true, true, true, true}},
        {"fetching", {.count = 8, .hasNext = true, .cursor = QStringLiteral("c")}, true, true, false, FetchState::fetching,
         {true, true, false, false, "", true, false, false, false, true, true}},
        {"downloading", {.count = 8}, true, false, true, FetchState::downloading,
         {true, true, true, false, "", true, false, false, false, false, false}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a source with its own id, 3300 to 3304, so that posts or a fetch of one
        // case don't show up in the next.
        auto user = storeUser(QString::number(3300 + n++), c.posts);
        show(user);
        if (c.select)
            clickGridItem(2);
        // The hold is set before the fetch starts. Otherwise the answer could arrive first, and
        // the state would no longer be fetching when it is read.
        if (c.holdFetch) {
            hold(FakeMatch::graphql(testing_support::fake_query_hash::userPosts));
            user->fetchLatest();
        }
        // No download is started: the flag alone puts the pane into the downloading state, which
        // shows the progress view and disables the path and mode controls.
        if (c.downloading)
            pane->updateFetchControls(true);
        EXPECT_EQ(pane->fetchState(), c.state);
        expectControls(read(*pane), c.controls);
        // Ends the downloading state and drops the held request. The wait for an empty request
        // registry keeps a late answer from reaching the next case.
        pane->updateFetchControls(false);
        MediaSource::cancelAllRequests();
        runUntil([] { return RequestRegistry::shared().count() == 0; }, 5s);
    }
}

// With 700 posts on the service, the two limits give different results: a user stays below 5000
// and gets all 700, while a hashtag stops at 500.
TEST_F(FetchControlsTest, FetchButtonsAskForUpTo5000Or500Posts) {
    testing_support::FakeUser owner;
    owner.id = "3401";
    owner.username = "many";
    fake.addUser(owner);
    fake.addHashtag({"3402", "manytag", 700});
    // Each post belongs to the owner and carries the hashtag, so one set of 700 serves both
    // sources. The times fall by one second per post, which makes post 0 the newest.
    for (int i = 0; i < 700; ++i) {
        testing_support::FakePost post;
        post.id = std::to_string(340100000 + i);
        post.ownerId = owner.id;
        post.takenAt = 1600000000 - i;
        post.hashtags = {"manytag"};
        fake.addPost(post);
    }
    struct Case {
        const char* name;
        // A function rather than a source, so that storing happens when the case's turn comes and
        // not while the table is built.
        std::function<std::shared_ptr<MediaSource>()> source;
        QString title;
        size_t stored;
    };
    const Case cases[] = {
        {"a user fetches everything", [&] { return storeUser("3401", {.hasNext = true, .mediaCount = 700}); }, "Fetch All", 700},
        {"a hashtag fetches 500", [&] { return storeSource<Hashtag>({{"id", "3402"}, {"name", "manytag"}}, {.hasNext = true, .mediaCount = 700}); },
         "Fetch 500", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = c.source();
        show(source);
        ASSERT_TRUE(ui().fetchButton->isVisible());
        EXPECT_EQ(ui().fetchButton->text(), c.title);
        QTest::mouseClick(ui().fetchButton, Qt::LeftButton);
        // Read straight after the click, with no wait between: the click itself must switch the
        // state, before an answer can come in.
        EXPECT_EQ(pane->fetchState(), FetchState::fetching);
        // Allows 30 seconds because hundreds of posts are loaded here. The size is compared only
        // after isFetching turns false, since it still grows until then.
        ASSERT_TRUE(runUntil([&] { return !source->isFetching(); }, 30s));
        EXPECT_EQ(source->media().size(), c.stored);
        EXPECT_FALSE(ui().cancelButton->isVisible());
    }
}

// Posts the notifications by hand, so no request is involved and only the pane's reaction is
// tested.
TEST_F(FetchControlsTest, FetchNotificationsOfOtherSourcesOrDuringADownloadChangeNothing) {
    auto shown = storeUser("3501", {.count = 5, .hasNext = true, .cursor = QStringLiteral("c")});
    auto other = storeUser("3502", {.count = 5});
    show(shown);
    const Controls before = read(*pane);
    // The sender is the source that isn't shown. Even with the failed flag set, the controls must
    // stay as they were and the fail label must stay hidden.
    platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidFetchNotification, other,
                                                       {{names::failedKey, true}});
    expectControls(read(*pane), before);
    EXPECT_FALSE(ui().failLabel->isVisible());

    // Now the sender is the shown source, but a download is running. Downloading takes precedence
    // over the fetch notice, so the state and the progress view stay.
    pane->updateFetchControls(true);
    platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidFetchNotification, shown);
    EXPECT_EQ(pane->fetchState(), FetchState::downloading);
    EXPECT_TRUE(pane->progressView()->isVisible());
    pane->updateFetchControls(false);
    // After the download, the state comes from the source again: it still has a next page, so it
    // is moreToFetch.
    EXPECT_EQ(pane->fetchState(), FetchState::moreToFetch);
    EXPECT_FALSE(pane->progressView()->isVisible());
}

TEST_F(FetchControlsTest, AFailedFetchFlashesTheFailLabel) {
    auto user = storeUser(testing_support::FakeDataSet::annaId, {.count = 5, .hasNext = true, .cursor = QStringLiteral("c")});
    // The failing answer has to be in place before the click, or the fetch would be answered
    // normally.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(testing_support::fake_query_hash::userPosts)).answerStatus(500));
    show(user);
    EXPECT_FALSE(ui().failLabel->isVisible());
    QTest::mouseClick(ui().fetchButton, Qt::LeftButton);
    // The spinner must already turn when the click returns. It stops by the time the fail label
    // appears.
    EXPECT_TRUE(ui().fetchIndicator->isAnimating());
    ASSERT_TRUE(runUntil([&] { return ui().failLabel->isVisible(); }));
    EXPECT_FALSE(ui().fetchIndicator->isAnimating());
    EXPECT_TRUE(ui().fetchButton->isVisible()); // the source still has more
    // The fade works on the opacity effect and not on the widget's visibility, so the end of the
    // flash shows only in an opacity of 0.
    ASSERT_TRUE(runUntil([&] { return pane->failOpacity()->opacity() == 0.0; }));
    EXPECT_TRUE(ui().failLabel->isVisible()); // faded out, not hidden

    // The same user is passed again, which is enough to reset the label.
    show(user); // a new current source hides it
    EXPECT_FALSE(ui().failLabel->isVisible());
}

TEST_F(FetchControlsTest, TheItemsLabel) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<MediaSource>()> source;
        int selectFirst; // posts 0 … selectFirst-1 selected
        QString text;
    };
    // The rules behind the texts: numbers get thousands separators, only a count of 1 takes the
    // singular, and the total is left out when it is 0. A selection replaces the item count by "3
    // of 50 selected".
    const Case cases[] = {
        {"no source", [] { return std::shared_ptr<MediaSource>(); }, 0, "0 items"},
        {"stored posts and a total", [&] { return storeUser("3601", {.count = 1234, .mediaCount = 5000}); }, 0,
         "1,234 items  |  5,000 total"},
        {"a selection", [&] { return storeUser("3602", {.count = 50, .mediaCount = 5000}); }, 3,
         "3 of 50 selected  |  5,000 total"},
        {"a hashtag with nothing", [&] { return storeSource<Hashtag>({{"id", "3603"}, {"name", "none"}}, {.mediaCount = 0}); },
         0, "0 items"},
        {"one post, no total", [&] { return storeUser("3604", {.count = 1, .mediaCount = 0}); }, 0, "1 item"},
        {"nothing stored of a total of one", [&] { return storeUser("3605", {.count = 0, .mediaCount = 1}); }, 0,
         "0 items  |  1 total"},
        {"all selected", [&] { return storeUser("3606", {.count = 1000, .mediaCount = 1200}); }, 1000,
         "1,000 of 1,000 selected  |  1,200 total"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show(c.source());
        // Selects through the pane instead of clicking, which makes 1,000 selected posts
        // practical. A selectFirst of 3 gives the indexes 0, 1 and 2.
        if (c.selectFirst > 0) {
            std::set<int> selection;
            for (int i = 0; i < c.selectFirst; ++i)
                selection.insert(i);
            pane->applySelection(selection);
        }
        EXPECT_EQ(ui().itemsLabel->text(), c.text);
    }
}

} // namespace
} // namespace browser_tests
