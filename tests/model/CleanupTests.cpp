// The clean-up of unreferenced records: what it keeps and deletes, the countdown after the database
// settles and the quiet time after a clean-up, the deferral by the delegate, the wait for the tabs,
// the quit handshake, and the picks that arrive while a clean-up is queued.
#include "DataManagerTestSupport.h"

#include "model/Followers.h"
#include "model/Following.h"
#include "model/SourcesInUseProvider.h"

#include <QElapsedTimer>

using namespace dm_tests;
using testing_support::FakeUser;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

class CleanupTest : public DataManagerFixture {
protected:
    void SetUp() override {
        DataManagerFixture::SetUp();
        dm->autorefresh = false;
        tabs = std::make_shared<FixedSourcesInUse>();
        SourcesInUseProvider::setShared(tabs);
    }

    // Posts with those ids, appended to the source's list (stored once, shared between sources).
    void addPosts(const std::shared_ptr<MediaSource>& source, const QStringList& ids) {
        ASSERT_TRUE(db->write([&] {
            for (const QString& id : ids)
                source->media().append(db->create<Media>({{"id", id}}));
        }));
    }

    // The followers (or following) list of the owner, holding those users.
    template <class List> void addRelations(const std::shared_ptr<User>& owner, const std::vector<std::shared_ptr<User>>& users) {
        ASSERT_TRUE(db->write([&] {
            auto list = std::make_shared<List>();
            db->add(list);
            if constexpr (std::is_same_v<List, Followers>)
                owner->setFollowers(list);
            else
                owner->setFollowing(list);
            for (const auto& user : users)
                list->users().append(user);
        }));
    }

    // A hashtag found by a search: stored with a post, in no list and no tab.
    std::shared_ptr<Hashtag> searchedHashtag(const QString& name = QStringLiteral("searched")) {
        auto tag = storeHashtag(name);
        addPosts(tag, {name + QStringLiteral("-post")});
        return tag;
    }

    // Signs in as the fake's account "viewer" (id 1000) and answers its account user, or nullptr.
    std::shared_ptr<User> signInAsViewer() {
        FakeUser account;
        account.id = "1000";
        account.username = "viewer";
        fake.addUser(account);
        signIn("1000");
        return accountUser();
    }

    // Runs one clean-up to its end step.
    void runCleanup() {
        dm->performCleanup();
        ASSERT_TRUE(dm->cleanup);
        ASSERT_TRUE(runUntil([&] { return !dm->cleanup; }, 10s));
        db->refresh();
    }

    // Any write of the main handle, as browsing makes them.
    void touchDatabase() {
        static int n = 0;
        ASSERT_TRUE(db->write([&] { db->create<Hashtag>({{"name", "listed"}, {"selected", true}, {"mediaCount", ++n}}); }));
    }

    bool hasPost(const QString& id) { return db->find<Media>(id) != nullptr; }

    std::shared_ptr<FixedSourcesInUse> tabs;
};

} // namespace

TEST_F(CleanupTest, KeepsWhatIsListedShownOrOwnedAndDeletesTheRest) {
    // The source list: a user with followers and followed accounts, a hashtag and a place.
    auto listed = storeUser("100", "listed", true);
    auto follower = storeUser("101", "follower");
    auto followed = storeUser("102", "followed");
    addPosts(listed, {"p-listed", "p-shared"});
    addPosts(follower, {"p-follower"});
    addRelations<Followers>(listed, {follower});
    addRelations<Following>(listed, {followed});
    auto listedTag = storeHashtag("listedtag", true);
    addPosts(listedTag, {"p-listedtag"});
    auto listedPlace = storePlace("500", "Listed place", true);
    addPosts(listedPlace, {"p-listedplace"});

    // Nowhere any more: a visited user with a followers list of its own, a searched hashtag that
    // shares a post with the listed user, a place, a post nobody holds.
    auto visited = storeUser("200", "visited");
    auto onlyThere = storeUser("201", "only-there");
    addPosts(visited, {"p-visited"});
    addRelations<Followers>(visited, {onlyThere, follower});
    addRelations<Following>(visited, {onlyThere});
    auto searched = searchedHashtag();
    addPosts(searched, {"p-shared"});
    auto forgottenPlace = storePlace("600", "Forgotten");
    addPosts(forgottenPlace, {"p-forgotten"});
    ASSERT_TRUE(db->write([&] { db->create<Media>({{"id", "p-orphan"}}); }));

    // In the tabs: a place, a hashtag and the owner of a post selected in it.
    auto tabPlace = storePlace("700", "Tab place");
    addPosts(tabPlace, {"p-tabplace"});
    auto tabTag = storeHashtag("tabtag");
    addPosts(tabTag, {"p-tabtag"});
    auto owner = storeUser("300", "owner");
    addPosts(owner, {"p-owner"});
    tabs->sources = {tabPlace, tabTag, owner};

    // The account, the feed, and a current source that nothing else keeps.
    auto me = signInAsViewer();
    ASSERT_TRUE(me);
    addPosts(me, {"p-me"});
    std::shared_ptr<Feed> feed;
    ASSERT_TRUE(runUntil([&] { return (feed = dm->feed()) != nullptr; }, 5s));
    addPosts(feed, {"p-feed", "p-visited"});
    auto current = storeUser("400", "current");
    addPosts(current, {"p-current"});
    dm->setMediaSource(current);

    runCleanup();
    EXPECT_EQ(tabs->calls, 1);

    struct Expectation {
        const char* what;
        std::shared_ptr<store::Object> record;
        bool kept;
    };
    const std::vector<Expectation> records{
        {"listed user", listed, true},           {"follower of a listed user", follower, true},
        {"followed by a listed user", followed, true}, {"listed hashtag", listedTag, true},
        {"listed place", listedPlace, true},     {"place in a tab", tabPlace, true},
        {"hashtag in a tab", tabTag, true},      {"owner of a selected post", owner, true},
        {"account user", me, true},              {"feed", feed, true},
        {"current source", current, true},       {"visited user", visited, false},
        {"only in a deleted user's lists", onlyThere, false}, {"searched hashtag", searched, false},
        {"forgotten place", forgottenPlace, false},
    };
    for (const auto& e : records) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(!e.record->isInvalidated(), e.kept);
    }
    EXPECT_TRUE(listed->followers() && listed->following());
    EXPECT_EQ(db->objects<Followers>().size(), 1u);
    EXPECT_EQ(db->objects<Following>().size(), 1u);

    for (const char* id : {"p-listed", "p-shared", "p-follower", "p-listedtag", "p-listedplace", "p-tabplace",
                           "p-tabtag", "p-owner", "p-me", "p-feed", "p-visited", "p-current"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(hasPost(id));
    }
    for (const char* id : {"searched-post", "p-forgotten", "p-orphan"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(hasPost(id));
    }
    EXPECT_EQ(dm->mediaSource(), current);
}

struct AccountCase {
    const char* name;
    bool listed;
    bool inTab;
    bool kept;
};

class AccountAfterSignOutTest : public CleanupTest, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountAfterSignOutTest, TheAccountUserIsKeptOnlyWhileSignedInOrWhenListedOrShown) {
    const AccountCase& c = GetParam();
    auto me = signInAsViewer();
    ASSERT_TRUE(me);
    ASSERT_TRUE(runUntil([&] { return me->lastUpdate().has_value() && !me->isUpdating(); }, 5s));
    ASSERT_TRUE(db->write([&] { me->setSelected(c.listed); }));
    if (c.inTab)
        tabs->sources = {me};

    runCleanup();
    ASSERT_FALSE(me->isInvalidated()) << "kept while signed in";

    signOut();
    dm->lastCleanup = QDateTime(); // no quiet time in this test
    runCleanup();
    EXPECT_EQ(!me->isInvalidated(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Cases, AccountAfterSignOutTest,
                         ::testing::Values(AccountCase{"Forgotten", false, false, false},
                                           AccountCase{"Listed", true, false, true},
                                           AccountCase{"InATab", false, true, true}),
                         [](const ::testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.name); });

// ---- When it runs -------------------------------------------------------------------------------

TEST_F(CleanupTest, RunsOneCountdownAfterTheDatabaseSettles) {
    // Long enough that a slow turn between two changes cannot let it fire.
    const auto countdown = DataManager::timing().cleanupCountdown = 1500ms;
    auto searched = searchedHashtag();
    ASSERT_TRUE(runUntil([&] { return dm->isCleanupPending(); }, 2s));

    // Changes closer together than the countdown keep it from ever firing.
    QElapsedTimer lastChange;
    for (int i = 0; i < 5; ++i) {
        runFor(countdown * 4 / 10);
        touchDatabase();
        lastChange.start();
        ASSERT_TRUE(runUntil([&] { return dm->isCleanupPending(); }, 2s));
        EXPECT_FALSE(searched->isInvalidated());
        EXPECT_FALSE(dm->cleanup);
    }
    ASSERT_TRUE(runUntil([&] { return searched->isInvalidated(); }, 15s));
    EXPECT_GE(lastChange.elapsed(), countdown.count());
    EXPECT_FALSE(hasPost("searched-post"));
}

TEST_F(CleanupTest, NoCountdownStartsDuringTheQuietTimeAfterACleanup) {
    // Long enough that the change below and its check fall well inside it.
    const auto quiet = DataManager::timing().cleanupQuietTime = 2s;
    runCleanup();
    EXPECT_FALSE(dm->isCleanupPending()) << "its own deletions start no countdown";
    const QDateTime end = dm->lastCleanup;
    ASSERT_TRUE(end.isValid());

    runFor(quiet / 5);
    touchDatabase();
    ASSERT_TRUE(runUntil([&] { return db->objects<Hashtag>().size() == 1; }, 1s));
    runFor(50ms);
    EXPECT_FALSE(dm->isCleanupPending());

    runUntil([&] { return end.msecsTo(QDateTime::currentDateTimeUtc()) > quiet.count() + 50; }, 10s);
    touchDatabase();
    EXPECT_TRUE(runUntil([&] { return dm->isCleanupPending(); }, 5s));
}

TEST_F(CleanupTest, AChangeWhileACleanupRunsStartsNoCountdown) {
    auto gate = std::make_shared<platform::Semaphore>(0);
    dm->dbQueue().async([gate] { gate->wait(); });
    dm->scheduleCleanup();
    ASSERT_TRUE(dm->isCleanupPending());
    dm->performCleanup();
    ASSERT_TRUE(dm->cleanup);
    touchDatabase();
    runFor(50ms);
    EXPECT_FALSE(dm->isCleanupPending());
    dm->performCleanup(); // a second one does not start while the first runs
    gate->signal();
    ASSERT_TRUE(runUntil([&] { return !dm->cleanup; }, 5s));
    EXPECT_FALSE(dm->isCleanupPending());
}

TEST_F(CleanupTest, WithoutTheTabsNothingIsDeletedAndTheCountdownStartsAgain) {
    SourcesInUseProvider::setShared(nullptr);
    auto searched = searchedHashtag();
    dm->performCleanup();
    EXPECT_FALSE(dm->cleanup);
    EXPECT_TRUE(dm->isCleanupPending());
    runFor(DataManager::timing().cleanupCountdown * 2);
    drainDbQueue();
    EXPECT_FALSE(searched->isInvalidated());
    EXPECT_TRUE(dm->isCleanupPending());

    // Once the tabs are there, the next firing cleans up.
    SourcesInUseProvider::setShared(tabs);
    EXPECT_TRUE(runUntil([&] { return searched->isInvalidated(); }, 5s));
}

TEST_F(CleanupTest, WaitsWhileTheDelegateSaysNoAndRunsAtTheFirstFiringAfter) {
    auto delegate = std::make_shared<ScriptedDelegate>();
    delegate->canCleanup = false;
    DataManagerDelegate::setShared(delegate);
    auto searched = searchedHashtag();
    ASSERT_TRUE(runUntil([&] { return delegate->asked >= 3; }, 5s));
    EXPECT_FALSE(searched->isInvalidated());
    EXPECT_TRUE(dm->isCleanupPending());
    EXPECT_EQ(tabs->calls, 0);

    delegate->canCleanup = true;
    const int asked = delegate->asked;
    ASSERT_TRUE(runUntil([&] { return searched->isInvalidated(); }, 5s));
    EXPECT_EQ(delegate->asked, asked + 1);
}

TEST_F(CleanupTest, AQuitDuringACleanupWaitsForItsEndStep) {
    auto searched = searchedHashtag();
    int quits = 0;
    bool runningAtQuit = true;
    auto gate = std::make_shared<platform::Semaphore>(0);
    dm->dbQueue().async([gate] { gate->wait(); });
    dm->performCleanup();

    // What the application does at quit: it waits only when a clean-up runs.
    ASSERT_TRUE(dm->cleanup);
    dm->cleanupBlock = [&] {
        ++quits;
        runningAtQuit = dm->cleanup;
    };
    runFor(100ms);
    EXPECT_EQ(quits, 0);
    gate->signal();
    ASSERT_TRUE(runUntil([&] { return quits == 1; }, 5s));
    EXPECT_FALSE(runningAtQuit);
    EXPECT_TRUE(searched->isInvalidated()) << "the deletions are seen before the block runs";

    // The block stays set and runs at the end of every clean-up.
    dm->lastCleanup = QDateTime();
    runCleanup();
    EXPECT_EQ(quits, 2);
}

// ---- Picks on their way ---------------------------------------------------------------------------

TEST_F(CleanupTest, ASourcePickedAfterTheCleanupWasQueuedSurvivesIt) {
    auto picked = searchedHashtag(QStringLiteral("picked"));
    auto other = searchedHashtag(QStringLiteral("other"));
    auto gate = std::make_shared<platform::Semaphore>(0);
    dm->dbQueue().async([gate] { gate->wait(); });
    dm->performCleanup();      // its worker waits behind the gate
    dm->selectSource(picked, true); // its write comes after the worker
    gate->signal();

    ASSERT_TRUE(runUntil([&] { return !dm->cleanup && dm->mediaSource() == picked; }, 5s));
    db->refresh();
    EXPECT_FALSE(picked->isInvalidated());
    EXPECT_TRUE(picked->selected());
    EXPECT_TRUE(hasPost("picked-post"));
    EXPECT_TRUE(other->isInvalidated());
}

TEST_F(CleanupTest, ASourceMadeCurrentAfterTheCleanupWasQueuedSurvivesIt) {
    auto shown = searchedHashtag(QStringLiteral("shown"));
    auto gate = std::make_shared<platform::Semaphore>(0);
    dm->dbQueue().async([gate] { gate->wait(); });
    dm->performCleanup();
    dm->setMediaSource(shown);
    gate->signal();
    ASSERT_TRUE(runUntil([&] { return !dm->cleanup; }, 5s));
    db->refresh();
    EXPECT_FALSE(shown->isInvalidated());
    EXPECT_EQ(dm->mediaSource(), shown);
    EXPECT_TRUE(hasPost("shown-post"));
}
