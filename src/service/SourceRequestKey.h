#pragma once

#include "RequestRegistry.h"

#include <QString>

#include <memory>
#include <optional>

class MediaSource;

namespace platform {
class HttpRequest;
}

// Where a source's requests are registered: its kind's class name and its primary key as text.
// Only stored sources have one (a deleted source keeps the key the store remembered), so every
// registry operation of an unstored source finds and changes nothing.
struct SourceRequestKey {
    QString className;
    QString primaryKey;

    // Main thread (reads the record).
    static std::optional<SourceRequestKey> of(const MediaSource& source);

    void set(const QString& operation, std::shared_ptr<platform::HttpRequest> request) const;
    std::shared_ptr<platform::HttpRequest> get(const QString& operation) const;
    bool has(const QString& operation) const;
    // Removes the entry only while it still holds this request (a newer one stays registered).
    bool removeIfSame(const QString& operation, const std::shared_ptr<platform::HttpRequest>& request) const;
};

// Refreshes the main thread's view of the database; skipped when its handle cannot be opened.
void refreshMainDatabase();
