#include "OperationQueue.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>

namespace platform {

namespace {
thread_local OperationQueue* tCurrentQueue = nullptr;
// Set on a worker thread whose queue was destroyed by the last owner letting go inside it.
thread_local bool tQueueGoneUnderWorker = false;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

bool Operation::claim() {
    bool expected = false;
    return claimed_.compare_exchange_strong(expected, true);
}

void Operation::start() {
    if (!claim())
        return;
    if (!cancelled_) {
        executing_ = true;
        try {
            main();
        } catch (const std::exception& e) {
            qWarning("Operation ended with an exception: %s", e.what());
        } catch (...) {
            qWarning("Operation ended with an unknown exception");
        }
        executing_ = false;
    }
    std::function<void()> completion;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        completion.swap(completion_); // run once, and let go of what it holds
    }
    finishedChanged_.notify_all();
    if (completion)
        completion();
}

void Operation::waitUntilFinished() const {
    std::unique_lock lock(mutex_);
    finishedChanged_.wait(lock, [this] { return finished_.load(); });
}

void BlockOperation::main() {
    if (block_)
        block_(*this);
}

OperationQueue::OperationQueue(int maxConcurrent, std::string name) : name_(std::move(name)), maxConcurrent_(maxConcurrent) {}

OperationQueue::~OperationQueue() {
    cancelAllOperations();
    waitUntilAllOperationsAreFinished();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach(); // the last owner let go from inside an operation
            tQueueGoneUnderWorker = true;
        } else
            t.join();
    }
}

OperationQueue* OperationQueue::current() { return tCurrentQueue; }

int OperationQueue::effectiveMax() const {
    if (maxConcurrent_ > 0)
        return maxConcurrent_;
    return int(std::max(4u, std::thread::hardware_concurrency()));
}

void OperationQueue::spawnIfNeeded() {
    // Every thread is running an operation or idle, so this keeps one thread per operation that may
    // run now; threads are made when first needed and kept for reuse.
    const size_t wanted = std::min(size_t(effectiveMax()), size_t(active_) + pending_.size());
    while (threads_.size() < wanted)
        threads_.emplace_back([this] { workerLoop(); });
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation)
        return;
    if (operation->claimed_) {
        qWarning("OperationQueue: an operation that already started was added again; ignored");
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (std::find(pending_.begin(), pending_.end(), operation) != pending_.end() ||
            std::find(running_.begin(), running_.end(), operation) != running_.end())
            return;
        pending_.push_back(std::move(operation));
        spawnIfNeeded();
    }
    wake_.notify_one();
}

std::shared_ptr<BlockOperation> OperationQueue::addOperation(BlockOperation::Block block) {
    auto operation = BlockOperation::create(std::move(block));
    addOperation(operation);
    return operation;
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    for (auto& op : pending_)
        op->cancel();
    for (auto& op : running_)
        op->cancel();
    // Cancelled operations leave at once (they do no work), also past the limit; when every thread
    // is busy, one more lets them leave without waiting for a running operation.
    if (idle_ == 0 && !pending_.empty() && threads_.size() <= size_t(effectiveMax()))
        threads_.emplace_back([this] { workerLoop(); });
    wake_.notify_all();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [this] { return pending_.empty() && active_ == 0; });
}

int OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return int(pending_.size()) + active_;
}

int OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard lock(mutex_);
    return maxConcurrent_;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
    {
        std::lock_guard lock(mutex_);
        maxConcurrent_ = count;
        spawnIfNeeded();
    }
    wake_.notify_all();
}

void OperationQueue::workerLoop() {
    tCurrentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A cancelled operation does no work, so it may leave even when the limit is reached.
        auto next = [this]() -> std::deque<std::shared_ptr<Operation>>::iterator {
            if (pending_.empty())
                return pending_.end();
            if (active_ < effectiveMax())
                return pending_.begin();
            return std::find_if(pending_.begin(), pending_.end(), [](const auto& op) { return op->isCancelled(); });
        };
        ++idle_;
        wake_.wait(lock, [&] { return stopping_ || next() != pending_.end(); });
        --idle_;
        auto it = next();
        if (it == pending_.end()) {
            if (stopping_)
                return;
            continue;
        }
        std::shared_ptr<Operation> operation = std::move(*it);
        pending_.erase(it);
        running_.push_back(operation);
        ++active_;
        lock.unlock();
        run(operation);
        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), operation));
        --active_;
        lock.unlock();
        operation.reset(); // let go of it outside the lock: its destructor may do anything
        if (tQueueGoneUnderWorker)
            return; // that was the queue's last owner: nothing of the queue is left to touch
        lock.lock();
        drained_.notify_all();
        wake_.notify_one();
    }
}

void OperationQueue::run(const std::shared_ptr<Operation>& operation) { operation->start(); }

} // namespace platform
