// Followers and following paged into the stored lists, and follow and unfollow, over HTTP against
// the fake service.
#include "SignedInServiceTest.h"
#include "RegistryEntry.h"

#include "model/NotificationNames.h"
#include "service/RequestRegistry.h"
#include "service/ServiceQueues.h"

#include "model/Followers.h"
#include "model/Following.h"
#include "model/User.h"

#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"

#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;
using service_tests::SignedInServiceTest;
using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeRequest;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;
namespace fake_query_hash = testing_support::fake_query_hash;

namespace {

// What one call's handlers saw.
struct Outcome {
    // Counters rather than flags, so that a handler called twice, or both handlers called, can be
    // seen.
    int successes = 0;
    int failures = 0;
    bool cancelled = false;
    // True from the first call of either handler, so it does not show that no second one follows.
    bool ended() const { return successes + failures > 0; }
};

// The notifications of changed friendships, with their users.
struct RelationChanges {
    // The observer keeps a pointer to this object, so it must stay where it was constructed and
    // not be copied or moved.
    RelationChanges() {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            names::userRelationDidChangeNotification,
            [this](const platform::Notification& n) { users.push_back(n.objectAs<User>()); });
    }
    std::vector<std::shared_ptr<User>> users;
    // Declared after the list the observer writes to, so it is destroyed before that list.
    platform::ObserverToken token;
};

// Drives a user's fetchRelations and changeFriendship as the signed-in viewer. The helpers turn
// the two handlers into an Outcome by running the event loop, and the tests then compare the
// stored lists, the request registry and the requests the fake recorded.
class UserRelationsTest : public SignedInServiceTest {
protected:
    // Adds a user with the given properties and returns the same object, now stored. The change is
    // applied before the write, so the record enters the database complete.
    std::shared_ptr<User> storeUser(const QString& id, const QString& username,
                                    const std::function<void(User&)>& change = {}) {
        auto user = std::make_shared<User>();
        user->setId(id);
        user->setUsername(username);
        if (change)
            change(*user);
        EXPECT_TRUE(db->write([&] { db->add(user); }));
        return user;
    }

    // Runs one fetch to its end; answers the return value.
    bool fetch(User& user, bool following, bool reset, Outcome& outcome) {
        // The handlers hold the caller's outcome by reference, so it has to live until one of them
        // has run.
        const bool started = user.fetchRelations(
            following, reset, [&] { ++outcome.successes; },
            [&](bool cancelled) {
                ++outcome.failures;
                outcome.cancelled = cancelled;
            });
        // When nothing started no handler will come, and waiting would only run into the time
        // limit.
        if (started) {
            EXPECT_TRUE(runUntil([&] { return outcome.ended(); }, 10s));
        }
        return started;
    }

    // Both lists are asked for through GraphQL; the query hash tells a followers request from a
    // following one.
    std::vector<FakeRequest> pageRequests(const char* hash) const { return fake.requests(FakeMatch::graphql(hash)); }

    // Keeps the list's order, so comparing two results also compares the order.
    static std::vector<QString> ids(const Relations& list) {
        std::vector<QString> out;
        for (const auto& user : list.users())
            out.push_back(user->id());
        return out;
    }

    // Runs one follow or unfollow to its end and answers whether it succeeded. It also checks that
    // exactly one handler ran, once, so tests that expect a refusal still prove that the failure
    // was reported.
    bool changeFriendship(User& user, bool follow) {
        Outcome outcome;
        user.changeFriendship(follow, [&] { ++outcome.successes; }, [&] { ++outcome.failures; });
        EXPECT_TRUE(runUntil([&] { return outcome.ended(); }, 10s));
        runFor(50ms); // a second handler call would show here
        EXPECT_EQ(outcome.successes + outcome.failures, 1);
        return outcome.successes == 1;
    }

    // The Referer expected on a friendship change: https, the fake's own port and a closing slash.
    std::string webOrigin() const { return "https://127.0.0.1:" + std::to_string(fake.port()) + "/"; }
};

} // namespace

TEST_F(UserRelationsTest, FollowersArePagedIntoTheListUntilTheLastPageAndThenNothingStarts) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    // Running totals, not page sizes: 130 followers at 50 a page come as 50, 50 and 30.
    const std::vector<size_t> sizes{50, 100, 130};
    for (size_t page = 0; page < sizes.size(); ++page) {
        Outcome outcome;
        // Without reset each call goes on from the cursor the previous page stored.
        ASSERT_TRUE(fetch(*anna, false, false, outcome)) << "page " << page;
        ASSERT_EQ(outcome.successes, 1) << "page " << page;
        auto list = anna->followers();
        ASSERT_TRUE(list);
        EXPECT_EQ(list->users().size(), sizes[page]);
        // With three pages this is true, true, false; the cursor has to vanish together with
        // hasNext.
        EXPECT_EQ(list->hasNext(), page + 1 < sizes.size());
        EXPECT_EQ(list->cursor().has_value(), page + 1 < sizes.size());
        // The entry must be gone once the handler has run, or a finished fetch would still count
        // as running.
        EXPECT_FALSE(RequestRegistry::shared().has(RequestRegistry::fetchRelations, registryEntry("User", FakeDataSet::annaId)));
    }

    // Each page asked for 50 from where the stored cursor stood.
    const auto requests = pageRequests(fake_query_hash::followers);
    ASSERT_EQ(requests.size(), 3u);
    // Nothing was stored before the first page, so there is no cursor to send.
    EXPECT_FALSE(requests[0].variables.contains("after"));
    for (const auto& r : requests) {
        EXPECT_EQ(r.variables["id"], FakeDataSet::annaId);
        EXPECT_EQ(r.variables["first"], 50);
    }
    EXPECT_TRUE(requests[1].variables.contains("after"));
    // Two different cursors show that the second page's cursor replaced the first one's.
    EXPECT_NE(requests[1].variables["after"], requests[2].variables["after"]);

    // The service's order, each follower once, stored as users with what the page gave.
    const auto listed = ids(*anna->followers());
    // The list holds 130 entries, so 130 distinct ids mean that no follower was stored twice.
    EXPECT_EQ(std::set<QString>(listed.begin(), listed.end()).size(), 130u);
    EXPECT_EQ(listed.front(), QString("2001"));
    EXPECT_EQ(listed.back(), QString(FakeDataSet::viewerId));
    auto fan = db->find<User>(QString("2025"));
    ASSERT_TRUE(fan);
    EXPECT_EQ(fan->username(), QString("fan025"));
    EXPECT_EQ(fan->name(), QString("Fan Number 25"));
    EXPECT_TRUE(fan->isVerified());
    // Only the beginning is compared, because the port belongs to the running fake.
    EXPECT_TRUE(fan->avatarUrl().startsWith("http://127.0.0.1:"));
    // The links back: Anna owns the list but is in nobody's, while the fan is in exactly one,
    // which is hers.
    EXPECT_TRUE(anna->followerLists().empty());
    EXPECT_EQ(fan->followerLists().size(), 1u);
    EXPECT_TRUE(fan->followerLists().at(0)->isSameObject(*anna->followers()));

    // The last page is stored: nothing starts, also with reset, and no handler ever runs.
    for (const bool reset : {false, true}) {
        Outcome outcome;
        // A list known to be complete is not fetched again, and reset does not override that. The
        // caller learns it from the return value alone.
        EXPECT_FALSE(fetch(*anna, false, reset, outcome));
        runFor(200ms);
        EXPECT_FALSE(outcome.ended());
    }
    EXPECT_EQ(pageRequests(fake_query_hash::followers).size(), 3u);
    EXPECT_EQ(anna->followers()->users().size(), 130u);
}

TEST_F(UserRelationsTest, ResetEmptiesTheListAndRefillsItWithTheFirstPage) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    for (int page = 0; page < 2; ++page) {
        Outcome outcome;
        ASSERT_TRUE(fetch(*anna, false, false, outcome));
    }
    // Two pages are loaded and a third remains, so hasNext is still true and a reset can start.
    ASSERT_EQ(anna->followers()->users().size(), 100u);
    auto firstPage = ids(*anna->followers());
    // The first 50 of the 100 are what the first page brought.
    firstPage.resize(50);
    // The second request's "after" is the cursor the first page ended with, so the list must hold
    // it again after the reset.
    const auto firstCursor = pageRequests(fake_query_hash::followers)[1].variables["after"];

    Outcome outcome;
    ASSERT_TRUE(fetch(*anna, false, true, outcome));
    EXPECT_EQ(outcome.successes, 1);
    const auto requests = pageRequests(fake_query_hash::followers);
    ASSERT_EQ(requests.size(), 3u);
    // A cursor was stored at this point; reset has to ignore it and start from the beginning.
    EXPECT_FALSE(requests[2].variables.contains("after"));
    EXPECT_EQ(ids(*anna->followers()), firstPage);
    EXPECT_EQ(anna->followers()->cursor().value_or(QString()).toStdString(), firstCursor.get<std::string>());
    EXPECT_TRUE(anna->followers()->hasNext());
    // The users of the second page left the list, not the database.
    EXPECT_TRUE(db->find<User>(QString("2075")));
}

TEST_F(UserRelationsTest, FollowingHasAListOfItsOwn) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    Outcome outcome;
    // The second argument chooses the list: true is following, false followers.
    ASSERT_TRUE(fetch(*anna, true, false, outcome));
    EXPECT_EQ(outcome.successes, 1);
    ASSERT_TRUE(anna->following());
    EXPECT_EQ(anna->following()->users().size(), 20u);
    EXPECT_FALSE(anna->following()->hasNext());
    // The other list does not exist at all, rather than being empty.
    EXPECT_FALSE(anna->followers());
    EXPECT_EQ(pageRequests(fake_query_hash::following).size(), 1u);
    EXPECT_TRUE(pageRequests(fake_query_hash::followers).empty());
    EXPECT_EQ(db->find<User>(QString("2131"))->followingLists().size(), 1u);
}

TEST_F(UserRelationsTest, AListedUserKeepsWhatThePageLeavesOut) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    // Each value differs from a new record's, so a property wrongly reset by the page would show.
    storeUser("2001", "fan001", [](User& u) {
        u.setName("Old Name");
        u.setBio("kept bio");
        u.setFollowersCount(77);
        u.setFollowed(true);
        u.setIsPrivate(true);
        u.setBlocked(true);
        u.setAvatarUrl("https://example.org/old.jpg");
    });
    // Four edges: a known user with a new name and nothing else, a new user with more than is
    // copied, one without an id, and a null node. Only the first two can be stored, and the
    // missing next page ends the list.
    const std::string page = R"({"data":{"user":{"edge_followed_by":{"count":2,
        "page_info":{"has_next_page":false,"end_cursor":null},
        "edges":[{"node":{"id":"2001","username":"fan001renamed"}},
                 {"node":{"id":"2002","username":"fan002","full_name":"Two","is_verified":true,
                          "followed_by_viewer":true,"requested_by_viewer":false,"is_private":true,
                          "biography":"not a listed property","profile_pic_url":"https://example.org/2.jpg"}},
                 {"node":{"username":"no id"}},
                 {"node":null}]}}},"status":"ok"})";
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).answerBody(page));

    // Has to exist before the fetch starts, to catch what is logged during it.
    testing_support::LogCapture log;
    Outcome outcome;
    ASSERT_TRUE(fetch(*anna, false, false, outcome));
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(ids(*anna->followers()), (std::vector<QString>{"2001", "2002"}));
    EXPECT_TRUE(log.contains("A relations page's user without an id is left out")) << log.text().toStdString();
    EXPECT_FALSE(anna->followers()->hasNext());

    auto kept = db->find<User>(QString("2001"));
    // The one property the page gave for this user is the one that changed; a key that is missing
    // leaves the stored value alone instead of clearing it.
    EXPECT_EQ(kept->username(), QString("fan001renamed"));
    EXPECT_EQ(kept->name(), QString("Old Name"));
    EXPECT_EQ(kept->bio(), QString("kept bio"));
    EXPECT_EQ(kept->followersCount(), 77);
    EXPECT_TRUE(kept->followed());
    EXPECT_TRUE(kept->isPrivate());
    EXPECT_TRUE(kept->blocked());
    EXPECT_EQ(kept->avatarUrl(), QString("https://example.org/old.jpg"));

    auto added = db->find<User>(QString("2002"));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->name(), QString("Two"));
    EXPECT_TRUE(added->isVerified());
    EXPECT_TRUE(added->followed());
    EXPECT_EQ(added->avatarUrl(), QString("https://example.org/2.jpg"));
    EXPECT_FALSE(added->isPrivate()) << "only the listed properties are copied";
    // The page did hold a biography, so an empty one shows that it was passed over.
    EXPECT_TRUE(added->bio().isEmpty());
}

TEST_F(UserRelationsTest, StartingOneListCancelsTheOtherAndKeepsTheNewEntry) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    // Both answers are held back, so the two fetches really overlap and end in the order the test
    // chooses.
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).holdUntil(latch));
    auto following = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::following)).holdUntil(following));

    Outcome followers;
    // Called directly, as the helper would wait for the end of a fetch that is being held.
    ASSERT_TRUE(anna->fetchRelations(false, false, [&] { ++followers.successes; }, [&](bool cancelled) {
        ++followers.failures;
        followers.cancelled = cancelled;
    }));
    // The followers request must have reached the service before the second fetch starts, so that
    // a running request is what gets cancelled.
    ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }, 5s));
    auto& registry = RequestRegistry::shared();
    // Both lists of a user share this one registry entry, which is why starting one displaces the
    // other.
    const auto first = registry.get(RequestRegistry::fetchRelations, registryEntry("User", FakeDataSet::annaId));
    ASSERT_TRUE(first);

    Outcome follows;
    ASSERT_TRUE(anna->fetchRelations(true, false, [&] { ++follows.successes; }, [&](bool) { ++follows.failures; }));
    ASSERT_TRUE(runUntil([&] { return followers.ended(); }, 5s));
    EXPECT_EQ(followers.failures, 1);
    EXPECT_TRUE(followers.cancelled);
    // Read after the cancelled fetch's handler has run. Had that fetch removed the entry by user
    // alone, the running one would be lost from the registry here.
    const auto second = registry.get(RequestRegistry::fetchRelations, registryEntry("User", FakeDataSet::annaId));
    ASSERT_TRUE(second) << "the cancelled fetch leaves the entry of the one that replaced it";
    EXPECT_NE(second, first);

    following->open();
    ASSERT_TRUE(runUntil([&] { return follows.ended(); }, 10s));
    EXPECT_EQ(follows.successes, 1);
    EXPECT_FALSE(registry.has(RequestRegistry::fetchRelations, registryEntry("User", FakeDataSet::annaId)));
    EXPECT_EQ(anna->following()->users().size(), 20u);
    // The list was created before its first page arrived. It is empty, with hasNext true and no
    // cursor, so a later fetch begins at the first page.
    ASSERT_TRUE(anna->followers());
    EXPECT_TRUE(anna->followers()->users().empty());
    EXPECT_TRUE(anna->followers()->hasNext());
    EXPECT_FALSE(anna->followers()->cursor());
    // Lets the fake finish the answer it still holds for the cancelled request.
    latch->open();
}

TEST_F(UserRelationsTest, AFailedPageLeavesTheStoredListAsItWas) {
    auto anna = storeUser(FakeDataSet::annaId, FakeDataSet::annaName);
    Outcome first;
    ASSERT_TRUE(fetch(*anna, false, false, first));
    const auto before = ids(*anna->followers());
    const auto cursor = anna->followers()->cursor();
    ASSERT_TRUE(cursor);

    // The last case is valid JSON without a page in it, so a body that parses is not enough for
    // success.
    const std::vector<std::pair<const char*, FakeOverride>> cases{
        {"status 500", FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).answerStatus(500)},
        {"no JSON", FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).answerNonJson()},
        {"empty body", FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).answerEmptyBody()},
        {"no page", FakeOverride::on(FakeMatch::graphql(fake_query_hash::followers)).answerBody(R"({"data":{"user":null}})")},
    };
    for (const auto& [name, override] : cases) {
        const int id = fake.addOverride(override);
        Outcome outcome;
        // Each case asks for the same second page again. That it starts at all shows that the
        // failure before it left neither a registry entry nor a changed hasNext behind.
        ASSERT_TRUE(fetch(*anna, false, false, outcome)) << name;
        EXPECT_EQ(outcome.failures, 1) << name;
        // The handler's argument separates a real failure from a cancelled fetch.
        EXPECT_FALSE(outcome.cancelled) << name;
        EXPECT_EQ(ids(*anna->followers()), before) << name;
        EXPECT_EQ(anna->followers()->cursor(), cursor) << name;
        EXPECT_TRUE(anna->followers()->hasNext()) << name;
        EXPECT_FALSE(RequestRegistry::shared().has(RequestRegistry::fetchRelations, registryEntry("User", FakeDataSet::annaId)));
        // Removed by its id, so that the next case meets only its own override.
        fake.removeOverride(id);
    }
}

TEST_F(UserRelationsTest, FollowAndUnfollowStoreWhatTheServiceAnswered) {
    struct Case {
        const char* name;
        QString id;
        bool follow;
        bool followedBefore;
        bool requestedBefore;
        // Following a private account only asks: requested becomes true and followed stays false.
        // Unfollowing clears whichever of the two was set, so it also withdraws a request.
        bool followedAfter;
        bool requestedAfter;
    };
    const std::vector<Case> cases{
        {"follow a public user", "2001", true, false, false, true, false},
        {"follow a private user", FakeDataSet::claraId, true, false, false, false, true},
        {"unfollow", FakeDataSet::dmitriId, false, true, false, false, false},
        {"withdraw a request", "2006", false, false, true, false, false},
    };
    // The last case needs the pending request on the service's side too, not only in the stored
    // user.
    fake.updateUser("2006", [](auto& u) { u.requestedByViewer = true; });
    for (const Case& c : cases) {
        auto user = storeUser(c.id, "user" + c.id, [&](User& u) {
            u.setFollowed(c.followedBefore);
            u.setRequested(c.requestedBefore);
        });
        // New for each case, so exactly one notification is expected every time.
        RelationChanges changes;
        fake.clearRequests();
        ASSERT_TRUE(changeFriendship(*user, c.follow)) << c.name;
        EXPECT_EQ(user->followed(), c.followedAfter) << c.name;
        EXPECT_EQ(user->requested(), c.requestedAfter) << c.name;
        ASSERT_EQ(changes.users.size(), 1u) << c.name;
        // The same object, not merely a user with the same id.
        EXPECT_EQ(changes.users[0], user) << c.name;

        // What the service checks: the path, the token in the header and the cookie, the origin.
        const auto request = fake.lastRequest(FakeMatch::named(c.follow ? "follow" : "unfollow"));
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->method, "POST");
        // For the first case this is /web/friendships/2001/follow/.
        EXPECT_EQ(request->rawPath, "/web/friendships/" + c.id.toStdString() + (c.follow ? "/follow/" : "/unfollow/"));
        EXPECT_EQ(request->header("X-CSRFToken"), session.csrfToken);
        EXPECT_EQ(request->header("X-Instagram-AJAX"), "1");
        EXPECT_EQ(request->header("Referer"), webOrigin());
        EXPECT_EQ(request->cookie("sessionid"), session.sessionId);
        EXPECT_EQ(request->status, 200);
        // One POST is all it takes; the new flags come from its answer, not from a further
        // request.
        EXPECT_EQ(fake.requestCount(), 1u) << c.name;
    }
}

TEST_F(UserRelationsTest, ARefusedFriendshipChangeChangesNothing) {
    auto user = storeUser("2001", "fan001");
    // Only an object with a good status counts as accepted. The fourth body names a result but has
    // no status, and the fifth is JSON but a plain string; both are refused like an error page.
    const std::vector<std::pair<const char*, FakeOverride>> cases{
        {"status fail", FakeOverride::on(FakeMatch::named("follow")).answerStatusFail()},
        {"an HTML page", FakeOverride::on(FakeMatch::named("follow")).answerNonJson()},
        {"status 500", FakeOverride::on(FakeMatch::named("follow")).answerStatus(500)},
        {"no status", FakeOverride::on(FakeMatch::named("follow")).answerBody(R"({"result":"following"})")},
        {"not an object", FakeOverride::on(FakeMatch::named("follow")).answerBody(R"("ok")")},
    };
    for (const auto& [name, override] : cases) {
        const int id = fake.addOverride(override);
        RelationChanges changes;
        EXPECT_FALSE(changeFriendship(*user, true)) << name;
        // The same user goes through all cases, so a flag set by one refusal would show in the
        // later ones too.
        EXPECT_FALSE(user->followed()) << name;
        EXPECT_FALSE(user->requested()) << name;
        EXPECT_TRUE(changes.users.empty()) << name;
        fake.removeOverride(id);
    }
}

// Clara's account is private, so the accepted follow becomes a request. The flags are written to
// the object itself and the notification is sent as for a stored user.
TEST_F(UserRelationsTest, AnUnstoredUserIsChangedInMemory) {
    auto user = std::make_shared<User>();
    user->setId(FakeDataSet::claraId);
    user->setUsername(FakeDataSet::claraName);
    RelationChanges changes;
    ASSERT_TRUE(changeFriendship(*user, true));
    EXPECT_TRUE(user->requested());
    EXPECT_FALSE(user->followed());
    ASSERT_EQ(changes.users.size(), 1u);
    EXPECT_EQ(changes.users[0], user);
    // The change must not add the user to the database as a side effect.
    EXPECT_FALSE(db->find<User>(QString(FakeDataSet::claraId)));
}

// The id becomes part of the request's path, where a slash, an escaped slash or ".." could turn it
// into another address. Unlike a fetch that does not start, a refused id is reported: the helper
// expects the failure handler to run.
TEST_F(UserRelationsTest, AnIdThatIsNoNumberIsNeverSent) {
    for (const QString id : {"12/../34", "abc", "12%2F34", "", "1 2"}) {
        auto user = std::make_shared<User>();
        user->setId(id);
        EXPECT_FALSE(changeFriendship(*user, true)) << id.toStdString();
    }
    // The ids are refused before anything is sent, so the service sees none of them.
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST_F(UserRelationsTest, TheTokenNeverFollowsARedirectToAnotherHost) {
    FakeService elsewhere;
    const std::string target = "http://localhost:" + std::to_string(elsewhere.port()) + "/web/friendships/2001/follow/";
    // A 307 asks the client to repeat the same POST at the new address, so following it would
    // carry the token header along.
    fake.addOverride(FakeOverride::on(FakeMatch::named("follow")).answerStatus(307).withHeader("Location", target));
    auto user = storeUser("2001", "fan001");
    RelationChanges changes;
    EXPECT_FALSE(changeFriendship(*user, true));
    // The second fake would have recorded any request that reached it.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    EXPECT_FALSE(user->followed());
    EXPECT_TRUE(changes.users.empty());
}

TEST_F(UserRelationsTest, AnAcceptedChangeEndsWithSuccessAlsoWhenTheUserWentMeanwhile) {
    auto user = storeUser("2001", "fan001");
    // The ms-queue is held so that the user is gone by the time the flags would be written.
    platform::Semaphore gate;
    // Work queued on the ms-queue after this block has to wait until the gate is signalled. The
    // block holds the gate by reference, so it must be let go before the test ends.
    msQueue().async([&gate] { gate.wait(); });
    RelationChanges changes;
    Outcome outcome;
    user->changeFriendship(true, [&] { ++outcome.successes; }, [&] { ++outcome.failures; });
    // The answer can be finished while the ms-queue is blocked; only the writing of the flags is
    // held up.
    ASSERT_TRUE(runUntil([&] { return fake.requestCount(FakeMatch::named("follow")) == 1 &&
                                      fake.lastRequest(FakeMatch::named("follow"))->finished; },
                         5s));
    // Time for the answer to arrive at the client and its work to line up behind the gate.
    runFor(100ms);
    // The order matters: removed after the service accepted, but before the gate opens, so the
    // write finds no user.
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    gate.signal();
    ASSERT_TRUE(runUntil([&] { return outcome.ended(); }, 5s));
    // The service did accept the change, so the caller is told of success although there is
    // nothing left to update.
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_TRUE(changes.users.empty()) << "no notification for a deleted user";
}
