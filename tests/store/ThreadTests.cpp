// Handles per thread, one writer at a time, and records kept to their own thread.
#include "TestRecords.h"

#include "platform/DispatchQueue.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace store;
using namespace storetest;

namespace {

// A handle is cached per thread or queue, so the test compares pointers: equal within one,
// different between two. The strong pointers live outside the lambdas so that the queue's handle
// survives from one sync call to the next check.
TEST(Handles, OneHandlePerThreadAndAlwaysTheSameOnMain) {
    auto config = storetest::configuration("handles");
    QString error;
    auto main = Database::open(config, &error);
    ASSERT_TRUE(main) << error.toStdString();
    EXPECT_EQ(Database::open(config), main);
    platform::DispatchQueue queue("store.tests.handles");
    std::shared_ptr<Database> first, second;
    queue.sync([&] {
        first = Database::open(config);
        second = Database::open(config);
    });
    // Both opens ran on the queue while first kept the handle alive.
    EXPECT_EQ(first, second); // alive: the same handle again
    EXPECT_NE(first, main);
    // Once nobody holds it, a queue's handle goes and the next open makes a fresh one.
    std::weak_ptr<Database> weak = first;
    first.reset();
    second.reset();
    // The opened handle is dropped at once. The point is that the old one has expired, so the
    // per-thread cache holds no strong reference.
    queue.sync([&] { Database::open(config); });
    EXPECT_TRUE(weak.expired());
}

TEST(Handles, DefaultConfigurationIsUsedByOpenWithoutArguments) {
    QString error;
    Database::setDefaultConfiguration(storetest::configuration("default"));
    auto db = Database::open(&error);
    ASSERT_TRUE(db) << error.toStdString();
    EXPECT_EQ(db->path(), QFileInfo(storetest::dbPath("default")).absoluteFilePath());
    EXPECT_EQ(Database::defaultConfiguration().schemaVersion, 1u);
}

// Four threads add 1 to the same counter 25 times each. If two writes overlapped, both could read
// the same value and one increment would vanish, leaving less than 100.
TEST(Handles, WritersOnManyThreadsTakeTurns) {
    auto config = storetest::configuration("writers");
    auto main = Database::open(config);
    ASSERT_TRUE(main->write([&] { main->create<Post>({{"id", "counter"}, {"likes", 0}}); }));
    const int threads = 4, writes = 25;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            // Each worker opens its own handle, because records and handles are refused on a
            // thread other than their own.
            auto db = Database::open(config);
            for (int i = 0; i < writes; ++i) {
                bool ok = db->write([&] {
                    // The counter is looked up inside the write, so reading and raising it belong
                    // to one turn.
                    auto counter = db->find<Post>("counter");
                    counter->setLikes(counter->likes() + 1);
                    db->create<Post>({{"id", QStringLiteral("t%1-%2").arg(t).arg(i)}});
                });
                if (!ok)
                    ++failures;
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(failures, 0);
    // The workers wrote through their own handles, so main is brought up to date before it is
    // read.
    main->refresh();
    EXPECT_EQ(main->find<Post>("counter")->likes(), threads * writes); // no lost update
    // 100 posts with distinct ids, "t0-0" to "t3-24", plus the counter make 101.
    EXPECT_EQ(main->objects<Post>().size(), static_cast<size_t>(threads * writes + 1));
}

TEST(Handles, RecordsAreRefusedOnAnotherThread) {
    auto config = storetest::configuration("wrongthread");
    auto db = Database::open(config);
    std::shared_ptr<Post> post;
    ASSERT_TRUE(db->write([&] { post = db->create<Post>({{"id", "p"}}); }));
#ifdef QT_NO_DEBUG
    // Release builds refuse safely; debug builds stop at an assertion.
    std::atomic<int> refused{0};
    std::thread other([&] {
        // Each access has its own try block, so one refusal does not skip the next. An exception
        // that left the thread function would end the process.
        try {
            (void)post->caption();
        } catch (const WrongThreadError&) {
            ++refused;
        }
        try {
            (void)db->objects<Post>().size();
        } catch (const WrongThreadError&) {
            ++refused;
        }
        QString error;
        try {
            db->write([] {}, &error);
        } catch (const WrongThreadError&) {
            ++refused;
        }
    });
    other.join();
    EXPECT_EQ(refused, 3);
#else
    // The statement dies in a child process, so the test goes on here with post untouched.
    EXPECT_DEATH(std::thread([&] { (void)post->caption(); }).join(), "another thread");
#endif
    EXPECT_EQ(post->id(), "p");
}

} // namespace
