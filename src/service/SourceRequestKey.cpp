/*
 * Reduces a source to its class name and primary key, then passes that pair with the operation to
 * the shared registry. The key is a plain copy of text, so it stays usable after the record has
 * changed or gone.
 */
#include "SourceRequestKey.h"

#include "model/MediaSource.h"
#include "model/SourceKind.h"

#include "platform/Http.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

// Gives no key for an unstored source, or when the store has no primary key for it. A User stored
// under 123 gives {"User", "123"}.
std::optional<SourceRequestKey> SourceRequestKey::of(const MediaSource& source) {
    if (!source.isStored())
        return std::nullopt;
    // Read through primaryKeyValue so that a deleted source is still named by its remembered key.
    auto key = store::primaryKeyValue(source);
    if (!key)
        return std::nullopt;
    return SourceRequestKey{source.kind().className(), *key};
}

void SourceRequestKey::set(const QString& operation, std::shared_ptr<platform::HttpRequest> request) const {
    RequestRegistry::shared().set(operation, className, primaryKey, std::move(request));
}

std::shared_ptr<platform::HttpRequest> SourceRequestKey::get(const QString& operation) const {
    return RequestRegistry::shared().get(operation, className, primaryKey);
}

bool SourceRequestKey::has(const QString& operation) const {
    return RequestRegistry::shared().has(operation, className, primaryKey);
}

bool SourceRequestKey::removeIfSame(const QString& operation,
                                    const std::shared_ptr<platform::HttpRequest>& request) const {
    return RequestRegistry::shared().removeIfSame(operation, className, primaryKey, request);
}

// Does its work on the handle that open() returns for the calling thread.
void refreshMainDatabase() {
    if (auto db = store::Database::open())
        db->refresh();
}
