// Records: unstored and stored state, the identity map, writes, create-or-update, deletion.
#include "TestRecords.h"

#include "store/RecordHelpers.h"

#include <gtest/gtest.h>

using namespace store;
using namespace storetest;

namespace {

// Follows records through their life: made in memory, added, changed, updated by key, rolled back
// and deleted. The set-up opens a store named after the running test, and the tests work through
// that single handle. Commits that have to succeed go through mustWrite; tests of refusals call
// write themselves and look at its result and often at its error text. Many tests hold on to an
// object across commits and compare it with what the store returns, because a commit or a rollback
// has to change objects and rows together.
class Records : public ::testing::Test {
protected:
    void SetUp() override {
        QString error;
        db = Database::open(storetest::configuration(QString::fromLatin1(
                                ::testing::UnitTest::GetInstance()->current_test_info()->name())),
                            &error);
        ASSERT_TRUE(db) << error.toStdString();
    }
    std::shared_ptr<Database> db;

    void mustWrite(const std::function<void()>& block) {
        QString error;
        // The ASSERT leaves only this helper: after a failed commit the test is marked as failed
        // but its body runs on.
        ASSERT_TRUE(db->write(block, &error)) << error.toStdString();
    }
};

TEST_F(Records, UnstoredRecordHasDefaultsAndTheMomentItWasMade) {
    // A millisecond of room on each side, as the clock is read in whole milliseconds.
    QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    auto p = std::make_shared<Post>();
    QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);
    EXPECT_FALSE(p->isStored());
    EXPECT_EQ(p->caption(), "");
    EXPECT_EQ(p->likes(), 0);
    // Unlike the caption, which starts as empty text, an optional property starts without a value.
    EXPECT_FALSE(p->typeName().has_value());
    EXPECT_GE(p->date(), before);
    EXPECT_LE(p->date(), after);
    // The comparisons above look at the moment only and would also pass for local time, so the UTC
    // setting is checked by itself.
    EXPECT_EQ(p->date().timeSpec(), Qt::UTC);
    auto f = std::make_shared<Followers>();
    EXPECT_TRUE(f->hasNext()); // a declared default
}

TEST_F(Records, ValuesByNameAreConvertedToThePropertyType) {
    auto p = std::make_shared<Post>();
    // Text holding a number becomes that number and 1 becomes true; further down, text that is no
    // number throws and does not turn into 0.
    p->setValue("likes", QString("42"));
    p->setValue("isVideo", 1);
    p->setValue("score", 2);
    p->setValue("typename", QString("GraphImage"));
    EXPECT_EQ(p->likes(), 42);
    EXPECT_TRUE(p->isVideo());
    EXPECT_DOUBLE_EQ(p->score(), 2.0);
    EXPECT_EQ(p->value("typename").toString(), "GraphImage");
    // An invalid QVariant stands for no value and clears an optional property.
    p->setValue("typename", QVariant());
    EXPECT_FALSE(p->typeName());
    EXPECT_THROW(p->setValue("likes", QString("many")), StoreError);
    EXPECT_THROW(p->value("nope"), StoreError);
}

TEST_F(Records, UnstoredObserversAreCalledAtOnceWithDependentKeys) {
    auto u = User::make("1", "anna");
    QStringList seen;
    auto token = u->observe([&](const QStringList& names, bool deleted) {
        EXPECT_FALSE(deleted);
        seen << names;
    });
    // No write and no event loop are involved: setValue on an unstored record calls the observer
    // before it returns.
    u->setValue(User::Username, "bob");
    EXPECT_TRUE(seen.contains("username"));
    EXPECT_TRUE(seen.contains("displayTitle"));
    seen.clear();
    token.reset();
    u->setValue(User::Username, "carl");
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(Records, AddMakesTheSameObjectTheStoredRecord) {
    auto p = Post::make("p1", "hello");
    p->setLikes(3);
    mustWrite([&] { db->add(p); });
    EXPECT_TRUE(p->isStored());
    EXPECT_EQ(p->database(), db);
    EXPECT_EQ(p->storedPrimaryKey(), "p1");
    // This compares pointers, so find has to return the very object that was added, not an equal
    // copy.
    EXPECT_EQ(db->find<Post>("p1"), p);
    EXPECT_EQ(db->find<Post>("p1")->caption(), "hello");
    EXPECT_EQ(db->find<Post>("none"), nullptr);
    EXPECT_EQ(db->objects<Post>().size(), 1u);
}

TEST_F(Records, OneRowIsOneObjectPerHandle) {
    mustWrite([&] { db->create<Post>({{"id", "p1"}}); });
    auto a = db->find<Post>("p1");
    auto b = db->find<Post>("p1");
    // Results hand out the same object as find, so a change made through one is seen through the
    // other.
    auto c = db->objects<Post>().first();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
    EXPECT_TRUE(a->isSameObject(*c));
}

TEST_F(Records, StoredRecordsChangeOnlyInsideAWrite) {
    auto p = Post::make("p1");
    mustWrite([&] { db->add(p); });
    // While unstored the same record could be set freely; once it has a row, a setter outside a
    // write throws.
    EXPECT_THROW(p->setCaption("outside"), WriteError);
}

TEST_F(Records, NestedWriteIsRefusedNotDeadlocked) {
    bool innerRan = false;
    QString innerError;
    // Starts as true so that a refusal, which returns false, can be told from a call that never
    // set it.
    bool innerResult = true;
    mustWrite([&] {
        // The inner write returns false with an error and skips its block, while the outer one
        // carries on and commits, as mustWrite demands.
        innerResult = db->write([&] { innerRan = true; }, &innerError);
        EXPECT_TRUE(db->isInWriteTransaction());
    });
    EXPECT_FALSE(innerResult);
    EXPECT_FALSE(innerRan);
    EXPECT_FALSE(innerError.isEmpty());
    EXPECT_FALSE(db->isInWriteTransaction());
}

TEST_F(Records, AFailedWriteRollsBackRowsAndObjects) {
    auto kept = Post::make("kept", "before");
    mustWrite([&] { db->add(kept); });
    auto added = Post::make("added");
    QString error;
    bool ok = db->write(
        [&] {
            // One change, one addition and one removal come before the throw, so each kind has to
            // be undone.
            kept->setCaption("during");
            db->add(added);
            db->remove(kept);
            throw std::runtime_error("boom");
        },
        &error);
    EXPECT_FALSE(ok);
    // The exception does not leave write; its text becomes the error.
    EXPECT_EQ(error, "boom");
    // The object was removed inside the write, but its row is back after the rollback, so it is
    // usable again.
    EXPECT_FALSE(kept->isInvalidated());
    EXPECT_EQ(kept->caption(), "before");
    EXPECT_FALSE(added->isStored()); // plain again, values kept
    EXPECT_EQ(added->id(), "added");
    EXPECT_EQ(db->objects<Post>().size(), 1u);
    EXPECT_EQ(db->find<Post>("added"), nullptr);
}

// Deleting a record the failed write made must not bring it back: its row id serves the next record.
TEST_F(Records, ARecordCreatedAndDeletedInAFailedWriteStaysGone) {
    std::shared_ptr<User> ghost;
    EXPECT_FALSE(db->write([&] {
        // Unlike an added record, this one was made by the store inside the write, so there is no
        // earlier state for the rollback to return it to.
        ghost = db->create<User>({{"id", "ghost"}});
        db->remove(ghost);
        throw std::runtime_error("boom");
    }));
    ASSERT_TRUE(ghost);
    EXPECT_TRUE(ghost->isInvalidated());
    EXPECT_THROW(ghost->id(), InvalidatedError);
    mustWrite([&] { db->create<User>({{"id", "next"}}); });
    auto next = db->find<User>("next");
    ASSERT_TRUE(next);
    // If the handle still tied the freed row id to the old object, find would return the ghost
    // under the new user's row.
    EXPECT_NE(next.get(), ghost.get());
    EXPECT_EQ(next->id(), "next");
    EXPECT_EQ(db->find<User>("ghost"), nullptr);
}

// Whatever the failed write did to a record it added, the record is the plain one it was before.
TEST_F(Records, ARecordAddedInAFailedWriteKeepsItsValuesWhateverTheWriteDidToIt) {
    // Each case does something else between the add and the throw; all of them have to end in the
    // same state.
    const std::vector<std::pair<const char*, std::function<void(std::shared_ptr<Post>)>>> cases{
        {"removed", [&](auto p) { db->remove(p); }},
        {"changed", [&](auto p) { p->setCaption("during"); }},
        {"changed and removed", [&](auto p) { p->setLikes(9); db->remove(p); }},
    };
    for (const auto& [name, during] : cases) {
        SCOPED_TRACE(name);
        auto p = Post::make("p1", "my caption");
        // 5 differs from both the default 0 and the 9 set in the last case, so a lost or a
        // leftover value would show.
        p->setLikes(5);
        EXPECT_FALSE(db->write([&] {
            db->add(p);
            during(p);
            throw std::runtime_error("boom");
        }));
        // The record existed before the write as a plain one, so it goes back to being unstored
        // and is not invalidated, unlike one the failed write created itself.
        EXPECT_FALSE(p->isStored());
        EXPECT_FALSE(p->isInvalidated());
        EXPECT_EQ(p->id(), "p1");
        EXPECT_EQ(p->caption(), "my caption");
        EXPECT_EQ(p->likes(), 5);
        EXPECT_EQ(db->find<Post>("p1"), nullptr);
    }
}

TEST_F(Records, AddStoresNestedRecordsThroughListsAndLinks) {
    auto u = User::make("u1", "anna");
    u->posts().append(Post::make("a"));
    u->posts().append(Post::make("b"));
    auto f = std::make_shared<Followers>();
    f->users().append(User::make("u2", "bob"));
    u->setLink(User::FollowersLink, f);
    // Only u is passed. Its list brings in posts a and b, its link brings in f, and f's list
    // brings in u2, which makes two posts and two users.
    mustWrite([&] { db->add(u); });
    EXPECT_EQ(db->objects<Post>().size(), 2u);
    EXPECT_EQ(db->objects<User>().size(), 2u);
    EXPECT_EQ(idsOf(u->posts()), (std::vector<QString>{"a", "b"}));
    ASSERT_TRUE(u->followers());
    // Nested records become stored in place too: the link gives back the object that was put in.
    EXPECT_EQ(u->followers(), f);
    EXPECT_EQ(f->users().at(0)->username(), "bob");
    // The inverse links read both ways.
    EXPECT_EQ(f->owner().size(), 1u);
    EXPECT_EQ(f->owner().first(), u);
    EXPECT_EQ(db->find<User>("u2")->followerLists().first(), f);
    EXPECT_EQ(db->find<Post>("a")->users().first(), u);
}

struct UpdateCase {
    const char* name;
    UpdatePolicy policy;
    bool expectOk;
    const char* caption; // after
    qint64 likes;        // after
};
// Lets GoogleTest show the case name in messages instead of the struct's bytes.
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdatePolicies : public Records, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdatePolicies, CreateOrUpdateWritesWhatThePolicySays) {
    const UpdateCase& c = GetParam();
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"caption", "same"}, {"likes", 1}}); });
    auto p = db->find<Post>("p");
    QString error;
    // The key exists already, so the policy decides: Error fails the write and likes stays 1, the
    // other two bring it to 5.
    bool ok = db->write([&] { db->create<Post>({{"id", "p"}, {"caption", "same"}, {"likes", 5}}, c.policy); }, &error);
    EXPECT_EQ(ok, c.expectOk) << error.toStdString();
    // p was fetched before the second create, so the object already held has to show the outcome,
    // and there must still be one row.
    EXPECT_EQ(p->caption(), c.caption);
    EXPECT_EQ(p->likes(), c.likes);
    EXPECT_EQ(db->objects<Post>().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Store, UpdatePolicies,
                         ::testing::Values(UpdateCase{"error", UpdatePolicy::Error, false, "same", 1},
                                           UpdateCase{"all", UpdatePolicy::All, true, "same", 5},
                                           UpdateCase{"modified", UpdatePolicy::Modified, true, "same", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Records, CreateKeepsPropertiesNotGivenAndUsesDefaultsForNewRows) {
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"caption", "first"}, {"likes", 7}}); });
    // The caption is not among the values, so the existing row keeps "first"; only a new row is
    // filled up with defaults, as for the user below.
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"likes", 8}}, UpdatePolicy::Modified); });
    auto p = db->find<Post>("p");
    EXPECT_EQ(p->caption(), "first");
    EXPECT_EQ(p->likes(), 8);
    mustWrite([&] { db->create<User>({{"id", "u"}}); });
    auto u = db->find<User>("u");
    EXPECT_EQ(u->username(), "");
    EXPECT_FALSE(u->cursor());
    EXPECT_EQ(u->posts().size(), 0u);
    QString error;
    // A name the record type does not have fails the whole write, and the error says which one it
    // was.
    EXPECT_FALSE(db->write([&] { db->create<Post>({{"id", "q"}, {"colour", "red"}}); }, &error));
    EXPECT_TRUE(error.contains("colour"));
}

TEST_F(Records, ModifiedPolicyReportsOnlyChangedProperties) {
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"caption", "same"}, {"likes", 1}}); });
    auto p = db->find<Post>("p");
    QStringList changed;
    auto token = p->observe([&](const QStringList& names, bool) { changed << names; });
    // Modified compares the given values with the stored ones, and only likes differs, 2 against
    // 1.
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"caption", "same"}, {"likes", 2}}, UpdatePolicy::Modified); });
    EXPECT_EQ(changed, QStringList{"likes"});
    changed.clear();
    // These values equal the stored ones, yet All writes them anyway and the observer hears of
    // them.
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"caption", "same"}, {"likes", 2}}, UpdatePolicy::All); });
    EXPECT_TRUE(changed.contains("caption"));
    EXPECT_TRUE(changed.contains("likes"));
}

TEST_F(Records, AddOfAnExistingKeyUpdatesTheRowAndKeepsBothObjectsRight) {
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"caption", "old"}, {"likes", 4}}); });
    auto stored = db->find<Post>("p");
    // Its likes were never set and hold the default 0.
    auto fresh = Post::make("p", "new");
    // Adding a whole object writes its defaults too, so likes drops from 4 to 0, where create with
    // a partial set of values would have kept it.
    mustWrite([&] { db->add(fresh, UpdatePolicy::All); });
    // find now returns the added object. The earlier one stays tied to the same row and reads the
    // new values.
    EXPECT_EQ(db->find<Post>("p"), fresh);
    EXPECT_EQ(stored->caption(), "new");
    EXPECT_EQ(stored->likes(), 0);
    EXPECT_EQ(db->objects<Post>().size(), 1u);
    QString error;
    EXPECT_FALSE(db->write([&] { db->add(Post::make("p"), UpdatePolicy::Error); }, &error));
}

TEST_F(Records, DeletedRecordIsInvalidatedAndKeepsItsKey) {
    auto p = Post::make("gone", "x");
    mustWrite([&] { db->add(p); });
    size_t hash = p->hashValue();
    mustWrite([&] { db->remove(p); });
    EXPECT_TRUE(p->isInvalidated());
    // Still true after deletion, so isStored alone does not tell whether the row exists;
    // isInvalidated does.
    EXPECT_TRUE(p->isStored());
    EXPECT_THROW(p->caption(), InvalidatedError);
    // Outside a write the setter complains about the missing write, not about the deletion.
    EXPECT_THROW(p->setCaption("y"), WriteError);
    EXPECT_EQ(p->storedPrimaryKey(), "gone");
    EXPECT_EQ(primaryKeyValue(*p), std::optional<QString>("gone"));
    // The hash outlives the row, so a hashed container can still find the object. It equals that
    // of an unstored post with the same key, as checked next.
    EXPECT_EQ(p->hashValue(), hash);
    EXPECT_EQ(Post::make("gone")->hashValue(), hash);
    EXPECT_EQ(db->find<Post>("gone"), nullptr);
}

TEST_F(Records, DeletionLeavesEveryListAndClearsLinksToIt) {
    auto u = User::make("u", "anna");
    auto t = std::make_shared<Tag>();
    t->setValue(Tag::Name, "cats");
    auto shared = Post::make("shared");
    // A list may hold a record twice. Deleting it has to remove both entries: a, shared, b, shared
    // becomes a, b.
    u->posts().append({Post::make("a"), shared, Post::make("b"), shared});
    t->posts().append(shared);
    auto f = std::make_shared<Followers>();
    u->setLink(User::FollowersLink, f);
    mustWrite([&] {
        db->add(u);
        db->add(t);
    });
    mustWrite([&] {
        db->remove(shared);
        db->remove(f);
    });
    EXPECT_EQ(idsOf(u->posts()), (std::vector<QString>{"a", "b"}));
    EXPECT_EQ(t->posts().size(), 0u);
    EXPECT_EQ(u->followers(), nullptr);
    // Deleting the owner drops its list, not the listed records.
    mustWrite([&] { db->remove(u); });
    // Posts a and b are left; the shared one was deleted earlier.
    EXPECT_EQ(db->objects<Post>().size(), 2u);
}

TEST_F(Records, RemoveResultsDeletesEveryMatch) {
    mustWrite([&] {
        for (int i = 0; i < 100; ++i)
            db->create<Post>({{"id", QString::number(i)}, {"likes", i % 2}});
    });
    auto odd = db->find<Post>("1");
    // The query is live and its matches shrink as rows go; the 50 posts left over, those with even
    // numbers, show that none was skipped.
    mustWrite([&] { db->remove(db->objects<Post>().where(q::eq("likes", 1))); });
    EXPECT_EQ(db->objects<Post>().size(), 50u);
    // An object fetched earlier is invalidated by the bulk removal just as by removing it singly.
    EXPECT_TRUE(odd->isInvalidated());
    EXPECT_EQ(db->objects<Post>().where(q::eq("likes", 1)).size(), 0u);
}

TEST_F(Records, PrimaryKeyOfAStoredRecordCannotChange) {
    auto p = Post::make("p");
    mustWrite([&] { db->add(p); });
    QString error;
    // Setting another key makes the write fail and the object keeps the old one; other rows and
    // remembered keys refer to a record by it.
    EXPECT_FALSE(db->write([&] { p->setId("q"); }, &error));
    EXPECT_EQ(p->id(), "p");
}

TEST_F(Records, RecordsWithoutPrimaryKeyAreAddedEachTime) {
    mustWrite([&] {
        // Without a key there is nothing to match an existing row by, so each add makes a new one.
        db->add(std::make_shared<Followers>());
        db->add(std::make_shared<Followers>());
    });
    EXPECT_EQ(db->objects<Followers>().size(), 2u);
    EXPECT_EQ(primaryKeyValue(*db->objects<Followers>().first()), std::nullopt);
}

TEST_F(Records, DatesKeepMillisecondsInUtc) {
    QDateTime when = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The same moment written with an offset of 3600 seconds, one hour ahead of UTC.
    mustWrite([&] { db->create<Post>({{"id", "p"}, {"date", when.toOffsetFromUtc(3600)}}); });
    // Equality compares moments, whatever their offsets; the next check shows that the final 123
    // milliseconds are kept.
    EXPECT_EQ(db->find<Post>("p")->date(), when);
    EXPECT_EQ(db->find<Post>("p")->date().toMSecsSinceEpoch(), 1700000000123);
}

} // namespace
