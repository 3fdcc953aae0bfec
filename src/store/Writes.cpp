// The changes a handle makes inside a write: adding records, create-or-update, property writes,
// deletions, and the journal of what changed for the other handles.
#include "detail/DatabaseImpl.h"
#include "detail/ListState.h"
#include "detail/Values.h"

#include <QStringList>

#include <algorithm>
#include <map>

namespace store::detail {

namespace {
// Builds the INSERT with one placeholder for each entry of ci.columns, in that order, so whoever
// binds must walk ci.columns the same way. Two columns end in VALUES(?, ?), with parameters
// counted from 1.
QString insertSql(const ClassInfo& ci) {
    QStringList names, marks;
    for (int p : ci.columns) {
        names << quoted(ci.schema->properties[static_cast<size_t>(p)].name);
        marks << QStringLiteral("?");
    }
    // SQLite accepts no empty column list, so a class without columns needs the DEFAULT VALUES
    // form to get a row.
    if (names.isEmpty())
        return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoted(ci.table));
    return QStringLiteral("INSERT INTO %1(%2) VALUES(%3)").arg(quoted(ci.table), names.join(QStringLiteral(", ")),
                                                                marks.join(QStringLiteral(", ")));
}

// Inserts a row unless one with its primary key exists (then nothing changes).
QString insertIfNewSql(const ClassInfo& ci) { return insertSql(ci) + QStringLiteral(" ON CONFLICT DO NOTHING"); }

// A null pointer counts as not unstored, so the walks over links and lists need no null test of
// their own.
bool isUnstored(const std::shared_ptr<Object>& o) { return o && !ObjectAccess::db(*o); }

// Binds a record's value in its column form straight from the value block: a text as the UTF-8
// bytes it is kept in (no QString made), numbers, booleans and dates as integers.
void bindColumn(Statement& st, int parameter, const PropertySchema& ps, const RecordValues& values, size_t p) {
    const RecordValues::Plain v = values.plainAt(p);
    // The direct binds apply only when the kind held matches the property's declared type. On a
    // mismatch, such as an integer held for a Double property, the case breaks out to the general
    // conversion after the switch.
    switch (v.kind) {
    case RecordValues::Plain::None:
        st.bindNull(parameter);
        return;
    case RecordValues::Plain::Utf8:
        if (ps.type == PropertyType::Text) {
            st.bindUtf8View(parameter, v.utf8);
            return;
        }
        break;
    case RecordValues::Plain::Boolean:
    case RecordValues::Plain::Integer:
        if (ps.type == PropertyType::Boolean || ps.type == PropertyType::Integer) {
            st.bind(parameter, v.integer);
            return;
        }
        break;
    case RecordValues::Plain::DateMs:
        if (ps.type == PropertyType::Date) {
            st.bind(parameter, v.integer);
            return;
        }
        break;
    case RecordValues::Plain::Real:
        if (ps.type == PropertyType::Double) {
            st.bind(parameter, v.real);
            return;
        }
        break;
    case RecordValues::Plain::Other:
        break;
    }
    st.bindVariant(parameter, columnValue(ps, values.at(p)));
}

} // namespace

// Journals one operation on the list of one owner. The owner also counts as modified in its list
// property and its class as touched, and a ListState still alive for that list loses its cache, so
// that it does not go on answering with the old entries. Needs an open write, as the journal lives
// in txn.
void DatabaseImpl::recordListOp(int list, qint64 owner, ListOp op) {
    txn->changes.lists[ListKey{list, owner}].push_back(std::move(op));
    const ListInfo& li = schema->lists[static_cast<size_t>(list)];
    txn->changes.of(li.ownerClass).modify(owner, li.property);
    touchClass(li.ownerClass);
    auto it = listStates.find(ListKey{list, owner});
    if (it != listStates.end())
        if (auto st = it->second.lock())
            st->invalidateCache();
}

// Writes one property of a stored record to its column and brings the loaded objects of that row
// into line. The column takes the form columnValue gives, while the value blocks keep the
// canonical value. The change is then journaled for this row and property.
void DatabaseImpl::writeColumn(Object& object, int property, const QVariant& canonical) {
    int cls = ObjectAccess::classIndex(object);
    qint64 row = ObjectAccess::rowId(object);
    const ClassInfo& ci = info(cls);
    const PropertySchema& p = ci.schema->properties[static_cast<size_t>(property)];
    auto st = STORE_SQL(conn, &p, QStringLiteral("UPDATE %1 SET %2 = ? WHERE _id = ?").arg(quoted(ci.table), quoted(p.name)));
    st.bindVariant(1, columnValue(p, canonical)).bind(2, row).run();
    for (auto& alias : aliases(cls, row)) {
        auto& values = ObjectAccess::values(*alias);
        // A value block may be shorter than the property list; such an object is passed over
        // rather than written out of range.
        if (static_cast<size_t>(property) < values.size())
            values.set(static_cast<size_t>(property), canonical);
    }
    // The object passed in is set as well, whether or not it was among the aliases.
    auto& own = ObjectAccess::values(object);
    if (static_cast<size_t>(property) < own.size())
        own.set(static_cast<size_t>(property), canonical);
    txn->changes.of(cls).modify(row, property);
    touchClass(cls);
}

// Turns a link target or list item into the row id to store, with 0 standing for no target. An
// unstored record is added on the way, which makes this and addObject mutually recursive. A
// negative expectedClass turns the class check off.
qint64 DatabaseImpl::rowFor(const std::shared_ptr<Object>& object, int expectedClass) {
    if (!object)
        return 0;
    if (isUnstored(object))
        addObject(object, UpdatePolicy::All);
    // A record just added now carries this handle, so these checks serve both the new and the
    // already stored ones. A row id from another handle must not be written here as if it were
    // this one's.
    if (ObjectAccess::db(*object).get() != self)
        throw StoreError(QStringLiteral("a record of another database handle cannot be linked here"));
    if (object->isInvalidated())
        throw InvalidatedError(QStringLiteral("a deleted record cannot be linked"));
    if (expectedClass >= 0 && ObjectAccess::classIndex(*object) != expectedClass)
        throw StoreError(QStringLiteral("a %1 cannot be linked where a %2 is expected")
                             .arg(object->objectSchema().name, info(expectedClass).schema->name));
    return ObjectAccess::rowId(*object);
}

// Stores root and the unstored records it reaches, in two passes. The first gives each record a
// row and writes its plain columns; the second writes links and lists, which need the row ids of
// their targets. The objects passed in become the stored ones themselves, so callers keep using
// the same pointers. policy decides what happens when a primary key is already taken. Needs an
// open write.
void DatabaseImpl::addObject(const std::shared_ptr<Object>& root, UpdatePolicy policy) {
    if (!root)
        throw StoreError(QStringLiteral("add: no record"));
    if (ObjectAccess::db(*root)) {
        if (ObjectAccess::db(*root).get() != self)
            throw StoreError(QStringLiteral("add: the record belongs to another database handle"));
        if (root->isInvalidated())
            throw InvalidatedError(QStringLiteral("add: the record was deleted"));
        // A live record of this handle is already stored, so adding it again does nothing,
        // whatever the policy.
        return;
    }
    // Every unstored record reachable through links and lists is added with it.
    std::vector<std::shared_ptr<Object>> order;
    ObjectAccess::ensureValues(*root);
    auto hasNested = [](const Object& o) {
        for (auto& target : ObjectAccess::unstoredLinks(o))
            if (isUnstored(target))
                return true;
        for (auto& items : ObjectAccess::unstoredLists(o))
            for (auto& item : items)
                if (isUnstored(item))
                    return true;
        return false;
    };
    if (!hasNested(*root)) {
        order.push_back(root); // the common case: a record on its own
    } else {
        // A depth-first walk with its own stack. seen keeps cycles finite: if A links to B and B
        // back to A, order becomes A, B and A is not pushed again. A record can still be on the
        // stack twice when two others point at it before it is popped, hence the second check on
        // insertion into seen.
        std::unordered_set<const Object*> seen;
        std::vector<std::shared_ptr<Object>> stack{root};
        while (!stack.empty()) {
            auto o = stack.back();
            stack.pop_back();
            if (!seen.insert(o.get()).second)
                continue;
            ObjectAccess::ensureValues(*o);
            order.push_back(o);
            for (auto& target : ObjectAccess::unstoredLinks(*o))
                if (isUnstored(target) && !seen.count(target.get()))
                    stack.push_back(target);
            for (auto& items : ObjectAccess::unstoredLists(*o))
                for (auto& item : items)
                    if (isUnstored(item) && !seen.count(item.get()))
                        stack.push_back(item);
        }
    }

    // What the second pass needs of each record. The links and lists are moved here because the
    // first pass drops them from the object once it is stored.
    struct Step {
        std::shared_ptr<Object> object;
        int cls;
        qint64 row;
        bool existed;
        std::vector<std::shared_ptr<Object>> links;
        std::vector<std::vector<std::shared_ptr<Object>>> lists;
    };
    std::vector<Step> steps;
    steps.reserve(order.size());

    // First every row exists, so that links between the new records can be written.
    for (auto& o : order) {
        int cls = classOf(*o);
        const ClassInfo& ci = info(cls);
        auto& values = ObjectAccess::values(*o);
        // One slot for each property of the class, so that the property indexes used below stay in
        // range.
        values.resize(ci.schema->properties.size());
        // What a rollback restores: the write may turn links into row ids, change the record or
        // delete it (which empties its values). A copy shares its texts, so it costs little.
        txn->added.push_back(AddedRecord{o, ObjectAccess::unstoredLinks(*o), ObjectAccess::unstoredLists(*o), values});
        QString key;
        qint64 row = 0;
        bool existed = false;
        {
            // Most added records are new: try the insert first, look the key up only when taken.
            Statement st;
            if (ci.primaryKey >= 0)
                st = STORE_SQL(conn, &ci, insertIfNewSql(ci));
            else
                st = STORE_SQL(conn, &ci, insertSql(ci));
            int i = 1;
            for (int p : ci.columns) {
                const PropertySchema& ps = ci.schema->properties[static_cast<size_t>(p)];
                // Links go in as NULL for now, because the target may be a record later in order
                // that has no row yet. The second pass fills them in.
                if (ps.type == PropertyType::Link || values.isNone(static_cast<size_t>(p)))
                    st.bindNull(i++);
                else
                    bindColumn(st, i++, ps, values, static_cast<size_t>(p));
            }
            st.run();
            // A key conflict makes the insert do nothing and leaves the change count at 0, which
            // is how a taken key shows. This must be read before another statement changes the
            // count or the last row id.
            if (conn.changes() > 0) {
                row = conn.lastInsertRowId();
                txn->changes.of(cls).insert(row);
            } else {
                if (ci.primaryKey >= 0)
                    key = values.at(static_cast<size_t>(ci.primaryKey)).toString();
                row = findRow(cls, key);
                existed = true;
            }
        }
        if (existed) {
            if (policy == UpdatePolicy::Error)
                throw StoreError(QStringLiteral("a %1 with primary key %2 is already stored").arg(ci.schema->name, key));
            // For Modified, the stored values to compare with. If no object could be had, this
            // stays empty, the size test below fails and every plain column is written.
            RecordValues stored;
            if (policy == UpdatePolicy::Modified) {
                if (auto current = object(cls, row))
                    stored = ObjectAccess::values(*current);
            }
            for (int p : ci.columns) {
                const PropertySchema& ps = ci.schema->properties[static_cast<size_t>(p)];
                // The key is what matched the row, so it needs no write, and links wait for the
                // second pass.
                if (p == ci.primaryKey || ps.type == PropertyType::Link)
                    continue;
                // An equal value is neither written nor journaled. If only the title differs from
                // the stored record, one UPDATE runs and one property is reported as modified;
                // under All, each plain column would be.
                if (policy == UpdatePolicy::Modified && static_cast<size_t>(p) < stored.size() && stored.sameAt(static_cast<size_t>(p), values))
                    continue;
                auto st = STORE_SQL(conn, &ps, QStringLiteral("UPDATE %1 SET %2 = ? WHERE _id = ?").arg(quoted(ci.table), quoted(ps.name)));
                bindColumn(st, 1, ps, values, static_cast<size_t>(p));
                st.bind(2, row).run();
                txn->changes.of(cls).modify(row, p);
            }
        }
        touchClass(cls);
        // From here the object is a stored one of this handle. Setting the handle in the first
        // pass is what lets rowFor, in the second, simply return the row of a record from the same
        // graph instead of adding it again.
        ObjectAccess::db(*o) = shared();
        ObjectAccess::rowId(*o) = row;
        ObjectAccess::classIndex(*o) = cls;
        ObjectAccess::invalidated(*o) = false;
        registerObject(cls, row, o, true);
        steps.push_back(Step{o, cls, row, existed, std::move(ObjectAccess::unstoredLinks(*o)),
                             std::move(ObjectAccess::unstoredLists(*o))});
        // Has to follow the move into steps, which takes the links and lists from the object.
        ObjectAccess::dropUnstored(*o);
    }

    // Then the links and lists.
    for (auto& step : steps) {
        const ClassInfo& ci = info(step.cls);
        auto& values = ObjectAccess::values(*step.object);
        const auto& props = ci.schema->properties;
        for (size_t p = 0; p < props.size(); ++p) {
            if (props[p].type == PropertyType::Link) {
                // A missing entry counts as no target, so links may hold fewer entries than the
                // class has properties.
                std::shared_ptr<Object> target = p < step.links.size() ? step.links[p] : nullptr;
                qint64 targetRow = rowFor(target, ci.targetOfProperty[p]);
                QVariant v = targetRow ? QVariant::fromValue<qint64>(targetRow) : QVariant();
                // A new row already has NULL in this column from the first pass, so only the value
                // block needs setting.
                if (!step.existed && !targetRow) {
                    values.set(p, QVariant());
                    continue;
                }
                if (step.existed && policy == UpdatePolicy::Modified) {
                    // The object being added still lacks the stored link, so the old target is
                    // read from another loaded object of the same row. One is enough, since writes
                    // keep them alike. With no other object loaded, same stays false and the link
                    // is written.
                    auto current = aliases(step.cls, step.row);
                    bool same = false;
                    for (auto& alias : current)
                        if (alias != step.object) {
                            same = ObjectAccess::values(*alias).size() > p && ObjectAccess::values(*alias).at(p) == v;
                            break;
                        }
                    if (same) {
                        values.set(p, v);
                        continue;
                    }
                }
                values.set(p, v);
                auto st = STORE_SQL(conn, &props[p], QStringLiteral("UPDATE %1 SET %2 = ? WHERE _id = ?").arg(quoted(ci.table), quoted(props[p].name)));
                st.bindVariant(1, v).bind(2, step.row).run();
                // A new row was journaled as inserted, so its single properties are not reported.
                if (step.existed)
                    txn->changes.of(step.cls).modify(step.row, static_cast<int>(p));
            } else if (props[p].type == PropertyType::List) {
                static const std::vector<std::shared_ptr<Object>> none;
                const auto& items = p < step.lists.size() ? step.lists[p] : none;
                std::vector<qint64> rows;
                rows.reserve(items.size());
                for (auto& item : items)
                    rows.push_back(rowFor(item, ci.targetOfProperty[p]));
                auto list = listState(ci.listOfProperty[p], step.row);
                // A new record's list starts empty and is only appended to. An existing one is
                // replaced as a whole, so an empty list on the added record clears the stored one.
                // Under Modified it stays if the targets match in order too: rows 4, 7 against 7,
                // 4 is a change.
                if (!step.existed) {
                    if (!rows.empty())
                        list->append(rows);
                } else if (policy != UpdatePolicy::Modified || list->allTargets() != rows) {
                    list->clear();
                    if (!rows.empty())
                        list->append(rows);
                }
            }
        }
        // By now values also holds the link row ids set above, so copying the whole block passes
        // on plain columns and links together.
        if (step.existed) {
            // Other objects of the same row see what was written.
            for (auto& alias : aliases(step.cls, step.row))
                if (alias != step.object)
                    ObjectAccess::values(*alias) = values;
        }
    }
}

// Creates a record from named values, or updates the one that has the given key. An update touches
// only the properties named in given; a new record gets defaults for the plain columns left out.
// Linked and listed records that are unstored are added through rowFor. Returns the stored object
// and needs an open write.
std::shared_ptr<Object> DatabaseImpl::createObject(int cls, const QVariantMap& given, UpdatePolicy policy) {
    const ClassInfo& ci = info(cls);
    const auto& props = ci.schema->properties;
    // All names are checked before anything is written, so an unknown or Inverse name fails with
    // nothing changed. The later loops rely on this when they cast indexOf to size_t without
    // testing for -1.
    for (auto it = given.begin(); it != given.end(); ++it) {
        int p = ci.schema->indexOf(it.key());
        if (p < 0 || props[static_cast<size_t>(p)].type == PropertyType::Inverse)
            throw StoreError(QStringLiteral("create: class %1 has no stored property %2").arg(ci.schema->name, it.key()));
    }
    // One reading of the clock serves the whole call, so dates derived from it agree with each
    // other.
    const qint64 now = nowMs();
    QString key;
    qint64 row = 0;
    if (ci.primaryKey >= 0) {
        const PropertySchema& pk = props[static_cast<size_t>(ci.primaryKey)];
        // The key is looked up in its canonical text, and the same text is stored further down for
        // a new record.
        key = canonicalValue(pk, given.value(pk.name), now).toString();
        row = findRow(cls, key);
    }
    // An invalid or null value means no link. Other types than an object pointer, a bare key for
    // instance, are refused rather than looked up.
    auto linkTarget = [&](const QVariant& v) -> std::shared_ptr<Object> {
        if (!v.isValid() || v.isNull())
            return nullptr;
        if (v.canConvert<std::shared_ptr<Object>>())
            return v.value<std::shared_ptr<Object>>();
        throw StoreError(QStringLiteral("create: a link is given as std::shared_ptr<store::Object>"));
    };
    // Turns the given vector into row ids in the same order, adding unstored items on the way. A
    // null value gives no rows, which empties the list of an existing record.
    auto listRows = [&](size_t p, const QVariant& v) {
        std::vector<qint64> rows;
        if (!v.isValid() || v.isNull())
            return rows;
        if (!v.canConvert<std::vector<std::shared_ptr<Object>>>())
            throw StoreError(QStringLiteral("create: a list is given as std::vector<std::shared_ptr<store::Object>>"));
        for (auto& item : v.value<std::vector<std::shared_ptr<Object>>>())
            rows.push_back(rowFor(item, ci.targetOfProperty[p]));
        return rows;
    };

    if (row) {
        if (policy == UpdatePolicy::Error)
            throw StoreError(QStringLiteral("a %1 with primary key %2 is already stored").arg(ci.schema->name, key));
        auto obj = object(cls, row);
        for (auto it = given.begin(); it != given.end(); ++it) {
            size_t p = static_cast<size_t>(ci.schema->indexOf(it.key()));
            // The row was found by this key, so there is nothing to write.
            if (static_cast<int>(p) == ci.primaryKey)
                continue;
            const PropertySchema& ps = props[p];
            const auto& current = ObjectAccess::values(*obj);
            if (ps.type == PropertyType::List) {
                auto rows = listRows(p, it.value());
                auto list = listState(ci.listOfProperty[p], row);
                // The comparison includes order, so a reordered list is cleared and appended
                // afresh, while an identical one causes no list operations.
                if (policy == UpdatePolicy::Modified && list->allTargets() == rows)
                    continue;
                list->clear();
                if (!rows.empty())
                    list->append(rows);
                continue;
            }
            QVariant v;
            if (ps.type == PropertyType::Link) {
                qint64 target = rowFor(linkTarget(it.value()), ci.targetOfProperty[p]);
                v = target ? QVariant::fromValue<qint64>(target) : QVariant();
            } else {
                v = canonicalValue(ps, it.value(), now);
            }
            // Both sides are in canonical form, links as row ids, so equal content compares equal
            // and leaves no trace in the journal. Under All, an equal value is written and
            // reported all the same.
            if (policy == UpdatePolicy::Modified && p < current.size() && current.at(p) == v)
                continue;
            writeColumn(*obj, static_cast<int>(p), v);
        }
        return obj;
    }

    RecordValues::Builder values(props.size());
    // Defaults come first and the given values overwrite them. Links are left without a value
    // unless given, and lists are not part of the row at all.
    for (size_t p = 0; p < props.size(); ++p)
        if (isColumnProperty(props[p]) && props[p].type != PropertyType::Link)
            values.set(p, defaultValue(props[p], now));
    for (auto it = given.begin(); it != given.end(); ++it) {
        size_t p = static_cast<size_t>(ci.schema->indexOf(it.key()));
        const PropertySchema& ps = props[p];
        if (ps.type == PropertyType::Link) {
            qint64 target = rowFor(linkTarget(it.value()), ci.targetOfProperty[p]);
            values.set(p, target ? QVariant::fromValue<qint64>(target) : QVariant());
        } else if (ps.type != PropertyType::List) {
            values.set(p, canonicalValue(ps, it.value(), now));
        }
    }
    // Set last, so that the stored key is exactly the text findRow was asked for.
    if (ci.primaryKey >= 0)
        values.set(static_cast<size_t>(ci.primaryKey), key);
    RecordValues made = values.build();
    // The plain insert is enough here because the lookup above found no row with this key. Unlike
    // in addObject, link columns are complete already, their targets having been stored in the
    // loop above.
    auto st = STORE_SQL(conn, &ci, insertSql(ci));
    int i = 1;
    for (int p : ci.columns)
        st.bindVariant(i++, columnValue(props[static_cast<size_t>(p)], made.at(static_cast<size_t>(p))));
    st.run();
    row = conn.lastInsertRowId();
    txn->changes.of(cls).insert(row);
    touchClass(cls);
    auto obj = makeStored(cls, row, std::move(made));
    txn->created.push_back(obj);
    // List entries are kept by owner row id, so they can be written only after the insert has
    // given one.
    for (auto it = given.begin(); it != given.end(); ++it) {
        size_t p = static_cast<size_t>(ci.schema->indexOf(it.key()));
        if (props[p].type != PropertyType::List)
            continue;
        auto rows = listRows(p, it.value());
        if (!rows.empty())
            listState(ci.listOfProperty[p], row)->append(rows);
    }
    return obj;
}

// Deletes rows of one class with everything that refers to them: entries in lists, links from
// other records, the rows' own lists, then the rows. The order matters, since the earlier steps
// record changes on records that the last step may then turn into deletions. Needs an open write.
void DatabaseImpl::deleteRows(int cls, std::vector<qint64> rows) {
    // Each row must count once: 5, 3, 5 becomes 3, 5. A repeated id would find the same list
    // entries twice and lower the list's count too far.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty())
        return;
    const ClassInfo& ci = info(cls);
    // Up to 32 rows are handled one by one with a reused statement; from 33 on, the ids go into
    // set-based statements.
    const bool few = rows.size() <= 32;
    std::unordered_set<qint64> doomedSet;
    // Filled on first use, since many deletions never need it. rows is not empty here, so an empty
    // set can only mean that it has not been filled.
    auto doomed = [&]() -> const std::unordered_set<qint64>& {
        if (doomedSet.empty())
            doomedSet.insert(rows.begin(), rows.end());
        return doomedSet;
    };
    // Many rows travel as one bound JSON array of ids.
    const QByteArray ids = few ? QByteArray() : jsonRowIds(rows);
    const QString idSet = QStringLiteral("(SELECT value FROM json_each(?))");

    // 1. The rows leave every list that holds them; each list learns which of its indexes went.
    for (int listId : ci.listsTargetingMe) {
        const ListInfo& li = schema->lists[static_cast<size_t>(listId)];
        std::map<qint64, std::vector<qint64>> hits; // owner -> positions, ascending
        qint64 entries = 0;
        {
            // The sum of the kept counts says cheaply whether this list property has entries
            // anywhere. TOTAL gives 0 on an empty table, where SUM would give NULL.
            auto total = STORE_SQL(conn, &li, QStringLiteral("SELECT TOTAL(n) FROM %1").arg(quoted(li.countTable)));
            if (total.step())
                entries = total.int64(0);
        }
        if (entries == 0)
            continue;
        // With 1000 rows to delete and 200 entries in all lists together, reading the 200 and
        // testing each target takes less work than looking up 1000 targets.
        if (!few && entries < static_cast<qint64>(rows.size())) {
            // The lists are smaller than the deletion: read them instead of probing each row.
            auto st = STORE_SQL(conn, &li, QStringLiteral("SELECT owner, pos, target FROM %1").arg(quoted(li.table)));
            while (st.step())
                if (doomed().count(st.int64(2)))
                    hits[st.int64(0)].push_back(st.int64(1));
        } else if (few) {
            auto st = STORE_SQL(conn, &li, QStringLiteral("SELECT owner, pos FROM %1 WHERE target = ?").arg(quoted(li.table)));
            for (qint64 row : rows) {
                st.bind(1, row);
                while (st.step())
                    hits[st.int64(0)].push_back(st.int64(1));
            }
        } else {
            auto st = STORE_SQL(conn, &li, QStringLiteral("SELECT owner, pos FROM %1 WHERE target IN %2").arg(quoted(li.table), idSet));
            st.bindUtf8(1, ids);
            while (st.step())
                hits[st.int64(0)].push_back(st.int64(1));
        }
        for (auto& [owner, positions] : hits) {
            // Positions found row by row come out of order: if row 3 sits at position 40 and row 5
            // at 20, hits holds 40, 20. The scan below matches them in a single pass and needs
            // them ascending.
            std::sort(positions.begin(), positions.end());
            std::vector<size_t> indexes;
            // Positions are the stored sort keys and may have gaps, while observers work with
            // indexes. A few are converted one at a time; more than 16 are matched in one ordered
            // scan. With entries at 10, 20, 30, 40 and hits at 20 and 40, the indexes are 1 and 3.
            // All of them describe the list as it was before the removal, so they are worked out
            // before the DELETE.
            if (positions.size() <= 16) {
                auto size = STORE_SQL(conn, &li, QStringLiteral("SELECT n FROM %1 WHERE owner = ?").arg(quoted(li.countTable)));
                size.bind(1, owner);
                const size_t count = size.step() ? static_cast<size_t>(std::max<qint64>(0, size.int64(0))) : 0;
                for (qint64 pos : positions)
                    indexes.push_back(indexOfPosition(conn, li, owner, pos, count));
            } else {
                auto scan = STORE_SQL(conn, &li, QStringLiteral("SELECT pos FROM %1 WHERE owner = ? ORDER BY pos").arg(quoted(li.table)));
                scan.bind(1, owner);
                size_t index = 0, next = 0;
                while (scan.step() && next < positions.size()) {
                    if (scan.int64(0) == positions[next]) {
                        indexes.push_back(index);
                        ++next;
                    }
                    ++index;
                }
            }
            auto del = STORE_SQL(conn, &li, QStringLiteral("DELETE FROM %1 WHERE owner = ? AND pos = ?").arg(quoted(li.table)));
            for (qint64 pos : positions) {
                del.bind(1, owner).bind(2, pos);
                del.run();
            }
            // The count table has to follow the entries: step 3 reads n to tell how much of a list
            // is left.
            STORE_SQL(conn, &li, QStringLiteral("UPDATE %1 SET n = n - ? WHERE owner = ?").arg(quoted(li.countTable)))
                .bind(1, static_cast<qint64>(positions.size()))
                .bind(2, owner)
                .run();
            recordListOp(listId, owner, ListOp{ListOp::Kind::Remove, 0, 0, std::move(indexes)});
        }
    }

    // 2. Links to the rows become none.
    for (const auto& [linkClass, linkProperty] : ci.linksTargetingMe) {
        const ClassInfo& li = info(linkClass);
        const QString column = quoted(li.schema->properties[static_cast<size_t>(linkProperty)].name);
        // The holders are collected first and changed afterwards, because updating the column that
        // a running SELECT filters on could disturb its result. A link holds one target, so a row
        // appears here once for this property.
        std::vector<qint64> holders;
        if (few) {
            auto st = STORE_SQL(conn, &li.schema->properties[static_cast<size_t>(linkProperty)], QStringLiteral("SELECT _id FROM %1 WHERE %2 = ?").arg(quoted(li.table), column));
            for (qint64 row : rows) {
                st.bind(1, row);
                while (st.step())
                    holders.push_back(st.int64(0));
            }
        } else {
            auto st = STORE_SQL(conn, &li.schema->properties[static_cast<size_t>(linkProperty)], QStringLiteral("SELECT _id FROM %1 WHERE %2 IN %3").arg(quoted(li.table), column, idSet));
            st.bindUtf8(1, ids);
            while (st.step())
                holders.push_back(st.int64(0));
        }
        if (holders.empty())
            continue;
        auto clear = STORE_SQL(conn, &li.schema->properties[static_cast<size_t>(linkProperty)], QStringLiteral("UPDATE %1 SET %2 = NULL WHERE _id = ?").arg(quoted(li.table), column));
        for (qint64 holder : holders) {
            clear.bind(1, holder);
            clear.run();
            // Loaded objects of the holder keep the link in their value block, so they are cleared
            // along with the column.
            for (auto& alias : aliases(linkClass, holder)) {
                auto& values = ObjectAccess::values(*alias);
                if (static_cast<size_t>(linkProperty) < values.size())
                    values.set(static_cast<size_t>(linkProperty), QVariant());
            }
            txn->changes.of(linkClass).modify(holder, linkProperty);
        }
        touchClass(linkClass);
    }

    // 3. The rows' own lists go with them.
    for (size_t p = 0; p < ci.listOfProperty.size(); ++p) {
        int listId = ci.listOfProperty[p];
        if (listId < 0)
            continue;
        const ListInfo& li = schema->lists[static_cast<size_t>(listId)];
        // Read after step 1, so n no longer counts entries that pointed at deleted rows. If a
        // deleted record's list had 3 items and one of them is deleted too, the journal gets a
        // Remove of one index and then a Clear of 2.
        std::vector<std::pair<qint64, qint64>> owned; // owner, count
        if (few) {
            auto st = STORE_SQL(conn, &li, QStringLiteral("SELECT n FROM %1 WHERE owner = ?").arg(quoted(li.countTable)));
            for (qint64 row : rows) {
                st.bind(1, row);
                if (st.step() && st.int64(0) > 0)
                    owned.emplace_back(row, st.int64(0));
            }
            auto del = STORE_SQL(conn, &li, QStringLiteral("DELETE FROM %1 WHERE owner = ?").arg(quoted(li.table)));
            auto delCount = STORE_SQL(conn, &li, QStringLiteral("DELETE FROM %1 WHERE owner = ?").arg(quoted(li.countTable)));
            for (auto& [owner, n] : owned) {
                del.bind(1, owner);
                del.run();
            }
            // Count rows go for each deleted row, also where n is 0 and the list was left out of
            // owned.
            for (qint64 row : rows) {
                delCount.bind(1, row);
                delCount.run();
            }
        } else {
            auto st = STORE_SQL(conn, &li, QStringLiteral("SELECT owner, n FROM %1").arg(quoted(li.countTable)));
            while (st.step())
                if (st.int64(1) > 0 && doomed().count(st.int64(0)))
                    owned.emplace_back(st.int64(0), st.int64(1));
            if (!owned.empty())
                STORE_SQL(conn, &li, QStringLiteral("DELETE FROM %1 WHERE owner IN %2").arg(quoted(li.table), idSet)).bindUtf8(1, ids).run();
            STORE_SQL(conn, &li, QStringLiteral("DELETE FROM %1 WHERE owner IN %2").arg(quoted(li.countTable), idSet)).bindUtf8(1, ids).run();
        }
        // Recorded only for lists that still had entries, so emptying an empty list is not
        // reported.
        for (auto& [owner, n] : owned)
            recordListOp(listId, owner, ListOp{ListOp::Kind::Clear, 0, static_cast<size_t>(n), {}});
    }

    // 4. The rows themselves.
    if (few) {
        auto st = STORE_SQL(conn, &ci, QStringLiteral("DELETE FROM %1 WHERE _id = ?").arg(quoted(ci.table)));
        for (qint64 row : rows) {
            st.bind(1, row);
            st.run();
        }
    } else {
        STORE_SQL(conn, &ci, QStringLiteral("DELETE FROM %1 WHERE _id IN %2").arg(quoted(ci.table), idSet)).bindUtf8(1, ids).run();
    }
    ClassChange& change = txn->changes.of(cls);
    change.deleted.reserve(change.deleted.size() + rows.size());
    auto& map = live[static_cast<size_t>(cls)];
    // Read after the steps above, because they may have marked rows of this same class as
    // modified, for example when one deleted record links to another. Then each row goes through
    // remove instead of straight into deleted. Settling it once before the loop spares large
    // deletions the longer way.
    const bool plain = change.inserted.empty() && change.modified.empty();
    for (qint64 row : rows) {
        if (plain)
            change.deleted.insert(row); // nothing else of this class changed in this write
        else
            change.remove(row);
        // Done whether or not an object is loaded for the row, hence ahead of the lookup in the
        // live map.
        dropListsOf(cls, row, &txn->ownerless);
        auto it = map.find(row);
        if (it == map.end())
            continue;
        // Each loaded object of the row is invalidated and also kept in txn->deleted, which holds
        // on to it after the live map has let go of the row.
        it->second.each([&](const std::shared_ptr<Object>& o) {
            invalidateObject(o);
            txn->deleted.push_back(o);
        });
        map.erase(it);
    }
    touchClass(cls);
}

} // namespace store::detail
