/*
 * Makes a reference from a record's class and key text, and finds the record again through the
 * handle given to resolve.
 */
#include "RecordRef.h"

#include "Database.h"
#include "RecordHelpers.h"

namespace store {

std::optional<RecordRef> RecordRef::of(const Object& record) {
    auto key = primaryKeyValue(record);
    if (!key)
        return std::nullopt;
    return RecordRef(record.objectSchema(), std::move(*key));
}

std::shared_ptr<Object> RecordRef::resolve(Database& db) const { return db.find(*schema_, key_); }

} // namespace store
