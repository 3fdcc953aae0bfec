#pragma once

#include "Database.h"
#include "Object.h"
#include "RecordRef.h"

#include "platform/DispatchQueue.h"

#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <type_traits>

namespace store {

// A record's primary key as text. A stored record's key is remembered by the store, so it still
// reads after the record has been deleted. None for a class without a primary key.
std::optional<QString> primaryKeyValue(const Object& record);
inline std::optional<QString> primaryKeyValue(const std::shared_ptr<Object>& record) {
    return record ? primaryKeyValue(*record) : std::nullopt;
}

// Refreshes the main thread's view of the database; skipped when its handle cannot be opened.
void refreshMainDatabase();

// On the calling queue: resolves the reference through this queue's handle and calls change with
// the record inside one write; then, when given, the completion runs on the main queue after the
// main handle refreshed. Nothing runs when there is no reference, no handle or no such record, or
// when the write fails (which is logged).
void writeInBackground(const std::optional<RecordRef>& ref, const std::function<void(Object&)>& change,
                       std::function<void()> completion = {});
template <class T>
void writeInBackground(const std::optional<RecordRef>& ref, const std::type_identity_t<std::function<void(T&)>>& change,
                       std::function<void()> completion = {}) {
    writeInBackground(
        ref,
        [change](Object& o) {
            if (auto* typed = dynamic_cast<T*>(&o))
                change(*typed);
        },
        std::move(completion));
}

// The reporting form: the same write, and completion(written) always runs on the main queue after
// the main handle refreshed; written is false when nothing was committed (no reference, no handle,
// the record gone, or a failed write).
void writeInBackgroundReporting(const std::optional<RecordRef>& ref, const std::function<void(Object&)>& change,
                                std::function<void(bool written)> completion);

// Main thread. One change of one record wherever it lives. An unstored record is changed at once
// and completion(true) runs before this returns. A stored one travels as its reference to queue
// and is written there by the reporting form, so completion(written) comes later on the main queue
// after the refresh; a stored record without a key gets completion(false) at once. A dropped
// failure (no completion given) is logged by the write.
template <class T>
void changeRecord(T& record, platform::DispatchQueue& queue, std::function<void(T&)> change,
                  std::function<void(bool written)> completion = {}) {
    if (!record.isStored()) {
        change(record);
        if (completion)
            completion(true);
        return;
    }
    auto ref = RecordRef::of(record);
    if (!ref) {
        if (completion)
            completion(false);
        return;
    }
    queue.async([ref = std::move(*ref), change = std::move(change), completion = std::move(completion)]() mutable {
        writeInBackgroundReporting(
            ref,
            [&change](Object& o) {
                if (auto* typed = dynamic_cast<T*>(&o))
                    change(*typed);
            },
            [completion = std::move(completion)](bool written) {
                if (completion)
                    completion(written);
            });
    });
}

// The named properties of the record that have values, for a partial create-or-update.
QVariantMap valuesDictionary(const Object& record, const QStringList& names);

} // namespace store
