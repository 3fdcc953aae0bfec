#include "DispatchQueue.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <future>

Q_LOGGING_CATEGORY(lcQueue, "vistrel.queue")

namespace {

// A task that throws (a damaged database file makes the store throw) is logged and the queue goes
// on: an exception reaching a worker thread or the event loop would end the whole application.
void runGuarded(const std::function<void()>& block, const std::string& label) {
    try {
        block();
    } catch (const std::exception& e) {
        qCCritical(lcQueue, "A task on %s failed: %s", label.c_str(), e.what());
    } catch (...) {
        qCCritical(lcQueue, "A task on %s failed", label.c_str());
    }
}

} // namespace

namespace platform {

namespace {
thread_local DispatchQueue* tCurrentQueue = nullptr;
std::atomic<bool> gMainClosed{false};

// Sync calls onto main that are waiting; released with a failure when the main loop ends.
struct PendingMainSync {
    std::mutex mutex;
    std::vector<std::shared_ptr<std::promise<bool>>> waiting;
};
PendingMainSync& pendingMainSync() {
    static PendingMainSync p;
    return p;
}

// Every worker queue alive, so that the process can drain them all before its statics go away.
struct LiveQueues {
    std::mutex mutex;
    std::vector<DispatchQueue*> queues;
};
LiveQueues& liveQueues() {
    static LiveQueues* l = new LiveQueues; // never destroyed: queues may outlive other statics
    return *l;
}
} // namespace

struct DispatchQueue::Gate {
    explicit Gate(DispatchQueue* q) : queue(q) {}
    std::mutex mutex;
    DispatchQueue* queue;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind, int width)
    : gate_(std::make_shared<Gate>(this)), label_(std::move(label)), kind_(kind) {
    if (kind_ == Kind::Main)
        return;
    int count = kind_ == Kind::Serial ? 1 : (width > 0 ? width : std::max(4u, std::thread::hardware_concurrency()));
    for (int i = 0; i < count; ++i)
        workers_.emplace_back([this] { workerLoop(); });
    // Only a queue whose workers all exist can be shut down: a queue made on a worker thread while
    // the process shuts down would otherwise be joined while its workers are still being added.
    std::lock_guard lock(liveQueues().mutex);
    liveQueues().queues.push_back(this);
}

DispatchQueue::~DispatchQueue() {
    {
        std::lock_guard lock(gate_->mutex);
        gate_->queue = nullptr;
    }
    shutdown();
    if (kind_ != Kind::Main) {
        std::lock_guard lock(liveQueues().mutex);
        auto& q = liveQueues().queues;
        q.erase(std::remove(q.begin(), q.end(), this), q.end());
    }
}

DispatchQueue& DispatchQueue::main() {
    static DispatchQueue q("com.apple.main-thread", Kind::Main);
    return q;
}

DispatchQueue& DispatchQueue::global() {
    static DispatchQueue q("com.quennet.vistrel.global", Kind::Concurrent);
    return q;
}

bool DispatchQueue::isMainThread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

DispatchQueue* DispatchQueue::current() {
    if (tCurrentQueue)
        return tCurrentQueue;
    return isMainThread() ? &main() : nullptr;
}

bool DispatchQueue::isCurrent() const {
    if (kind_ == Kind::Main)
        return isMainThread();
    return tCurrentQueue == this;
}

void DispatchQueue::postToMain(Block block) {
    auto* app = QCoreApplication::instance();
    if (!app || gMainClosed)
        return;
    QMetaObject::invokeMethod(app, [block = std::move(block)] { runGuarded(block, "the main queue"); }, Qt::QueuedConnection);
}

void DispatchQueue::async(Block block) {
    if (kind_ == Kind::Main) {
        postToMain(std::move(block));
        return;
    }
    {
        // Signalled under the lock: once it is released the block may run and end the queue's
        // life before this call would get to its condition variable.
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        work_.push_back(std::move(block));
        wake_.notify_one();
    }
}

bool DispatchQueue::sync(const Block& block) {
    if (kind_ == Kind::Main) {
        if (isMainThread()) {
            block();
            return true;
        }
        if (gMainClosed || !QCoreApplication::instance())
            return false;
        auto done = std::make_shared<std::promise<bool>>();
        auto result = done->get_future();
        {
            std::lock_guard lock(pendingMainSync().mutex);
            pendingMainSync().waiting.push_back(done);
        }
        auto finish = [done](bool ran, std::exception_ptr failure = nullptr) {
            auto& p = pendingMainSync();
            std::lock_guard lock(p.mutex);
            auto it = std::find(p.waiting.begin(), p.waiting.end(), done);
            if (it == p.waiting.end())
                return; // already released by closeMain
            p.waiting.erase(it);
            if (failure)
                done->set_exception(failure);
            else
                done->set_value(ran);
        };
        // A block that throws throws in the waiting caller, as it would have run inline.
        postToMain([block, finish] {
            try {
                block();
            } catch (...) {
                finish(true, std::current_exception());
                return;
            }
            finish(true);
        });
        if (gMainClosed)
            finish(false);
        return result.get();
    }
    if (isCurrent() && kind_ == Kind::Serial) {
        block();
        return true;
    }
    if (kind_ == Kind::Concurrent) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return false;
        }
        DispatchQueue* const previous = tCurrentQueue;
        tCurrentQueue = this;
        block();
        tCurrentQueue = previous;
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
        work_.push_back([&block, done] {
            try {
                block();
            } catch (...) {
                done->set_exception(std::current_exception());
                return;
            }
            done->set_value();
        });
        wake_.notify_one();
    }
    result.get(); // a block that threw throws here, in its caller
    return true;
}

void DispatchQueue::after(std::chrono::milliseconds delay, Block block) {
    // Timers live on the main loop; the block then hops to its own queue, if that still exists.
    auto fire = [gate = gate_, block = std::move(block)]() mutable {
        std::unique_lock lock(gate->mutex);
        DispatchQueue* target = gate->queue;
        if (!target)
            return;
        if (target->kind_ == Kind::Main) {
            lock.unlock();
            runGuarded(block, "the main queue");
        } else {
            target->async(std::move(block));
        }
    };
    auto start = [delay, fire = std::move(fire)]() mutable {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fire));
    };
    if (isMainThread())
        start();
    else
        postToMain(std::move(start));
}

void DispatchQueue::workerLoop() {
    tCurrentQueue = this;
    for (;;) {
        Block block;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
            if (work_.empty())
                return;
            block = std::move(work_.front());
            work_.pop_front();
        }
        runGuarded(block, label_);
    }
}

void DispatchQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
    }
    workers_.clear();
}

void DispatchQueue::closeMain() {
    gMainClosed = true;
    auto& p = pendingMainSync();
    std::lock_guard lock(p.mutex);
    for (auto& w : p.waiting)
        w->set_value(false);
    p.waiting.clear();
}

bool DispatchQueue::isMainClosed() { return gMainClosed; }

void DispatchQueue::shutdownAll() {
    closeMain();
    // Queues may start work on one another while draining; repeat until every one has stopped.
    for (;;) {
        std::vector<DispatchQueue*> running;
        {
            std::lock_guard lock(liveQueues().mutex);
            for (auto* q : liveQueues().queues) {
                std::lock_guard qlock(q->mutex_);
                if (!q->stopping_)
                    running.push_back(q);
            }
        }
        if (running.empty())
            return;
        for (auto* q : running)
            q->shutdown();
    }
}

struct DispatchGroup::State {
    std::mutex mutex;
    std::condition_variable emptied;
    int count = 0;
    std::vector<std::pair<DispatchQueue*, DispatchQueue::Block>> notifies;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueue*, DispatchQueue::Block>> fire;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0)
            --state_->count;
        if (state_->count == 0) {
            fire.swap(state_->notifies);
            state_->emptied.notify_all();
        }
    }
    for (auto& [queue, block] : fire)
        queue->async(std::move(block));
}

void DispatchGroup::notify(DispatchQueue& queue, DispatchQueue::Block block) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->notifies.emplace_back(&queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    auto empty = [this] { return state_->count == 0; };
    if (timeout == std::chrono::milliseconds::max()) {
        state_->emptied.wait(lock, empty);
        return true;
    }
    return state_->emptied.wait_for(lock, timeout, empty);
}

} // namespace platform
