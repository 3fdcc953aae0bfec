// Ordered lists: every operation against a plain model, the change index sets another handle
// sees, lazy reading of long lists, and the renumbering of crowded positions.
#include "StoreTest.h"

#include "platform/DispatchQueue.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <sqlite3.h>

using namespace store;
using namespace storetest;
using testing_support::runUntil;

namespace {

// Fixture for the list tests: each test starts with one stored user, "owner", whose posts() list
// most of them work on.
class Lists : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here. Without this the code below would go on to use db after a setup that
        // failed.
        if (HasFatalFailure())
            return;
        owner = User::make("owner", "owner");
        write([&] { db->add(owner); });
    }

    std::shared_ptr<User> owner;
};

// Applies a change to the old contents: what the observer of a table view does.
std::vector<QString> applyChange(std::vector<QString> old, const CollectionChange& change, const std::vector<QString>& now) {
    // Deletions are ascending indexes into the old list, so they are applied from the back: an
    // erase then leaves the lower indexes valid. With {a, b, c, d} and deletions {1, 3}, erasing 3
    // and then 1 gives {a, c}; going forwards, index 3 would be past the end after the first
    // erase.
    for (auto it = change.deletions.rbegin(); it != change.deletions.rend(); ++it) {
        EXPECT_LT(*it, old.size());
        // EXPECT_LT records a failure but carries on, so the same bound is tested again to keep a
        // bad index from erasing out of range.
        if (*it < old.size())
            old.erase(old.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    // Insertions are ascending indexes into the new list and go in front to back, once the
    // deletions are done. {a, c} with insertions {0, 2} and now {x, a, y, c} becomes {x, a, c},
    // then {x, a, y, c}.
    for (size_t i : change.insertions) {
        EXPECT_LE(i, old.size());
        EXPECT_LT(i, now.size());
        if (i <= old.size() && i < now.size())
            old.insert(old.begin() + static_cast<std::ptrdiff_t>(i), now[i]);
    }
    // The vectors hold ids, which a modified record keeps, so there is nothing to apply here; only
    // the range is checked, against the new list.
    for (size_t i : change.modifications)
        EXPECT_LT(i, now.size());
    return old;
}

// One random operation on the stored list and on the model.
void randomOperation(std::mt19937& rng, Database& d, List<Post> list, std::vector<QString>& model, int& next) {
    // Builds n posts, new or repeated. Repeats are looked up through d, the handle whose write is
    // running, and come from the model as it was before this operation. Since next is a reference
    // owned by the test, a new id never reuses one given out earlier, even if that post has left
    // the list.
    auto fresh = [&](int n) {
        std::vector<std::shared_ptr<Post>> out;
        for (int i = 0; i < n; ++i) {
            // Every fourth item repeats one already listed: lists hold duplicates.
            if (!model.empty() && rng() % 4 == 0)
                out.push_back(d.find<Post>(model[rng() % model.size()]));
            else
                out.push_back(Post::make(QStringLiteral("p%1").arg(next++)));
        }
        return out;
    };
    auto ids = [](const std::vector<std::shared_ptr<Post>>& v) {
        std::vector<QString> out;
        for (auto& p : v)
            out.push_back(p->id());
        return out;
    };
    // Out of ten draws, two append, two insert at the top, two insert anywhere, three remove one
    // entry and one clears or replaces the whole list. Each branch makes the same change to the
    // model, so the two can be compared afterwards.
    switch (rng() % 10) {
    case 0:
    case 1: {
        auto items = fresh(1 + static_cast<int>(rng() % 5));
        list.append(items);
        auto v = ids(items);
        model.insert(model.end(), v.begin(), v.end());
        break;
    }
    case 2:
    case 3: {
        auto items = fresh(1 + static_cast<int>(rng() % 5));
        list.insertAtTop(items);
        auto v = ids(items);
        model.insert(model.begin(), v.begin(), v.end());
        break;
    }
    case 4:
    case 5: {
        // The index may equal the size, which inserts after the last entry; hence size() + 1 in
        // the modulus.
        size_t at = model.empty() ? 0 : rng() % (model.size() + 1);
        auto item = fresh(1).front();
        list.insert(at, item);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), item->id());
        break;
    }
    case 6:
    case 7:
    case 8:
        // On an empty list a remove draw does nothing, so an operation may leave the list
        // unchanged.
        if (!model.empty()) {
            size_t at = rng() % model.size();
            list.remove(at);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
        break;
    default:
        if (rng() % 2) {
            list.removeAll();
            model.clear();
        } else {
            // Zero to three items, so replacing the contents with an empty vector is covered too.
            auto items = fresh(static_cast<int>(rng() % 4));
            list.replaceAll(items);
            model = ids(items);
        }
        break;
    }
}

TEST_F(Lists, StoredListFollowsAModelThroughEveryOperation) {
    // The seed is fixed, so the operations are the same on each run and a failing round can be
    // reproduced.
    std::mt19937 rng(7);
    std::vector<QString> model;
    int next = 0;
    for (int round = 0; round < 60; ++round) {
        write([&] {
            for (int k = 0; k < 3; ++k)
                randomOperation(rng, *db, owner->posts(), model, next);
            // Inside the write the list already reads what was done.
            EXPECT_EQ(idsOf(owner->posts()), model);
        });
        // Compared again after the write has ended. ASSERT stops at the first round that differs,
        // since later rounds would only build on a model that no longer matches.
        ASSERT_EQ(idsOf(owner->posts()), model) << "round " << round;
        ASSERT_EQ(owner->posts().size(), model.size());
    }
    // Another handle reads the same order from the file.
    std::vector<QString> fromFile;
    inBackground([&](Database& bg) { fromFile = idsOf(bg.find<User>("owner")->posts()); });
    EXPECT_EQ(fromFile, model);
}

TEST_F(Lists, ChangeIndexesTurnTheOldListIntoTheNewOne) {
    std::vector<QString> model;
    int next = 0;
    write([&] {
        for (int i = 0; i < 20; ++i)
            owner->posts().append(Post::make(QStringLiteral("p%1").arg(next++)));
    });
    // The model starts from the twenty stored ids, and next is already 20, so the random
    // operations cannot make a second p0 to p19.
    model = idsOf(owner->posts());
    std::vector<CollectionChange> changes;
    // The callback writes into changes by reference. changes is declared before token and is
    // therefore destroyed after it; keep that order.
    auto token = owner->posts().observe([&](const CollectionChange& c) { changes.push_back(c); });
    // The first notification is delivered by the event loop and only marks the start. It is waited
    // for and cleared, so that later counts cover changes alone.
    ASSERT_TRUE(runUntil([&] { return !changes.empty(); }));
    EXPECT_TRUE(changes.front().initial);
    changes.clear();

    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        // Used twice: to show that the main handle still reads the old order after the background
        // write, and as the old list the change is applied to.
        std::vector<QString> before = idsOf(owner->posts());
        inBackground([&](Database& bg) {
            auto o = bg.find<User>("owner");
            ASSERT_TRUE(bg.write([&] {
                // One to four operations share a write, so their combined effect has to arrive as
                // a single set of indexes rather than one set per operation.
                int ops = 1 + static_cast<int>(rng() % 4);
                for (int k = 0; k < ops; ++k)
                    randomOperation(rng, bg, o->posts(), model, next);
            }));
        });
        // Not seen before the main handle refreshes.
        EXPECT_EQ(idsOf(owner->posts()), before);
        // The observer is called during the refresh: changes is read below without running the
        // event loop.
        db->refresh();
        std::vector<QString> now = idsOf(owner->posts());
        ASSERT_EQ(now, model);
        // The operations may cancel out or do nothing. Such a round skips the clear below as well,
        // so a notification sent for it would be counted in the next round that differs and fail
        // its check for exactly one.
        if (before == now)
            continue;
        ASSERT_EQ(changes.size(), 1u) << "round " << round;
        EXPECT_FALSE(changes.front().initial);
        EXPECT_EQ(applyChange(before, changes.front(), now), now) << "round " << round;
        changes.clear();
    }
}

TEST_F(Lists, MainHandleRefreshesItselfAfterABackgroundPageOnTop) {
    write([&] {
        for (int i = 0; i < 10; ++i)
            owner->posts().append(Post::make(QStringLiteral("old%1").arg(i)));
    });
    std::vector<CollectionChange> changes;
    auto token = owner->posts().observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    inBackground([&](Database& bg) {
        auto o = bg.find<User>("owner");
        ASSERT_TRUE(bg.write([&] {
            std::vector<std::shared_ptr<Post>> page;
            for (int i = 0; i < 5; ++i)
                page.push_back(Post::make(QStringLiteral("new%1").arg(i)));
            o->posts().insertAtTop(page);
        }));
    });
    // No refresh() is called here. Running the event loop alone has to bring the background write
    // to this handle and its observer.
    ASSERT_TRUE(runUntil([&] { return changes.size() == 2; }));
    // The page keeps its own order at the top: new0 to new4 take indexes 0 to 4, and the ten old
    // posts move down without being reported as deleted.
    EXPECT_EQ(changes[1].insertions, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(changes[1].deletions.empty());
    EXPECT_EQ(owner->posts().at(0)->id(), "new0");
    EXPECT_EQ(owner->posts().size(), 15u);
}

TEST_F(Lists, ChangesOfListedRecordsAreModificationsAtTheirIndexes) {
    write([&] {
        for (int i = 0; i < 8; ++i)
            owner->posts().append(Post::make(QStringLiteral("p%1").arg(i)));
    });
    std::vector<CollectionChange> changes;
    auto token = owner->posts().observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    inBackground([&](Database& bg) {
        ASSERT_TRUE(bg.write([&] {
            // Only the records are edited, not the list. Post p2 is at index 2 and p5 at index 5,
            // so the ids show which indexes to expect.
            bg.find<Post>("p2")->setCaption("changed");
            bg.find<Post>("p5")->setLikes(9);
        }));
    });
    db->refresh();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].modifications, (std::vector<size_t>{2, 5}));
    EXPECT_TRUE(changes[1].insertions.empty());
    EXPECT_EQ(owner->posts().at(2)->caption(), "changed");
}

TEST_F(Lists, DeletingAListedRecordRemovesItAtItsOldIndex) {
    write([&] {
        for (int i = 0; i < 6; ++i)
            owner->posts().append(Post::make(QStringLiteral("p%1").arg(i)));
        // The list now has seven entries, with p1 at indexes 1 and 6.
        owner->posts().append(db->find<Post>("p1")); // listed twice
    });
    std::vector<CollectionChange> changes;
    auto token = owner->posts().observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    // The record is deleted, not its list entries; both entries have to go with it.
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.remove(bg.find<Post>("p1")); })); });
    db->refresh();
    ASSERT_EQ(changes.size(), 2u);
    // Both indexes count in the old list: the second is 6, not the 5 it would be once the first
    // entry is gone.
    EXPECT_EQ(changes[1].deletions, (std::vector<size_t>{1, 6}));
    EXPECT_EQ(idsOf(owner->posts()), (std::vector<QString>{"p0", "p2", "p3", "p4", "p5"}));
}

TEST_F(Lists, CrowdedInsertsInTheMiddleKeepTheOrder) {
    write([&] {
        owner->posts().append({Post::make("first"), Post::make("last")});
        // Always between the first and the one inserted before: the gap halves every time.
        for (int i = 0; i < 80; ++i)
            owner->posts().insert(1, Post::make(QStringLiteral("m%1").arg(i)));
    });
    // Inserting at index 1 pushes the earlier posts back, so m0 to m79 end up reversed, with post
    // i at index 80 - i. If positions are whole numbers, even a 64-bit gap is used up before 80
    // halvings, so the order can last only if positions are spread out again on the way.
    auto ids = idsOf(owner->posts());
    ASSERT_EQ(ids.size(), 82u);
    EXPECT_EQ(ids.front(), "first");
    EXPECT_EQ(ids[1], "m79");
    EXPECT_EQ(ids[80], "m0");
    EXPECT_EQ(ids.back(), "last");
}

TEST_F(Lists, LongListReadsByPageAndFindsIndexes) {
    const int n = 20000;
    write([&] {
        std::vector<std::shared_ptr<Post>> all;
        for (int i = 0; i < n; ++i)
            all.push_back(Post::make(QStringLiteral("p%1").arg(i)));
        // A single append of the full vector, so the long list is stored in one write.
        owner->posts().append(all);
    });
    inBackground([&](Database& bg) {
        auto list = bg.find<User>("owner")->posts();
        EXPECT_EQ(list.size(), static_cast<size_t>(n));
        for (size_t i = 0; i < 100; ++i)
            ASSERT_EQ(list.at(i)->id(), QStringLiteral("p%1").arg(i));
        // Jumps from the first hundred entries straight to the last one, without reading those
        // between.
        EXPECT_EQ(list.at(n - 1)->id(), QStringLiteral("p%1").arg(n - 1));
        EXPECT_EQ(list.indexOf(bg.find<Post>("p15000")), std::optional<size_t>(15000));
        EXPECT_EQ(list.indexWhere([](const Post& p) { return p.id() == "p321"; }), std::optional<size_t>(321));
        // Index n is one past the last entry; it must throw rather than return a null record.
        EXPECT_THROW(list.at(n), StoreError);
    });
}

// A long list whose positions are uneven (a page put on top, a crowded middle): entries read from
// either end or from the middle, in any order, are the model's; a removal near the end, and
// records deleted anywhere, land at their indexes for another handle.
TEST_F(Lists, LongListReadsFromEitherEndAndFindsIndexesOnBothSides) {
    std::vector<QString> model;
    write([&] {
        std::vector<std::shared_ptr<Post>> page;
        for (int i = 0; i < 1000; ++i)
            page.push_back(Post::make(QStringLiteral("a%1").arg(i)));
        owner->posts().append(page);
        page.clear();
        for (int i = 0; i < 300; ++i)
            page.push_back(Post::make(QStringLiteral("t%1").arg(i)));
        owner->posts().insertAtTop(page);
        // Inserting twenty times at index 650 leaves m19 at 650 and m0 at 669. The layout is then
        // t0 to t299, a0 to a349, the twenty m posts, and a350 to a999 from index 670 on.
        for (int i = 0; i < 20; ++i)
            owner->posts().insert(650, Post::make(QStringLiteral("m%1").arg(i)));
    });
    model = idsOf(owner->posts());
    ASSERT_EQ(model.size(), 1320u);
    const size_t last = model.size() - 1;

    struct Case {
        const char* name;
        std::vector<size_t> indexes;
    };
    // The order of the indexes is the point of each case: it decides which entries the list has
    // already read when the next one is asked for. Index 660 lies in the crowded middle; last is
    // 1319.
    const Case reads[] = {
        {"end first, then towards the front", {last, last - 1, last - 200, 700, 0, 5}},
        {"front first, then the end", {0, 1, 127, last, last - 64, 660}},
        {"the middle, then both ends", {660, last - 1, 1, last, 300}},
        {"far apart from the end", {last - 500, last, last - 1000, 0}},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.name);
        inBackground([&](Database& bg) {
            auto list = bg.find<User>("owner")->posts();
            for (size_t i : c.indexes)
                ASSERT_EQ(list.at(i)->id(), model[i]) << "index " << i;
            // Looked up after the reads, once near each end. Ids are unique in this list, so each
            // has a single right index.
            EXPECT_EQ(list.indexOf(bg.find<Post>(model[last - 3])), std::optional<size_t>(last - 3));
            EXPECT_EQ(list.indexOf(bg.find<Post>(model[4])), std::optional<size_t>(4));
        });
    }

    // Removing by index near the end, on a handle that has read nothing yet.
    inBackground([&](Database& bg) {
        auto list = bg.find<User>("owner")->posts();
        ASSERT_TRUE(bg.write([&] { list.remove(last - 2); }));
    });
    // The list had 1320 entries, so index 1317 goes and 1319 entries remain. The model has to
    // follow before the comparison and before the indexes below are worked out from it.
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(last - 2));
    db->refresh();
    ASSERT_EQ(idsOf(owner->posts()), model);

    std::vector<CollectionChange> changes;
    auto token = owner->posts().observe([&](const CollectionChange& change) { changes.push_back(change); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    // Deliberately out of order, and taken from both ends and the crowded middle. The records are
    // removed in this order, yet the deletions must be reported ascending: 2, 10, 651, 700, 1279,
    // 1318.
    const std::vector<QString> doomed = {model.back(), model[model.size() - 40], model[2], model[10], model[651],
                                         model[700]};
    inBackground([&](Database& bg) {
        ASSERT_TRUE(bg.write([&] {
            for (const auto& id : doomed)
                bg.remove(bg.find<Post>(id));
        }));
    });
    db->refresh();
    ASSERT_EQ(changes.size(), 2u);
    // model stays as the old list, because both the expected indexes and applyChange need it; the
    // removals are made in a copy.
    std::vector<QString> now = model;
    std::erase_if(now, [&](const QString& id) { return std::find(doomed.begin(), doomed.end(), id) != doomed.end(); });
    EXPECT_EQ(changes[1].deletions, (std::vector<size_t>{2, 10, 651, 700, model.size() - 40, model.size() - 1}));
    EXPECT_EQ(applyChange(model, changes[1], now), now);
    EXPECT_EQ(idsOf(owner->posts()), now);
}

TEST_F(Lists, UnstoredListsAreVectorsAndAddTheirRecordsWhenStored) {
    auto u = User::make("u2", "u2");
    auto a = Post::make("a");
    u->posts().append(a);
    u->posts().insertAtTop({Post::make("b")});
    // The list holds b and a at this point, so inserting a at index 1 lists it twice. indexOf then
    // has to return the first of the two.
    u->posts().insert(1, a);
    EXPECT_EQ(idsOf(u->posts()), (std::vector<QString>{"b", "a", "a"}));
    EXPECT_EQ(u->posts().indexOf(a), std::optional<size_t>(1));
    // Filling the list of an unstored user must not store anything by itself.
    EXPECT_EQ(db->objects<Post>().size(), 0u);
    write([&] {
        db->add(u);
        // An unstored record appended to a stored list is stored first.
        u->posts().append(Post::make("c"));
    });
    EXPECT_EQ(idsOf(u->posts()), (std::vector<QString>{"b", "a", "a", "c"}));
    // Three posts for four entries: a is listed twice but stored once.
    EXPECT_EQ(db->objects<Post>().size(), 3u);
    EXPECT_TRUE(db->find<Post>("c")->isStored());
    QString error;
    // listBase takes any record type, so the compiler cannot refuse a User in a list of posts. The
    // check happens at run time and makes the write return false.
    EXPECT_FALSE(db->write([&] { u->listBase(User::Posts).append(User::make("x")); }, &error));
    // Once its owner is stored, the list can only be changed inside a write; before that, the
    // appends above needed none.
    EXPECT_THROW(u->posts().append(Post::make("d")), WriteError);
}

TEST_F(Lists, AListOfADeletedOwnerReadsEmptyAndRefusesChanges) {
    auto u = User::make("u3");
    write([&] {
        db->add(u);
        u->posts().append({Post::make("a"), Post::make("b")});
    });
    // Taken while the owner exists and held past its deletion, as a view would do.
    auto list = u->posts();
    std::vector<CollectionChange> changes;
    auto token = list.observe([&](const CollectionChange& c) { changes.push_back(c); });
    ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
    inBackground([&](Database& bg) { ASSERT_TRUE(bg.write([&] { bg.remove(bg.find<User>("u3")); })); });
    db->refresh();
    EXPECT_FALSE(list.isValid());
    ASSERT_EQ(changes.size(), 2u);
    // The end of the owner is reported as the deletion of both entries, so an observer that
    // applies it ends up empty, in line with the size read next.
    EXPECT_EQ(changes[1].deletions, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(list.size(), 0u); // what an observer reads next
    EXPECT_TRUE(list.toVector().empty());
    EXPECT_THROW(list.at(0), StoreError);
    QString error;
    EXPECT_FALSE(db->write([&] { list.append(Post::make("c")); }, &error));
    // Posts a and b outlive their owner, since deleting a user does not delete the listed posts.
    // The third post, c, must not be left behind by the failed write.
    EXPECT_EQ(db->objects<Post>().size(), 2u);
}

// Row ids of deleted rows are given out again: a list still held for a deleted owner must not
// become the list of the next record with that row id, whichever handle deleted the owner.
TEST_F(Lists, ANewOwnerWithADeletedOwnersRowIdGetsAFreshList) {
    for (bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "deleted by another handle" : "deleted here");
        // Each pass uses its own ids, because records of the first pass are still stored when the
        // second one runs.
        const QString old = elsewhere ? "old2" : "old1", next = elsewhere ? "next2" : "next1";
        auto a = User::make(old);
        write([&] {
            db->add(a); // the newest row, so the next user takes its row id
            a->posts().append(Post::make(old + "-post"));
        });
        auto held = a->posts();
        std::vector<CollectionChange> changes;
        auto token = held.observe([&](const CollectionChange& c) { changes.push_back(c); });
        ASSERT_TRUE(runUntil([&] { return changes.size() == 1; }));
        // Two separate writes: the deletion is finished before the next user is created, so the
        // row id is free to be taken.
        auto replace = [&](Database& d) {
            ASSERT_TRUE(d.write([&] { d.remove(d.find<User>(old)); }));
            ASSERT_TRUE(d.write([&] { d.create<User>({{"id", next}})->posts().append(Post::make(next + "-post")); }));
        };
        if (elsewhere) {
            inBackground(replace);
            db->refresh();
        } else {
            // On the deleting handle itself neither a refresh nor the event loop is needed; the
            // observer has been told by the time the writes return.
            replace(*db);
        }
        // One notification besides the initial one. A second would mean that the held list had
        // picked up the post of the new user.
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[1].deletions, (std::vector<size_t>{0}));
        EXPECT_EQ(held.size(), 0u);
        EXPECT_EQ(idsOf(db->find<User>(next)->posts()), (std::vector<QString>{next + "-post"}));
    }
}

TEST_F(Lists, AnOwnerDeletedInAFailedWriteKeepsItsList) {
    auto u = User::make("u5");
    write([&] {
        db->add(u);
        u->posts().append({Post::make("a"), Post::make("b")});
    });
    auto held = u->posts();
    EXPECT_FALSE(db->write([&] {
        db->remove(u);
        // The exception ends the write, which returns false and takes back the removal made just
        // before it.
        throw std::runtime_error("boom");
    }));
    EXPECT_FALSE(u->isInvalidated());
    // The list taken before the failed write and one asked for afterwards must both read the old
    // contents; the held one must also still accept the append below.
    EXPECT_EQ(idsOf(held), (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(idsOf(u->posts()), (std::vector<QString>{"a", "b"}));
    write([&] { held.append(Post::make("c")); });
    EXPECT_EQ(idsOf(db->find<User>("u5")->posts()), (std::vector<QString>{"a", "b", "c"}));
}

// A damaged file may list a row that is gone: reading that entry is an error a write can fail
// with, never a null record handed to the caller.
TEST_F(Lists, AnEntryWhoseRecordIsMissingFromTheFileIsAnError) {
    auto u = User::make("u4");
    write([&] {
        db->add(u);
        u->posts().append({Post::make("a"), Post::make("b"), Post::make("c")});
    });
    // A plain SQLite connection deletes the row behind the store's back, so the list entry for b
    // stays. Going through the store would remove the entry too.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(config.path.toUtf8().constData(), &raw), SQLITE_OK);
    // Waits up to five seconds for a lock held by another connection instead of failing at once.
    sqlite3_busy_timeout(raw, 5000);
    ASSERT_EQ(sqlite3_exec(raw, "DELETE FROM \"Post\" WHERE id = 'b'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    inBackground([&](Database& bg) {
        auto list = bg.find<User>("u4")->posts();
        // The size still counts the entry without a record; the error comes only when that entry
        // is read.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list.at(0)->id(), "a");
        EXPECT_THROW(list.at(1), StoreError);
        QString error;
        // The error thrown by at(1) inside the write ends it: write returns false and passes the
        // message on through error.
        EXPECT_FALSE(bg.write([&] { list.at(1)->setCaption("x"); }, &error));
        EXPECT_TRUE(error.contains("not in the database file")) << error.toStdString();
    });
}

} // namespace
