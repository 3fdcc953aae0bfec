// Queries compiled to SQL with bound values, sorting, and live results.
#include "StoreTest.h"

#include "platform/DispatchQueue.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

using namespace store;
using namespace storetest;
using testing_support::runUntil;

namespace {

// Runs queries over one fixed data set and checks which records come back and in which order. The
// set-up links users, posts and a followers list so that relations can be followed from both ends,
// and adds one post that no list holds. A table of cases covers the predicates on users; the other
// tests cover inverse links, text that looks like SQL, long key lists, refused names and sorting.
// The last tests keep one results object across several commits, since it follows the store
// instead of holding a copy.
class Queries : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        write([&] {
            // Users u0..u3; u0 and u2 are selected; u1 has a followers list holding u3.
            for (int i = 0; i < 4; ++i) {
                // The count falls as the number rises, from 10 for u0 to 7 for u3, so sorting by
                // it reverses the row order.
                auto u = db->create<User>({{"id", QStringLiteral("u%1").arg(i)}, {"username", QStringLiteral("name%1").arg(i)},
                                           {"selected", i % 2 == 0}, {"count", 10 - i}});
                // Likes are ten times the user's number plus k: p00 has 0, p21 has 21 and p31 has
                // 31, so all eight differ and sorting them has no ties.
                for (int k = 0; k < 2; ++k)
                    u->posts().append(db->create<Post>({{"id", QStringLiteral("p%1%2").arg(i).arg(k)}, {"likes", i * 10 + k}}));
            }
            db->create<Post>({{"id", "lonely"}, {"caption", "x' OR 1=1 --"}});
            auto f = db->create<Followers>({});
            // find already sees the users created earlier in this same, still uncommitted write.
            f->users().append(db->find<User>("u3"));
            db->find<User>("u1")->setLink(User::FollowersLink, f);
        });
    }
    std::vector<QString> userIds(const Results<User>& r) {
        std::vector<QString> out;
        for (auto u : r)
            out.push_back(u->id());
        return out;
    }
};

struct QueryCase {
    const char* name;
    // Being a function, it builds the query when the test body calls it, not while the cases are
    // being registered.
    std::function<Query()> query;
    std::vector<QString> expected; // user ids, in row order
};
// GoogleTest finds this overload through the argument's namespace and shows the case name in
// messages instead of the struct's raw bytes.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// Takes the data from Queries and one case from GetParam(), so SetUp runs afresh for each case.
class UserQueries : public Queries, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(UserQueries, MatchTheExpectedUsers) {
    EXPECT_EQ(userIds(db->objects<User>().where(GetParam().query())), GetParam().expected);
}

// No user has a cursor, so eqNone matches all four. notNone must keep them too, although in plain
// SQL NOT over a comparison with NULL gives NULL and would drop these rows. An empty key list
// matches nobody instead of failing. The case names become part of the test names, so they have to
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Store, UserQueries,
    ::testing::Values(QueryCase{"eqText", [] { return q::eq("username", "name2"); }, {"u2"}},
                      QueryCase{"eqBool", [] { return q::eq("selected", true); }, {"u0", "u2"}},
                      QueryCase{"eqInteger", [] { return q::eq("count", 9); }, {"u1"}},
                      QueryCase{"eqNone", [] { return q::eq("cursor", QVariant()); }, {"u0", "u1", "u2", "u3"}},
                      QueryCase{"and", [] { return q::eq("selected", true) && q::eq("count", 8); }, {"u2"}},
                      QueryCase{"or", [] { return q::eq("id", "u1") || q::eq("id", "u3"); }, {"u1", "u3"}},
                      QueryCase{"not", [] { return !q::eq("selected", true); }, {"u1", "u3"}},
                      QueryCase{"notNone", [] { return !q::eq("cursor", "c"); }, {"u0", "u1", "u2", "u3"}},
                      QueryCase{"in", [] { return q::in("id", {"u3", "u0", "nobody"}); }, {"u0", "u3"}},
                      QueryCase{"inEmpty", [] { return q::in("id", {}); }, {}},
                      QueryCase{"notIn", [] { return !q::in("id", {"u0", "u1"}); }, {"u2", "u3"}},
                      QueryCase{"true", [] { return q::truePredicate(); }, {"u0", "u1", "u2", "u3"}},
                      // Through inverse links: the lists holding a user, and whose owner links them.
                      QueryCase{"anyOverListOwner", [] { return q::any("followerLists", q::truePredicate()); }, {"u3"}},
                      QueryCase{"inverseEmpty", [] { return q::inverseEmpty("followerLists"); }, {"u0", "u1", "u2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Queries, AnyOverAnInverseLinkLooksAtTheOrigins) {
    // Posts held by a selected user: any owning user is selected.
    auto held = db->objects<Post>().where(q::any("users", q::eq("selected", true))).sorted("id");
    // u0 and u2 are the selected users, so their two posts each come back.
    EXPECT_EQ(idsOf(held), (std::vector<QString>{"p00", "p01", "p20", "p21"}));
    // Followers lists whose owner is selected or among given ids, and the rest.
    auto kept = db->objects<Followers>().where(q::any("owner", q::eq("selected", true)) || q::any("owner", q::in("id", {"u1"})));
    // The only followers list belongs to u1, which is not selected, so the first half fails and
    // the id alone lets the list in.
    EXPECT_EQ(kept.size(), 1u);
    // u0 owns no list, so the negation keeps the one there is.
    EXPECT_EQ(db->objects<Followers>().where(!(q::any("owner", q::in("id", {"u0"})))).size(), 1u);
    // Posts nobody lists.
    EXPECT_EQ(idsOf(db->objects<Post>().where(q::inverseEmpty("users") && q::inverseEmpty("tags"))), (std::vector<QString>{"lonely"}));
}

TEST_F(Queries, ValuesNeverBecomeSql) {
    // Only the post with exactly this caption matches; as part of the statement the quote would
    // end the text and OR 1=1 would match every post.
    EXPECT_EQ(db->objects<Post>().where(q::eq("caption", "x' OR 1=1 --")).size(), 1u);
    EXPECT_EQ(db->objects<Post>().where(q::eq("id", "' OR '1'='1")).size(), 0u);
    EXPECT_EQ(db->objects<Post>().where(q::in("id", {"\"); DROP TABLE Post; --", "lonely"})).size(), 1u);
    // Four users with two posts each plus "lonely" make nine, so the table and its rows are
    // untouched.
    EXPECT_EQ(db->objects<Post>().size(), 9u);
}

TEST_F(Queries, InTakesAnyNumberOfKeys) {
    QStringList keys;
    for (int i = 0; i < 50000; ++i)
        keys << QStringLiteral("k%1").arg(i);
    // The one key that exists comes last, after 50000 that match nothing, so a query that cut the
    // list short would miss it.
    keys << "p31";
    EXPECT_EQ(idsOf(db->objects<Post>().where(q::in("id", keys))), (std::vector<QString>{"p31"}));
}

TEST_F(Queries, UnknownPropertiesAreRefusedAtOnce) {
    // where and sorted throw themselves, before any result is read. The names refused are an
    // unknown one, a number given to any, a number given to in, and an inverse link used for
    // sorting.
    EXPECT_THROW(db->objects<Post>().where(q::eq("colour", "red")), StoreError);
    EXPECT_THROW(db->objects<Post>().where(q::any("likes", q::truePredicate())), StoreError);
    EXPECT_THROW(db->objects<Post>().where(q::in("likes", {"1"})), StoreError);
    EXPECT_THROW(db->objects<Post>().sorted("users"), StoreError);
}

TEST_F(Queries, SortingCountAndFirst) {
    // The false asks for descending order. "lonely" is left out because its likes are the default
    // 0, which would tie with p00 for the last place.
    auto byLikes = db->objects<Post>().where(!q::eq("id", "lonely")).sorted("likes", false);
    EXPECT_EQ(byLikes.size(), 8u);
    EXPECT_EQ(byLikes.count(), 8u);
    EXPECT_EQ(byLikes.first()->id(), "p31");
    EXPECT_EQ(byLikes.at(7)->id(), "p00");
    // The newest sort decides; the earlier one breaks ties.
    auto users = db->objects<User>().sorted("count").sorted("selected", false);
    EXPECT_EQ(userIds(users), (std::vector<QString>{"u2", "u0", "u3", "u1"}));
    EXPECT_EQ(db->objects<Post>().where(q::eq("id", "none")).first(), nullptr);
    EXPECT_EQ(users.indexOf(db->find<User>("u3")), std::optional<size_t>(2));
}

TEST_F(Queries, InverseResultsAreLive) {
    auto post = db->find<Post>("p10");
    auto holders = post->users();
    EXPECT_EQ(userIds(holders), (std::vector<QString>{"u1"}));
    // The results made before this write show the new holder afterwards without being queried
    // again.
    write([&] { db->find<User>("u3")->posts().append(post); });
    EXPECT_EQ(userIds(holders), (std::vector<QString>{"u1", "u3"}));
    // A record without a row has no holders to look up: the inverse link is empty and does not
    // throw.
    auto unstored = Post::make("new");
    EXPECT_EQ(unstored->users().size(), 0u);
}

TEST_F(Queries, ResultsFollowOwnAndOtherHandlesWrites) {
    auto selected = db->objects<User>().where(q::eq("selected", true));
    EXPECT_EQ(selected.size(), 2u);
    write([&] { db->find<User>("u1")->setSelected(true); });
    EXPECT_EQ(userIds(selected), (std::vector<QString>{"u0", "u1", "u2"}));

    std::vector<CollectionChange> changes;
    auto token = selected.observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    EXPECT_TRUE(changes[0].initial);
    inBackground([&](Database& bg) {
        ASSERT_TRUE(bg.write([&] {
            bg.find<User>("u0")->setSelected(false);
            bg.find<User>("u3")->setSelected(true);
            // The name plays no part in the query, but u2 stays a match, so its change is reported
            // as a modification.
            bg.find<User>("u2")->setValue(User::Username, "renamed");
        }));
    });
    EXPECT_EQ(selected.size(), 3u); // this handle has not looked yet
    ASSERT_TRUE(runUntil([&] { return changes.size() == 2; }));
    // The matches go from u0, u1, u2 to u1, u2, u3. u0 leaves old index 0 and u3 arrives at new
    // index 2. The renamed u2 was at 2 and is now at 1, so modifications count in the new
    // contents.
    EXPECT_EQ(changes[1].deletions, (std::vector<size_t>{0}));
    EXPECT_EQ(changes[1].insertions, (std::vector<size_t>{2}));
    EXPECT_EQ(changes[1].modifications, (std::vector<size_t>{1}));
    EXPECT_EQ(userIds(selected), (std::vector<QString>{"u1", "u2", "u3"}));
}

} // namespace
