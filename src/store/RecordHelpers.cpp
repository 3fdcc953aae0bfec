#include "RecordHelpers.h"

#include "platform/DispatchQueue.h"

namespace store {

std::optional<QString> primaryKeyValue(const Object& record) {
    int pk = record.objectSchema().primaryKeyIndex();
    if (pk < 0)
        return std::nullopt;
    if (record.isInvalidated())
        return record.storedPrimaryKey();
    QVariant v = record.value(pk);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

void writeInBackground(const ClassSchema& kind, const std::optional<QString>& key, const std::function<void(Object&)>& change,
                       std::function<void()> completion) {
    if (!key)
        return;
    auto db = Database::open();
    if (!db)
        return;
    std::shared_ptr<Object> record;
    try {
        record = db->find(kind, *key);
    } catch (const StoreError&) {
        return;
    }
    if (!record)
        return;
    if (!db->write([&] { change(*record); }))
        return;
    if (!completion)
        return;
    platform::DispatchQueue::main().async([completion = std::move(completion)] {
        if (auto main = Database::open())
            main->refresh();
        completion();
    });
}

QVariantMap valuesDictionary(const Object& record, const QStringList& names) {
    QVariantMap out;
    for (const QString& name : names) {
        QVariant v = record.value(name);
        if (v.isValid() && !v.isNull())
            out.insert(name, v);
        else
            out.remove(name);
    }
    return out;
}

} // namespace store
