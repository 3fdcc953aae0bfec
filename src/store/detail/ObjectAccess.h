#pragma once

#include "store/Object.h"

namespace store::detail {

// The store's own access to a record's private state.
struct ObjectAccess {
    static RecordValues& values(const Object& o) {
        o.settle();
        return o.values_;
    }
    static std::vector<std::shared_ptr<Object>>& unstoredLinks(const Object& o) { return o.rare().links; }
    static std::vector<std::vector<std::shared_ptr<Object>>>& unstoredLists(const Object& o) { return o.rare().lists; }
    // Drops the unstored links and lists (a record that became stored needs them no more).
    static void dropUnstored(const Object& o) { o.rare_.reset(); }
    static std::shared_ptr<Database>& db(Object& o) { return o.db_; }
    static const std::shared_ptr<Database>& db(const Object& o) { return o.db_; }
    static qint64& rowId(Object& o) { return o.rowId_; }
    static qint64 rowId(const Object& o) { return o.rowId_; }
    static int& classIndex(Object& o) { return o.classIndex_; }
    static int classIndex(const Object& o) { return o.classIndex_; }
    // Its values go: the key is kept apart, to stay readable.
    static void invalidate(Object& o);
    // A stored record is plain again (its values stay).
    static void unstore(Object& o);
    static bool& invalidated(Object& o) { return o.invalidated_; }
    static bool& addingNow(Object& o) { return o.addingNow_; }
    static qint64 createdMs(const Object& o) { return o.createdMs_; }
    static std::shared_ptr<PropertyObservers>& observers(Object& o) { return o.observers_; }
    static bool hasObservers(const Object& o);
    static void ensureValues(const Object& o) { o.ensureValues(); }
    // Calls the property observers (names expanded with the class's dependent keys).
    static void notify(Object& o, const QStringList& names, bool deleted);
};

} // namespace store::detail
