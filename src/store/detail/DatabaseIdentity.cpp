// The handle's identity map: one live object per stored row (aliases besides it), made from the
// row's values on first read, and the list states of the rows' lists.
#include "DatabaseImpl.h"
#include "ListState.h"
#include "Values.h"

#include <algorithm>

namespace store::detail {

int DatabaseImpl::classOf(const Object& object) const { return schema->classIndex(object.objectSchema()); }

// The others are pruned before first is tested, so the entry moved up into first has already
// passed the test. An emptied vector is released because empty() looks at the pointer and not at
// the size. With first expired and more holding an expired B and a live C, B goes, C becomes first
// and more ends null.
void DatabaseImpl::LiveSlot::removeIf(const std::function<bool(const std::weak_ptr<Object>&)>& gone) {
    if (more)
        more->erase(std::remove_if(more->begin(), more->end(), gone), more->end());
    if (gone(first)) {
        first.reset();
        if (more && !more->empty()) {
            first = more->front();
            more->erase(more->begin());
        }
    }
    if (more && more->empty())
        more.reset();
}

// The vector is allocated on first use, so a row with a single object pays only for a null
// pointer. Its order matters: liveObject() tries the entries from front to back once first has
// expired.
void DatabaseImpl::LiveSlot::addOther(const std::weak_ptr<Object>& o, bool front) {
    if (!more)
        more = std::make_unique<std::vector<std::weak_ptr<Object>>>();
    more->insert(front ? more->begin() : more->end(), o);
}

// An expired first does not hide a live alias behind it. While several objects are alive, first
// wins, so the order of registration decides which one callers are handed.
std::shared_ptr<Object> DatabaseImpl::liveObject(int cls, qint64 row) const {
    const auto& map = live[static_cast<size_t>(cls)];
    auto it = map.find(row);
    if (it == map.end())
        return nullptr;
    if (auto o = it->second.first.lock())
        return o;
    if (it->second.more)
        for (const auto& weak : *it->second.more)
            if (auto o = weak.lock())
                return o;
    return nullptr;
}

// The result holds strong references in a vector of its own, so callers may erase the row's slot
// or invalidate objects while they loop over it, as applyChanges() does.
std::vector<std::shared_ptr<Object>> DatabaseImpl::aliases(int cls, qint64 row) const {
    std::vector<std::shared_ptr<Object>> out;
    const auto& map = live[static_cast<size_t>(cls)];
    auto it = map.find(row);
    if (it != map.end())
        it->second.each([&](const std::shared_ptr<Object>& o) { out.push_back(o); });
    return out;
}

// With front set, the new object becomes the one liveObject() answers; otherwise it stands behind
// the live ones.
void DatabaseImpl::registerObject(int cls, qint64 row, const std::shared_ptr<Object>& object, bool front) {
    auto& map = live[static_cast<size_t>(cls)];
    auto expired = [](const std::weak_ptr<Object>& w) { return w.expired(); };
    // Objects nobody holds any more leave entries behind; they are swept now and then. The next
    // sweep waits for as many registrations as the map keeps after this one, so that a handle that
    // holds many objects pays the same per registration as one that holds few.
    if (++registrations >= nextSweep) {
        for (auto it = map.begin(); it != map.end();) {
            it->second.removeIf(expired);
            it = it->second.empty() ? map.erase(it) : std::next(it);
        }
        // If 5000 slots remain at registration 8192, the next sweep is at 16384. If 12000 remain
        // then, the one after is at 28384.
        nextSweep = registrations + std::max<quint64>(8192, map.size());
    }
    // A new slot starts with an empty weak pointer, which counts as expired, so new and dead slots
    // take the same branch below. removeIf() has moved up a surviving alias by then: an expired
    // first means that no object of the row is left.
    auto& slot = map[row];
    slot.removeIf(expired);
    if (slot.first.expired()) {
        slot.first = object;
    } else if (front) {
        // The displaced object goes to the head of the others, which keeps it next in line if the
        // new one dies first.
        slot.addOther(slot.first, true);
        slot.first = object;
    } else {
        slot.addOther(object, false);
    }
}

// Entries are matched by address, and expired ones go along with them. Other live objects of the
// row keep the slot; a row that is not in the map is left alone.
void DatabaseImpl::unregisterObject(int cls, qint64 row, const Object* object) {
    auto& map = live[static_cast<size_t>(cls)];
    auto it = map.find(row);
    if (it == map.end())
        return;
    it->second.removeIf([object](const std::weak_ptr<Object>& w) {
        auto o = w.lock();
        return !o || o.get() == object;
    });
    if (it->second.empty())
        map.erase(it);
}

// The select list and ci.columns must agree in order, as columns are consumed by position. The
// loaders here select the row id as column 0 and therefore pass 1 as firstColumn. The builder has
// a place for each property of the class, also for those without a column.
RecordValues DatabaseImpl::readValues(const ClassInfo& ci, const Statement& st, int firstColumn) const {
    RecordValues::Builder values(ci.schema->properties.size());
    int column = firstColumn;
    for (int p : ci.columns)
        readColumn(ci.schema->properties[static_cast<size_t>(p)], st, column++, values, static_cast<size_t>(p));
    return values.build();
}

// Callers check liveObject() first, since this makes a new object even when the row has one.
// Values and identity are set before the object enters the map, so that a lookup cannot find it
// half made. A class without a factory, or a factory that answers null, throws and registers
// nothing.
std::shared_ptr<Object> DatabaseImpl::makeStored(int cls, qint64 row, RecordValues values) {
    const ClassInfo& ci = info(cls);
    if (!ci.schema->make)
        throw StoreError(QStringLiteral("class %1 has no factory").arg(ci.schema->name));
    std::shared_ptr<Object> o = ci.schema->make();
    if (!o)
        throw StoreError(QStringLiteral("the factory of class %1 made nothing").arg(ci.schema->name));
    ObjectAccess::values(*o) = std::move(values);
    ObjectAccess::db(*o) = shared();
    ObjectAccess::rowId(*o) = row;
    ObjectAccess::classIndex(*o) = cls;
    registerObject(cls, row, o, false);
    return o;
}

// The map is asked before the database, which keeps one object per row and spares the query for
// rows already read.
std::shared_ptr<Object> DatabaseImpl::object(int cls, qint64 row) {
    if (auto o = liveObject(cls, row))
        return o;
    const ClassInfo& ci = info(cls);
    auto st = STORE_SQL(conn, &ci, QStringLiteral("SELECT %1 FROM %2 WHERE _id = ?").arg(ci.selectColumns, quoted(ci.table)));
    st.bind(1, row);
    if (!st.step())
        return nullptr;
    return makeStored(cls, row, readValues(ci, st, 1));
}

// Duplicates in rows are allowed and share one object. For 5, 9, 5 with none of them live, missing
// is 5, 9, 5, the query yields each stored row once, and the last loop fills both places of 5.
std::vector<std::shared_ptr<Object>> DatabaseImpl::objects(int cls, const std::vector<qint64>& rows) {
    std::vector<std::shared_ptr<Object>> out(rows.size());
    std::vector<qint64> missing;
    for (size_t i = 0; i < rows.size(); ++i) {
        out[i] = liveObject(cls, rows[i]);
        if (!out[i])
            missing.push_back(rows[i]);
    }
    if (missing.empty())
        return out;
    const ClassInfo& ci = info(cls);
    std::unordered_map<qint64, std::shared_ptr<Object>> loaded;
    if (missing.size() == 1) {
        if (auto o = object(cls, missing.front()))
            loaded.emplace(missing.front(), o);
    } else {
        // The ids travel as one JSON array in one parameter, so the SQL text is the same for two
        // rows or ten thousand and the limit on bound parameters does not matter.
        auto st = STORE_SQL(conn, &ci, QStringLiteral("SELECT %1 FROM %2 WHERE _id IN (SELECT value FROM json_each(?))")
                                               .arg(ci.selectColumns, quoted(ci.table)));
        st.bindUtf8(1, jsonRowIds(missing));
        while (st.step()) {
            qint64 row = st.int64(0);
            // The map is asked again for each row so that a row that has become live in the
            // meantime does not get a second object.
            if (auto existing = liveObject(cls, row))
                loaded.emplace(row, existing);
            else
                loaded.emplace(row, makeStored(cls, row, readValues(ci, st, 1)));
        }
    }
    // The query promises no order, so results are put in place by row id. Rows it did not return
    // stay null.
    for (size_t i = 0; i < rows.size(); ++i)
        if (!out[i]) {
            auto it = loaded.find(rows[i]);
            if (it != loaded.end())
                out[i] = it->second;
        }
    return out;
}

// Overwrites the values of the live objects in place, so references that callers hold stay good.
// It does not invalidate objects of rows that are gone: their ids are appended to missing, when
// given, and the caller decides.
void DatabaseImpl::reloadRows(int cls, const std::vector<qint64>& rows, std::vector<qint64>* missing) {
    if (rows.empty())
        return;
    const ClassInfo& ci = info(cls);
    std::unordered_set<qint64> seen;
    auto st = STORE_SQL(conn, &ci, QStringLiteral("SELECT %1 FROM %2 WHERE _id IN (SELECT value FROM json_each(?))")
                                           .arg(ci.selectColumns, quoted(ci.table)));
    st.bindUtf8(1, jsonRowIds(rows));
    while (st.step()) {
        qint64 row = st.int64(0);
        seen.insert(row);
        auto values = readValues(ci, st, 1);
        // Each alias gets the same values, which lets reloadEverything() compare just one object
        // per row.
        for (auto& o : aliases(cls, row))
            ObjectAccess::values(*o) = values;
    }
    if (missing)
        for (qint64 row : rows)
            if (!seen.count(row))
                missing->push_back(row);
}

// Zero means that no row has this key. The class must have a primary key, because ci.primaryKey is
// used directly as an index.
qint64 DatabaseImpl::findRow(int cls, const QString& primaryKey) {
    const ClassInfo& ci = info(cls);
    auto st = STORE_SQL(conn, &ci, QStringLiteral("SELECT _id FROM %1 WHERE %2 = ?")
                               .arg(quoted(ci.table), quoted(ci.schema->properties[static_cast<size_t>(ci.primaryKey)].name)));
    st.bind(1, primaryKey);
    return st.step() ? st.int64(0) : 0;
}

// One counter serves all classes, so no two changes get the same number and a later change has the
// higher one.
void DatabaseImpl::touchClass(int cls) { classGen[static_cast<size_t>(cls)] = ++generation; }

// The map holds weak pointers: callers share one state per list while somebody keeps it alive, and
// a new one is made after that.
std::shared_ptr<ListState> DatabaseImpl::listState(int list, qint64 owner) {
    ListKey key{list, owner};
    auto it = listStates.find(key);
    if (it != listStates.end())
        if (auto st = it->second.lock())
            return st;
    auto st = std::make_shared<ListState>(shared(), schema->lists[static_cast<size_t>(list)], owner);
    listStates[key] = st;
    // Expired entries are swept when the map reaches 128, 192 and further multiples of 64. The new
    // state survives the sweep because st holds it.
    if (listStates.size() > 64 && listStates.size() % 64 == 0)
        for (auto i = listStates.begin(); i != listStates.end();)
            i = i->second.expired() ? listStates.erase(i) : std::next(i);
    return st;
}

// A write passes dropped to keep the states, so that rollbackCaches() can give them back to their
// owner. With null the deletion is final and observers get a Clear over the count they were last
// told.
void DatabaseImpl::dropListsOf(int cls, qint64 row, std::vector<std::shared_ptr<ListState>>* dropped) {
    if (listStates.empty())
        return;
    for (int listId : info(cls).listOfProperty) {
        if (listId < 0)
            continue;
        auto it = listStates.find(ListKey{listId, row});
        if (it == listStates.end())
            continue;
        auto st = it->second.lock();
        listStates.erase(it);
        if (!st)
            continue;
        st->ownerDeleted();
        if (dropped) {
            dropped->push_back(st);
        } else if (!st->observers->empty()) {
            st->pendingOps.push_back(ListOp{ListOp::Kind::Clear, 0, st->deliveredCount, {}});
            pending.lists[st.get()] = st;
        }
    }
}

void DatabaseImpl::invalidateObject(const std::shared_ptr<Object>& o) {
    ObjectAccess::invalidate(*o);
}

// Several notes for one object merge into one call: properties 1, 3 and then 3, 4 give 1, 3, 4.
// Once set, deleted stays set. Objects without observers are skipped, so they cost nothing at
// delivery.
void DatabaseImpl::noteObject(const std::shared_ptr<Object>& object, const std::vector<int>& properties, bool deleted) {
    if (!ObjectAccess::hasObservers(*object))
        return;
    auto& note = pending.objects[object.get()];
    note.object = object;
    note.deleted = note.deleted || deleted;
    for (int p : properties)
        if (std::find(note.properties.begin(), note.properties.end(), p) == note.properties.end())
            note.properties.push_back(p);
}

} // namespace store::detail
