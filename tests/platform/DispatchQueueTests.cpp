/*
 * Exercises queues, groups, semaphores and notifications with real threads. Blocks report back
 * through atomics, guarded containers or plain variables, and the test thread waits either with a
 * sync, which a serial queue runs after everything queued before it, or by driving the event loop
 * with runUntil. The second way is needed when a block must run on the main queue, because nothing
 * runs there while the test thread is blocked.
 */
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using testing_support::runUntil;

TEST(DispatchQueue, SerialQueueRunsInOrderOnOneThread) {
    DispatchQueue q("test.serial");
    std::mutex m;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i)
        q.async([&, i] {
            std::lock_guard l(m);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    // Acts as a barrier: the serial queue reaches this empty block after the 200 ahead of it, so
    // order can be read without the mutex from here on.
    q.sync([] {});
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(threads.size(), 1u);
}

TEST(DispatchQueue, SyncOnOwnQueueRunsInlineAndCurrentIsKnown) {
    DispatchQueue q("test.inline");
    bool inner = false;
    bool isCurrent = false;
    q.sync([&] {
        isCurrent = DispatchQueue::current() == &q && q.isCurrent();
        // Queued behind the block that is waiting for it, this one would never start. It has to
        // run inline.
        q.sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(isCurrent);
    // Outside any block, the main thread counts as being on the main queue.
    EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
}

TEST(DispatchQueue, MainQueueRunsOnTheEventLoopAndSyncFromWorkerWaits) {
    DispatchQueue q("test.worker");
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> syncAnswered{false};
    q.async([&] {
        // The worker blocks here until runUntil below turns the main loop. The returned bool says
        // whether the block was run.
        bool ok = DispatchQueue::main().sync([&] { ranOnMain = DispatchQueue::isMainThread(); });
        syncAnswered = ok;
    });
    ASSERT_TRUE(runUntil([&] { return syncAnswered.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueue, SyncOntoMainFailsAtOnceOnceTheLoopHasEnded) {
    DispatchQueue q("test.shutdown");
    // -1 means that sync has not returned, 1 that the block ran, 0 that it was given up.
    std::atomic<int> result{-1};
    std::atomic<bool> started{false};
    q.async([&] {
        started = true;
        result = DispatchQueue::main().sync([] {}) ? 1 : 0;
    });
    // The main loop is not driven, then closed: the waiting worker is released with a failure.
    while (!started) std::this_thread::yield();
    // Gives the worker time to get from setting started into its wait, so that closing meets a
    // caller already blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    DispatchQueue::closeMain();
    // Waits for the worker's block to end, which makes result final.
    q.sync([] {});
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(DispatchQueue::main().sync([] {}) && !DispatchQueue::isMainThread());
}

TEST(DispatchQueue, AfterRunsLaterOnItsQueue) {
    DispatchQueue q("test.after");
    std::atomic<bool> onQueue{false};
    std::atomic<bool> done{false};
    auto start = std::chrono::steady_clock::now();
    q.after(std::chrono::milliseconds(50), [&] {
        onQueue = q.isCurrent();
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done.load(); }));
    EXPECT_TRUE(onQueue);
    // The bound is 45 ms for a delay of 50, so a timer firing slightly early still passes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

TEST(DispatchQueue, AfterOnAQueueDestroyedMeanwhileIsDropped) {
    std::atomic<bool> ran{false};
    {
        DispatchQueue q("test.after.gone");
        q.after(std::chrono::milliseconds(20), [&] { ran = true; });
    }
    // Outlasts the 20 ms delay, so a block that had survived its queue would have run by now. The
    // flag lives outside the inner scope for the same reason.
    testing_support::runFor(std::chrono::milliseconds(80));
    EXPECT_FALSE(ran);
}

// The owner ends a queue as soon as its last block has run, while the thread that queued the block
// may still be inside async: that call must not touch the queue once the block could have run.
// (The race shows under the thread and address sanitizers.)
TEST(DispatchQueue, AQueueEndedRightAfterItsLastBlockRanIsNotTouchedByTheEnqueue) {
    for (int round = 0; round < 300; ++round) {
        auto queue = std::make_unique<DispatchQueue>("test.ended");
        Semaphore ran;
        std::thread producer([&] { queue->async([&] { ran.signal(); }); });
        // Returns as soon as the block signals, perhaps while the producer is still inside async.
        // Joining before the reset would remove the very overlap under test.
        ran.wait();
        queue.reset();
        producer.join();
    }
}

TEST(DispatchQueue, SyncFromInsideABusyConcurrentQueueRunsInline) {
    // Far more outer blocks than workers, each waiting on an inner sync onto the same queue: queued
    // behind the other outer blocks, the inner ones would never run.
    DispatchQueue& global = DispatchQueue::global();
    DispatchGroup group;
    std::atomic<int> inner{0};
    std::atomic<int> markedAsGlobal{0};
    for (int i = 0; i < 64; ++i) {
        // Entering before the block is queued keeps the count from falling to zero while blocks
        // are still to come.
        group.enter();
        global.async([&] {
            global.sync([&] {
                ++inner;
                if (DispatchQueue::current() == &global)
                    ++markedAsGlobal;
            });
            group.leave();
        });
    }
    ASSERT_TRUE(group.wait(std::chrono::seconds(10)));
    EXPECT_EQ(inner, 64);
    EXPECT_EQ(markedAsGlobal, 64);
    bool fromMain = false;
    EXPECT_TRUE(global.sync([&] { fromMain = DispatchQueue::current() == &global; }));
    EXPECT_TRUE(fromMain);
    EXPECT_EQ(DispatchQueue::current(), &DispatchQueue::main());
}

// A failing task must not end the application: async tasks are logged and the queue goes on;
// sync tasks throw in their caller, as if they had run inline.
TEST(DispatchQueue, ATaskThatThrowsIsLoggedAndTheQueueGoesOn) {
    testing_support::LogCapture log(QtWarningMsg);
    DispatchQueue serial("test.throwing");
    std::atomic<int> ran{0};
    serial.async([] { throw std::runtime_error("damaged page"); });
    serial.async([&] { ++ran; });
    DispatchQueue::main().async([] { throw std::runtime_error("on main"); });
    DispatchQueue::main().async([&] { ++ran; });
    // Each counted task sits behind a throwing one on its own queue, so reaching 2 shows that both
    // queues went on and that both failures have already been handled.
    ASSERT_TRUE(testing_support::runUntil([&] { return ran == 2; }));
    EXPECT_TRUE(log.contains(QStringLiteral("A task on test.throwing failed: damaged page")));
    EXPECT_TRUE(log.contains(QStringLiteral("A task on the main queue failed: on main")));

    EXPECT_THROW(serial.sync([] { throw std::runtime_error("in sync"); }), std::runtime_error);
    EXPECT_TRUE(serial.sync([&] { ++ran; }));
    std::atomic<bool> rethrown{false};
    serial.async([&] {
        try {
            // The exception is raised on the main thread and has to surface here, in the worker
            // that called sync.
            DispatchQueue::main().sync([] { throw std::runtime_error("main sync"); });
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
    });
    ASSERT_TRUE(testing_support::runUntil([&] { return rethrown.load(); }));
    // Two async tasks and one sync task counted; the throwing ones add nothing.
    EXPECT_EQ(ran, 3);
}

TEST(DispatchGroup, NotifiesOnQueueWhenAllLeft) {
    DispatchGroup group;
    std::atomic<int> count{0};
    bool notified = false;
    for (int i = 0; i < 10; ++i) {
        group.enter();
        DispatchQueue::global().async([&] {
            ++count;
            group.leave();
        });
    }
    // A plain bool is enough for notified, as it is written and read on the main thread.
    group.notify(DispatchQueue::main(), [&] { notified = count == 10 && DispatchQueue::isMainThread(); });
    ASSERT_TRUE(runUntil([&] { return notified; }));
    // Everyone has left, so even a wait of zero length succeeds.
    EXPECT_TRUE(group.wait(std::chrono::milliseconds(0)));
}

TEST(Semaphore, TimedWaitGivesUp) {
    Semaphore s;
    EXPECT_FALSE(s.wait(std::chrono::milliseconds(20)));
    s.signal();
    // The wait that gave up must not have used up anything: one signal satisfies the next wait.
    EXPECT_TRUE(s.wait(std::chrono::milliseconds(20)));
}

struct Thing : SharedObject {};

TEST(NotificationCenter, FiltersByNameAndObjectAndTokenRemoves) {
    auto& nc = NotificationCenter::defaultCenter();
    auto a = std::make_shared<Thing>();
    auto b = std::make_shared<Thing>();
    int any = 0, onlyA = 0;
    auto t1 = nc.addObserver("n", [&](const Notification&) { ++any; });
    auto t2 = nc.addObserver("n", a.get(), [&](const Notification& n) {
        EXPECT_EQ(n.objectAs<Thing>(), a);
        EXPECT_TRUE(n.userInfo.value(QStringLiteral("Failed")).toBool());
        ++onlyA;
    });
    nc.post("n", a, {{QStringLiteral("Failed"), true}});
    nc.post("n", b, {{QStringLiteral("Failed"), true}});
    nc.post("other", a);
    // The posts from a and b both count; "other" matches neither observer.
    EXPECT_EQ(any, 2);
    EXPECT_EQ(onlyA, 1);
    // The token holds the registration: dropping it ends the first observer and leaves the second
    // in place.
    t1.reset();
    nc.post("n", a, {{QStringLiteral("Failed"), true}});
    EXPECT_EQ(any, 2);
    EXPECT_EQ(onlyA, 2);
}

TEST(NotificationCenter, ObserverWithQueueIsCalledThere) {
    auto& nc = NotificationCenter::defaultCenter();
    std::atomic<bool> onMain{false};
    std::atomic<bool> called{false};
    // A null object means no filter by sender. The queue given at the end decides where the block
    // runs.
    auto token = nc.addObserver("q", nullptr, [&](const Notification&) {
        onMain = DispatchQueue::isMainThread();
        called = true;
    }, &DispatchQueue::main());
    DispatchQueue worker("test.poster");
    worker.sync([&] { nc.post("q"); });
    // The post has returned, but its block is only queued on main, whose loop has not turned yet.
    EXPECT_FALSE(called);
    ASSERT_TRUE(runUntil([&] { return called.load(); }));
    EXPECT_TRUE(onMain);
}
