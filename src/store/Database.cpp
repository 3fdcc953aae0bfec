#include "Database.h"

#include "detail/DatabaseImpl.h"
#include "detail/FilePreparation.h"
#include "detail/ListState.h"
#include "detail/ResultsState.h"
#include "detail/Values.h"

#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <chrono>
#include <mutex>

namespace store {

using namespace detail;

namespace {
std::mutex gDefaultMutex;
Configuration gDefault;
bool gDefaultSet = false;

// Handles of this thread by file; a handle lives while someone holds it (the main thread's
// handle is kept by the file's state for the process).
thread_local std::unordered_map<QString, std::weak_ptr<Database>> tHandles;

QString canonicalPath(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// Replaces SQLite's checkpoint at commit: the file's checkpointer does it in the background.
int walHook(void* file, sqlite3*, const char*, int frames) {
    static_cast<FileState*>(file)->noteWalFrames(frames);
    return SQLITE_OK;
}
} // namespace

Database::Database(PrivateTag, std::unique_ptr<DatabaseImpl> impl) : impl_(std::move(impl)) { impl_->self = this; }

Database::~Database() = default;

void Database::setDefaultConfiguration(Configuration configuration) {
    std::lock_guard lock(gDefaultMutex);
    gDefault = std::move(configuration);
    gDefaultSet = true;
}

const Configuration& Database::defaultConfiguration() {
    std::lock_guard lock(gDefaultMutex);
    return gDefault;
}

std::shared_ptr<Database> Database::open(QString* error) {
    Configuration configuration;
    {
        std::lock_guard lock(gDefaultMutex);
        if (!gDefaultSet) {
            if (error)
                *error = QStringLiteral("no default database configuration is set");
            return nullptr;
        }
        configuration = gDefault;
    }
    return open(configuration, error);
}

std::shared_ptr<Database> Database::open(const Configuration& configuration, QString* error) {
    if (configuration.path.isEmpty()) {
        if (error)
            *error = QStringLiteral("the database configuration names no file");
        return nullptr;
    }
    const QString path = canonicalPath(configuration.path);
    FileState& file = FileState::forPath(path);
    const bool isMain = platform::DispatchQueue::isMainThread();
    if (isMain && file.mainHandle)
        return file.mainHandle;
    if (!isMain) {
        auto it = tHandles.find(path);
        if (it != tHandles.end()) {
            if (auto existing = it->second.lock()) {
                // A queue that opens again wants to see what others wrote meanwhile.
                if (!existing->impl_->inWrite)
                    existing->refresh();
                return existing;
            }
        }
    }

    std::shared_ptr<const SchemaInfo> schema;
    Configuration effective;
    {
        std::lock_guard lock(file.openMutex);
        if (!file.prepared) {
            std::shared_ptr<SchemaInfo> fresh;
            try {
                fresh = std::make_shared<SchemaInfo>(configuration.classes);
            } catch (const StoreError& e) {
                if (error)
                    *error = e.message();
                return nullptr;
            }
            QString failure;
            if (!prepareFile(configuration, path, *fresh, &failure)) {
                if (error)
                    *error = failure;
                return nullptr;
            }
            file.prepared = true;
            file.configuration = configuration;
            file.schema = fresh;
        }
        schema = file.schema;
        effective = file.configuration;
    }

    auto impl = std::make_unique<DatabaseImpl>();
    impl->file = &file;
    impl->config = effective;
    impl->config.path = path;
    impl->schema = schema;
    impl->thread = std::this_thread::get_id();
    impl->isMain = isMain;
    impl->live.resize(schema->classes.size());
    impl->classGen.assign(schema->classes.size(), 0);
    impl->resetPending();
    QString failure;
    if (!impl->conn.open(path, effective.busyTimeoutMs, &failure)) {
        if (error)
            *error = failure;
        return nullptr;
    }
    try {
        impl->conn.exec(QStringLiteral("PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536; PRAGMA journal_size_limit=8388608;"));
        sqlite3_wal_hook(impl->conn.handle(), &walHook, &file);
        impl->seq = impl->beginRead();
    } catch (const StoreError& e) {
        if (error)
            *error = e.message();
        return nullptr;
    }
    file.addHandle(impl->seq);
    auto db = std::make_shared<Database>(PrivateTag{}, std::move(impl));
    if (isMain)
        file.setMainHandle(db);
    else
        tHandles[path] = db;
    return db;
}

const Configuration& Database::configuration() const { return impl_->config; }

QString Database::path() const { return impl_->config.path; }

ResultsBase Database::objects(const ClassSchema& schema) {
    impl_->checkThread();
    return ResultsBase::all(shared_from_this(), schema);
}

ResultsBase Database::objects(const QString& className) {
    impl_->checkThread();
    int cls = impl_->schema->classIndex(className);
    if (cls < 0)
        throw StoreError(QStringLiteral("class %1 is not in the database's configuration").arg(className));
    return ResultsBase::all(shared_from_this(), *impl_->info(cls).schema);
}

std::shared_ptr<Object> Database::find(const QString& className, const QVariant& primaryKey) {
    int cls = impl_->schema->classIndex(className);
    if (cls < 0)
        return nullptr;
    return find(*impl_->info(cls).schema, primaryKey);
}

std::shared_ptr<Object> Database::find(const ClassSchema& schema, const QVariant& primaryKey) {
    impl_->checkThread();
    int cls = impl_->schema->classIndex(schema);
    if (impl_->info(cls).primaryKey < 0)
        throw StoreError(QStringLiteral("class %1 has no primary key").arg(schema.name));
    if (!primaryKey.isValid() || primaryKey.isNull())
        return nullptr;
    qint64 row = impl_->findRow(cls, primaryKey.toString());
    return row ? impl_->object(cls, row) : nullptr;
}

bool Database::write(const std::function<void()>& block, QString* error) { return impl_->write(block, error); }

bool Database::isInWriteTransaction() const { return impl_->inWrite; }

void Database::add(const std::shared_ptr<Object>& unstored, UpdatePolicy policy) {
    impl_->checkWrite();
    impl_->addObject(unstored, policy);
}

std::shared_ptr<Object> Database::create(const ClassSchema& schema, const QVariantMap& values, UpdatePolicy policy) {
    impl_->checkWrite();
    return impl_->createObject(impl_->schema->classIndex(schema), values, policy);
}

void Database::remove(const std::shared_ptr<Object>& object) {
    impl_->checkWrite();
    if (!object)
        return;
    if (ObjectAccess::db(*object).get() != this)
        throw StoreError(QStringLiteral("remove: the record does not belong to this database handle"));
    if (object->isInvalidated())
        return;
    impl_->deleteRows(ObjectAccess::classIndex(*object), {ObjectAccess::rowId(*object)});
}

void Database::remove(const ResultsBase& results) {
    impl_->checkWrite();
    if (!results.state() || results.state()->isEmptyKind())
        return;
    if (results.state()->database().get() != this)
        throw StoreError(QStringLiteral("remove: the results do not belong to this database handle"));
    impl_->deleteRows(results.state()->classIndex(), results.state()->evaluate());
}

void Database::refresh() { impl_->refresh(); }

platform::ObserverToken Database::observe(std::function<void()> didChange) {
    impl_->checkThread();
    auto entry = impl_->observers->add(std::move(didChange));
    return impl_->observers->token(entry, nullptr);
}

namespace detail {

DatabaseImpl::~DatabaseImpl() {
    if (inWrite)
        conn.execRc("ROLLBACK");
    else if (reading)
        conn.execRc("COMMIT");
    conn.close();
    if (file)
        file->removeHandle(seq);
}

void DatabaseImpl::checkThread() const {
    if (std::this_thread::get_id() == thread)
        return;
    Q_ASSERT_X(false, "store", "a stored record, list or result was used on another thread than its handle's");
    throw WrongThreadError(QStringLiteral("a stored record, list or result was used on another thread than its handle's"));
}

void DatabaseImpl::checkWrite() const {
    checkThread();
    if (!inWrite)
        throw WriteError(QStringLiteral("stored records change only inside a write transaction"));
}

void DatabaseImpl::resetPending() {
    pending = Pending();
    pending.modifiedRows.resize(classCount());
    pending.deletedRows.resize(classCount());
    pending.classTouched.assign(classCount(), false);
}

quint64 DatabaseImpl::readSeq() {
    auto st = STORE_SQL(conn, nullptr, QStringLiteral("SELECT value FROM _store_meta WHERE key = 'seq'"));
    return st.step() ? static_cast<quint64>(st.int64(0)) : 0;
}

quint64 DatabaseImpl::beginRead() {
    std::lock_guard lock(file->commitMutex);
    int rc = conn.runCached("BEGIN");
    if (rc != SQLITE_OK)
        throwSqlite(conn.handle(), rc, QStringLiteral("cannot start reading"));
    reading = true;
    return readSeq();
}

void DatabaseImpl::endRead() {
    if (!reading)
        return;
    reading = false;
    conn.runCached("COMMIT");
}

int DatabaseImpl::classOf(const Object& object) const { return schema->classIndex(object.objectSchema()); }

void DatabaseImpl::LiveSlot::removeIf(const std::function<bool(const std::weak_ptr<Object>&)>& gone) {
    more.erase(std::remove_if(more.begin(), more.end(), gone), more.end());
    if (gone(first)) {
        first.reset();
        if (!more.empty()) {
            first = more.front();
            more.erase(more.begin());
        }
    }
}

std::shared_ptr<Object> DatabaseImpl::liveObject(int cls, qint64 row) const {
    const auto& map = live[static_cast<size_t>(cls)];
    auto it = map.find(row);
    if (it == map.end())
        return nullptr;
    if (auto o = it->second.first.lock())
        return o;
    for (const auto& weak : it->second.more)
        if (auto o = weak.lock())
            return o;
    return nullptr;
}

std::vector<std::shared_ptr<Object>> DatabaseImpl::aliases(int cls, qint64 row) const {
    std::vector<std::shared_ptr<Object>> out;
    const auto& map = live[static_cast<size_t>(cls)];
    auto it = map.find(row);
    if (it != map.end())
        it->second.each([&](const std::shared_ptr<Object>& o) { out.push_back(o); });
    return out;
}

void DatabaseImpl::registerObject(int cls, qint64 row, const std::shared_ptr<Object>& object, bool front) {
    auto& map = live[static_cast<size_t>(cls)];
    auto expired = [](const std::weak_ptr<Object>& w) { return w.expired(); };
    // Objects nobody holds any more leave entries behind; they are swept now and then.
    if (++registrations % 8192 == 0)
        for (auto it = map.begin(); it != map.end();) {
            it->second.removeIf(expired);
            it = it->second.empty() ? map.erase(it) : std::next(it);
        }
    auto& slot = map[row];
    slot.removeIf(expired);
    if (slot.first.expired()) {
        slot.first = object;
    } else if (front) {
        slot.more.insert(slot.more.begin(), slot.first);
        slot.first = object;
    } else {
        slot.more.push_back(object);
    }
}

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

std::vector<QVariant> DatabaseImpl::readValues(const ClassInfo& ci, const Statement& st, int firstColumn) const {
    std::vector<QVariant> values(ci.schema->properties.size());
    int column = firstColumn;
    for (int p : ci.columns)
        values[static_cast<size_t>(p)] = readColumn(ci.schema->properties[static_cast<size_t>(p)], st, column++);
    return values;
}

std::shared_ptr<Object> DatabaseImpl::makeStored(int cls, qint64 row, std::vector<QVariant> values) {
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
    if (ci.primaryKey >= 0)
        ObjectAccess::storedKey(*o) = ObjectAccess::values(*o)[static_cast<size_t>(ci.primaryKey)].toString();
    registerObject(cls, row, o, false);
    return o;
}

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
        auto st = STORE_SQL(conn, &ci, QStringLiteral("SELECT %1 FROM %2 WHERE _id IN (SELECT value FROM json_each(?))")
                                               .arg(ci.selectColumns, quoted(ci.table)));
        st.bindUtf8(1, jsonRowIds(missing));
        while (st.step()) {
            qint64 row = st.int64(0);
            if (auto existing = liveObject(cls, row))
                loaded.emplace(row, existing);
            else
                loaded.emplace(row, makeStored(cls, row, readValues(ci, st, 1)));
        }
    }
    for (size_t i = 0; i < rows.size(); ++i)
        if (!out[i]) {
            auto it = loaded.find(rows[i]);
            if (it != loaded.end())
                out[i] = it->second;
        }
    return out;
}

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
        for (auto& o : aliases(cls, row))
            ObjectAccess::values(*o) = values;
    }
    if (missing)
        for (qint64 row : rows)
            if (!seen.count(row))
                missing->push_back(row);
}

qint64 DatabaseImpl::findRow(int cls, const QString& primaryKey) {
    const ClassInfo& ci = info(cls);
    auto st = STORE_SQL(conn, &ci, QStringLiteral("SELECT _id FROM %1 WHERE %2 = ?")
                               .arg(quoted(ci.table), quoted(ci.schema->properties[static_cast<size_t>(ci.primaryKey)].name)));
    st.bind(1, primaryKey);
    return st.step() ? st.int64(0) : 0;
}

void DatabaseImpl::touchClass(int cls) { classGen[static_cast<size_t>(cls)] = ++generation; }

std::shared_ptr<ListState> DatabaseImpl::listState(int list, qint64 owner) {
    ListKey key{list, owner};
    auto it = listStates.find(key);
    if (it != listStates.end())
        if (auto st = it->second.lock())
            return st;
    auto st = std::make_shared<ListState>(shared(), schema->lists[static_cast<size_t>(list)], owner);
    listStates[key] = st;
    if (listStates.size() > 64 && listStates.size() % 64 == 0)
        for (auto i = listStates.begin(); i != listStates.end();)
            i = i->second.expired() ? listStates.erase(i) : std::next(i);
    return st;
}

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
    ObjectAccess::invalidated(*o) = true;
    ObjectAccess::values(*o).clear();
}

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

void DatabaseImpl::advanceTo(quint64 to) {
    std::vector<std::shared_ptr<const ChangeSet>> sets;
    if (to > seq && file->changesBetween(seq, to, sets)) {
        for (const auto& s : sets)
            applyChanges(*s);
    } else {
        reloadEverything();
    }
    file->moveHandle(seq, to);
    seq = to;
}

void DatabaseImpl::applyChanges(const ChangeSet& cs) {
    for (size_t c = 0; c < cs.classes.size() && c < classCount(); ++c) {
        const ClassChange& cc = cs.classes[c];
        if (cc.empty())
            continue;
        int cls = static_cast<int>(c);
        touchClass(cls);
        pending.changed = true;
        pending.classTouched[c] = true;
        for (qint64 row : cc.deleted) {
            for (auto& o : aliases(cls, row)) {
                invalidateObject(o);
                noteObject(o, {}, true);
            }
            live[c].erase(row);
            dropListsOf(cls, row, nullptr);
            pending.deletedRows[c].insert(row);
        }
        std::vector<qint64> reload;
        for (const auto& [row, props] : cc.modified) {
            pending.modifiedRows[c].insert(row);
            if (live[c].count(row))
                reload.push_back(row);
        }
        reloadRows(cls, reload);
        for (qint64 row : reload) {
            const auto& props = cc.modified.at(row);
            for (auto& o : aliases(cls, row))
                noteObject(o, props, false);
        }
    }
    for (const auto& [key, ops] : cs.lists) {
        auto it = listStates.find(key);
        if (it == listStates.end())
            continue;
        auto st = it->second.lock();
        if (!st)
            continue;
        st->invalidateCache();
        if (!st->observers->empty()) {
            st->pendingOps.insert(st->pendingOps.end(), ops.begin(), ops.end());
            pending.lists[st.get()] = st;
        }
    }
}

void DatabaseImpl::reloadEverything() {
    pending.changed = true;
    for (size_t c = 0; c < classCount(); ++c) {
        int cls = static_cast<int>(c);
        touchClass(cls);
        pending.classTouched[c] = true;
        std::vector<qint64> rows;
        std::unordered_map<qint64, std::vector<QVariant>> before;
        for (auto& [row, slot] : live[c]) {
            (void)slot;
            if (auto o = liveObject(cls, row)) {
                rows.push_back(row);
                before.emplace(row, ObjectAccess::values(*o));
            }
        }
        std::vector<qint64> missing;
        reloadRows(cls, rows, &missing);
        for (qint64 row : missing) {
            for (auto& o : aliases(cls, row)) {
                invalidateObject(o);
                noteObject(o, {}, true);
            }
            live[c].erase(row);
            before.erase(row);
        }
        for (auto& [row, old] : before) {
            auto o = liveObject(cls, row);
            if (!o)
                continue;
            const auto& now = ObjectAccess::values(*o);
            std::vector<int> changed;
            for (size_t p = 0; p < now.size() && p < old.size(); ++p)
                if (now[p] != old[p])
                    changed.push_back(static_cast<int>(p));
            if (changed.empty())
                continue;
            pending.modifiedRows[c].insert(row);
            for (auto& alias : aliases(cls, row))
                noteObject(alias, changed, false);
        }
    }
    for (auto it = listStates.begin(); it != listStates.end();) {
        auto st = it->second.lock();
        if (!st) {
            ++it;
            continue;
        }
        st->invalidateCache();
        bool ownerThere = object(st->info().ownerClass, it->first.owner) != nullptr;
        if (ownerThere) {
            ++it;
        } else {
            st->ownerDeleted();
            it = listStates.erase(it);
        }
        if (!st->observers->empty()) {
            st->pendingOps.push_back(ListOp{ListOp::Kind::Clear, 0, st->deliveredCount, {}});
            if (ownerThere)
                st->pendingOps.push_back(ListOp{ListOp::Kind::Insert, 0, st->size(), {}});
            pending.lists[st.get()] = st;
        }
    }
}

void DatabaseImpl::mergeOwnChanges(Txn& done, const ChangeSet& cs) {
    for (size_t c = 0; c < cs.classes.size(); ++c) {
        const ClassChange& cc = cs.classes[c];
        if (cc.empty())
            continue;
        int cls = static_cast<int>(c);
        pending.changed = true;
        pending.classTouched[c] = true;
        pending.deletedRows[c].insert(cc.deleted.begin(), cc.deleted.end());
        for (const auto& [row, props] : cc.modified) {
            pending.modifiedRows[c].insert(row);
            for (auto& o : aliases(cls, row))
                noteObject(o, props, false);
        }
    }
    for (auto& o : done.deleted)
        noteObject(o, {}, true);
    for (auto& st : done.ownerless)
        if (!st->observers->empty()) {
            st->pendingOps.push_back(ListOp{ListOp::Kind::Clear, 0, st->deliveredCount, {}});
            pending.lists[st.get()] = st;
        }
    for (const auto& [key, ops] : cs.lists) {
        auto it = listStates.find(key);
        if (it == listStates.end())
            continue;
        auto st = it->second.lock();
        if (!st || st->observers->empty())
            continue;
        st->pendingOps.insert(st->pendingOps.end(), ops.begin(), ops.end());
        pending.lists[st.get()] = st;
    }
}

void DatabaseImpl::rollbackCaches(Txn& failed) {
    // Records that became stored in the failed write are plain records again.
    for (auto it = failed.added.rbegin(); it != failed.added.rend(); ++it) {
        Object& o = *it->object;
        if (ObjectAccess::db(o) && ObjectAccess::classIndex(o) >= 0)
            unregisterObject(ObjectAccess::classIndex(o), ObjectAccess::rowId(o), &o);
        ObjectAccess::unstoredLinks(o) = std::move(it->links);
        ObjectAccess::unstoredLists(o) = std::move(it->lists);
        if (!it->values.empty())
            ObjectAccess::values(o) = std::move(it->values);
        ObjectAccess::db(o).reset();
        ObjectAccess::rowId(o) = 0;
        ObjectAccess::classIndex(o) = -1;
        ObjectAccess::storedKey(o).clear();
        ObjectAccess::invalidated(o) = false;
    }
    // Rows the failed write made are gone again, also when the write deleted them itself.
    std::unordered_set<const Object*> made;
    for (auto& o : failed.created) {
        made.insert(o.get());
        if (!ObjectAccess::db(*o))
            continue;
        unregisterObject(ObjectAccess::classIndex(*o), ObjectAccess::rowId(*o), o.get());
        invalidateObject(o);
    }
    for (auto& o : failed.deleted) {
        if (!ObjectAccess::db(*o) || made.count(o.get()))
            continue;
        ObjectAccess::invalidated(*o) = false;
        registerObject(ObjectAccess::classIndex(*o), ObjectAccess::rowId(*o), o, false);
    }
    for (size_t c = 0; c < failed.changes.classes.size(); ++c) {
        const ClassChange& cc = failed.changes.classes[c];
        if (cc.empty())
            continue;
        int cls = static_cast<int>(c);
        touchClass(cls);
        std::vector<qint64> rows;
        for (const auto& [row, props] : cc.modified)
            rows.push_back(row);
        rows.insert(rows.end(), cc.deleted.begin(), cc.deleted.end());
        std::vector<qint64> missing;
        reloadRows(cls, rows, &missing);
        for (qint64 row : missing) {
            for (auto& o : aliases(cls, row))
                invalidateObject(o);
            live[c].erase(row);
        }
    }
    // The lists of owners the failed write deleted are theirs again.
    for (auto& st : failed.ownerless)
        if (liveObject(st->info().ownerClass, st->owner()))
            listStates[ListKey{st->info().id, st->owner()}] = st;
    for (auto& [key, weak] : listStates)
        if (auto st = weak.lock()) {
            st->invalidateCache();
            if (st->ownerGone() && liveObject(st->info().ownerClass, key.owner))
                st->ownerRestored();
        }
}

void DatabaseImpl::postToThread(std::function<void()> fn) {
    if (isMain) {
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
            return;
        }
    } else if (auto* queue = platform::DispatchQueue::current();
               queue && queue->kind() == platform::DispatchQueue::Kind::Serial) {
        queue->async(std::move(fn));
        return;
    }
    fn();
}

void DatabaseImpl::deliverList(ListState& st, const Pending& p) {
    std::vector<ListOp> ops = std::move(st.pendingOps);
    st.pendingOps.clear();
    if (st.observers->empty())
        return;
    const auto& mods = p.modifiedRows[static_cast<size_t>(st.info().targetClass)];
    if (ops.empty() && mods.empty())
        return;
    CollectionChange change = listChange(ops, st.deliveredCount);
    if (!st.ownerGone() && !mods.empty()) {
        for (size_t index : st.indexesOfRows(mods))
            if (!std::binary_search(change.insertions.begin(), change.insertions.end(), index))
                change.modifications.push_back(index);
    }
    st.deliveredCount = st.ownerGone() ? 0 : st.size();
    if (change.empty())
        return;
    for (auto& e : st.observers->snapshot()) {
        if (e->needsInitial) {
            e->needsInitial = false;
            CollectionChange initial;
            initial.initial = true;
            CollectionObservers::call(e, initial);
        } else {
            CollectionObservers::call(e, change);
        }
    }
}

void DatabaseImpl::deliver() {
    if (!pending.changed && pending.lists.empty() && pending.objects.empty())
        return;
    Pending p = std::move(pending);
    resetPending();
    auto keepAlive = shared();

    if (p.changed)
        for (auto& e : observers->snapshot())
            DatabaseObservers::call(e);

    std::vector<std::shared_ptr<ListState>> lists;
    observedLists.erase(std::remove_if(observedLists.begin(), observedLists.end(),
                                       [&](const std::weak_ptr<ListState>& w) {
                                           auto st = w.lock();
                                           if (!st || st->observers->empty())
                                               return true;
                                           lists.push_back(st);
                                           return false;
                                       }),
                        observedLists.end());
    for (auto& st : lists)
        deliverList(*st, p);

    std::vector<std::shared_ptr<ResultsState>> results;
    observedResults.erase(std::remove_if(observedResults.begin(), observedResults.end(),
                                         [&](const std::weak_ptr<ResultsState>& w) {
                                             auto st = w.lock();
                                             if (!st || st->observers->empty())
                                                 return true;
                                             results.push_back(st);
                                             return false;
                                         }),
                          observedResults.end());
    for (auto& st : results) {
        if (!st->dependsOnAny(p.classTouched))
            continue;
        std::vector<qint64> rows = st->evaluate();
        const auto cls = static_cast<size_t>(st->classIndex());
        CollectionChange change = resultsChange(st->deliveredRows, rows, &p.modifiedRows[cls], &p.deletedRows[cls]);
        st->deliveredRows = std::move(rows);
        if (change.empty())
            continue;
        for (auto& e : st->observers->snapshot()) {
            if (e->needsInitial) {
                e->needsInitial = false;
                CollectionChange initial;
                initial.initial = true;
                CollectionObservers::call(e, initial);
            } else {
                CollectionObservers::call(e, change);
            }
        }
    }

    for (auto& [ptr, note] : p.objects) {
        auto o = note.object.lock();
        if (!o)
            continue;
        QStringList names;
        const auto& props = o->objectSchema().properties;
        for (int i : note.properties)
            if (i >= 0 && static_cast<size_t>(i) < props.size())
                names << props[static_cast<size_t>(i)].name;
        ObjectAccess::notify(*o, names, note.deleted);
    }
}

void DatabaseImpl::refresh() {
    checkThread();
    if (inWrite)
        return;
    endRead();
    if (file->walOverflowing()) {
        // The checkpointer may be in the middle of a pass; waiting for it briefly is rare and
        // lets this handle's next read state leave the log entirely.
        for (int attempt = 0; attempt < 100; ++attempt) {
            int logFrames = 0, copied = 0;
            int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
            if (rc == SQLITE_OK) {
                file->noteCopied(logFrames, copied);
                break;
            }
            if ((rc & 0xff) != SQLITE_BUSY)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    quint64 to = beginRead();
    if (file->walNeedsCheckpoint())
        file->requestCheckpoint(); // this handle's new read state no longer holds the copy back
    if (to != seq)
        advanceTo(to);
    deliver();
}

bool DatabaseImpl::write(const std::function<void()>& block, QString* error) {
    checkThread();
    if (inWrite) {
        if (error)
            *error = QStringLiteral("a write transaction is already open on this handle");
        return false;
    }
    endRead();
    int rc = conn.runCached("BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) {
        QString message = QStringLiteral("cannot begin a write transaction: %1").arg(QString::fromUtf8(sqlite3_errmsg(conn.handle())));
        quint64 to = beginRead();
        if (to != seq)
            advanceTo(to);
        deliver();
        if (error)
            *error = message;
        return false;
    }
    inWrite = true;
    txn.emplace(Txn{ChangeSet(classCount()), {}, {}, {}, {}});
    QString failure;
    try {
        quint64 now = readSeq();
        if (now != seq)
            advanceTo(now);
        block();
    } catch (const StoreError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("the write block failed");
    }
    if (failure.isEmpty()) {
        const bool changed = !txn->changes.empty();
        try {
            if (changed)
                STORE_SQL(conn, nullptr, QStringLiteral("UPDATE _store_meta SET value = ? WHERE key = 'seq'"))
                    .bind(1, static_cast<qint64>(seq + 1))
                    .run();
        } catch (const StoreError& e) {
            failure = e.message();
        }
        if (failure.isEmpty()) {
            std::unique_lock lock(file->commitMutex);
            rc = conn.runCached("COMMIT");
            if (rc == SQLITE_OK) {
                Txn done = std::move(*txn);
                txn.reset();
                inWrite = false;
                const quint64 committed = changed ? seq + 1 : seq;
                // Moved, not copied: a page's change set is as large as the page.
                auto changes = std::make_shared<const ChangeSet>(std::move(done.changes));
                if (changed)
                    file->publish(committed, changes);
                bool readOk = conn.runCached("BEGIN") == SQLITE_OK;
                reading = readOk;
                if (readOk)
                    readSeq();
                lock.unlock();
                file->moveHandle(seq, committed);
                seq = committed;
                mergeOwnChanges(done, *changes);
                if (changed && !isMain)
                    file->scheduleMainRefresh();
                deliver();
                return true;
            }
            failure = QStringLiteral("cannot commit: %1").arg(QString::fromUtf8(sqlite3_errmsg(conn.handle())));
        }
    }
    conn.runCached("ROLLBACK");
    inWrite = false;
    Txn failed = std::move(*txn);
    txn.reset();
    quint64 to = seq;
    try {
        to = beginRead();
    } catch (const StoreError&) {
    }
    rollbackCaches(failed);
    if (to != seq)
        advanceTo(to);
    deliver();
    if (error)
        *error = failure;
    return false;
}

} // namespace detail
} // namespace store
