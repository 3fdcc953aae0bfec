// The refresh of every source: the current source and the account first, then the source list in
// order, eight info updates at a time with a bounded wait each, and the limit of 15 listed sources.
#include "DataManagerTestSupport.h"
#include "model/AlertPresenter.h"

#include <QElapsedTimer>

#include <algorithm>
#include <set>

using namespace dm_tests;
using testing_support::FakeHashtag;
using testing_support::FakeLatch;
using testing_support::FakeLocation;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeUser;
using testing_support::runFor;
using testing_support::runUntil;
namespace fake_query_hash = testing_support::fake_query_hash;

namespace {

constexpr const char* kViewerId = "1000";
// Listed users get ids 3001, 3002, ...: all their info paths start with this.
const std::string kListedUserPaths = "/api/v1/users/30";

class RefreshAllTest : public DataManagerFixture {
protected:
    void SetUp() override {
        DataManagerFixture::SetUp();
        addFakeUser(kViewerId, "viewer");
        signIn(kViewerId);
        dm->autorefresh = false;
    }

    void addFakeUser(const std::string& id, const std::string& username) {
        FakeUser user;
        user.id = id;
        user.username = username;
        user.mediaCount = 0;
        fake.addUser(user);
    }

    static std::string listedId(int n) { return std::to_string(3000 + n); }
    static std::string listedName(int n) {
        return (n < 10 ? "listed0" : "listed") + std::to_string(n);
    }

    // n listed users, known to the fake, stored with selected set.
    std::vector<std::shared_ptr<User>> listUsers(int n) {
        std::vector<std::shared_ptr<User>> users;
        for (int i = 1; i <= n; ++i) {
            addFakeUser(listedId(i), listedName(i));
            users.push_back(storeUser(QString::fromStdString(listedId(i)), QString::fromStdString(listedName(i)), true));
        }
        return users;
    }

    // The account's user, made and updated, with the requests of its first update forgotten.
    std::shared_ptr<User> settledAccountUser() {
        auto user = accountUser();
        EXPECT_TRUE(user);
        if (!user)
            return nullptr;
        EXPECT_TRUE(runUntil([&] { return user->lastUpdate().has_value() && !user->isUpdating(); }, 5s));
        fake.clearRequests();
        return user;
    }

    size_t infoRequests(const std::string& pathPrefix) { return fake.requestCount(FakeMatch::path(pathPrefix)); }
    size_t userInfoRequests(const std::string& id) { return infoRequests("/api/v1/users/" + id + "/info/"); }
    size_t userPageRequests(const std::string& id) {
        size_t n = 0;
        for (const auto& r : fake.requests(FakeMatch::graphql(fake_query_hash::userPosts)))
            if (r.variables.is_object() && r.variables.value("id", std::string()) == id)
                ++n;
        return n;
    }

    // How many of the sources have an info update running (registered until it answers).
    static int updating(const std::vector<std::shared_ptr<User>>& users) {
        return static_cast<int>(std::count_if(users.begin(), users.end(), [](const auto& u) { return u->isUpdating(); }));
    }

    bool runEnded(std::chrono::milliseconds timeout = 10s) {
        return runUntil([&] { return dm->runningRefreshOperations() == 0; }, timeout);
    }
};

} // namespace

TEST_F(RefreshAllTest, TwentyListedSourcesAreUpdatedAtMostEightAtOnce) {
    // Long enough that no operation gives up while the first round is held.
    DataManager::timing().refreshWait = 30s;
    auto users = listUsers(20);
    // Nothing answers until the test has seen the first round whole; after that the answers come a
    // little late, so that the updates overlap.
    auto firstRound = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::path(kListedUserPaths)).holdUntil(firstRound).delayBy(150ms));
    auto alert = std::make_shared<ScriptedAlert>(AlertPresenter::firstButtonResponse);
    AlertPresenter::setShared(alert);

    dm->refreshAll(false);
    EXPECT_EQ(alert->messages.size(), 1u);
    // Sampled on every turn of the event loop, where the updates start and end.
    int most = 0;
    auto sample = [&] { most = std::max(most, updating(users)); };
    ASSERT_TRUE(runUntil([&] {
        sample();
        return updating(users) == DataManager::refreshConcurrency;
    }, 20s));
    // Eight wait, and no ninth starts while they do.
    runFor(200ms);
    sample();
    EXPECT_EQ(updating(users), DataManager::refreshConcurrency);
    EXPECT_EQ(dm->runningRefreshOperations(), 20);
    EXPECT_LE(infoRequests(kListedUserPaths), static_cast<size_t>(DataManager::refreshConcurrency));

    firstRound->open();
    ASSERT_TRUE(runUntil([&] {
        sample();
        return dm->runningRefreshOperations() == 0;
    }, 20s));
    EXPECT_EQ(most, DataManager::refreshConcurrency);
    ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }, 10s));
    EXPECT_LE(fake.maxConcurrent(FakeMatch::path(kListedUserPaths)), DataManager::refreshConcurrency);
    for (int i = 1; i <= 20; ++i) {
        SCOPED_TRACE(listedName(i));
        EXPECT_EQ(userInfoRequests(listedId(i)), 1u);
        EXPECT_TRUE(users[static_cast<size_t>(i - 1)]->lastUpdate());
    }
    // None of them is current: no page is fetched.
    EXPECT_EQ(fake.requestCount(FakeMatch::graphql(fake_query_hash::userPosts)), 0u);
}

// Updates that never answer: each operation gives up after its wait, so the 20 take three rounds
// (8, 8 and 4), and the updates themselves go on after their operations ended.
TEST_F(RefreshAllTest, UpdatesThatNeverAnswerHoldTheirPlaceOnlyForTheWait) {
    constexpr auto wait = 2s;
    DataManager::timing().refreshWait = wait;
    auto users = listUsers(20);
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::path(kListedUserPaths)).holdUntil(latch));
    AlertPresenter::setShared(std::make_shared<ScriptedAlert>(AlertPresenter::firstButtonResponse));

    // Every turn of the event loop: how many were updating, and how long after the start. The clock
    // starts before any operation does, so a round can start no sooner than a wait per round before
    // it on this clock, however late the updates show on the main thread.
    struct Sample {
        qint64 elapsed;
        int updating;
    };
    std::vector<Sample> samples;
    QElapsedTimer clock;
    auto sampleUntil = [&](int count, std::chrono::milliseconds timeout) {
        return runUntil([&] {
            const int now = updating(users);
            samples.push_back({clock.elapsed(), now});
            return now >= count;
        }, timeout);
    };
    clock.start();
    dm->refreshAll(false);
    ASSERT_TRUE(sampleUntil(8, 10s));
    ASSERT_TRUE(sampleUntil(16, 10s));
    EXPECT_GE(clock.elapsed(), wait.count());
    ASSERT_TRUE(sampleUntil(20, 10s));
    EXPECT_GE(clock.elapsed(), 2 * wait.count());
    ASSERT_TRUE(runEnded(20s));
    EXPECT_GE(clock.elapsed(), 3 * wait.count());
    EXPECT_EQ(updating(users), 20);

    // Before the first wait ended at most the first round ran, before the second at most two; and
    // each round was seen whole while the one before it held its place.
    bool sawFirstRound = false;
    bool sawSecondRound = false;
    for (const Sample& s : samples) {
        SCOPED_TRACE(::testing::Message() << s.updating << " updating after " << s.elapsed << " ms");
        if (s.elapsed < wait.count()) {
            EXPECT_LE(s.updating, 8);
        }
        if (s.elapsed < 2 * wait.count()) {
            EXPECT_LE(s.updating, 16);
        }
        sawFirstRound = sawFirstRound || s.updating == 8;
        sawSecondRound = sawSecondRound || s.updating == 16;
    }
    EXPECT_TRUE(sawFirstRound);
    EXPECT_TRUE(sawSecondRound);

    // The late answers reach handlers whose operations stopped waiting long ago.
    latch->open();
    ASSERT_TRUE(runUntil([&] { return updating(users) == 0; }, 10s));
    EXPECT_TRUE(std::all_of(users.begin(), users.end(), [](const auto& u) { return u->lastUpdate().has_value(); }));
}

TEST_F(RefreshAllTest, ASourceThatNeverAnswersDoesNotHoldUpTheOthers) {
    constexpr auto wait = 10s;
    DataManager::timing().refreshWait = wait;
    auto users = listUsers(9); // one more than a round
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::path("/api/v1/users/" + listedId(1) + "/")).holdUntil(latch));

    QElapsedTimer clock;
    clock.start();
    dm->refreshAll(false);
    ASSERT_TRUE(runUntil([&] { return std::all_of(users.begin() + 1, users.end(), [](const auto& u) {
        return u->lastUpdate().has_value();
    }); }, 20s));
    EXPECT_EQ(latch->waiting(), 1);
    // The other eight, the ninth among them, are all done while the silent one still holds its
    // operation: they never waited for it.
    EXPECT_TRUE(runUntil([&] { return dm->runningRefreshOperations() <= 1; }, 20s));
    EXPECT_EQ(dm->runningRefreshOperations(), 1);
    EXPECT_EQ(latch->waiting(), 1);

    ASSERT_TRUE(runEnded(30s));
    EXPECT_GE(clock.elapsed(), wait.count());
    EXPECT_TRUE(users[0]->isUpdating()); // it goes on without a waiting operation
    latch->open();
    EXPECT_TRUE(runUntil([&] { return users[0]->lastUpdate().has_value(); }, 10s));
}

TEST_F(RefreshAllTest, TheListIsRefreshedUsersThenHashtagsThenPlacesByName) {
    // Stored out of order; the refresh goes by name within each kind.
    for (auto [id, name] : {std::pair{"3003", "carl"}, {"3001", "zoe"}, {"3002", "adam"}}) {
        addFakeUser(id, name);
        storeUser(id, name, true);
    }
    for (auto [id, name] : {std::pair{"71", "tulips"}, {"72", "beach"}}) {
        fake.addHashtag(FakeHashtag{id, name, 3});
        storeHashtag(name, true);
    }
    for (auto [id, name] : {std::pair{"903", "Oslo"}, {"904", "Rome"}, {"901", "Madrid"}, {"902", "Lima"}}) {
        FakeLocation place;
        place.id = id;
        place.name = name;
        fake.addLocation(place);
        storePlace(id, name, true);
    }
    // The list's requests wait; the account's own update (not part of the list) goes through.
    auto latch = std::make_shared<FakeLatch>();
    for (const std::string& prefix : {kListedUserPaths, std::string("/api/v1/tags/"), std::string("/api/v1/locations/")})
        fake.addOverride(FakeOverride::on(FakeMatch::path(prefix)).holdUntil(latch));

    dm->refreshAll(false);
    // The first round: adam, carl, zoe, #beach, #tulips, Lima, Madrid, Oslo; Rome waits for a place.
    const std::vector<std::shared_ptr<MediaSource>> firstRound{
        db->find<User>("3002"),      db->find<User>("3003"),      db->find<User>("3001"),
        db->find<Hashtag>("beach"),  db->find<Hashtag>("tulips"), db->find<Location>("902"),
        db->find<Location>("901"),   db->find<Location>("903")};
    const auto rome = db->find<Location>("904");
    auto allStarted = [&] {
        return std::all_of(firstRound.begin(), firstRound.end(), [](const auto& s) { return s->isUpdating(); });
    };
    ASSERT_TRUE(runUntil(allStarted, 5s));
    runFor(100ms);
    EXPECT_TRUE(allStarted());
    EXPECT_FALSE(rome->isUpdating());
    latch->open();
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(infoRequests("/api/v1/locations/904/info/"), 1u);
}

TEST_F(RefreshAllTest, OnlyTheCurrentSourceGetsItsNewestPage) {
    auto users = listUsers(3);
    dm->setMediaSource(users[1]);
    dm->refreshAll(false);
    ASSERT_TRUE(runEnded());
    ASSERT_TRUE(runUntil([&] { return !users[1]->isFetching(); }, 5s));
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(listedName(i));
        EXPECT_EQ(userInfoRequests(listedId(i)), 1u);
        EXPECT_EQ(userPageRequests(listedId(i)), i == 2 ? 1u : 0u);
    }
}

TEST_F(RefreshAllTest, AnUnlistedCurrentSourceAndTheAccountAreRefreshedFirst) {
    auto account = settledAccountUser();
    ASSERT_TRUE(account);
    addFakeUser("4001", "visited");
    auto visited = storeUser("4001", "visited", false);
    dm->setMediaSource(visited);

    dm->refreshAll(false);
    EXPECT_TRUE(visited->isUpdating());
    EXPECT_TRUE(visited->isFetching());
    EXPECT_TRUE(account->isUpdating());
    EXPECT_TRUE(account->isFetching());
    EXPECT_EQ(dm->runningRefreshOperations(), 0);
    ASSERT_TRUE(runUntil([&] { return !visited->isUpdating() && !account->isUpdating(); }, 5s));
    EXPECT_EQ(userInfoRequests("4001"), 1u);
    EXPECT_EQ(userInfoRequests(kViewerId), 1u);
}

TEST_F(RefreshAllTest, TheAccountAsCurrentSourceIsRefreshedOnce) {
    auto account = settledAccountUser();
    ASSERT_TRUE(account);
    dm->setMediaSource(account);
    dm->refreshAll(false);
    ASSERT_TRUE(runUntil([&] { return !account->isUpdating() && !account->isFetching(); }, 5s));
    runFor(100ms);
    EXPECT_EQ(userInfoRequests(kViewerId), 1u);
    EXPECT_EQ(userPageRequests(kViewerId), 1u);
}

TEST_F(RefreshAllTest, AListedCurrentSourceBeingFetchedGetsNoSecondFetch) {
    auto users = listUsers(2);
    dm->setMediaSource(users[0]);
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::userPosts)).holdUntil(latch));
    users[0]->fetchLatest();
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }, 5s));

    dm->refreshAll(false);
    ASSERT_TRUE(runEnded());
    EXPECT_EQ(userInfoRequests(listedId(1)), 1u);
    EXPECT_EQ(userPageRequests(listedId(1)), 1u);
    latch->open();
    EXPECT_TRUE(runUntil([&] { return !users[0]->isFetching(); }, 5s));
}

TEST_F(RefreshAllTest, SelectedSourceCountSumsTheListedUsersHashtagsAndPlaces) {
    storeUser("1", "a", true);
    storeUser("2", "b", true);
    storeUser("3", "c", false);
    storeHashtag("x", true);
    storeHashtag("y", false);
    storePlace("10", "P", true);
    storePlace("11", "Q", true);
    storePlace("12", "R", true);
    EXPECT_EQ(dm->selectedSourceCount(), 6);
}

// ---- The limit of 15 ----------------------------------------------------------------------------

struct LimitCase {
    const char* name;
    int listed;
    bool atLaunch;     // by the launch-finished notification, else from the menu
    int answer;        // of the confirmation, when asked
    bool asked;
    bool listRefreshed;
};

class RefreshLimitTest : public RefreshAllTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RefreshLimitTest, MoreThanFifteenNeedConfirmationAndNeverRunAtLaunch) {
    const LimitCase& c = GetParam();
    auto users = listUsers(c.listed);
    auto account = settledAccountUser();
    ASSERT_TRUE(account);
    addFakeUser("4001", "visited");
    auto visited = storeUser("4001", "visited", false);
    dm->setMediaSource(visited);
    auto alert = std::make_shared<ScriptedAlert>(c.answer);
    AlertPresenter::setShared(alert);

    if (c.atLaunch)
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationDidFinishLaunchingNotification);
    else
        dm->refreshAll(false);

    ASSERT_EQ(alert->messages.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_EQ(alert->messages[0], QStringLiteral("You have more than 15 data sources. Trying to refresh them all "
                                                     "at once may harm your account."));
        EXPECT_EQ(alert->lastButtons, (QStringList{QStringLiteral("Proceed"), QStringLiteral("Cancel")}));
    }
    ASSERT_TRUE(runEnded());
    ASSERT_TRUE(runUntil([&] { return !visited->isUpdating() && !account->isUpdating(); }, 5s));
    runFor(100ms);
    // The current source and the account are refreshed in every case, with their newest pages.
    EXPECT_EQ(userInfoRequests("4001"), 1u);
    EXPECT_EQ(userPageRequests("4001"), 1u);
    EXPECT_EQ(userInfoRequests(kViewerId), 1u);
    EXPECT_EQ(infoRequests(kListedUserPaths), c.listRefreshed ? static_cast<size_t>(c.listed) : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefreshLimitTest,
    ::testing::Values(LimitCase{"FifteenAtLaunch", 15, true, 0, false, true},
                      LimitCase{"FifteenFromTheMenu", 15, false, 0, false, true},
                      LimitCase{"SixteenAtLaunch", 16, true, AlertPresenter::firstButtonResponse, false, false},
                      LimitCase{"SixteenCancelled", 16, false, AlertPresenter::firstButtonResponse + 1, true, false},
                      LimitCase{"SixteenConfirmed", 16, false, AlertPresenter::firstButtonResponse, true, true}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });
