#pragma once

#include "Database.h"
#include "Object.h"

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

// On the calling queue: re-reads the record of that kind and key through this queue's handle and
// calls change with it inside one write; then, when given, the completion runs on the main queue
// after the main handle refreshed. Nothing runs when there is no handle, no such record, or the
// write fails.
void writeInBackground(const ClassSchema& kind, const std::optional<QString>& key,
                       const std::function<void(Object&)>& change, std::function<void()> completion = {});
inline void writeInBackground(const Object& record, const std::optional<QString>& key,
                              const std::function<void(Object&)>& change, std::function<void()> completion = {}) {
    writeInBackground(record.objectSchema(), key, change, std::move(completion));
}
template <class T>
void writeInBackground(const T& record, const std::optional<QString>& key,
                       const std::type_identity_t<std::function<void(T&)>>& change, std::function<void()> completion = {}) {
    writeInBackground(
        static_cast<const Object&>(record).objectSchema(), key,
        [change](Object& o) {
            if (auto* typed = dynamic_cast<T*>(&o))
                change(*typed);
        },
        std::move(completion));
}

// The named properties of the record that have values, for a partial create-or-update.
QVariantMap valuesDictionary(const Object& record, const QStringList& names);

} // namespace store
