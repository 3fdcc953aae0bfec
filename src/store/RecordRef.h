#pragma once

#include "Schema.h"

#include <QString>

#include <memory>
#include <optional>

namespace store {

class Database;
class Object;

// A record as it crosses queues: its class and its primary key as text. Taken on the thread that
// owns the record; resolved on another through that queue's own handle. Class schemas live as long
// as the program, so a reference is a plain value.
class RecordRef {
public:
    RecordRef(const ClassSchema& schema, QString key) : schema_(&schema), key_(std::move(key)) {}

    // Owning thread. The record's class and key; a stored record that was deleted is still named by
    // the key the store remembered, an unstored one by the record storing it would make. None for a
    // class without a primary key or a record without a key value.
    static std::optional<RecordRef> of(const Object& record);

    const ClassSchema& schema() const { return *schema_; }
    const QString& className() const { return schema_->name; }
    const QString& key() const { return key_; }

    // On the calling queue: the record through db; none when it is not (or no longer) stored.
    // Store errors reach the caller.
    std::shared_ptr<Object> resolve(Database& db) const;

    friend bool operator==(const RecordRef& a, const RecordRef& b) {
        return a.schema_->name == b.schema_->name && a.key_ == b.key_;
    }

private:
    const ClassSchema* schema_;
    QString key_;
};

} // namespace store
