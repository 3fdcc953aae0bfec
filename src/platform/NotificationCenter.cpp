/*
 * Delivers named notifications to handlers within the process. Adding an observer stores a shared
 * entry and returns a token that takes it out again when reset. Posting collects the matching
 * entries under the mutex, then calls each handler directly or through its queue.
 */
#include "NotificationCenter.h"

#include "DispatchQueue.h"

#include <algorithm>
#include <atomic>

namespace platform {

struct NotificationCenter::Entry {
    QString name;
    const SharedObject* object;
    Handler handler;
    DispatchQueue* queue;
    std::atomic<bool> alive{true};
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const QString& name, const SharedObject* object, Handler handler,
                                              DispatchQueue* queue) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->handler = std::move(handler);
    entry->queue = queue;
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
    }
    std::weak_ptr<Entry> weak = entry;
    return ObserverToken([this, weak] {
        auto e = weak.lock();
        if (!e)
            return;
        // A post under way holds its own copies of the entries, so erasing alone would not stop
        // it; it checks this flag.
        e->alive = false;
        std::lock_guard lock(mutex_);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), e), entries_.end());
    });
}

void NotificationCenter::post(const QString& name, std::shared_ptr<SharedObject> object, QVariantMap userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_) {
            if (e->name != notification.name)
                continue;
            if (e->object && e->object != notification.object.get())
                continue;
            targets.push_back(e);
        }
    }
    // The mutex is free here, so a handler may add or remove observers or post again without
    // deadlock.
    for (auto& e : targets) {
        if (!e->alive)
            continue; // removed by an earlier observer of this same post
        if (e->queue && !e->queue->isCurrent()) {
            // The captures keep the entry and the posted object alive until the queue runs this;
            // the token may be reset meanwhile, hence the second check.
            e->queue->async([e, notification] {
                if (e->alive)
                    e->handler(notification);
            });
        } else {
            e->handler(notification);
        }
    }
}

} // namespace platform
