#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class OperationQueue;

// A unit of work that can be cancelled. Cancelling never interrupts a running operation: its work
// checks isCancelled() and returns early. An operation cancelled before it starts is still
// "started" by its queue: it finishes at once without running its work, and its completion block
// runs, so whoever waits on that block is always released.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    Operation() = default;
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const { return finished_; }

    // Runs once, after the work (or instead of it when cancelled), on the thread that finished the
    // operation. Set it before the operation starts.
    void setCompletionBlock(std::function<void()> block);

    // Runs the operation on the calling thread; for an operation not given to a queue. Does nothing
    // when it already started.
    void start();
    void waitUntilFinished() const;

protected:
    // The work; not called when the operation was cancelled before it started.
    virtual void main() = 0;

private:
    friend class OperationQueue;
    bool claim(); // true for the one caller that may start the operation

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> claimed_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
    std::function<void()> completion_;
};

// An operation made of one block; the block gets its own operation so that it can see whether it
// has been cancelled while it runs.
class BlockOperation : public Operation {
public:
    using Block = std::function<void(BlockOperation&)>;

    explicit BlockOperation(Block block) : block_(std::move(block)) {}
    static std::shared_ptr<BlockOperation> create(Block block) { return std::make_shared<BlockOperation>(std::move(block)); }

protected:
    void main() override;

private:
    Block block_;
};

// Runs operations on threads of its own (at most maxConcurrent at a time, first in first out), so
// that an operation that blocks waiting never starves work on any other queue.
class OperationQueue {
public:
    static constexpr int defaultMaxConcurrentOperationCount = -1; // as many as the machine has cores, at least 4

    explicit OperationQueue(int maxConcurrent = defaultMaxConcurrentOperationCount, std::string name = {});
    // Cancels what is left and waits for every operation (and its completion block) to end.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Ignores an operation that was already given to a queue or already ran.
    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<BlockOperation> addOperation(BlockOperation::Block block);

    // Cancels every queued and running operation; the queued ones finish without running their work.
    void cancelAllOperations();
    // Waits until every operation added so far, completion blocks included, has ended.
    // Must not be called from one of this queue's own operations.
    void waitUntilAllOperationsAreFinished();

    // Operations added and not yet ended (queued or running).
    int operationCount() const;
    int maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(int count);

    const std::string& name() const { return name_; }
    // The queue whose operation runs on the calling thread, or nullptr.
    static OperationQueue* current();

private:
    int effectiveMax() const; // mutex_ held
    void spawnIfNeeded();     // mutex_ held
    void workerLoop();
    void run(const std::shared_ptr<Operation>& operation);

    std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::shared_ptr<Operation>> pending_;
    std::vector<std::shared_ptr<Operation>> running_;
    std::vector<std::thread> threads_;
    int maxConcurrent_;
    int idle_ = 0;
    int active_ = 0; // operations taken from pending_ and not yet ended
    bool stopping_ = false;
};

} // namespace platform
