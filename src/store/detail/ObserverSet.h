#pragma once

#include "store/CollectionChange.h"
#include "platform/ObserverToken.h"

#include <QStringList>

#include <QDebug>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace store::detail {

// Observers of one thing, called in the order they were added. Entries are shared so that a
// call already under way survives an observer removing itself (or others).
template <class... Args> class ObserverSet : public std::enable_shared_from_this<ObserverSet<Args...>> {
public:
    struct Entry {
        std::function<void(Args...)> fn;
        bool needsInitial = false;
        bool removed = false;
    };

    std::shared_ptr<Entry> add(std::function<void(Args...)> fn) {
        auto entry = std::make_shared<Entry>();
        entry->fn = std::move(fn);
        entries_.push_back(entry);
        return entry;
    }
    void remove(const std::shared_ptr<Entry>& entry) {
        entry->removed = true;
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }
    bool empty() const { return entries_.empty(); }
    std::vector<std::shared_ptr<Entry>> snapshot() const { return entries_; }

    // A token that removes the entry and keeps `keepAlive` (the observed thing) alive meanwhile.
    platform::ObserverToken token(const std::shared_ptr<Entry>& entry, std::shared_ptr<void> keepAlive) {
        std::weak_ptr<ObserverSet> weakSet = this->shared_from_this();
        std::weak_ptr<Entry> weakEntry = entry;
        return platform::ObserverToken([weakSet, weakEntry, keepAlive = std::move(keepAlive)]() mutable {
            auto set = weakSet.lock();
            auto e = weakEntry.lock();
            if (set && e)
                set->remove(e);
            keepAlive.reset();
        });
    }

    static void call(const std::shared_ptr<Entry>& entry, Args... args) {
        if (entry->removed)
            return;
        try {
            entry->fn(args...);
        } catch (const std::exception& e) {
            qWarning("store: an observer threw: %s", e.what());
        }
    }

private:
    std::vector<std::shared_ptr<Entry>> entries_;
};

using CollectionObservers = ObserverSet<const CollectionChange&>;
using DatabaseObservers = ObserverSet<>;

} // namespace store::detail

namespace store::detail {
struct PropertyObservers : ObserverSet<const QStringList&, bool> {};
} // namespace store::detail
