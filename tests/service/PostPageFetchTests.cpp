// The paged post fetch against the fake service: each way a page is merged into the stored list,
// the paging state it leaves, the loop of fetchMedia with its single start and end notification,
// replacement by a newer fetch, the page query of every kind, and failures that lose nothing.
#include "SourceFetchFixture.h"

#include "model/NotificationNames.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "service/ServiceQueues.h"
#include "support/FakeDataSet.h"

using namespace service_tests;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeRequest;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// Deliberately unlike the cursors the fake's pages bring, so a test can tell whether a fetch kept
// the stored paging state or replaced it.
const char* const kStoredCursor = "stored-cursor";

// The tests share one course: addFakeUser puts posts into the service, storedUser supplies the
// local user, a SourceEvents records notifications, and waitForFetches runs the loop until the
// given number of ends has come. The SourceEvents must exist before the fetch starts, since the
// start is already counted when the fetch call returns.
class PostPageFetchTest : public SourceFetchTest {
protected:
    // Sets the stored user's list to these posts (stored with a caption of their own) and its
    // paging state.
    void resetStored(User& user, const QStringList& postIds, const std::optional<QString>& cursor, bool hasNext) {
        // The list and its paging state change in one write. The merge cases reuse ids across
        // rounds, so the create call here also meets posts that are already stored and has to put
        // their "stored ..." caption back.
        ASSERT_TRUE(db->write([&] {
            user.media().removeAll();
            for (const QString& id : postIds)
                user.media().append(db->create<Media>({{"id", id}, {"caption", "stored " + id}}));
            user.setCursor(cursor);
            user.setHasNext(hasNext);
        }));
    }

    // In order of arrival: tests take back() as the latest request and the indexes 0 and 1 as the
    // first two.
    std::vector<FakeRequest> pageRequests() const { return fake.requests(FakeMatch::path("/graphql/query/")); }

    // The end is exclusive: range(posts, 0, 50) gives the posts 0 to 49, which is one full page.
    static QStringList range(const QStringList& ids, int from, int to) { return ids.mid(from, to - from); }

    // Lets the ms-queue finish what it has (for fetches that post nothing).
    static void drainMsQueue() {
        // The empty block returns once the work queued before it is done, given that the queue
        // runs in order. The short run of the loop then handles what that work sent to the main
        // thread.
        msQueue().sync([] {});
        runFor(20ms);
    }
};

} // namespace

// 120 posts come as pages of 50, 50 and 20. Each follow-up page must be asked with the cursor that
// the page before it left on the user.
TEST_F(PostPageFetchTest, PagesFollowOneAnotherUntilTheLastOne) {
    const QStringList posts = addFakeUser("301", 120);
    auto user = storedUser("301");
    SourceEvents events;

    user->fetchLatest(); // empty list: the page is appended with its paging state
    // True before the event loop has run, so the fetch is registered within the call itself.
    EXPECT_TRUE(user->isFetching());
    ASSERT_EQ(events.startFetches(), 1);
    ASSERT_TRUE(waitForFetches(events, 1));
    EXPECT_EQ(events.lastFetchFailed(), false);
    EXPECT_FALSE(user->isFetching());
    EXPECT_EQ(ids(*user), range(posts, 0, 50));
    ASSERT_TRUE(user->cursor());
    EXPECT_FALSE(user->cursor()->isEmpty());
    EXPECT_TRUE(user->hasNext());
    const auto first = pageRequests().back();
    EXPECT_FALSE(first.variables.contains("after"));
    EXPECT_EQ(first.variables["first"], 50);
    EXPECT_EQ(first.variables["id"], "301");

    // Copied before the next fetch, because the second page overwrites the user's cursor while its
    // request must have carried this one.
    const QString firstCursor = *user->cursor();
    user->fetchNext();
    ASSERT_TRUE(waitForFetches(events, 2));
    EXPECT_EQ(pageRequests().back().variables["after"], firstCursor.toStdString());
    EXPECT_EQ(ids(*user), range(posts, 0, 100));

    user->fetchNext(); // the last page: 20 posts, no cursor, no next page
    ASSERT_TRUE(waitForFetches(events, 3));
    EXPECT_EQ(ids(*user), posts);
    EXPECT_FALSE(user->cursor());
    EXPECT_FALSE(user->hasNext());
    EXPECT_EQ(events.startFetches(), 3);

    // With hasNext false neither call may send a request or post a notification. The missing
    // cursor alone would not stop fetchNext: the merge test below has a case without a cursor but
    // with hasNext true, and there it fetches the newest page.
    user->fetchNext();
    user->fetchMedia(100);
    runFor(100ms);
    EXPECT_EQ(pageRequests().size(), 3u);
    EXPECT_EQ(events.startFetches(), 3);
    EXPECT_EQ(events.didFetches(), 3);
    EXPECT_FALSE(user->isFetching());
}

// The newest page holds the posts 0 to 49. Where it reaches the stored list, just the posts above
// that list are added; where it does not, the list gives way to the page and takes the page's
// paging state.
TEST_F(PostPageFetchTest, NewestPageIsMergedOnTopOfTheStoredPosts) {
    enum class Op { Latest, Next };
    // FromPage is checked as a non-empty cursor other than the stored one; the exact value is not
    // compared.
    enum class Cursor { Unchanged, FromPage };
    struct Case {
        const char* name;
        QStringList stored;
        std::optional<QString> cursor;
        bool hasNext;
        Op op;
        QStringList expected;
        Cursor expectedCursor;
        bool expectedHasNext;
    };
    const QStringList p = addFakeUser("302", 120);
    // In the second case the stored posts 3, 4 and 5 are found in the page, so 0, 1 and 2 go on
    // top and the list becomes 0 to 5 with its old cursor. The first case stores hasNext as false
    // although the page has a successor, so a false result shows that paging was kept. In the
    // third the same false must turn true.
    const std::vector<Case> cases{
        {"same first post: list kept, paging kept", {p[0], p[1], p[2]}, QString(kStoredCursor), false, Op::Latest,
         {p[0], p[1], p[2]}, Cursor::Unchanged, false},
        {"three new posts go on top", {p[3], p[4], p[5]}, QString(kStoredCursor), true, Op::Latest,
         range(p, 0, 6), Cursor::Unchanged, true},
        {"page does not reach the stored posts: replaced", {"9001", "9002"}, QString(kStoredCursor), false,
         Op::Latest, range(p, 0, 50), Cursor::FromPage, true},
        {"no cursor yet: on top, paging from the page", {p[3], p[4]}, std::nullopt, true, Op::Latest, range(p, 0, 5),
         Cursor::FromPage, true},
        {"next page without cursor: merged as the newest", {p[0], p[1]}, std::nullopt, true, Op::Next, {p[0], p[1]},
         Cursor::FromPage, true},
    };
    auto user = storedUser("302");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One user serves all cases, so the list and paging left by the case before have to be
        // replaced first.
        resetStored(*user, c.stored, c.cursor, c.hasNext);
        SourceEvents events;
        if (c.op == Op::Latest)
            user->fetchLatest();
        else
            user->fetchNext();
        ASSERT_TRUE(waitForFetches(events, 1));
        EXPECT_EQ(events.lastFetchFailed(), false);
        // Holds for the fetchNext case too: without a stored cursor it asks for the newest page.
        EXPECT_FALSE(pageRequests().back().variables.contains("after"));
        EXPECT_EQ(ids(*user), c.expected);
        if (c.expectedCursor == Cursor::Unchanged) {
            EXPECT_EQ(user->cursor(), c.cursor);
        } else {
            ASSERT_TRUE(user->cursor());
            EXPECT_NE(*user->cursor(), QString(kStoredCursor));
            EXPECT_FALSE(user->cursor()->isEmpty());
        }
        EXPECT_EQ(user->hasNext(), c.expectedHasNext);
        // Every post of the page is stored with the page's values, listed or not.
        auto top = db->find<Media>(p[0]);
        ASSERT_TRUE(top);
        EXPECT_EQ(top->caption(), "post 0");
        auto unlisted = db->find<Media>(p[49]);
        ASSERT_TRUE(unlisted);
        EXPECT_EQ(unlisted->caption(), "post 49");
        // Posts that leave the list stay in the database.
        for (const QString& id : c.stored)
            EXPECT_TRUE(db->find<Media>(id)) << id.toStdString();
    }
}

// fetchMedia keeps asking for pages until the list has the wanted count or the source has no more,
// and observers see this as a single fetch.
TEST_F(PostPageFetchTest, FetchMediaReachesTheCountInPagesWithOneStartAndOneEnd) {
    struct Case {
        const char* name;
        std::string id;
        qint64 wanted;
        size_t pages;
        int listed;
        int perPage;
    };
    // The page size is the wanted count, up to 50. For 70 the second request asks for 50 again and
    // not for the missing 20, so 100 posts end up listed. For 5000 the source runs out after 50 +
    // 50 + 20 = 120.
    const std::vector<Case> cases{
        {"20: one page of 20", "311", 20, 1, 20, 20},
        {"50: one page", "312", 50, 1, 50, 50},
        {"70: the second page is fetched whole", "313", 70, 2, 100, 50},
        {"5000: until the source has no more", "314", 5000, 3, 120, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate user for each case, so that each starts with an empty list.
        const QStringList posts = addFakeUser(c.id, 120);
        auto user = storedUser(QString::fromStdString(c.id));
        // The fake's request log goes on across the cases; without this the page counts would add
        // up.
        fake.clearRequests();
        SourceEvents events;
        user->fetchMedia(c.wanted);
        EXPECT_TRUE(user->isFetching());
        ASSERT_TRUE(waitForFetches(events, 1));
        runFor(50ms); // a further page or notification would show here
        EXPECT_EQ(events.startFetches(), 1);
        EXPECT_EQ(events.didFetches(), 1);
        EXPECT_EQ(events.lastFetchFailed(), false);
        EXPECT_FALSE(user->isFetching());
        const auto requests = pageRequests();
        EXPECT_EQ(requests.size(), c.pages);
        for (const auto& r : requests)
            EXPECT_EQ(r.variables["first"], c.perPage);
        EXPECT_EQ(ids(*user), range(posts, 0, c.listed));
    }
}

// The answers claim a next page for ever and repeat a single post, so neither hasNext nor the
// wanted 5000 could end the loop. What ends it is a page whose end cursor equals the cursor it was
// asked with.
TEST_F(PostPageFetchTest, FetchMediaEndsAtAPageThatEndsAtTheCursorItWasAskedWith) {
    addFakeUser("315", 1);
    auto user = storedUser("315");
    // Every page names the same next cursor: the first page moves on to it, the second, asked with
    // it, does not move on.
    const std::string post = FakeService::shortcodeForId("31500000");
    // Answers both page requests. The raw string is interrupted once to splice in the shortcode
    // that belongs to the post's id.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(testing_support::fake_query_hash::userPosts))
                         .answerBody(R"({"data":{"user":{"edge_owner_to_timeline_media":{"count":5000,
                             "page_info":{"has_next_page":true,"end_cursor":"same-cursor"},
                             "edges":[{"node":{"__typename":"GraphImage","id":"31500000","shortcode":")" +
                                     post + R"(","display_url":"https://example.org/p.jpg",
                             "taken_at_timestamp":1600000000}}]}}},"status":"ok"})"));
    SourceEvents events;
    user->fetchMedia(5000);
    // The time limit turns a loop that never ends into a failure.
    ASSERT_TRUE(runUntil([&] { return events.didFetches() >= 1; }, 3s));
    runFor(50ms); // a further page or notification would show here
    EXPECT_EQ(events.startFetches(), 1);
    EXPECT_EQ(events.didFetches(), 1);
    EXPECT_EQ(events.lastFetchFailed(), false);
    EXPECT_FALSE(user->isFetching());
    const auto requests = pageRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].variables.contains("after"));
    EXPECT_EQ(requests[1].variables["after"], "same-cursor");
    // The page itself is stored as any other.
    EXPECT_EQ(user->cursor(), QString("same-cursor"));
    // Ending the loop does not mark the source as exhausted; the page's own claim is stored.
    EXPECT_TRUE(user->hasNext());
    ASSERT_TRUE(db->find<Media>(QString("31500000")));
}

TEST_F(PostPageFetchTest, FiveHundredPostsOfTheGeneratedDataSetArriveInTenPages) {
    FakeDataSet::populate(fake);
    auto anna = create<User>({{"id", FakeDataSet::annaId}, {"username", FakeDataSet::annaName}});
    SourceEvents events;
    anna->fetchMedia(500);
    // A longer limit than elsewhere, as ten pages have to be fetched and stored one after another.
    ASSERT_TRUE(runUntil([&] { return events.didFetches() >= 1; }, 60s));
    runFor(50ms);
    EXPECT_EQ(events.startFetches(), 1);
    EXPECT_EQ(events.didFetches(), 1);
    EXPECT_EQ(events.lastFetchFailed(), false);
    EXPECT_EQ(pageRequests().size(), 10u);
    QStringList expected;
    for (const auto& id : fake.postIdsOf(FakeDataSet::annaId))
        expected << QString::fromStdString(id);
    // Guards the comparison below: an expected list that came out short would otherwise go
    // unnoticed.
    EXPECT_EQ(expected.size(), FakeDataSet::annaPostCount);
    EXPECT_EQ(ids(*anna), expected);
    EXPECT_FALSE(anna->hasNext());
    // Counts every stored post, so it would show any stored beyond those of this user.
    EXPECT_EQ(db->objects<Media>().size(), size_t(FakeDataSet::annaPostCount));
}

TEST_F(PostPageFetchTest, NewerFetchCancelsTheRunningOneAndKeepsItsOwnEntry) {
    const QStringList posts = addFakeUser("321", 120);
    auto user = storedUser("321");
    // The number picks the request by its order. The loop's page is the first and the newest page
    // the second, so the two can be held and released separately.
    auto loopPage = hold(FakeMatch::path("/graphql/query/"), 1);
    auto newestPage = hold(FakeMatch::path("/graphql/query/"), 2);
    SourceEvents events;

    user->fetchMedia(120);
    // The loop's request must have arrived before the newer fetch starts, or the two could change
    // places in that order.
    ASSERT_TRUE(runUntil([&] { return loopPage->arrived() == 1; }, 5s));
    const auto loopRequest = user->fetchRequest();
    user->fetchLatest();
    const auto newestRequest = user->fetchRequest();
    ASSERT_TRUE(newestRequest);
    EXPECT_NE(newestRequest, loopRequest);
    ASSERT_TRUE(runUntil([&] { return newestPage->arrived() == 1; }, 5s));

    // The cancelled loop ends on its own, failed, and leaves the newer fetch registered.
    ASSERT_TRUE(waitForFetches(events, 1));
    // Both latches are still closed, so this end can only come from the cancellation and not from
    // an answer.
    EXPECT_EQ(events.lastFetchFailed(), true);
    EXPECT_TRUE(user->isFetching());
    EXPECT_EQ(user->fetchRequest(), newestRequest);
    EXPECT_EQ(events.startFetches(), 2);

    newestPage->open();
    loopPage->open();
    ASSERT_TRUE(waitForFetches(events, 2));
    runFor(100ms);
    EXPECT_EQ(events.lastFetchFailed(), false);
    EXPECT_EQ(events.didFetches(), 2);
    EXPECT_FALSE(user->isFetching());
    EXPECT_EQ(pageRequests().size(), 2u); // the loop did not go on
    // Just the newest page was stored. A loop that had gone on would have brought the list to 120.
    EXPECT_EQ(ids(*user), range(posts, 0, 50));
}

TEST_F(PostPageFetchTest, LoopWhosePageArrivedAfterItWasReplacedStops) {
    const QStringList posts = addFakeUser("322", 120);
    auto user = storedUser("322");
    SourceEvents events;
    // The loop's first page is answered but waits on the busy ms-queue; meanwhile a newer fetch
    // takes the entry, so when the page's loop step comes it no longer owns it.
    auto release = std::make_shared<platform::Semaphore>();
    // Blocks the ms-queue until the signal. The block holds its own share of the semaphore, so the
    // semaphore lives as long as the block needs it.
    msQueue().async([release] { release->wait(); });
    user->fetchMedia(120);
    const auto loopRequest = user->fetchRequest();
    // The answer is complete but its processing still waits behind the blocked queue. Starting the
    // newer fetch now means there is no running request left to cancel, unlike in the test before.
    ASSERT_TRUE(runUntil([&] { return !loopRequest->isRunning(); }, 5s));
    user->fetchLatest();
    release->signal();
    ASSERT_TRUE(waitForFetches(events, 2));
    runFor(100ms);
    EXPECT_EQ(events.didFetches(), 2);
    // The replaced loop ends without failure, since its page did arrive; a loop cancelled in
    // flight reports failed instead.
    EXPECT_EQ(events.named(names::mediaSourceDidFetchNotification)[0].failed, false);
    // One page of the loop and one newest page. A third request would mean that the loop went on
    // without owning the entry.
    EXPECT_EQ(pageRequests().size(), 2u);
    EXPECT_FALSE(user->isFetching());
    // Both fetches brought the same 50 posts, and the merge lists them once.
    EXPECT_EQ(ids(*user), range(posts, 0, 50));
}

TEST_F(PostPageFetchTest, FailedPagesReportFailedAndLoseNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The first four cases spoil the answer in different ways. The last leaves the answer good and
    // fails at the write, so it covers a page that was read but could not be stored.
    const std::vector<Case> cases{
        {"HTTP 500", [&] { fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).answerStatus(500)); }},
        {"not JSON", [&] { fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).answerNonJson()); }},
        {"status not ok",
         [&] { fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).answerStatusFail()); }},
        {"no page at the key path",
         [&] { fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).answerBody(R"({"data": {}})")); }},
        // Last: it leaves the table unwritable.
        {"database write fails", [&] { failWritesTo("Media"); }},
    };
    const QStringList p = addFakeUser("331", 120);
    auto user = storedUser("331");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before arrange, because the last case makes the very table unwritable that
        // this writes to.
        resetStored(*user, {p[3], p[4], p[5]}, QString(kStoredCursor), true);
        // Removes the failure of the previous case, so that each case fails for its own reason.
        fake.clearOverrides();
        c.arrange();
        SourceEvents events;
        user->fetchLatest();
        ASSERT_TRUE(waitForFetches(events, 1));
        EXPECT_EQ(events.lastFetchFailed(), true);
        EXPECT_FALSE(user->isFetching());
        db->refresh();
        EXPECT_EQ(ids(*user), (QStringList{p[3], p[4], p[5]}));
        EXPECT_EQ(user->cursor(), QString(kStoredCursor));
        EXPECT_TRUE(user->hasNext());
        // Post 0 is on the newest page but was not stored before, so finding it would mean that
        // part of the page was written.
        EXPECT_FALSE(db->find<Media>(p[0]));
        // The fake's caption would be "post 3"; the stored one shows that the page's values did
        // not reach a post already there either.
        EXPECT_EQ(db->find<Media>(p[3])->caption(), "stored " + p[3]);
    }
}

TEST_F(PostPageFetchTest, FailedPageInTheLoopEndsItThere) {
    const QStringList posts = addFakeUser("332", 120);
    auto user = storedUser("332");
    // Spoils just the second page. The first one's 50 posts must stay, the third must not be asked
    // for, and the whole loop ends with one failed notification.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).nth(2).answerStatus(500));
    SourceEvents events;
    user->fetchMedia(120);
    ASSERT_TRUE(waitForFetches(events, 1));
    runFor(100ms);
    EXPECT_EQ(events.didFetches(), 1);
    EXPECT_EQ(events.lastFetchFailed(), true);
    EXPECT_EQ(pageRequests().size(), 2u);
    EXPECT_EQ(ids(*user), range(posts, 0, 50));
}

TEST_F(PostPageFetchTest, FailedAnswerBodyIsWrittenToStandardOutputWhenItIsText) {
    addFakeUser("333", 10);
    auto user = storedUser("333");
    struct Case {
        const char* name;
        std::string body;
        std::string printed;
    };
    // A body that is valid UTF-8 is printed with a line break added, so an empty one gives the
    // line break alone. The bytes FF and FE never occur in UTF-8, so the third body prints nothing
    // at all.
    const std::vector<Case> cases{
        {"text", "<html>busy \xC3\xBC</html>", "<html>busy \xC3\xBC</html>\n"},
        {"no body", "", "\n"},
        {"not UTF-8", "<html>\xFF\xFE</html>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.clearOverrides();
        fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).answerBody(c.body, "text/html", 500));
        SourceEvents events;
        ::testing::internal::CaptureStdout();
        user->fetchLatest();
        // Kept in a variable and asserted after the capture has ended. An ASSERT here would leave
        // the test with standard output still captured.
        const bool ended = waitForFetches(events, 1);
        msQueue().sync([] {}); // the body is written there after the end was queued
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ended);
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(PostPageFetchTest, SourceDeletedWhileItsPageRunsEndsWithoutFailureAndStoresNothing) {
    addFakeUser("341", 120);
    auto user = storedUser("341");
    auto page = hold(FakeMatch::path("/graphql/query/"));
    SourceEvents events;
    user->fetchMedia(120);
    ASSERT_TRUE(runUntil([&] { return page->arrived() == 1; }, 5s));
    // Removes the user while its first page is held at the service, so the answer finds no source
    // to store into.
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    // Deleting the source does not end the fetch; its entry stays until the page has been handled.
    EXPECT_TRUE(user->isFetching());
    page->open();
    ASSERT_TRUE(waitForFetches(events, 1));
    runFor(50ms);
    EXPECT_EQ(events.didFetches(), 1);
    EXPECT_EQ(events.lastFetchFailed(), false);
    // The end still names the deleted user's own object, so an observer can match it with the
    // start it saw.
    EXPECT_EQ(events.named(names::mediaSourceDidFetchNotification)[0].object.get(), user.get());
    EXPECT_FALSE(user->isFetching());
    EXPECT_FALSE(db->find<User>(QString("341")));
    EXPECT_EQ(db->objects<Media>().size(), 0u);
    // 120 posts were wanted, but the loop asks for no second page once its source is gone.
    EXPECT_EQ(pageRequests().size(), 1u);
}

TEST_F(PostPageFetchTest, UnstoredSourceRegistersNothingAndStoresIntoTheStoredOneWithItsKey) {
    const QStringList posts = addFakeUser("351", 60);
    addFakeUser("352", 60);
    auto stored = storedUser("351");
    SourceEvents events;

    // Never added to the database but has the stored user's id. Its page goes into the stored
    // user, while the twin itself counts as not fetching.
    auto twin = std::make_shared<User>();
    twin->setId("351");
    twin->fetchLatest();
    EXPECT_FALSE(twin->isFetching());
    EXPECT_EQ(RequestRegistry::shared().count(), 0);
    // An unstored source posts no end notification, so the test waits for the effect on the stored
    // list instead.
    ASSERT_TRUE(runUntil([&] { return stored->media().size() == 50; }, 10s));
    EXPECT_EQ(ids(*stored), range(posts, 0, 50));

    auto stranger = std::make_shared<User>();
    stranger->setId("352");
    stranger->fetchMedia(60);
    // One request from the twin and one from the stranger.
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::path("/graphql/query/")) == 2; }, 5s));
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }, 5s));
    // Nothing announces the end of this fetch either. With no request in flight and the queue
    // drained, the page has been processed and the checks below can look for what must not be
    // there.
    drainMsQueue();
    EXPECT_FALSE(db->find<User>(QString("352")));
    EXPECT_TRUE(events.events.empty());
    // 60 posts need two pages, yet the count stays at 2 in total: the stranger's loop stops after
    // its first page, having no stored source to go on with.
    EXPECT_EQ(fake.requestCount(FakeMatch::path("/graphql/query/")), 2u);
}

TEST_F(PostPageFetchTest, EachKindAsksItsOwnPageQuery) {
    FakeDataSet::populate(fake);
    signIn(FakeDataSet::viewerId);
    // What one kind of source must send: its query hash and the variable names for id, cursor and
    // page size. A null idKey marks the kind that names no source.
    struct Case {
        const char* name;
        std::shared_ptr<MediaSource> source;
        const char* hash;
        const char* idKey;
        const char* idValue;
        const char* cursorKey;
        const char* countKey;
    };
    // The feed differs most: it has no id, and its cursor and count variables have names of their
    // own.
    const std::vector<Case> cases{
        {"user", create<User>({{"id", FakeDataSet::brunoId}}), testing_support::fake_query_hash::userPosts, "id",
         FakeDataSet::brunoId, "after", "first"},
        {"hashtag", create<Hashtag>({{"name", FakeDataSet::hashtagName}}), testing_support::fake_query_hash::hashtagPosts,
         "tag_name", FakeDataSet::hashtagName, "after", "first"},
        {"place", create<Location>({{"id", FakeDataSet::locationId}}), testing_support::fake_query_hash::locationPosts,
         "id", FakeDataSet::locationId, "after", "first"},
        {"feed", create<Feed>({{"id", "feed"}}), testing_support::fake_query_hash::feed, nullptr, nullptr,
         "fetch_media_item_cursor", "fetch_media_item_count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SourceEvents events;
        c.source->fetchLatest();
        ASSERT_TRUE(waitForFetches(events, 1));
        ASSERT_EQ(events.lastFetchFailed(), false);
        auto first = fake.lastRequest(FakeMatch::path("/graphql/query/"));
        ASSERT_TRUE(first);
        EXPECT_EQ(first->queryHash, c.hash);
        EXPECT_EQ(first->query.at("variables").find_first_of(" \n"), std::string::npos); // compact JSON
        EXPECT_FALSE(first->variables.contains(c.cursorKey));
        EXPECT_EQ(first->variables[c.countKey], 50);
        if (c.idKey)
            EXPECT_EQ(first->variables[c.idKey], c.idValue);
        else
            EXPECT_EQ(first->variables["has_stories"], false);
        // Has an effect for the feed alone, which must send no id; for the other kinds the
        // condition is false anyway.
        EXPECT_FALSE(first->variables.contains("id") && !c.idKey);
        const size_t firstPage = c.source->media().size();
        EXPECT_GT(firstPage, 0u);

        // The cursor is copied here because the next page replaces it, and the request for that
        // page must have carried the old value.
        ASSERT_TRUE(c.source->cursor());
        const std::string cursor = c.source->cursor()->toStdString();
        c.source->fetchNext();
        // Two ends, because the same SourceEvents has already counted the first fetch.
        ASSERT_TRUE(waitForFetches(events, 2));
        EXPECT_EQ(events.lastFetchFailed(), false);
        auto next = fake.lastRequest(FakeMatch::path("/graphql/query/"));
        EXPECT_EQ(next->variables[c.cursorKey], cursor);
        EXPECT_GT(c.source->media().size(), firstPage);
    }
}
