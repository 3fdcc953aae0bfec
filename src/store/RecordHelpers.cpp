/*
 * Reads keys and values out of records and changes a record on the calling queue, then hands the
 * result to the main queue. Both background forms go through the same write step, which finds the
 * record again in a handle opened here. They differ in when they report: one only after a commit,
 * the other in either case.
 */
#include "RecordHelpers.h"

#include "platform/DispatchQueue.h"

namespace store {

std::optional<QString> primaryKeyValue(const Object& record) {
    int pk = record.objectSchema().primaryKeyIndex();
    if (pk < 0)
        return std::nullopt;
    // Must come before value(), which throws on an invalidated record; the remembered key can
    // still be read.
    if (record.isInvalidated())
        return record.storedPrimaryKey();
    QVariant v = record.value(pk);
    if (!v.isValid() || v.isNull())
        return std::nullopt;
    return v.toString();
}

void refreshMainDatabase() {
    if (auto db = Database::open())
        db->refresh();
}

namespace {

// The write on this queue; answers whether it was committed. A failure is logged here, since the
// silent form drops it and the reporting form tells only that nothing was written.
bool writeHere(const std::optional<RecordRef>& ref, const std::function<void(Object&)>& change) {
    if (!ref)
        return false;
    auto db = Database::open();
    if (!db)
        return false;
    std::shared_ptr<Object> record;
    try {
        // The record is looked up afresh because a stored record may be used only on its own
        // handle's thread.
        record = ref->resolve(*db);
    } catch (const StoreError& e) {
        qWarning("store: cannot read %s %s for a background change: %s", qPrintable(ref->className()),
                 qPrintable(ref->key()), qPrintable(e.message()));
        return false;
    }
    // A record that is no longer found ends the change without a log line.
    if (!record)
        return false;
    QString error;
    if (!db->write([&] { change(*record); }, &error)) {
        qWarning("store: a background change of %s %s was not written: %s", qPrintable(ref->className()),
                 qPrintable(ref->key()), qPrintable(error));
        return false;
    }
    return true;
}

} // namespace

void writeInBackground(const std::optional<RecordRef>& ref, const std::function<void(Object&)>& change,
                       std::function<void()> completion) {
    // The write stands first in the condition, so it runs even when no completion was given.
    if (!writeHere(ref, change) || !completion)
        return;
    platform::DispatchQueue::main().async([completion = std::move(completion)] {
        // Refreshing first lets the completion see the committed change through the main queue's
        // handle.
        refreshMainDatabase();
        completion();
    });
}

void writeInBackgroundReporting(const std::optional<RecordRef>& ref, const std::function<void(Object&)>& change,
                                std::function<void(bool written)> completion) {
    const bool written = writeHere(ref, change);
    // Posted even after a failed write or with an empty completion, so the main handle is
    // refreshed regardless.
    platform::DispatchQueue::main().async([completion = std::move(completion), written] {
        refreshMainDatabase();
        if (completion)
            completion(written);
    });
}

QVariantMap valuesDictionary(const Object& record, const QStringList& names) {
    QVariantMap out;
    for (const QString& name : names) {
        QVariant v = record.value(name);
        // Names without a value are left out, so a missing entry means null.
        if (v.isValid() && !v.isNull())
            out.insert(name, v);
        else
            out.remove(name);
    }
    return out;
}

} // namespace store
