// The info update against the fake service: what it writes (only what the answer gave), the
// first-update and growth rules for the new-post count, the current source, sources found by name,
// refusals, failures that store nothing, and the ms-queue's one wait on the main thread.
#include "SourceFetchFixture.h"
#include "RegistryEntry.h"

#include "model/DataManager.h"
#include "model/NotificationNames.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "service/InstagramClient.h"
#include "service/ServiceQueues.h"

#include <QElapsedTimer>

#include <future>
#include <limits>

using namespace service_tests;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeUser;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// What the two handlers of one call saw.
struct Handlers {
    // Keys passed to the success handler and "cancelled" flags passed to the failure handler, in
    // order of arrival. Comparing a whole vector checks the value and the number of calls at once.
    std::vector<QString> successes;
    std::vector<bool> failures;
    int calls() const { return int(successes.size() + failures.size()); }
    // The returned functions keep a pointer to this object, so it must stay in place until the
    // update has ended.
    std::function<void(const QString&)> success() {
        return [this](const QString& key) { successes.push_back(key); };
    }
    std::function<void(bool)> failure() {
        return [this](bool cancelled) { failures.push_back(cancelled); };
    }
};

class InfoUpdateTest : public SourceFetchTest {
protected:
    // Account 501 is known to the service but not stored. A test that needs a local record makes
    // one with storedUser or create, often with values that differ from the answer.
    void SetUp() override {
        SourceFetchTest::SetUp();
        addAccount("501", "nora b", 5000);
    }

    void addAccount(const std::string& id, const std::string& username, int64_t mediaCount, bool isPrivate = false) {
        FakeUser user;
        user.id = id;
        user.username = username;
        user.fullName = "Full " + username;
        user.biography = "bio of " + username;
        // The host is the username up to its first space, so "nora b" gives nora.example. Without
        // a space, find returns npos and substr takes the whole name.
        user.externalUrl = "https://" + username.substr(0, username.find(' ')) + ".example/";
        user.isPrivate = isPrivate;
        user.mediaCount = mediaCount;
        fake.addUser(user);
    }

    // A stored user that was updated before (or not), with these counts.
    std::shared_ptr<User> storedUser(const QString& id, qint64 mediaCount, qint64 updateCount, bool updatedBefore) {
        QVariantMap values{{"id", id}, {"username", "old name"}, {"mediaCount", mediaCount}, {"updateCount", updateCount}};
        // Whether lastUpdate is set decides between the two counting rules: without it the next
        // update counts as the first and adds no new posts, with it growth is added to
        // updateCount.
        if (updatedBefore)
            values.insert("lastUpdate", QDateTime::currentDateTimeUtc().addDays(-2));
        return create<User>(values);
    }

    // Runs one update to its end (success or failure handler).
    void runUpdate(MediaSource& source, Handlers& handlers) {
        auto request = source.updateInfo(handlers.success(), handlers.failure());
        EXPECT_TRUE(request);
        // Waits for a handler and not for the did-update notification; tests that check the
        // notification wait for it separately.
        EXPECT_TRUE(runUntil([&] { return handlers.calls() > 0; }, 10s));
        runFor(20ms); // a second handler call or notification would show here
    }
};

} // namespace

TEST_F(InfoUpdateTest, FirstUpdateStoresTheInfoAndTheTimeWithoutCountingNewPosts) {
    auto user = storedUser("501", 0, 3, false);
    SourceEvents events;
    Handlers handlers;
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);

    auto request = user->updateInfo(handlers.success(), handlers.failure());
    ASSERT_TRUE(request);
    // The event loop has not run since the call, so the flag, the registry entry and the start
    // notification are all set before updateInfo returns. The entry holds the very request that
    // the caller got.
    EXPECT_TRUE(user->isUpdating());
    EXPECT_EQ(RequestRegistry::shared().get(RequestRegistry::update, registryEntry("User", "501")), request);
    ASSERT_EQ(events.startUpdates(), 1); // posted at once, with the source
    EXPECT_EQ(events.events[0].object.get(), user.get());

    ASSERT_TRUE(waitForUpdates(events, 1));
    runFor(20ms);
    EXPECT_EQ(handlers.successes, std::vector<QString>{"501"});
    EXPECT_TRUE(handlers.failures.empty());
    EXPECT_FALSE(user->isUpdating());
    EXPECT_EQ(events.didUpdates(), 1);
    EXPECT_EQ(events.lastUpdateFailed(), false);
    EXPECT_EQ(events.named(names::mediaSourceDidUpdateNotification)[0].object.get(), user.get());

    // The did-update receiver already sees the stored values.
    EXPECT_EQ(user->username(), "nora b");
    EXPECT_EQ(user->name(), "Full nora b");
    EXPECT_EQ(user->website(), "https://nora.example/");
    EXPECT_EQ(user->mediaCount(), 5000);
    // The post count went from 0 to 5000, yet the 3 stays: on a first update the existing posts
    // are not new ones.
    EXPECT_EQ(user->updateCount(), 3);
    ASSERT_TRUE(user->lastUpdate());
    EXPECT_GE(*user->lastUpdate(), before);
    EXPECT_LE(*user->lastUpdate(), QDateTime::currentDateTimeUtc());
}

TEST_F(InfoUpdateTest, GrowthOfThePostCountIsAddedForASourceThatIsNotCurrent) {
    // Each case starts with an updateCount of 2 and adds the growth of the post count, if any.
    // From 100 to 104 gives 6, while from 100 to 90 adds 0 and not -10. In the last case the
    // difference alone is beyond 64 bits, so both the subtraction and the addition must stop at
    // the largest value instead of wrapping.
    struct Case {
        const char* name;
        std::string id;
        qint64 storedCount;
        int64_t answeredCount;
        bool current;
        qint64 expectedUpdateCount;
    };
    const std::vector<Case> cases{
        {"grew by 4", "601", 100, 104, false, 2 + 4},
        {"grew by 1", "602", 100, 101, false, 2 + 1},
        {"unchanged", "603", 100, 100, false, 2},
        {"shrank", "604", 100, 90, false, 2},
        {"grew, but it is the current source", "605", 100, 104, true, 2},
        {"absurd counts saturate", "606", std::numeric_limits<qint64>::min(), std::numeric_limits<int64_t>::max(), false,
         std::numeric_limits<qint64>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own id, so no record or count carries over to the next one.
        addAccount(c.id, "user" + c.id, c.answeredCount);
        const QString id = QString::fromStdString(c.id);
        auto user = storedUser(id, c.storedCount, 2, true);
        // The fixture's answer to "which source is current". An empty answer also counts as "not
        // this one", as a later test shows; here another key is given.
        currentKey = c.current ? std::optional<QString>(id) : std::optional<QString>("someone else");
        Handlers handlers;
        runUpdate(*user, handlers);
        EXPECT_EQ(handlers.successes, std::vector<QString>{id});
        EXPECT_EQ(user->mediaCount(), c.answeredCount);
        EXPECT_EQ(user->updateCount(), c.expectedUpdateCount);
    }
}

TEST_F(InfoUpdateTest, DataManagersCurrentSourceIsTheOneWithoutGrowth) {
    setCurrentSourceKeyProvider({}); // the data manager answers
    addAccount("502", "olga", 50);
    // Both accounts grow by 10, from 4990 to 5000 and from 40 to 50, so being current is the only
    // thing that can explain the 0 and the 10 at the end.
    auto nora = storedUser("501", 4990, 0, true);
    auto olga = storedUser("502", 40, 0, true);
    DataManager& manager = DataManager::shared();
    manager.autorefresh = false;
    manager.setMediaSource(nora);

    Handlers current, other;
    runUpdate(*nora, current);
    runUpdate(*olga, other);
    EXPECT_EQ(current.successes, std::vector<QString>{"501"});
    EXPECT_EQ(other.successes, std::vector<QString>{"502"});
    EXPECT_EQ(nora->updateCount(), 0);
    EXPECT_EQ(olga->updateCount(), 10);
}

TEST_F(InfoUpdateTest, UnstoredUserTypedByNameIsStoredUnderTheAnsweredIdWithoutEntryOrNotifications) {
    SourceEvents events;
    // This source has a name but no id and is not in the database, so the service has to be asked
    // by name.
    auto typed = User::sourceKind().sourceWithName("nora b");
    Handlers handlers;
    auto request = typed->updateInfo(handlers.success(), handlers.failure());
    ASSERT_TRUE(request);
    // There is no stored key to register the request under. The update runs all the same, but
    // neither isUpdating() nor the registry knows of it.
    EXPECT_FALSE(typed->isUpdating());
    EXPECT_EQ(RequestRegistry::shared().count(), 0);
    ASSERT_TRUE(runUntil([&] { return handlers.calls() > 0; }, 10s));
    runFor(20ms);
    EXPECT_EQ(handlers.successes, std::vector<QString>{"501"});
    EXPECT_TRUE(events.events.empty());
    // The space must be escaped to stay inside one path segment.
    EXPECT_EQ(fake.lastRequest()->rawPath, "/api/v1/users/nora%20b/usernameinfo/");

    // The result goes into a new record under the id from the answer. The typed object is not
    // turned into that record, so a caller has to find it through the key given to the success
    // handler.
    auto stored = db->find<User>(QString("501"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->username(), "nora b");
    EXPECT_EQ(stored->mediaCount(), 5000);
    EXPECT_EQ(stored->updateCount(), 0); // its first update
    EXPECT_TRUE(stored->lastUpdate());
    EXPECT_FALSE(typed->isStored());
}

TEST_F(InfoUpdateTest, UnstoredSourceNamingAStoredOneAddsItsWholePostCount) {
    // The record has an earlier update, so growth counts. It is measured from the source that
    // updateInfo was called on and not from this record's 4990, which would have given 1 + 10.
    auto stored = storedUser("501", 4990, 1, true);
    currentKey = std::nullopt;
    auto typed = User::sourceKind().sourceWithName("nora b");
    Handlers handlers;
    runUpdate(*typed, handlers);
    EXPECT_EQ(handlers.successes, std::vector<QString>{"501"});
    // The unstored source counted 0 posts when the update started.
    EXPECT_EQ(stored->updateCount(), 1 + 5000);
}

TEST_F(InfoUpdateTest, SecondUpdateWhileOneRunsIsRefusedAtOnce) {
    auto user = storedUser("501", 0, 0, false);
    // Keeps the first update open until the latch is released, so the second call is certain to
    // meet it.
    auto latch = hold(FakeMatch::named("userInfo"));
    SourceEvents events;
    Handlers first, second;
    ASSERT_TRUE(user->updateInfo(first.success(), first.failure()));
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));

    // The refusal is a null request plus a failure call made before updateInfo returns. The
    // handler gets true, the same value as for a cancelled update, so a caller cannot tell the two
    // apart by the flag.
    EXPECT_FALSE(user->updateInfo(second.success(), second.failure()));
    EXPECT_EQ(second.failures, std::vector<bool>{true});
    EXPECT_TRUE(second.successes.empty());
    // Long enough for a wrongly sent second request to reach the service and be counted.
    runFor(50ms);
    EXPECT_EQ(fake.requestCount(FakeMatch::named("userInfo")), 1u);
    EXPECT_EQ(events.startUpdates(), 1);
    EXPECT_TRUE(user->isUpdating());

    latch->open();
    ASSERT_TRUE(waitForUpdates(events, 1));
    EXPECT_EQ(first.successes, std::vector<QString>{"501"});
    // The end of the first update must not call the refused caller's handlers again.
    EXPECT_EQ(second.calls(), 1);
    EXPECT_FALSE(user->isUpdating());
}

TEST_F(InfoUpdateTest, RefusedWithoutAnInfoRequestOrAnAddress) {
    struct Case {
        const char* name;
        std::shared_ptr<MediaSource> source;
        // The flag separates two refusals: true where the kind of source has no info to ask for,
        // as with the feed, and false where it has but no address can be built from the name.
        bool cancelled;
    };
    auto feed = create<Feed>({{"id", "feed"}});
    const std::vector<Case> cases{
        {"the feed", feed, true},
        {"a name that is no path segment", User::sourceKind().sourceWithName(".."), false},
        {"a hashtag without name", std::make_shared<Hashtag>(), false},
    };
    SourceEvents events;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handlers handlers;
        // All of these are decided inside the call, which is why the handler is checked without
        // running the event loop. The checks after the loop then show that nothing was posted,
        // sent or registered.
        EXPECT_FALSE(c.source->updateInfo(handlers.success(), handlers.failure()));
        EXPECT_EQ(handlers.failures, std::vector<bool>{c.cancelled});
        EXPECT_TRUE(handlers.successes.empty());
    }
    runFor(50ms);
    EXPECT_TRUE(events.events.empty());
    EXPECT_EQ(fake.requestCount(), 0u);
    EXPECT_EQ(RequestRegistry::shared().count(), 0);
}

TEST_F(InfoUpdateTest, AnswerWithoutAPropertyLeavesItsStoredValue) {
    auto user = create<User>({{"id", "501"},
                              {"username", "old name"},
                              {"bio", "stored bio"},
                              {"website", "https://stored.example/"},
                              {"isVerified", true},
                              {"followersCount", 12}});
    // Bio, website, verified flag and follower count are absent from this answer. If absent were
    // read as empty, false or 0, the update would wipe all four stored values; each is set to
    // something else beforehand so that such a loss would show.
    fake.addOverride(FakeOverride::on(FakeMatch::named("userInfo"))
                         .answerBody(R"({"user": {"pk": 501, "username": "nora b", "media_count": 7}, "status": "ok"})"));
    Handlers handlers;
    runUpdate(*user, handlers);
    ASSERT_EQ(handlers.successes, std::vector<QString>{"501"});
    EXPECT_EQ(user->username(), "nora b");
    EXPECT_EQ(user->mediaCount(), 7);
    EXPECT_EQ(user->bio(), "stored bio");
    EXPECT_EQ(user->website(), "https://stored.example/");
    EXPECT_TRUE(user->isVerified());
    EXPECT_EQ(user->followersCount(), 12);
}

TEST_F(InfoUpdateTest, PrivateUserGetsTheFriendshipFlagsWrittenButKeepsWhatNoAnswerGave) {
    // Signed in as a different user than the one being updated, so that there is a viewer whose
    // relation to 502 can be asked for.
    signIn("501");
    addAccount("502", "olga", 40, true);
    fake.updateUser("502", [](FakeUser& u) {
        u.followedByViewer = true;
        u.requestedByViewer = false;
    });
    // The first two flags start as the opposite of what the service will say, so both have to
    // change. The third starts as true, because a default written in its place would be false.
    auto user = create<User>({{"id", "502"}, {"followed", false}, {"requested", true}, {"blockedViewer", true}});
    Handlers handlers;
    runUpdate(*user, handlers);
    ASSERT_EQ(handlers.successes, std::vector<QString>{"502"});
    EXPECT_TRUE(user->isPrivate());
    EXPECT_TRUE(user->followed());
    EXPECT_FALSE(user->requested());     // the status answer's false is written too
    EXPECT_TRUE(user->blockedViewer());  // neither answer carries it
    // For this private user the info request is followed by one friendship request, and the flags
    // come from there.
    EXPECT_EQ(fake.requestCount(FakeMatch::named("friendshipShow")), 1u);
}

TEST_F(InfoUpdateTest, FailedUpdatesStoreNothingAndReportFailed) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"HTTP 500", [&] { fake.addOverride(FakeOverride::on(FakeMatch::named("userInfo")).answerStatus(500)); }},
        {"not JSON", [&] { fake.addOverride(FakeOverride::on(FakeMatch::named("userInfo")).answerNonJson()); }},
        {"status not ok", [&] { fake.addOverride(FakeOverride::on(FakeMatch::named("userInfo")).answerStatusFail()); }},
        {"no id in the answer",
         [&] {
             fake.addOverride(FakeOverride::on(FakeMatch::named("userInfo"))
                                  .answerBody(R"({"user": {"username": "new name"}, "status": "ok"})"));
         }},
        {"nested a hundred thousand levels deep",
         [&] {
             // Writing such a value out would recurse once per level: the thread's stack would not last.
             fake.addOverride(FakeOverride::on(FakeMatch::named("userInfo"))
                                  .answerBody(R"({"status": "ok", "user": {"id": "501", "pk": )" + std::string(100000, '[') +
                                              std::string(100000, ']') + "}}"));
         }},
        // Last: it leaves the table unwritable.
        {"database write fails", [&] { failWritesTo("User"); }},
    };
    // One record serves all the cases, which works because each must leave it exactly as it was. A
    // case that wrote something would also break those after it.
    auto user = storedUser("501", 10, 1, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's answer first, so that the failure under test is the one just
        // arranged.
        fake.clearOverrides();
        c.arrange();
        SourceEvents events;
        Handlers handlers;
        runUpdate(*user, handlers);
        // False, as nobody cancelled: the handler treats HTTP errors, unusable answers and a
        // failed write alike.
        EXPECT_EQ(handlers.failures, std::vector<bool>{false});
        EXPECT_TRUE(handlers.successes.empty());
        ASSERT_TRUE(waitForUpdates(events, 1));
        EXPECT_EQ(events.lastUpdateFailed(), true);
        EXPECT_FALSE(user->isUpdating());
        // Brings this thread's view of the database up to date before the values are read;
        // otherwise a change written by the ms-queue could go unnoticed.
        db->refresh();
        EXPECT_EQ(user->username(), "old name");
        EXPECT_EQ(user->mediaCount(), 10);
        EXPECT_EQ(user->updateCount(), 1);
        // With lastUpdate still unset, the next successful update counts as the first one.
        EXPECT_FALSE(user->lastUpdate());
    }
}

TEST_F(InfoUpdateTest, CancelledUpdateTellsTheCallerItWasCancelled) {
    auto user = storedUser("501", 10, 0, false);
    auto latch = hold(FakeMatch::named("userInfo"));
    SourceEvents events;
    Handlers handlers;
    ASSERT_TRUE(user->updateInfo(handlers.success(), handlers.failure()));
    // Cancelling is tested on a request that has reached the service, not on one that is still
    // waiting to be sent.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));
    MediaSource::cancelAllRequests();
    EXPECT_TRUE(user->isUpdating()); // until its end reaches the main thread
    ASSERT_TRUE(waitForUpdates(events, 1));
    // Only the handler learns that this was a cancel; the notification just says that the update
    // failed.
    EXPECT_EQ(handlers.failures, std::vector<bool>{true});
    EXPECT_EQ(events.lastUpdateFailed(), true);
    EXPECT_FALSE(user->isUpdating());
    EXPECT_FALSE(user->lastUpdate());
}

TEST_F(InfoUpdateTest, SourceDeletedWhileUpdatingIsReportedThroughTheRecordStoredAgain) {
    auto user = storedUser("501", 10, 0, false);
    auto latch = hold(FakeMatch::named("userInfo"));
    SourceEvents events;
    Handlers handlers;
    ASSERT_TRUE(user->updateInfo(handlers.success(), handlers.failure()));
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));
    // The record goes while the answer is on its way, so the update has to finish by key and
    // cannot lean on the object it started from.
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    EXPECT_TRUE(user->isUpdating()); // the entry keeps the key the record had
    latch->open();
    ASSERT_TRUE(waitForUpdates(events, 1));
    EXPECT_EQ(handlers.successes, std::vector<QString>{"501"});
    EXPECT_FALSE(user->isUpdating());
    // The notification must carry the new record and not the deleted one that the update began
    // with. Comparing pointers works because find returns the same live object for the key.
    const auto object = events.named(names::mediaSourceDidUpdateNotification)[0].object;
    auto again = db->find<User>(QString("501"));
    ASSERT_TRUE(again);
    EXPECT_EQ(object.get(), again.get());
    EXPECT_EQ(again->username(), "nora b");
}

TEST_F(InfoUpdateTest, UpdateIfNeededFollowsTheLastSignInOrOut) {
    signIn("501");
    // Created before the events are recorded and while already signed in, so that the two log
    // events counted below come from this test's own sign-out and sign-in.
    InstagramClient& client = InstagramClient::shared(); // starts signed in: no event
    auto user = create<User>({{"id", "501"}});
    SourceEvents events;
    user->updateIfNeeded(); // never updated
    ASSERT_TRUE(waitForUpdates(events, 1));
    user->updateIfNeeded(); // updated, and no sign-in or sign-out seen since
    // A needless second update would reach the service within this time and raise the count to 2.
    runFor(100ms);
    EXPECT_EQ(fake.requestCount(FakeMatch::named("userInfo")), 1u);

    int logEvents = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidLogInOutNotification, [&](const platform::Notification&) { ++logEvents; });
    client.clearSessionCookies();
    // Each change is awaited by itself. The sign-in must have been noticed before updateIfNeeded
    // is called, as it compares the last update with that event.
    ASSERT_TRUE(runUntil([&] { return logEvents == 1; }, 3s));
    signIn("501");
    ASSERT_TRUE(runUntil([&] { return logEvents == 2; }, 3s));
    user->updateIfNeeded(); // the last update is older than the sign-in
    ASSERT_TRUE(waitForUpdates(events, 2));
    // The update just made is newer than the sign-in, so this call asks for nothing and the count
    // stays at 2.
    user->updateIfNeeded();
    runFor(100ms);
    EXPECT_EQ(fake.requestCount(FakeMatch::named("userInfo")), 2u);
}

TEST_F(InfoUpdateTest, CurrentSourceIsAskedOutsideAnyWriteTransaction) {
    auto user = storedUser("501", 4990, 0, true);
    // A second record, so that the write in the provider does not touch the one being updated.
    auto other = storedUser("777", 0, 0, false);
    // Whoever answers on the main thread may write: had the ms-queue asked from inside its write,
    // this write would wait for the ms-queue, which waits for this answer.
    std::optional<bool> wrote;
    // Stays at -1 if the provider is never asked, which the check for 0 or more below would catch.
    qint64 waitedMs = -1;
    setCurrentSourceKeyProvider([&]() -> std::optional<QString> {
        QElapsedTimer timer;
        timer.start();
        wrote = db->write([&] { other->setBio("written while asked"); });
        waitedMs = timer.elapsed();
        return std::nullopt;
    });
    Handlers handlers;
    runUpdate(*user, handlers);
    EXPECT_EQ(handlers.successes, std::vector<QString>{"501"});
    // Fails in two cases: the write was refused, or the question was never put and the optional is
    // still empty.
    EXPECT_EQ(wrote, true);
    EXPECT_GE(waitedMs, 0);
    EXPECT_LT(waitedMs, 20000); // it got through, however slowly, rather than waiting on itself
    // The provider named no current source, so the growth from 4990 to 5000 is counted.
    EXPECT_EQ(user->updateCount(), 10);
}

TEST_F(InfoUpdateTest, UpdateEndsWithoutDeadlockWhenTheMainLoopHasEnded) {
    auto user = storedUser("501", 4990, 0, true);
    auto latch = hold(FakeMatch::named("userInfo"));
    int asked = 0;
    setCurrentSourceKeyProvider([&]() -> std::optional<QString> {
        ++asked;
        return std::nullopt;
    });
    // Called without handlers, which are optional. With the main loop closed they could not report
    // the end anyway, so the test watches the record instead.
    ASSERT_TRUE(user->updateInfo());
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));
    // Closed while the answer is still held, so the ms-queue surely finds no main loop when it
    // comes to ask for the current source.
    platform::DispatchQueue::closeMain();
    latch->open();
    // The info is stored; the question to the main thread is answered "no loop" rather than hanging.
    ASSERT_TRUE(runUntil(
        [&] {
            // The stored time starts out two days old, so a time within the last minute proves
            // that the info was written. The refresh in each round lets this thread see that
            // write.
            db->refresh();
            return user->lastUpdate() && *user->lastUpdate() > QDateTime::currentDateTimeUtc().addSecs(-60);
        },
        5s));
    // An empty job gets through the ms-queue only when nothing before it is stuck. It is sent from
    // another thread so that the wait here can be given a limit.
    auto drained = std::async(std::launch::async, [] { return msQueue().sync([] {}); });
    ASSERT_EQ(drained.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(drained.get());
    EXPECT_EQ(asked, 0);
    db->refresh();
    // The post count grew by 10, but growth is added only when the source is known not to be the
    // current one; with no answer to that question the count stays at 0.
    EXPECT_EQ(user->updateCount(), 0); // not known to be another than the current source
    // The end never reaches the closed main loop; nothing is left to wait for.
    RequestRegistry::shared().remove(RequestRegistry::update, registryEntry("User", "501"));
}
