#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Work queues in the style the design speaks of: the main queue (the Qt event loop), named serial
// queues (one worker thread each, first in first out) and one concurrent global queue.
class DispatchQueue {
public:
    using Block = std::function<void()>;
    enum class Kind { Main, Serial, Concurrent };

    // A serial queue with its own worker thread; its label names the thread for debuggers.
    explicit DispatchQueue(std::string label, Kind kind = Kind::Serial, int width = 0);
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    static DispatchQueue& main();
    static DispatchQueue& global();
    // The queue whose worker runs the calling code (main on the GUI thread), or nullptr.
    static DispatchQueue* current();
    static bool isMainThread();

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isCurrent() const;

    void async(Block block);
    // Runs the block and waits for it. On its own serial queue (or main from main) it runs inline;
    // on a concurrent queue it always runs inline on the caller's thread (marked as that queue), so
    // that sync calls from inside a busy concurrent queue can never use up all of its workers.
    // Answers false, without running the block, when the queue can no longer run work (the main
    // loop has ended or the queue was shut down), so no caller hangs at shutdown.
    bool sync(const Block& block);
    // The block is dropped when the queue is destroyed before the delay has passed.
    void after(std::chrono::milliseconds delay, Block block);

    // Finishes the queued work and stops the workers; later async work is dropped, sync answers false.
    void shutdown();
    // Marks the main queue closed (called when the application's loop ends): pending and later
    // sync calls onto main fail at once.
    static void closeMain();
    static bool isMainClosed();
    // The end of the process: closes main, then drains and stops every worker queue, so no work is
    // still running while the process's static objects are destroyed.
    static void shutdownAll();

private:
    struct Gate; // lets a pending timer find out whether its queue still exists
    void workerLoop();
    void postToMain(Block block);

    std::shared_ptr<Gate> gate_;
    std::string label_;
    Kind kind_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Block> work_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

// Counts entries of outstanding work; notify runs a block on a queue once the count is zero.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void notify(DispatchQueue& queue, DispatchQueue::Block block);
    // Waits until the group is empty or the timeout passes; answers true when it emptied.
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

private:
    struct State;
    std::shared_ptr<State> state_;
};

// A counting semaphore with the timed wait the design uses; shared so that a waiter that gave up
// and a late signaller can both still touch it safely.
class Semaphore {
public:
    explicit Semaphore(int initial = 0) : sem_(initial) {}
    void signal() { sem_.release(); }
    void wait() { sem_.acquire(); }
    // Answers true when signalled within the timeout.
    bool wait(std::chrono::milliseconds timeout) { return sem_.try_acquire_for(timeout); }

private:
    std::counting_semaphore<1 << 20> sem_;
};

} // namespace platform
