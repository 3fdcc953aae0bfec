/*
 * Runs operation queues on real threads to check the limit, order, cancellation, completion blocks
 * and teardown. A typical test adds operations that count into atomics, waits for the queue, then
 * compares the counts. The blocks capture locals by reference, so the queue has to be waited for
 * or destroyed before those locals go. Waits made through eventually have a deadline, which turns
 * a condition that does not come into a failed expectation.
 */
#include "platform/DispatchQueue.h"
#include "platform/OperationQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Spins (briefly sleeping) until the condition holds; the deadline is generous so that only a
// condition that never comes fails, however loaded the machine.
template <class F> bool eventually(F condition) {
    // The steady clock is used because a change of the system time would move a wall-clock
    // deadline.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Tracks how many operations run at once.
struct Concurrency {
    std::atomic<int> now{0};
    std::atomic<int> peak{0};
    // Counts the caller in and raises peak to the highest count seen; each call needs a matching
    // leave.
    void enter() {
        int n = ++now;
        int p = peak.load();
        // A failed exchange reloads p with the current peak, so the loop retries only while n is
        // still higher. With n = 3 and p = 1, if another thread stores 2 first, p becomes 2 and 3
        // is tried again; if it stores 4, the loop ends.
        while (n > p && !peak.compare_exchange_weak(p, n)) {
        }
    }
    void leave() { --now; }
};

} // namespace

TEST(OperationQueue, RunsAtMostTheLimitAtOnceAndAllOfThem) {
    for (int limit : {1, 3}) {
        OperationQueue queue(limit);
        Concurrency c;
        std::atomic<int> done{0};
        for (int i = 0; i < 12; ++i)
            queue.addOperation([&](BlockOperation&) {
                c.enter();
                // The sleep makes operations overlap when the queue lets them, so a broken limit
                // shows in peak.
                std::this_thread::sleep_for(3ms);
                c.leave();
                ++done;
            });
        queue.waitUntilAllOperationsAreFinished();
        EXPECT_EQ(done, 12);
        // This is an upper bound only; a slow machine may not reach three at once.
        EXPECT_LE(c.peak, limit);
        EXPECT_EQ(queue.operationCount(), 0);
    }
}

TEST(OperationQueue, SerialQueueKeepsTheOrderOfAdding) {
    OperationQueue queue(1);
    std::mutex m;
    std::vector<int> order;
    // The index is captured by value, since the block may run after the loop has moved on.
    for (int i = 0; i < 50; ++i)
        queue.addOperation([&, i](BlockOperation&) {
            std::lock_guard l(m);
            order.push_back(i);
        });
    queue.waitUntilAllOperationsAreFinished();
    // The size is checked first because an empty or shortened list would also count as sorted.
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(OperationQueue, CancelAllStopsQueuedWorkButRunsEveryCompletion) {
    OperationQueue queue(1);
    std::atomic<bool> running{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<int> worked{0};
    std::atomic<int> completions{0};

    // Holds the only slot until it is cancelled, which keeps the five operations added later in
    // the queue.
    auto first = BlockOperation::create([&](BlockOperation& self) {
        running = true;
        while (!self.isCancelled()) // the block sees its own cancellation
            std::this_thread::sleep_for(1ms);
        sawCancel = true;
    });
    first->setCompletionBlock([&] { ++completions; });
    queue.addOperation(first);
    std::vector<std::shared_ptr<BlockOperation>> queued;
    for (int i = 0; i < 5; ++i) {
        auto op = BlockOperation::create([&](BlockOperation&) { ++worked; });
        op->setCompletionBlock([&] { ++completions; });
        queued.push_back(op);
        queue.addOperation(op);
    }
    // Without this wait the cancellation could come before the first block starts, and it would be
    // skipped like the queued ones, leaving sawCancel false.
    ASSERT_TRUE(eventually([&] { return running.load(); }));
    // The count covers the executing operation as well as the five waiting ones.
    EXPECT_EQ(queue.operationCount(), 6);
    EXPECT_TRUE(first->isExecuting());

    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(worked, 0);
    EXPECT_EQ(completions, 6);
    for (auto& op : queued) {
        EXPECT_TRUE(op->isCancelled());
        EXPECT_TRUE(op->isFinished());
    }
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(first->isExecuting());
}

TEST(OperationQueue, QueuedCancelledOperationsLeaveWhileTheLimitIsTaken) {
    // The running operation only ends once a cancelled queued one has run its completion.
    OperationQueue queue(1);
    std::atomic<bool> released{false};
    std::atomic<bool> sawRelease{false};
    std::atomic<bool> started{false};
    queue.addOperation([&](BlockOperation&) {
        started = true;
        // This block does not look at its own cancellation, so cancelAllOperations does not end
        // it. If the queued operation needed the slot to complete, neither could go on until the
        // deadline passed and sawRelease came out false.
        sawRelease = eventually([&] { return released.load(); });
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    auto queued = BlockOperation::create([](BlockOperation&) { ADD_FAILURE() << "cancelled work ran"; });
    queued->setCompletionBlock([&] { released = true; });
    queue.addOperation(queued);
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(sawRelease);
}

TEST(OperationQueue, OperationCancelledBeforeItIsAddedStillCompletes) {
    OperationQueue queue(2);
    std::atomic<bool> worked{false};
    std::atomic<bool> completed{false};
    auto op = BlockOperation::create([&](BlockOperation&) { worked = true; });
    op->setCompletionBlock([&] { completed = true; });
    // Cancelled while no queue knows it, so the queue has to notice the state when the operation
    // is added or taken up.
    op->cancel();
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(worked);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(op->isFinished());
}

TEST(OperationQueue, WaitIncludesCompletionBlocks) {
    OperationQueue queue(4);
    std::atomic<int> completions{0};
    for (int i = 0; i < 8; ++i) {
        auto op = BlockOperation::create([](BlockOperation&) {});
        // The delay separates the end of the work from the end of the completion: a wait that
        // covered only the work would likely return with fewer than eight counted.
        op->setCompletionBlock([&] {
            std::this_thread::sleep_for(2ms);
            ++completions;
        });
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(completions, 8);
}

TEST(OperationQueue, BlockingOperationsOnManyQueuesNeverStarveEachOther) {
    // More blocked operations than any shared pool of this machine would have threads: each waits
    // for all the others to be running at once, which only works when each queue has its own.
    const int count = 2 * int(std::max(4u, std::thread::hardware_concurrency())) + 1;
    std::latch allRunning(count);
    std::atomic<int> passed{0};
    std::vector<std::unique_ptr<OperationQueue>> queues;
    for (int i = 0; i < count; ++i) {
        queues.push_back(std::make_unique<OperationQueue>(1));
        queues.back()->addOperation([&](BlockOperation&) {
            allRunning.count_down();
            // Polling try_wait instead of blocking in wait lets a starved operation give up, so
            // the test can end and report it.
            if (eventually([&] { return allRunning.try_wait(); }))
                ++passed;
        });
    }
    // The global dispatch queue is kept busy with blocking work at the same time.
    std::atomic<bool> release{false};
    DispatchGroup globalWork;
    // These blocks wait for release, which is set only after the queues have finished, so the
    // global queue stays occupied while they work.
    for (int i = 0; i < 64; ++i) {
        globalWork.enter();
        DispatchQueue::global().async([&] {
            eventually([&] { return release.load(); });
            globalWork.leave();
        });
    }
    for (auto& q : queues)
        q->waitUntilAllOperationsAreFinished();
    // Release has to precede the wait, or the global blocks would hold on until their deadline.
    // The wait in turn keeps release and globalWork alive until the last block has left.
    release = true;
    globalWork.wait();
    EXPECT_EQ(passed, count);
}

TEST(OperationQueue, RaisingTheLimitStartsQueuedOperations) {
    OperationQueue queue(1);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 1);
    // The latch opens once all three operations have arrived, which a limit of 1 prevents while
    // the first one is still waiting.
    std::latch three(3);
    std::atomic<int> together{0};
    for (int i = 0; i < 3; ++i)
        queue.addOperation([&](BlockOperation&) {
            three.count_down();
            if (eventually([&] { return three.try_wait(); }))
                ++together;
        });
    // Gives the first operation time to start alone, so that raising the limit meets operations
    // already queued.
    std::this_thread::sleep_for(20ms);
    queue.setMaxConcurrentOperationCount(3);
    EXPECT_EQ(queue.maxConcurrentOperationCount(), 3);
    queue.waitUntilAllOperationsAreFinished();
    // The first one may have given up before the limit rose; the other two ran together with it.
    EXPECT_GE(together, 2);
}

TEST(OperationQueue, AnOperationRunsOnceAndAFailingOneStillCompletes) {
    OperationQueue queue(2);
    std::atomic<int> runs{0};
    auto op = BlockOperation::create([&](BlockOperation&) { ++runs; });
    // Added twice in a row and once more after it has finished. With a limit of 2 the repeated
    // entry could run beside the first, so the single run does not come from serial order.
    queue.addOperation(op);
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    queue.addOperation(op);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(runs, 1);

    std::atomic<bool> completed{false};
    // The exception must not escape the worker thread, where it would end the process, nor keep
    // the completion from running.
    auto throwing = BlockOperation::create([](BlockOperation&) { throw std::runtime_error("bad"); });
    throwing->setCompletionBlock([&] { completed = true; });
    queue.addOperation(throwing);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(completed);
}

TEST(OperationQueue, CurrentQueueIsKnownInsideItsOperations) {
    OperationQueue queue(1, "test.ops");
    // A plain pointer is enough because it is written inside the operation and read only after the
    // wait.
    OperationQueue* seen = nullptr;
    queue.addOperation([&](BlockOperation&) { seen = OperationQueue::current(); });
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(seen, &queue);
    // The test's own thread is not running an operation, so there is no current queue here.
    EXPECT_EQ(OperationQueue::current(), nullptr);
    EXPECT_EQ(queue.name(), "test.ops");
}

TEST(OperationQueue, DestroyingTheQueueCancelsWhatIsLeftAndWaits) {
    // Declared outside the inner scope because the blocks still use them while the queue's
    // destructor waits.
    std::atomic<int> worked{0};
    std::atomic<int> completions{0};
    std::atomic<bool> started{false};
    {
        OperationQueue queue(1);
        queue.addOperation([&](BlockOperation& self) {
            started = true;
            while (!self.isCancelled())
                std::this_thread::sleep_for(1ms);
        });
        for (int i = 0; i < 4; ++i) {
            auto op = BlockOperation::create([&](BlockOperation&) { ++worked; });
            op->setCompletionBlock([&] { ++completions; });
            queue.addOperation(op);
        }
        // Makes sure the destructor meets one running operation and four queued ones, not just
        // queued ones.
        ASSERT_TRUE(eventually([&] { return started.load(); }));
    }
    EXPECT_EQ(worked, 0);
    // The running operation has no completion block, so only the four queued ones count.
    EXPECT_EQ(completions, 4);
}

// A queue whose last owner is one of its own operations goes away on its worker thread as that
// operation is let go (a download's per-post file queue); the worker must then leave quietly.
TEST(OperationQueue, AQueueWhoseLastOwnerIsItsOwnOperationEndsCleanly) {
    // Which thread lets go last depends on timing: either this one in reset or the worker when it
    // drops the operation. Repeating the round gives both orders a chance.
    for (int round = 0; round < 20; ++round) {
        // Not make_shared: the queue's memory is given back as it goes (the weak pointer would keep it).
        std::shared_ptr<OperationQueue> queue(new OperationQueue(1));
        std::weak_ptr<OperationQueue> weak = queue;
        std::atomic<bool> ran{false};
        // The block owns the queue that holds it, a cycle that lasts until the operation is let
        // go.
        queue->addOperation([&ran, keep = queue](BlockOperation&) { ran = true; });
        queue.reset();
        ASSERT_TRUE(eventually([&] { return weak.expired(); }));
        EXPECT_TRUE(ran);
    }
}

TEST(Operation, StartRunsOnTheCallingThreadOnce) {
    int runs = 0;
    bool completed = false;
    // No queue is involved, so everything happens inside start on this thread and plain variables
    // will do. The second start finds the operation finished and does nothing.
    BlockOperation op([&](BlockOperation&) { ++runs; });
    op.setCompletionBlock([&] { completed = true; });
    EXPECT_FALSE(op.isFinished());
    op.start();
    op.start();
    op.waitUntilFinished();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(completed);
    EXPECT_TRUE(op.isFinished());
}
