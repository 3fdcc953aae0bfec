#pragma once

#include "store/RecordRef.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class MediaSource;

namespace platform {
class HttpRequest;
}

// The process-wide table of running service requests, at most one per operation and source, so that
// a second update of a source can be refused, a new fetch can cancel the old one, and the interface
// can show which sources are busy. A source is named by its kind's plain class name ("User",
// "Hashtag", "Location", "Feed") and its primary key as text; the entry key is
// operation prefix + class name + ":" + primary key, e.g. "Update:User:123".
//
// Used on the main thread (requests start there and their completions end there); a lock guards the
// table all the same so that a stray call from another queue cannot corrupt it.
class RequestRegistry {
public:
    // The operation prefixes.
    static inline const QString fetchMedia = QStringLiteral("FetchMedia:");
    static inline const QString update = QStringLiteral("Update:");
    static inline const QString fetchRelations = QStringLiteral("FetchRelations:");

    static RequestRegistry& shared();

    // The entry key's text.
    static QString key(const QString& operation, const QString& className, const QString& primaryKey);
    // Main thread (reads the record). Where a source's requests are registered: only stored sources
    // have an entry (a deleted one keeps the key the store remembered), so every operation for an
    // unstored source finds and changes nothing.
    static std::optional<store::RecordRef> entryOf(const MediaSource& source);

    // Registers the request under the key, replacing any; a null request removes the entry.
    void set(const QString& operation, const store::RecordRef& source,
             std::shared_ptr<platform::HttpRequest> request);
    std::shared_ptr<platform::HttpRequest> get(const QString& operation, const store::RecordRef& source) const;
    bool has(const QString& operation, const store::RecordRef& source) const;
    // Removes whatever is registered under the key.
    void remove(const QString& operation, const store::RecordRef& source);
    // The removal for an ending request: only when the entry still holds this very request, so the
    // end of a cancelled request leaves the entry of the request that replaced it. Answers whether it
    // removed the entry.
    bool removeIfSame(const QString& operation, const store::RecordRef& source,
                      const std::shared_ptr<platform::HttpRequest>& request);

    // Cancels every registered request. Entries stay: each request ends through its failure path and
    // its completion removes its own entry.
    void cancelAll();

    int count() const;

private:
    mutable std::mutex mutex_;
    QHash<QString, std::shared_ptr<platform::HttpRequest>> active_;
};
