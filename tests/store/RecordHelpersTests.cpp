// primaryKeyValue, RecordRef, writeInBackground in its silent and reporting forms, changeRecord and
// valuesDictionary.
#include "TestRecords.h"

#include "platform/DispatchQueue.h"
#include "store/RecordHelpers.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

using namespace store;
using namespace storetest;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// Checks the helpers that let a change be made on a queue for a record held on the main thread,
// and the small readers beside them. The set-up makes a store named after the running test the
// default one, because the helpers are given no handle and no configuration, and stores user "u1"
// in it. Background work names the record by a RecordRef that is resolved through another handle.
// The tests then run the event loop until the completion arrives and check what the main handle
// sees.
class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before open, which takes its configuration from here, as does the open() on
        // the queue further down.
        Database::setDefaultConfiguration(storetest::configuration(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        QString error;
        db = Database::open(&error);
        ASSERT_TRUE(db) << error.toStdString();
        ASSERT_TRUE(db->write([&] { user = db->create<User>({{"id", "u1"}, {"username", "anna"}}); }));
    }
    std::shared_ptr<Database> db;
    std::shared_ptr<User> user;
    // Declared last, so it is destroyed before the user and the handle.
    platform::DispatchQueue dmQueue{"com.quennet.vistrel.dm-queue"};
};

TEST_F(Helpers, PrimaryKeyValueReadsTheKeyAlsoAfterDeletion) {
    EXPECT_EQ(primaryKeyValue(*Post::make("x")), std::optional<QString>("x"));
    // Followers has no primary key, so there is no value to give, just as for the null pointer at
    // the end.
    EXPECT_EQ(primaryKeyValue(*std::make_shared<Followers>()), std::nullopt);
    EXPECT_EQ(primaryKeyValue(*user), std::optional<QString>("u1"));
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    ASSERT_TRUE(user->isInvalidated());
    EXPECT_EQ(primaryKeyValue(*user), std::optional<QString>("u1"));
    EXPECT_EQ(primaryKeyValue(std::shared_ptr<Object>()), std::nullopt);
}

TEST_F(Helpers, WriteInBackgroundChangesTheRecordAndCompletesOnMainAfterTheRefresh) {
    auto ref = RecordRef::of(*user);
    bool completed = false;
    bool sawChange = false;
    std::thread::id changeThread;
    // The reference is copied into the block, while the flags are captured by reference; the wait
    // below keeps the test, and with it the flags, in place until the completion has run.
    dmQueue.async([&, ref] {
        writeInBackground<User>(ref, [&](User& u) {
            changeThread = std::this_thread::get_id();
            u.setSelected(true);
        }, [&] {
            sawChange = user->selected(); // the main handle has already refreshed
            completed = true;
        });
    });
    ASSERT_TRUE(runUntil([&] { return completed; }));
    EXPECT_TRUE(sawChange);
    EXPECT_NE(changeThread, std::this_thread::get_id());
}

TEST_F(Helpers, WriteInBackgroundDoesNothingForAGoneRecordOrAFailedWrite) {
    int completions = 0;
    ASSERT_TRUE(db->write([&] { db->create<User>({{"id", "u2"}}); }));
    auto doomed = db->find<User>("u2");
    ASSERT_TRUE(db->write([&] { db->remove(doomed); }));
    bool changed = false;
    dmQueue.sync([&] {
        writeInBackground<User>(RecordRef::of(*doomed), [&](User&) { changed = true; }, [&] { ++completions; });
        writeInBackground<User>(std::nullopt, [&](User&) { changed = true; }, [&] { ++completions; });
        // The change is made before the throw, so that there is something to roll back.
        writeInBackground<User>(RecordRef(User::schema(), "u1"), [](User& u) {
            u.setSelected(true);
            throw StoreError("refused");
        }, [&] { ++completions; });
    });
    // A missing completion can only be shown by waiting: this gives one that was posted to the
    // main thread time to arrive.
    runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(changed);
    EXPECT_EQ(completions, 0);
    // Without the refresh the check below could pass merely because this handle still reads an
    // older state.
    db->refresh();
    EXPECT_FALSE(user->selected()); // the failed write was rolled back
}

TEST_F(Helpers, RecordRefNamesTheRecordAndResolvesItThroughAnotherHandle) {
    auto ref = RecordRef::of(*user);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->className(), "User");
    EXPECT_EQ(ref->key(), "u1");
    EXPECT_TRUE(*ref == RecordRef(User::schema(), "u1"));
    EXPECT_FALSE(*ref == RecordRef(User::schema(), "u2"));
    EXPECT_EQ(RecordRef::of(*Post::make("x"))->key(), "x"); // unstored: the record storing it would make
    // Without a primary key there is nothing to name the record by, so no reference comes back.
    EXPECT_FALSE(RecordRef::of(*std::make_shared<Followers>()));

    QString resolvedName;
    dmQueue.sync([&] {
        // The queue's block opens a handle of its own, and only the name, a plain string, is
        // carried back to the main thread.
        auto other = Database::open();
        if (auto resolved = std::dynamic_pointer_cast<User>(ref->resolve(*other)))
            resolvedName = resolved->username();
        // A key without a row resolves to null and does not throw.
        EXPECT_FALSE(RecordRef(User::schema(), "nobody").resolve(*other));
    });
    EXPECT_EQ(resolvedName, "anna");

    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    EXPECT_EQ(RecordRef::of(*user)->key(), "u1"); // a deleted record keeps its remembered key
    EXPECT_FALSE(ref->resolve(*db));
}

TEST_F(Helpers, TheReportingWriteAlwaysCompletesOnMainAndSaysWhetherItWrote) {
    ASSERT_TRUE(db->write([&] { db->create<User>({{"id", "u2"}}); }));
    auto doomed = db->find<User>("u2");
    // Taken while the record still exists and deleted afterwards, so it is well formed but finds
    // nothing when the write resolves it.
    const auto doomedRef = RecordRef::of(*doomed);
    ASSERT_TRUE(db->write([&] { db->remove(doomed); }));

    struct Case {
        const char* name;
        std::optional<RecordRef> ref;
        bool throws;
        bool written;
    };
    // The order counts. "stored" comes first and turns the flag from false to true; the later
    // cases leave it so, which is why the same check for a true flag holds in all four.
    const Case cases[] = {
        {"stored", RecordRef::of(*user), false, true},
        {"gone", doomedRef, false, false},
        {"no reference", std::nullopt, false, false},
        {"failed write", RecordRef::of(*user), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<bool> reported;
        bool onMain = false;
        bool sawChange = false;
        dmQueue.async([&] {
            writeInBackgroundReporting(
                c.ref,
                [&](Object& o) {
                    // The reporting form hands over the base Object, so the block casts it; with a
                    // reference a wrong type throws instead of giving null.
                    auto& u = dynamic_cast<User&>(o);
                    u.setSelected(!u.selected());
                    if (c.throws)
                        throw StoreError("refused");
                },
                [&](bool written) {
                    onMain = platform::DispatchQueue::isMainThread();
                    sawChange = user->selected(); // the main handle has already refreshed
                    // Set last, because the wait ends as soon as it has a value and the other two
                    // flags are read right after that.
                    reported = written;
                });
        });
        ASSERT_TRUE(runUntil([&] { return reported.has_value(); }));
        EXPECT_TRUE(onMain);
        EXPECT_EQ(*reported, c.written);
        EXPECT_TRUE(sawChange) << "the first case flipped the flag, the others left it";
    }
}

TEST_F(Helpers, ChangeRecordSetsAnUnstoredRecordAtOnceAndWritesAStoredOneOnTheQueue) {
    auto loose = std::make_shared<User>();
    bool reportedAtOnce = false;
    // An unstored record has no row to write: the block runs on the object itself, and the report
    // has arrived by the time changeRecord returns.
    changeRecord<User>(*loose, dmQueue, [](User& u) { u.setSelected(true); }, [&](bool written) { reportedAtOnce = written; });
    EXPECT_TRUE(loose->selected());
    EXPECT_TRUE(reportedAtOnce);

    std::thread::id changeThread;
    std::optional<bool> reported;
    changeRecord<User>(
        *user, dmQueue,
        [&](User& u) {
            changeThread = std::this_thread::get_id();
            u.setSelected(true);
        },
        [&](bool written) { reported = written && user->selected(); });
    // The stored record is not touched by the call itself: the change goes through the queue, and
    // this handle has not taken it in yet.
    EXPECT_FALSE(user->selected());
    ASSERT_TRUE(runUntil([&] { return reported.has_value(); }));
    EXPECT_TRUE(*reported);
    EXPECT_NE(changeThread, std::this_thread::get_id());

    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    reported.reset();
    // For a deleted record the caller still gets its answer, false, and no exception.
    changeRecord<User>(*user, dmQueue, [](User& u) { u.setSelected(false); }, [&](bool written) { reported = written; });
    ASSERT_TRUE(runUntil([&] { return reported.has_value(); }));
    EXPECT_FALSE(*reported);
}

TEST_F(Helpers, ValuesDictionaryHoldsTheNamedPropertiesThatHaveValues) {
    auto post = Post::make("p", "hello");
    auto values = valuesDictionary(*post, {"id", "typename", "caption"});
    // The post has no typename, so the key is left out instead of being held as an empty value.
    // The keys come back in alphabetical order, not in the order asked for.
    EXPECT_EQ(values.keys(), (QStringList{"caption", "id"}));
    EXPECT_EQ(values.value("caption").toString(), "hello");
    // Written back as a partial create-or-update it leaves the other properties alone.
    ASSERT_TRUE(db->write([&] { db->create<Post>({{"id", "p"}, {"likes", 3}, {"typename", "GraphImage"}}); }));
    // Because typename is missing from the values, the stored "GraphImage" survives; passed along
    // as none it would have been cleared. likes stays 3 for the same reason.
    ASSERT_TRUE(db->write([&] { db->create<Post>(values, UpdatePolicy::Modified); }));
    auto stored = db->find<Post>("p");
    EXPECT_EQ(stored->caption(), "hello");
    EXPECT_EQ(stored->likes(), 3);
    EXPECT_EQ(stored->typeName(), std::optional<QString>("GraphImage"));
}

} // namespace
