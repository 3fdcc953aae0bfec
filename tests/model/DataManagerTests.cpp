// The data manager: its creation, the effects of making a source current, the source list's
// selection, the account's user and the feed made on first read, and the reset at sign-out.
#include "DataManagerTestSupport.h"

#include "model/NotificationNames.h"
#include "support/FakeDataSet.h"

#include "platform/DispatchQueue.h"
#include "store/RecordHelpers.h"
#include "model/SourcesInUseProvider.h"

#include <QFile>

#include <thread>

using namespace dm_tests;
using testing_support::FakeDataSet;
using testing_support::FakeHashtag;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runFor;
using testing_support::runUntil;
namespace fake_query_hash = testing_support::fake_query_hash;

namespace {

// Runs each test signed in as the fake service's viewer, with the fake data loaded. The base
// fixture points the system at the fake and opens the data manager first, and tests then read
// results through the main handle. Effects that pass through the data manager's queue show up
// later, so tests wait with runUntil or drainDbQueue before checking them.
class DataManagerTest : public DataManagerFixture {
protected:
    // The base set-up has to come first: it exports the fake's URLs, and signIn then stores its
    // cookies under the web host taken from the service hosts. The data is loaded before the
    // sign-in so that the viewer's account is there to sign in to.
    void SetUp() override {
        DataManagerFixture::SetUp();
        FakeDataSet::populate(fake);
        signIn(FakeDataSet::viewerId);
    }

    // anna, stored with a count of new posts as her source-list row would show it.
    std::shared_ptr<User> storedAnna(qint64 updateCount = 5) {
        // Two writes: the helper creates the record with id, name and selection, and the count is
        // set afterwards. A non-zero default such as 5 makes a reset to 0 visible.
        auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
        EXPECT_TRUE(db->write([&] { anna->setUpdateCount(updateCount); }));
        return anna;
    }

    // Matches the path with the id in it, so an info update of another user, such as the viewer,
    // is not counted.
    size_t infoRequestsFor(const std::string& userId) {
        return fake.requestCount(FakeMatch::path("/api/v1/users/" + userId + "/info/"));
    }
    // Counts first and later pages of posts for whichever user asked, since the match is on the
    // query hash and not on an id.
    size_t pageRequests() { return fake.requestCount(FakeMatch::graphql(fake_query_hash::userPosts)); }
};

} // namespace

TEST_F(DataManagerTest, CreationInstallsTheConfigurationAndOwnsTheMainHandle) {
    const auto& configuration = store::Database::defaultConfiguration();
    EXPECT_EQ(configuration.path, DatabaseConfiguration::defaultPath());
    EXPECT_EQ(configuration.schemaVersion, DatabaseConfiguration::schemaVersion);
    // Opening again on the main thread must give the same handle, not a second one. The fixture
    // relies on this when it writes through db and expects the data manager to see the result.
    EXPECT_EQ(dm->database(), store::Database::open());
    EXPECT_EQ(dm->dbQueue().label(), "com.quennet.vistrel.dm-queue");
    EXPECT_FALSE(DataManager::openError());
    EXPECT_EQ(&DataManager::shared(), dm);
    EXPECT_TRUE(dm->autorefresh);
    EXPECT_FALSE(dm->mediaSource());
    EXPECT_FALSE(dm->cleanup);
    // Before a first clean-up the time lies more than a hundred years back, so a quiet-time check
    // finds that enough time has passed.
    EXPECT_LT(dm->lastCleanup, QDateTime::currentDateTimeUtc().addYears(-100));
}

// A file that is no database: the error is kept for the user and the file stays exactly as it was,
// whatever the application still asks of the data manager before it quits.
TEST(DataManagerOpenFailure, KeepsTheErrorAndNeverTouchesTheFile) {
    // The file must be in place before the first call of DataManager::shared(), which opens it.
    // This is a plain TEST because the fixture's set-up asserts that the database did open.
    const QString path = DatabaseConfiguration::defaultPath();
    // 33 bytes repeated 200 times give 6600 bytes, so there is a sizeable body to compare at the
    // end, not just a header.
    const QByteArray junk = QByteArray("this is a letter, not a database\n").repeated(200);
    {
        // The inner block closes the file before the data manager opens it, so the whole content
        // has been flushed to disk by then.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(junk), junk.size());
    }
    // Shorter than the 200ms wait below, so a clean-up that did get scheduled would have time to
    // fire and be noticed.
    DataManager::timing().cleanupCountdown = 50ms;
    DataManager& dm = DataManager::shared();
    ASSERT_FALSE(dm.database());
    ASSERT_TRUE(DataManager::openError());
    EXPECT_TRUE(DataManager::openError()->contains(QStringLiteral("default.realm")));

    auto provider = std::make_shared<FixedSourcesInUse>();
    SourcesInUseProvider::setShared(provider);
    EXPECT_EQ(dm.selectedSourceCount(), 0);
    EXPECT_FALSE(dm.isUserSelected(QStringLiteral("anna")));
    EXPECT_FALSE(dm.feed());
    dm.scheduleCleanup();
    dm.performCleanup();
    dm.refreshAll(false);
    dm.resetAfterLogOut();
    runFor(200ms);
    EXPECT_FALSE(dm.cleanup);
    EXPECT_FALSE(dm.feed());
    // Zero calls show that neither the scheduled nor the direct clean-up got as far as asking
    // which sources are in use.
    EXPECT_EQ(provider->calls, 0);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), junk);
}

// ---- Change effects -----------------------------------------------------------------------------

TEST_F(DataManagerTest, MakingAStoredSourceCurrentResetsItsCountAnnouncesAndRefreshesIt) {
    auto anna = storedAnna();
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    dm->setMediaSource(anna);

    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(changes.objects[0], anna);
    EXPECT_EQ(dm->mediaSource(), anna);
    // Both flags are checked without running the event loop, so the info update and the page fetch
    // must have started inside setMediaSource. The count is different: its reset is written on the
    // queue and has to be waited for.
    EXPECT_TRUE(anna->isUpdating());
    EXPECT_TRUE(anna->isFetching());
    ASSERT_TRUE(runUntil([&] { return stored<User>(FakeDataSet::annaId)->updateCount() == 0; }, 5s));
    ASSERT_TRUE(runUntil([&] { return !anna->isUpdating() && !anna->isFetching(); }, 5s));
    EXPECT_EQ(infoRequestsFor(FakeDataSet::annaId), 1u);
    EXPECT_EQ(pageRequests(), 1u);
    EXPECT_GT(anna->media().size(), 0u);
}

TEST_F(DataManagerTest, MakingTheSameSourceCurrentAgainDoesNothing) {
    auto anna = storedAnna();
    // Keeps the first assignment from sending requests, so that the total of 0 at the end speaks
    // for the second assignment as well.
    dm->autorefresh = false;
    dm->setMediaSource(anna);
    drainDbQueue();
    ASSERT_EQ(anna->updateCount(), 0);
    // 3 serves as a marker. The first assignment has already brought the count from 5 to 0, so if
    // the second one ran its effects again, the 3 would turn into 0.
    ASSERT_TRUE(db->write([&] { anna->setUpdateCount(3); }));

    dm->autorefresh = true;
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    // Looked up afresh by id instead of passing anna, with autorefresh on again, so that a
    // repeated change would show as a notification, a reset or a request.
    dm->setMediaSource(db->find<User>(FakeDataSet::annaId));
    drainDbQueue();
    runFor(100ms);
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_EQ(anna->updateCount(), 3);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(DataManagerTest, AssigningNoneAnnouncesOnlyWhenThereWasASource) {
    struct Case {
        const char* name;
        bool hadSource;
        size_t notifications;
    };
    // The first case leaves no current source, so the second starts from the same state and sets
    // its own source.
    for (const Case& c : {Case{"none after none", false, 0}, Case{"none after a source", true, 1}}) {
        SCOPED_TRACE(c.name);
        dm->autorefresh = false;
        dm->setMediaSource(c.hadSource ? std::shared_ptr<MediaSource>(storedAnna()) : nullptr);
        dm->autorefresh = true;
        fake.clearRequests();
        // Created after the preparing assignment, so it counts just the announcement made by
        // assigning none.
        NotificationLog changes(names::mediaSourceDidChangeNotification);
        dm->setMediaSource(nullptr);
        runFor(50ms);
        ASSERT_EQ(changes.count(), c.notifications);
        if (c.notifications) {
            EXPECT_FALSE(changes.objects[0]);
        }
        EXPECT_FALSE(dm->mediaSource());
        EXPECT_EQ(fake.requestCount(), 0u);
    }
}

TEST_F(DataManagerTest, WithoutAutorefreshTheSourceIsAnnouncedAndResetButNotRefreshed) {
    auto anna = storedAnna();
    dm->autorefresh = false;
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    dm->setMediaSource(anna);
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_FALSE(anna->isUpdating());
    EXPECT_FALSE(anna->isFetching());
    ASSERT_TRUE(runUntil([&] { return stored<User>(FakeDataSet::annaId)->updateCount() == 0; }, 5s));
    runFor(100ms);
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(DataManagerTest, ASourceWhoseCountIsAlreadyZeroIsNotWritten) {
    auto anna = storedAnna(0);
    dm->autorefresh = false;
    int writes = 0;
    // Observing starts after storedAnna has done its own writes. What is counted from here can
    // come only from making the source current.
    const auto token = db->observe([&] { ++writes; });
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    dm->setMediaSource(anna);
    drainDbQueue();
    runFor(50ms);
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(stored<User>(FakeDataSet::annaId)->updateCount(), 0);
}

// The count an info update stored is reset even before the main handle has read it.
TEST_F(DataManagerTest, ASourceBeingUpdatedIsResetBeforeItsNewCountIsRead) {
    auto anna = storedAnna(0);
    auto latch = std::make_shared<FakeLatch>();
    // The held answer keeps anna in the updating state while the count is changed behind the main
    // handle's back.
    fake.addOverride(
        FakeOverride::on(FakeMatch::path("/api/v1/users/" + std::string(FakeDataSet::annaId) + "/info/")).holdUntil(latch));
    anna->updateInfo();
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));
    // Writes through a handle opened on the queue. The file now holds 4 while the main handle, not
    // yet refreshed, still reads 0.
    dm->dbQueue().sync([] {
        auto handle = store::Database::open();
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->write([&] { handle->find<User>(FakeDataSet::annaId)->setUpdateCount(4); }));
    });
    ASSERT_EQ(anna->updateCount(), 0); // not read here yet

    dm->autorefresh = false;
    // Going by the 0 read here, the reset could be skipped, as it is for a source at rest with a
    // zero count. Since anna is updating, the reset must be written anyway, which takes the stored
    // 4 back to 0.
    dm->setMediaSource(anna);
    latch->open();
    ASSERT_TRUE(runUntil([&] { return !anna->isUpdating(); }, 5s));
    drainDbQueue();
    EXPECT_EQ(stored<User>(FakeDataSet::annaId)->updateCount(), 0);
}

TEST_F(DataManagerTest, AnUnstoredSourceIsResetAtOnceAndUpdatedByName) {
    auto tag = std::make_shared<Hashtag>();
    tag->setName(FakeDataSet::hashtagName);
    tag->setUpdateCount(4);
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    dm->setMediaSource(tag);
    // Checked with no wait: an object outside the database has its count changed directly, from 4
    // to 0, without going through the queue.
    EXPECT_EQ(tag->updateCount(), 0);
    EXPECT_EQ(changes.count(), 1u);
    // The hashtag appears in the database once the answer to its info request has been stored.
    // Until then just the object made above exists.
    ASSERT_TRUE(runUntil([&] { return stored<Hashtag>(FakeDataSet::hashtagName) != nullptr; }, 5s));
    EXPECT_EQ(fake.requestCount(FakeMatch::named("tagInfo")), 1u);
    // Its newest page was asked for too; the answer is stored before the test ends.
    EXPECT_TRUE(runUntil([&] {
        return fake.requestCount(FakeMatch::graphql(fake_query_hash::hashtagPosts)) == 1 && fake.inFlight() == 0;
    }, 5s));
}

TEST_F(DataManagerTest, ASourceBeingFetchedGetsItsUpdateButNoSecondFetch) {
    auto anna = storedAnna();
    auto latch = std::make_shared<FakeLatch>();
    // Holding the page request keeps isFetching true for as long as the test needs. The info
    // request is not held and can finish meanwhile.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::userPosts)).holdUntil(latch));
    anna->fetchLatest();
    ASSERT_TRUE(anna->isFetching());
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));

    dm->setMediaSource(anna);
    EXPECT_TRUE(anna->isUpdating());
    ASSERT_TRUE(runUntil([&] { return !anna->isUpdating(); }, 5s));
    // Gives a wrongly started second page request time to reach the service before the counts are
    // compared.
    runFor(100ms);
    EXPECT_EQ(infoRequestsFor(FakeDataSet::annaId), 1u);
    EXPECT_EQ(pageRequests(), 1u);
    // Released before the end so that the first fetch can finish; teardown waits for running
    // requests.
    latch->open();
    EXPECT_TRUE(runUntil([&] { return !anna->isFetching(); }, 5s));
}

TEST_F(DataManagerTest, ADeletedCurrentSourceIsDroppedAtTheNextChange) {
    auto tag = storeHashtag(QStringLiteral("gone"));
    dm->autorefresh = false;
    dm->setMediaSource(tag);
    // Created after the tag became current, so the one notification it expects is the drop, with a
    // null object.
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    // Deleted by another queue, as the clean-up would.
    dm->dbQueue().sync([] {
        auto queueDb = store::Database::open();
        queueDb->write([&] { queueDb->remove(queueDb->find<Hashtag>(QStringLiteral("gone"))); });
    });
    // The main handle learns of the deletion while the event loop runs, so the current source is
    // not expected to be gone straight after the queue's write.
    ASSERT_TRUE(runUntil([&] { return !dm->mediaSource(); }, 5s));
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_FALSE(changes.objects[0]);
}

// ---- Selection ----------------------------------------------------------------------------------

TEST_F(DataManagerTest, AStoredSourceBecomesCurrentOnlyOnceItsSelectionIsWritten) {
    auto anna = storedAnna();
    dm->autorefresh = false;
    // Three states tell the outcomes apart: empty if no user was announced, false if the
    // announcement came before the selection was written, true if it came after.
    std::optional<bool> selectedWhenAnnounced;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        names::mediaSourceDidChangeNotification, [&](const platform::Notification& n) {
            if (auto user = n.objectAs<User>())
                selectedWhenAnnounced = user->selected();
        });
    dm->selectSource(anna, true);
    // Right after the call nothing has changed yet, as the write is still queued and the source
    // becomes current in its completion.
    EXPECT_FALSE(dm->mediaSource());
    EXPECT_FALSE(anna->selected());
    ASSERT_TRUE(runUntil([&] { return dm->mediaSource() == anna; }, 5s));
    EXPECT_EQ(selectedWhenAnnounced, true);
    EXPECT_TRUE(dm->isUserSelected(FakeDataSet::annaName));

    dm->unselectSource(anna);
    EXPECT_TRUE(anna->selected());
    ASSERT_TRUE(runUntil([&] { return !stored<User>(FakeDataSet::annaId)->selected(); }, 5s));
    // Taking a source off the list does not take it off the screen: it stays current.
    EXPECT_EQ(dm->mediaSource(), anna);
}

TEST_F(DataManagerTest, SelectingWithoutMakingCurrentLeavesTheCurrentSource) {
    auto anna = storedAnna();
    auto tag = storeHashtag(QStringLiteral("kept"));
    dm->autorefresh = false;
    dm->setMediaSource(tag);
    dm->selectSource(anna, false);
    ASSERT_TRUE(runUntil([&] { return stored<User>(FakeDataSet::annaId)->selected(); }, 5s));
    runFor(50ms);
    EXPECT_EQ(dm->mediaSource(), tag);
}

TEST_F(DataManagerTest, ASourceGoneBeforeItsSelectionIsWrittenNeverBecomesCurrent) {
    auto anna = storedAnna();
    dm->autorefresh = false;
    // Holds the data manager's queue so that the source goes before the selection is written.
    auto gate = std::make_shared<platform::Semaphore>(0);
    // The semaphore starts at 0, so this block occupies the queue until the signal. The selection
    // queues up behind it while the main thread deletes the user. The shared pointer keeps the
    // semaphore alive for the block.
    dm->dbQueue().async([gate] { gate->wait(); });
    dm->selectSource(anna, true);
    ASSERT_TRUE(db->write([&] { db->remove(anna); }));
    gate->signal();
    drainDbQueue();
    // Created after the queue has drained but before the event loop runs, so a completion waiting
    // on the main queue would still be caught.
    NotificationLog changes(names::mediaSourceDidChangeNotification);
    runFor(200ms);
    EXPECT_FALSE(dm->mediaSource());
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_FALSE(stored<User>(FakeDataSet::annaId));
}

TEST_F(DataManagerTest, AnUnstoredSourceIsSelectedAndUnselectedAtOnce) {
    auto tag = std::make_shared<Hashtag>();
    tag->setName(QStringLiteral("fresh"));
    dm->autorefresh = false;
    // No wait before the checks: with no record to write, the flag is set and the source made
    // current within the call.
    dm->selectSource(tag, true);
    EXPECT_TRUE(tag->selected());
    EXPECT_EQ(dm->mediaSource(), tag);
    dm->unselectSource(tag);
    EXPECT_FALSE(tag->selected());
}

TEST_F(DataManagerTest, IsUserSelectedLooksForAListedUserByExactName) {
    storeUser(QStringLiteral("1"), QStringLiteral("listed"), true);
    storeUser(QStringLiteral("2"), QStringLiteral("seen"), false);
    struct Case {
        const char* name;
        bool selected;
    };
    // The last three cases fix the matching rules: case counts, an empty name matches nobody, and
    // quotes in a name are compared as plain text and do not alter the query.
    for (const Case& c : {Case{"listed", true}, Case{"seen", false}, Case{"nobody", false}, Case{"LISTED", false},
                          Case{"", false}, Case{"listed' OR 1=1 --", false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dm->isUserSelected(QString::fromUtf8(c.name)), c.selected);
    }
}

// ---- The account's user and the feed ------------------------------------------------------------

TEST_F(DataManagerTest, WhileSignedOutThereIsNoAccountUserAndNoneIsMade) {
    signOut();
    NotificationLog users(names::userDidChangeNotification);
    // For a signed-in account a read like this would schedule the creation of the user, so the
    // reads come before the wait and the empty table is checked after it.
    EXPECT_FALSE(dm->user());
    EXPECT_FALSE(dm->user());
    runFor(200ms);
    EXPECT_FALSE(dm->user());
    for (const auto& object : users.objects)
        EXPECT_FALSE(object); // only the sign-out's own announcement
    db->refresh();
    EXPECT_EQ(db->objects<User>().size(), 0u);
}

TEST_F(DataManagerTest, TheAccountUserIsMadeAfterTheFirstReadAndUpdated) {
    NotificationLog users(names::userDidChangeNotification);
    // The first read returns null and starts the creation; the notification then carries the new
    // user.
    EXPECT_FALSE(dm->user());
    ASSERT_TRUE(runUntil([&] { return users.count() > 0; }, 5s));
    auto user = std::dynamic_pointer_cast<User>(users.objects[0]);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id(), FakeDataSet::viewerId);
    EXPECT_EQ(dm->user(), user);
    EXPECT_EQ(db->objects<User>().size(), 1u);
    // It was never updated: the info update fills it in.
    ASSERT_TRUE(runUntil([&] { return user->username() == FakeDataSet::viewerName; }, 5s));
    EXPECT_TRUE(user->lastUpdate());
}

// Making the account's user must find the record already stored under that id and leave its fields
// alone, so it is the same object, still selected, and the table still holds one user.
TEST_F(DataManagerTest, AStoredAccountUserKeepsWhatItHas) {
    auto before = storeUser(FakeDataSet::viewerId, QStringLiteral("listed-viewer"), true);
    ASSERT_TRUE(db->write([&] { before->setBio(QStringLiteral("kept bio")); }));
    auto user = accountUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user, before);
    EXPECT_TRUE(user->selected());
    EXPECT_EQ(user->bio(), QStringLiteral("kept bio"));
    EXPECT_EQ(db->objects<User>().size(), 1u);
}

TEST_F(DataManagerTest, TheFeedIsMadeOnFirstReadWhateverTheSignIn) {
    signOut();
    NotificationLog feeds(names::feedDidChangeNotification);
    const size_t before = feeds.count();
    // Two reads before the record exists: each schedules a creation; both find the same record.
    EXPECT_FALSE(dm->feed());
    EXPECT_FALSE(dm->feed());
    // Each of the two reads ends in its own announcement, hence two notifications, yet the table
    // holds a single feed record.
    ASSERT_TRUE(runUntil([&] { return feeds.count() == before + 2; }, 5s));
    auto feed = dm->feed();
    ASSERT_TRUE(feed);
    EXPECT_EQ(feeds.objects.back(), feed);
    EXPECT_EQ(feed->id(), QStringLiteral("feed"));
    EXPECT_EQ(db->objects<Feed>().size(), 1u);
}

TEST_F(DataManagerTest, SigningOutWhileTheFeedIsCurrentResetsEverything) {
    // The user and the feed are read first so that the data manager holds both, and the sign-out
    // has something to let go of.
    auto user = accountUser();
    ASSERT_TRUE(user);
    std::shared_ptr<Feed> feed;
    ASSERT_TRUE(runUntil([&] { return (feed = dm->feed()) != nullptr; }, 5s));
    dm->autorefresh = false;
    dm->setMediaSource(feed);

    std::vector<QString> order;
    std::vector<bool> withObject;
    std::vector<platform::ObserverToken> tokens;
    // Registered in a different order from the one expected below, so the recorded order reflects
    // when the notifications were posted.
    for (const QString& name : {names::userDidChangeNotification, names::feedDidChangeNotification,
                                names::mediaSourceDidChangeNotification}) {
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, [&order, &withObject, name](const platform::Notification& n) {
                order.push_back(name);
                withObject.push_back(n.object != nullptr);
            }));
    }
    signOut();
    ASSERT_TRUE(runUntil([&] { return order.size() >= 3; }, 5s));
    EXPECT_EQ(order, (std::vector<QString>{names::mediaSourceDidChangeNotification, names::userDidChangeNotification,
                                           names::feedDidChangeNotification}));
    EXPECT_EQ(withObject, (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(dm->mediaSource());
    EXPECT_FALSE(dm->user());
    // The feed's deletion is written on the queue. Once that has run and the main handle is
    // refreshed, the object held here becomes invalid.
    drainDbQueue();
    EXPECT_TRUE(feed->isInvalidated());
    EXPECT_EQ(db->objects<Feed>().size(), 0u);
    EXPECT_TRUE(stored<User>(FakeDataSet::viewerId)); // the account's user stays for the clean-up to judge
}

TEST_F(DataManagerTest, AFeedNeverReadButCurrentIsDroppedOnceItsDeletionIsSeen) {
    std::shared_ptr<Feed> feed;
    // Stored directly, without calling dm->feed(), so the data manager has the feed as its current
    // source but has not read it as the feed.
    ASSERT_TRUE(db->write([&] { feed = db->create<Feed>({{"id", "feed"}}); }));
    dm->autorefresh = false;
    dm->setMediaSource(feed);
    signOut();
    ASSERT_TRUE(runUntil([&] { return !dm->mediaSource(); }, 5s));
    EXPECT_TRUE(feed->isInvalidated());
}

TEST_F(DataManagerTest, ASignInEventChangesNothing) {
    auto user = accountUser();
    ASSERT_TRUE(user);
    std::shared_ptr<Feed> feed;
    ASSERT_TRUE(runUntil([&] { return (feed = dm->feed()) != nullptr; }, 5s));
    NotificationLog users(names::userDidChangeNotification);
    // Posted by hand while the session cookies are still in place. The event alone must not cause
    // a reset; what counts is whether the account is signed in.
    platform::NotificationCenter::defaultCenter().post(names::userDidLogInOutNotification);
    // Lets a deletion of the feed, had one been queued, run and become visible before the checks.
    drainDbQueue();
    EXPECT_EQ(users.count(), 0u);
    EXPECT_EQ(dm->user(), user);
    EXPECT_EQ(dm->feed(), feed);
    EXPECT_FALSE(feed->isInvalidated());
}
