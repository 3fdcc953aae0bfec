// The refresh of every source the user cares about: the current source and the account at once,
// then the source list, a bounded number of info updates at a time, each waited for a bounded time.
#include "DataManager.h"

#include "Hashtag.h"
#include "Location.h"
#include "MediaSource.h"
#include "User.h"

#include "platform/DispatchQueue.h"
#include "platform/OperationQueue.h"
#include "platform/MainThreadShared.h"
#include "store/Query.h"
#include "model/AlertPresenter.h"

using platform::DispatchQueue;

namespace {

// The source of one refresh operation. The operation's thread only carries it; it is used and let
// go of on the main thread.
struct RefreshTarget {
    std::shared_ptr<MediaSource> source;
};

// The timed wait of one operation. The update's handlers may signal long after the operation gave
// up waiting, so each holds its own share and the semaphore lives as long as its last user.
struct RefreshWait {
    platform::Semaphore semaphore{0};
};

store::Query selectedQuery() { return store::q::eq(QStringLiteral("selected"), true); }

template <class T> int selectedCount(store::Database& db) {
    return static_cast<int>(db.objects<T>().where(selectedQuery()).size());
}

} // namespace

int DataManager::selectedSourceCount() {
    if (!database_)
        return 0;
    return selectedCount<User>(*database_) + selectedCount<Hashtag>(*database_) + selectedCount<Location>(*database_);
}

void DataManager::refreshAll(bool atLaunch) {
    // 1. The current source, when the list does not refresh it anyway.
    const std::shared_ptr<MediaSource> current = mediaSource_;
    if (current && !current->isInvalidated() && !current->selected())
        refreshSource(current);

    // 2. The account (reading it may only start its creation; then it refreshes itself).
    if (const std::shared_ptr<User> account = user()) {
        const auto asSource = std::static_pointer_cast<MediaSource>(account);
        const bool isCurrent = current && MediaSourceEqual()(current, asSource);
        if (!account->isInvalidated() && !account->selected() && !isCurrent)
            refreshSource(asSource);
    }

    // 3. A long list only when the user says so, and never at launch.
    if (selectedSourceCount() > refreshListLimit) {
        if (atLaunch)
            return;
        const auto presenter = AlertPresenter::shared();
        if (!presenter)
            return; // nobody to ask: refreshing anyway could harm the account
        if (presenter->runAlert(tooManySourcesMessage, tooManySourcesButtons) != AlertPresenter::firstButtonResponse)
            return;
    }
    if (!database_)
        return;

    // 4.-6. One queue per run; it goes away once its last operation ended.
    const std::uint64_t run = ++nextRun_;
    auto queue = std::make_unique<platform::OperationQueue>(refreshConcurrency, "com.quennet.vistrel.refresh-all");
    platform::OperationQueue& queueRef = *queue;
    refreshRuns_.emplace(run, std::move(queue));
    addRefreshOperations(queueRef, run);
}

void DataManager::addRefreshOperations(platform::OperationQueue& queue, std::uint64_t run) {
    std::vector<std::shared_ptr<MediaSource>> sources;
    auto collect = [&](auto results) {
        for (const auto& record : results)
            sources.push_back(record);
    };
    collect(database_->objects<User>().where(selectedQuery()).sorted(QStringLiteral("username")));
    collect(database_->objects<Hashtag>().where(selectedQuery()).sorted(QStringLiteral("name")));
    collect(database_->objects<Location>().where(selectedQuery()).sorted(QStringLiteral("name")));

    if (sources.empty()) {
        refreshRuns_.erase(run);
        return;
    }

    // Counts the run's operations down; the last one to end lets the main thread drop the queue.
    auto remaining = std::make_shared<std::atomic<int>>(static_cast<int>(sources.size()));
    refreshOperations_->fetch_add(static_cast<int>(sources.size()));
    const std::chrono::milliseconds wait = timing().refreshWait;
    const auto operations = refreshOperations_;

    for (const auto& source : sources) {
        auto target = makeMainThreadShared<RefreshTarget>();
        target->source = source;
        auto operation = platform::BlockOperation::create([target, wait](platform::BlockOperation& self) {
            if (self.isCancelled())
                return;
            auto shared = std::make_shared<RefreshWait>();
            DispatchQueue::main().async([target, shared] {
                const std::shared_ptr<MediaSource>& s = target->source;
                if (s->isInvalidated()) {
                    shared->semaphore.signal();
                    return;
                }
                s->updateInfo([shared](const QString&) { shared->semaphore.signal(); },
                              [shared](bool) { shared->semaphore.signal(); });
                const auto currentSource = DataManager::shared().mediaSource();
                if (currentSource && MediaSourceEqual()(currentSource, s) && !s->isInvalidated() && !s->isFetching())
                    s->fetchLatest();
            });
            shared->semaphore.wait(wait);
        });
        operation->setCompletionBlock([this, run, remaining, operations] {
            operations->fetch_sub(1);
            if (remaining->fetch_sub(1) == 1)
                DispatchQueue::main().async([this, run] { refreshRunEnded(run); });
        });
        queue.addOperation(operation);
    }
}

void DataManager::refreshRunEnded(std::uint64_t run) {
    // Every operation has ended; the queue's threads only have to wind down.
    refreshRuns_.erase(run);
}

int DataManager::runningRefreshOperations() const { return refreshOperations_->load(); }
