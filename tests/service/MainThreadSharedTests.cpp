// Operation state shared across queues ends its life on the main thread while the loop runs, and
// is still destroyed, not leaked, once the main queue has closed at shutdown.
#include "platform/MainThreadShared.h"

#include "platform/DispatchQueue.h"
#include "support/EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using platform::DispatchQueue;
using testing_support::runUntil;

namespace {

struct Ending {
    std::atomic<bool>* ended;
    std::atomic<bool>* onMain;
    ~Ending() {
        *onMain = DispatchQueue::isMainThread();
        *ended = true;
    }
};

TEST(MainThreadShared, LetGoOffMainItIsDestroyedOnTheMainThread) {
    std::atomic<bool> ended{false}, onMain{false};
    auto state = makeMainThreadShared<Ending>(&ended, &onMain);
    std::thread([s = std::move(state)]() mutable { s.reset(); }).join();
    ASSERT_TRUE(runUntil([&] { return ended.load(); }));
    EXPECT_TRUE(onMain);
}

TEST(MainThreadShared, LetGoOffMainAfterTheMainQueueClosedItIsStillDestroyed) {
    std::atomic<bool> ended{false}, onMain{true};
    auto state = makeMainThreadShared<Ending>(&ended, &onMain);
    DispatchQueue::closeMain();
    DispatchQueue worker("test.late");
    worker.async([s = std::move(state)]() mutable { s.reset(); });
    worker.sync([] {});
    EXPECT_TRUE(ended);
    EXPECT_FALSE(onMain) << "ended where it was let go: there is no main loop left";
}

} // namespace
