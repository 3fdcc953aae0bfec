// Followers and following lists, the owner of a post as a stored user, and the friendship status.
#include "ModelTestSupport.h"

#include "model/Followers.h"
#include "model/Following.h"
#include "model/Media.h"
#include "model/Relationship.h"
#include "model/User.h"

#include "platform/DispatchQueue.h"

#include "support/EventLoop.h"

using namespace model_tests;

// The fixture builds on DatabaseTest and adds two helpers: one stores a user in a write of its
// own, the other counts the commits that a piece of work causes. The counts let a test tell a
// lookup that found its record from one that wrote again, which the returned pointers alone would
// not show.
class RelationsTest : public DatabaseTest {
protected:
    // The username is derived from the id, so "6" gives "u6"; a later test relies on that to see
    // that a stored record was left alone. The check is an EXPECT because ASSERT macros cannot be
    // used in a function that returns a value, so a failed write is reported but the helper still
    // returns.
    std::shared_ptr<User> storedUser(const QString& id) {
        std::shared_ptr<User> user;
        EXPECT_TRUE(db->write([&] { user = db->create<User>({{"id", id}, {"username", "u" + id}}); }));
        return user;
    }
    // The counter is declared before the observer's token and therefore outlives it, which matters
    // because the callback holds a reference to it.
    int commitsDuring(const std::function<void()>& work) {
        int commits = 0;
        auto token = db->observe([&] { ++commits; });
        work();
        // Gives notifications that arrive through the event loop time to be counted. A result of 0
        // means that none came within these 50 ms.
        testing_support::runFor(std::chrono::milliseconds(50));
        return commits;
    }
};

TEST_F(RelationsTest, MakesAStoredListOnce) {
    auto user = storedUser("1");
    std::shared_ptr<Relations> list;
    // The call is made outside any write, so the one commit counted here is the one relations()
    // makes for itself. The argument picks the list: false for followers, true for following.
    EXPECT_EQ(commitsDuring([&] { list = user->relations(false); }), 1);
    ASSERT_TRUE(list);
    auto followers = std::dynamic_pointer_cast<Followers>(list);
    ASSERT_TRUE(followers);
    EXPECT_TRUE(followers->isStored());
    EXPECT_TRUE(followers->users().empty());
    // A new list is empty yet reports a next page and has no cursor. An empty users() therefore
    // does not mean that the end of the list was reached.
    EXPECT_TRUE(followers->hasNext());
    EXPECT_EQ(followers->cursor(), std::nullopt);
    EXPECT_EQ(user->followers(), followers);
    EXPECT_EQ(user->following(), nullptr);

    std::shared_ptr<Relations> again;
    EXPECT_EQ(commitsDuring([&] { again = user->relations(false); }), 0);
    EXPECT_EQ(again, list);

    auto following = user->relations(true);
    ASSERT_TRUE(std::dynamic_pointer_cast<Following>(following));
    EXPECT_EQ(user->following(), following);
    // Three calls were made, two with false and one with true, and they leave one record of each
    // type.
    EXPECT_EQ(db->objects<Followers>().size(), 1u);
    EXPECT_EQ(db->objects<Following>().size(), 1u);
}

// A user that is not in the database still gets a list, and the same one on each call, but the
// link lives on the object alone and no row is written.
TEST_F(RelationsTest, UnstoredUserGetsAnUnstoredList) {
    auto user = std::make_shared<User>();
    user->setId("9");
    auto list = user->relations(true);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->isStored());
    EXPECT_EQ(user->following(), list);
    EXPECT_EQ(user->relations(true), list);
    EXPECT_TRUE(db->objects<Following>().empty());
}

TEST_F(RelationsTest, InsideAnotherWriteItFailsWithoutLinking) {
    auto user = storedUser("1");
    // Starts as a real list so that the null seen afterwards must come from relations(). The
    // surrounding write still succeeds: the refusal is reported only through the returned null.
    std::shared_ptr<Relations> list = std::make_shared<Followers>();
    ASSERT_TRUE(db->write([&] { list = user->relations(false); }));
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(user->followers(), nullptr);
}

TEST_F(RelationsTest, InverseLinksNameOwnersAndListings) {
    auto anna = storedUser("1");
    auto bo = storedUser("2");
    auto cy = storedUser("3");
    auto annaFollowers = std::dynamic_pointer_cast<Followers>(anna->relations(false));
    auto boFollowers = std::dynamic_pointer_cast<Followers>(bo->relations(false));
    auto annaFollowing = std::dynamic_pointer_cast<Following>(anna->relations(true));
    ASSERT_TRUE(annaFollowers && boFollowers && annaFollowing);
    ASSERT_TRUE(db->write([&] {
        annaFollowers->users().append(cy);
        boFollowers->users().append(cy);
        annaFollowing->users().append(bo);
    }));
    ASSERT_EQ(annaFollowers->user().size(), 1u);
    EXPECT_EQ(annaFollowers->owner(), anna);
    EXPECT_EQ(annaFollowing->owner(), anna);
    // The inverse links are counted per list type. The third user was appended to two followers
    // lists and to no following list, which gives 2 and 0; the second user stands in one following
    // list.
    EXPECT_EQ(cy->followerLists().size(), 2u);
    EXPECT_TRUE(cy->followingLists().empty());
    EXPECT_EQ(bo->followingLists().size(), 1u);
}

TEST_F(RelationsTest, GetOrCreateStoresThePostsOwnerOnce) {
    auto post = Media::jsonMapping().map(json(R"({"id": "p", "owner": {"id": "5", "username": "owner5",
                                                   "full_name": "Five", "is_private": true}})"));
    ASSERT_TRUE(post);
    // The values come from the owner object kept with the post, where "full_name" becomes name and
    // "is_private" becomes isPrivate.
    auto user = User::getOrCreate("5", *post);
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->isStored());
    EXPECT_EQ(user->username(), "owner5");
    EXPECT_EQ(user->name(), "Five");
    EXPECT_TRUE(user->isPrivate());

    std::shared_ptr<User> again;
    EXPECT_EQ(commitsDuring([&] { again = User::getOrCreate("5", *post); }), 0);
    EXPECT_EQ(again, user);

    auto stored = storedUser("6");
    auto other = Media::jsonMapping().map(json(R"({"owner": {"id": "6", "username": "renamed"}})"));
    // The stored record wins over the post: the post says "renamed", yet nothing is committed and
    // the username stays "u6".
    EXPECT_EQ(commitsDuring([&] { EXPECT_EQ(User::getOrCreate("6", *other), stored); }), 0);
    EXPECT_EQ(stored->username(), "u6") << "a stored user is returned as it is";
}

TEST_F(RelationsTest, GetOrCreateKeepsAUserStoredMeanwhile) {
    // Another queue stores the user after this handle last looked.
    platform::DispatchQueue queue("test.other-queue");
    // The lambda captures nothing and opens its own database handle on the other queue. An ASSERT
    // that fails inside it leaves only the lambda, not the test.
    ASSERT_TRUE(queue.sync([] {
        auto other = store::Database::open();
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->write([&] {
            other->create<User>({{"id", "5"}, {"username", "fromQueue"}, {"selected", true}});
        }));
    }));
    auto post = Media::jsonMapping().map(json(R"({"owner": {"id": "5", "username": "fromPost"}})"));
    // The user was stored through another handle, so getOrCreate must notice that row. Creating or
    // overwriting it from the post would give "fromPost" and lose the selected flag.
    auto user = User::getOrCreate("5", *post);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->username(), "fromQueue");
    EXPECT_TRUE(user->selected());
    queue.shutdown();
}

TEST_F(RelationsTest, GetOrCreateWithoutAnOwner) {
    auto post = std::make_shared<Media>();
    post->setOwnerJSON("not json");
    // The id alone is not enough: with owner text that does not parse, there is nothing to create
    // the user from.
    EXPECT_EQ(User::getOrCreate("5", *post), nullptr);
    auto ownerless = Media::jsonMapping().map(json(R"({"owner": {"username": "noid"}})"));
    EXPECT_EQ(User::getOrCreate("", *ownerless), nullptr) << "no user is stored under the empty key";
    EXPECT_TRUE(db->objects<User>().empty());
}

TEST(Relationship, MapsTheFriendshipStatus) {
    struct Case {
        const char* json;
        bool maps;
        bool followed, follows, blocked, requested, requestedViewer;
    };
    // A status of "ok", a missing one and one that is not text all map, while "fail" refuses the
    // whole record. A flag that is missing, null or not a boolean reads as false, so "yes" does
    // not count as followed.
    const std::vector<Case> cases{
        {R"({"following": true, "outgoing_request": false, "status": "ok"})", true, true, false, false, false, false},
        {R"({"following": true, "outgoing_request": false})", true, true, false, false, false, false},
        {R"({"following": true, "status": "fail"})", false, false, false, false, false, false},
        {R"({"followed_by": true, "blocking": true, "outgoing_request": true, "incoming_request": true})", true, false,
         true, true, true, true},
        {R"({"following": "yes", "blocking": null, "status": 0})", true, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = Relationship::jsonMapping().map(json(c.json));
        // Stops the test when a record maps or is refused against expectation, so the null check
        // below skips only the rows where a refusal is expected.
        ASSERT_EQ(r != nullptr, c.maps);
        if (!r)
            continue;
        EXPECT_EQ(r->followed(), c.followed);
        EXPECT_EQ(r->follows(), c.follows);
        EXPECT_EQ(r->blocked(), c.blocked);
        EXPECT_EQ(r->requested(), c.requested);
        EXPECT_EQ(r->requestedViewer(), c.requestedViewer);
        // Reading by property name must agree with the typed getter.
        EXPECT_EQ(r->value("followed"), QVariant(c.followed));
    }
}
