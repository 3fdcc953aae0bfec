/*
 * Tracks the running request of each operation and source, so that a newer fetch can find and
 * cancel the one it replaces. A paged fetch looks up its entry, cancels what it finds, registers
 * its own request and takes it out at the end with removeIfSame. One mutex guards the map, and
 * keys are built before it is taken.
 */
#include "RequestRegistry.h"

#include "model/MediaSource.h"
#include "platform/Http.h"

#include <vector>

RequestRegistry& RequestRegistry::shared() {
    static RequestRegistry registry;
    return registry;
}

// Operation "fetch", class "MediaSource" and primary key "42" give "fetchMediaSource:42".
QString RequestRegistry::key(const QString& operation, const QString& className, const QString& primaryKey) {
    return operation + className + QLatin1Char(':') + primaryKey;
}

std::optional<store::RecordRef> RequestRegistry::entryOf(const MediaSource& source) {
    if (!source.isStored())
        return std::nullopt;
    // A deleted source is still named by the key the store remembered.
    return store::RecordRef::of(source);
}

void RequestRegistry::set(const QString& operation, const store::RecordRef& source,
                          std::shared_ptr<platform::HttpRequest> request) {
    const QString k = key(operation, source.className(), source.key());
    std::lock_guard lock(mutex_);
    // Replacing an entry does not cancel the old request; the caller does that first. A null
    // request clears the entry, so has() is true only where get() returns a request.
    if (request)
        active_.insert(k, std::move(request));
    else
        active_.remove(k);
}

std::shared_ptr<platform::HttpRequest> RequestRegistry::get(const QString& operation, const store::RecordRef& source) const {
    const QString k = key(operation, source.className(), source.key());
    std::lock_guard lock(mutex_);
    // Null when nothing is registered.
    return active_.value(k);
}

bool RequestRegistry::has(const QString& operation, const store::RecordRef& source) const {
    const QString k = key(operation, source.className(), source.key());
    std::lock_guard lock(mutex_);
    return active_.contains(k);
}

void RequestRegistry::remove(const QString& operation, const store::RecordRef& source) {
    const QString k = key(operation, source.className(), source.key());
    std::lock_guard lock(mutex_);
    active_.remove(k);
}

bool RequestRegistry::removeIfSame(const QString& operation, const store::RecordRef& source,
                                   const std::shared_ptr<platform::HttpRequest>& request) {
    if (!request)
        return false;
    const QString k = key(operation, source.className(), source.key());
    std::lock_guard lock(mutex_);
    auto it = active_.find(k);
    // Compares pointers: if B has replaced A, A's late end finds B here and leaves it registered.
    if (it == active_.end() || it.value() != request)
        return false;
    active_.erase(it);
    return true;
}

void RequestRegistry::cancelAll() {
    // Cancel outside the lock: a cancelled request may end, and deregister, right away.
    std::vector<std::shared_ptr<platform::HttpRequest>> requests;
    {
        std::lock_guard lock(mutex_);
        requests.reserve(static_cast<size_t>(active_.size()));
        for (const auto& request : std::as_const(active_))
            requests.push_back(request);
    }
    // Entries stay in the map until their owners remove them; the copies keep the requests alive
    // meanwhile.
    for (const auto& request : requests)
        request->cancel();
}

int RequestRegistry::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(active_.size());
}
