// What observers of a handle, a record and a list are told, in which order, and when.
#include "StoreTest.h"

#include "platform/DispatchQueue.h"
#include "store/RecordHelpers.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

using namespace store;
using namespace storetest;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// Checks when a commit reaches the observers of the main handle and what they are told. The set-up
// stores one user "u" with posts "a" and "b" through that handle; tests then change data through
// it or, with inBackground, through a second one. A commit made elsewhere stays unseen until the
// main handle catches up, by refresh(), by a write of its own or from the event loop, and
// observers are called at that moment. The token from observe has to be kept, since the calls end
// when it goes.
class Notifications : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A failed ASSERT returns only from the function it stands in, so this body has to stop by
        // itself or it would write through a db that was never set up.
        if (HasFatalFailure())
            return;
        user = User::make("u", "anna");
        user->posts().append({Post::make("a"), Post::make("b")});
        write([&] { db->add(user); });
    }

    std::shared_ptr<User> user;
};

TEST_F(Notifications, OrderIsDatabaseThenListsThenProperties) {
    std::vector<std::string> order;
    auto t1 = db->observe([&] { order.push_back("database"); });
    auto t2 = user->posts().observe([&](const CollectionChange& c) {
        // The first call reports the list as it stands, not a change; recorded, it would put an
        // extra "list" in front of the expected order.
        if (!c.initial)
            order.push_back("list");
    });
    // The commit below touches two properties of the user, the name and the list, yet "property"
    // is expected once: one commit gives a record's observer one call.
    auto t3 = user->observe([&](const QStringList&, bool) { order.push_back("property"); });
    runFor(std::chrono::milliseconds(20)); // the list's first call
    inBackground([&](Database& bg) {
        ASSERT_TRUE(bg.write([&] {
            auto u = bg.find<User>("u");
            u->posts().append(Post::make("c"));
            u->setValue(User::Username, "bob");
        }));
    });
    // The observers run inside refresh(), so the order can be checked on the next line without
    // running the event loop.
    db->refresh();
    EXPECT_EQ(order, (std::vector<std::string>{"database", "list", "property"}));
}

TEST_F(Notifications, PropertyObserversHearChangedNamesWithDependentKeys) {
    QStringList changed;
    int calls = 0;
    auto token = user->observe([&](const QStringList& names, bool deleted) {
        EXPECT_FALSE(deleted);
        // Each call replaces the names, so the checks further down see the latest commit alone.
        changed = names;
        ++calls;
    });
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.find<User>("u")->setValue(User::Username, "bob"); })); });
    EXPECT_EQ(user->username(), "anna"); // not before this handle looks
    ASSERT_TRUE(runUntil([&] { return calls == 1; })); // the main handle refreshes itself
    EXPECT_EQ(user->username(), "bob");
    EXPECT_TRUE(changed.contains("username"));
    EXPECT_TRUE(changed.contains("displayTitle"));
    // Own commits are told as well.
    write([&] { user->setSelected(true); });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(changed, QStringList{"selected"});
    // A list change is a change of the owner's list property.
    write([&] { user->posts().remove(0); });
    EXPECT_EQ(changed, QStringList{"posts"});
}

TEST_F(Notifications, DeletedRecordsAreInvalidatedAndTold) {
    auto post = db->find<Post>("a");
    bool deleted = false;
    auto token = post->observe([&](const QStringList&, bool d) { deleted = d; });
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.remove(bg.find<Post>("a")); })); });
    // The row is already gone in the store, but this handle still reads its older state, so the
    // key stays readable until the refresh.
    EXPECT_FALSE(post->isInvalidated());
    EXPECT_EQ(post->id(), "a");
    db->refresh();
    EXPECT_TRUE(post->isInvalidated());
    EXPECT_TRUE(deleted);
    // The accessor needs the row and throws, while primaryKeyValue answers from the key the object
    // remembers.
    EXPECT_THROW(post->id(), InvalidatedError);
    EXPECT_EQ(primaryKeyValue(*post), std::optional<QString>("a"));
    EXPECT_EQ(idsOf(user->posts()), (std::vector<QString>{"b"}));
}

// A deleted row's id may go to a record added in the same commit: for results that is another
// record at that index, whichever handle made the commit.
TEST_F(Notifications, AResultRowReusedByANewRecordIsADeletionAndAnInsertion) {
    write([&] {
        db->add(User::make("a"));
        db->add(User::make("b"));
    });
    // Unsorted results come in row order, here u, a, b, so the user replaced below sits at index
    // 2.
    auto users = db->objects<User>();
    std::vector<CollectionChange> changes;
    auto token = users.observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    auto replace = [](Database& d, const QString& old, const QString& next) {
        ASSERT_TRUE(d.write([&] {
            d.remove(d.find<User>(old)); // the newest row: the next user takes its row id
            d.add(User::make(next));
        }));
    };
    replace(*db, "b", "c");
    inBackground([&](Database& bg) { replace(bg, "c", "d"); });
    db->refresh();
    // The initial call and one for each replacement.
    ASSERT_EQ(changes.size(), 3u);
    for (size_t i : {1u, 2u}) {
        // Deletions index the contents before the commit and insertions those after it: u, a, b
        // becomes u, a, c, so both say 2. Reported as a modification, the change would hide that
        // index 2 holds another record.
        EXPECT_EQ(changes[i].deletions, (std::vector<size_t>{2}));
        EXPECT_EQ(changes[i].insertions, (std::vector<size_t>{2}));
        EXPECT_TRUE(changes[i].modifications.empty());
    }
    EXPECT_EQ(users.at(2)->id(), "d");
}

TEST_F(Notifications, DatabaseObserversHearOwnAndOtherCommitsUntilTheTokenGoes) {
    int calls = 0;
    auto token = db->observe([&] { ++calls; });
    write([&] { user->setSelected(true); });
    // An own commit is told before write returns; no event loop runs in between.
    EXPECT_EQ(calls, 1);
    write([] {}); // nothing changed, nothing to tell
    EXPECT_EQ(calls, 1);
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.find<User>("u")->setSelected(false); })); });
    ASSERT_TRUE(runUntil([&] { return calls == 2; }));
    token.reset();
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.find<User>("u")->setSelected(true); })); });
    // The refresh takes in the commit made after the token went, so an unchanged count shows that
    // the observer is gone and not merely late.
    db->refresh();
    EXPECT_EQ(calls, 2);
}

TEST_F(Notifications, AWriteFirstCatchesUpWithOtherHandles) {
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.find<User>("u")->setValue(User::Username, "bob"); })); });
    std::vector<CollectionChange> changes;
    auto token = user->posts().observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.find<User>("u")->posts().insertAtTop({Post::make("x")}); })); });
    // The write sees the other handle's change before it runs; the observer hears both at once.
    write([&] {
        EXPECT_EQ(user->username(), "bob");
        EXPECT_EQ(user->posts().size(), 3u);
        user->posts().append(Post::make("y"));
    });
    ASSERT_EQ(changes.size(), 2u);
    // Counted from a, b, the list the observer last heard of, to x, a, b, y: x arrives at 0 and y
    // at 3, in one change although two handles made them.
    EXPECT_EQ(changes[1].insertions, (std::vector<size_t>{0, 3}));
    EXPECT_EQ(idsOf(user->posts()), (std::vector<QString>{"x", "a", "b", "y"}));
}

TEST_F(Notifications, TheFirstCallComesFromTheEventLoop) {
    bool first = false;
    auto token = user->posts().observe([&](const CollectionChange& c) { first = c.initial; });
    EXPECT_FALSE(first);
    ASSERT_TRUE(runUntil([&] { return first; }));
    bool never = false;
    {
        // The token dies at the closing brace, before the event loop has had a turn, and takes the
        // pending first call with it. The wait below gives a stray call time to show up.
        auto dropped = db->objects<Post>().observe([&](const CollectionChange&) { never = true; });
    }
    runFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(never);
}

} // namespace
