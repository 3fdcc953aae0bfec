// primaryKeyValue, writeInBackground and valuesDictionary.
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

class Helpers : public ::testing::Test {
protected:
    void SetUp() override {
        Database::setDefaultConfiguration(storetest::configuration(
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())));
        QString error;
        db = Database::open(&error);
        ASSERT_TRUE(db) << error.toStdString();
        ASSERT_TRUE(db->write([&] { user = db->create<User>({{"id", "u1"}, {"username", "anna"}}); }));
    }
    std::shared_ptr<Database> db;
    std::shared_ptr<User> user;
    platform::DispatchQueue dmQueue{"com.quennet.vistrel.dm-queue"};
};

TEST_F(Helpers, PrimaryKeyValueReadsTheKeyAlsoAfterDeletion) {
    EXPECT_EQ(primaryKeyValue(*Post::make("x")), std::optional<QString>("x"));
    EXPECT_EQ(primaryKeyValue(*std::make_shared<Followers>()), std::nullopt);
    EXPECT_EQ(primaryKeyValue(*user), std::optional<QString>("u1"));
    ASSERT_TRUE(db->write([&] { db->remove(user); }));
    ASSERT_TRUE(user->isInvalidated());
    EXPECT_EQ(primaryKeyValue(*user), std::optional<QString>("u1"));
    EXPECT_EQ(primaryKeyValue(std::shared_ptr<Object>()), std::nullopt);
}

TEST_F(Helpers, WriteInBackgroundChangesTheRecordAndCompletesOnMainAfterTheRefresh) {
    auto key = primaryKeyValue(*user);
    bool completed = false;
    bool sawChange = false;
    std::thread::id changeThread;
    dmQueue.async([&, key] {
        writeInBackground(*user, key, [&](User& u) {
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
        writeInBackground(*doomed, primaryKeyValue(*doomed), [&](User&) { changed = true; }, [&] { ++completions; });
        writeInBackground(*user, std::nullopt, [&](User&) { changed = true; }, [&] { ++completions; });
        writeInBackground(*user, QString("u1"), [](User& u) {
            u.setSelected(true);
            throw StoreError("refused");
        }, [&] { ++completions; });
    });
    runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(changed);
    EXPECT_EQ(completions, 0);
    db->refresh();
    EXPECT_FALSE(user->selected()); // the failed write was rolled back
}

TEST_F(Helpers, ValuesDictionaryHoldsTheNamedPropertiesThatHaveValues) {
    auto post = Post::make("p", "hello");
    auto values = valuesDictionary(*post, {"id", "typename", "caption"});
    EXPECT_EQ(values.keys(), (QStringList{"caption", "id"}));
    EXPECT_EQ(values.value("caption").toString(), "hello");
    // Written back as a partial create-or-update it leaves the other properties alone.
    ASSERT_TRUE(db->write([&] { db->create<Post>({{"id", "p"}, {"likes", 3}, {"typename", "GraphImage"}}); }));
    ASSERT_TRUE(db->write([&] { db->create<Post>(values, UpdatePolicy::Modified); }));
    auto stored = db->find<Post>("p");
    EXPECT_EQ(stored->caption(), "hello");
    EXPECT_EQ(stored->likes(), 3);
    EXPECT_EQ(stored->typeName(), std::optional<QString>("GraphImage"));
}

} // namespace
