/*
 * Hands out database handles, each tied to one thread and one file, and passes record operations
 * on to DatabaseImpl. Opening maps the path to a shared FileState, reuses the thread's existing
 * handle if there is one, and otherwise prepares the file once and opens a new connection. A new
 * handle begins a read transaction at once and remembers the seq of the state it sees. Reads check
 * the thread and changes check for an open write transaction before anything else happens.
 */
#include "Database.h"

#include "detail/DatabaseImpl.h"
#include "detail/FilePreparation.h"
#include "detail/ResultsState.h"

#include "platform/DispatchQueue.h"

#include <QDir>
#include <QFileInfo>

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

// Different spellings of a path must reach the same FileState and handle: /data/./a.db and
// /data/a.db become equal. The work is on the text only, so symbolic links are not resolved.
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
        // Copied under the lock and used after it, so a slow open does not hold up other threads
        // that read or set the default.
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
    // The main thread's handle is returned as it is, without the refresh that a reused handle of
    // another thread gets.
    if (isMain && file.mainHandle)
        return file.mainHandle;
    if (!isMain) {
        auto it = tHandles.find(path);
        if (it != tHandles.end()) {
            // The entry may outlive its handle. If the handle has gone, a new one is built below
            // and takes over the entry.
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
        // The first successful open settles the schema and configuration for the file. Later opens
        // wait on the lock and then use those, whatever classes or timeout they pass themselves. A
        // failed attempt leaves prepared false, so the next open tries again.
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
        // These settings belong to the connection, so each handle sets them anew. A negative
        // cache_size counts in KiB, making 65536 a 64 MiB cache; journal_size_limit counts in
        // bytes, making 8388608 a limit of 8 MiB.
        impl->conn.exec(QStringLiteral("PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536; PRAGMA journal_size_limit=8388608;"));
        // SQLite keeps one such hook per connection, and setting it switches automatic checkpoints
        // off. The hook holds the FileState's bare address, so that state has to outlive the
        // connection.
        sqlite3_wal_hook(impl->conn.handle(), &walHook, &file);
        impl->seq = impl->beginRead();
    } catch (const StoreError& e) {
        if (error)
            *error = e.message();
        return nullptr;
    }
    file.addHandle(impl->seq);
    // make_shared needs a constructor it can reach; the tag argument keeps others from calling it.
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
    // An unknown class name is an error here, while find by name just returns null for it.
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
    // The key is looked up as text, so 42 and "42" find the same row. Row 0 stands for not found.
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
    // The handle is compared, not the file: a record obtained through another thread's handle is
    // refused even when both are open on the same file.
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
    // The matching rows are all gathered before the first one is deleted.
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
    // A write still open is rolled back and its changes are lost; a read transaction has nothing
    // to lose and is simply ended. Either has to happen before the connection closes.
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
    // Stops a debug build on the spot. Where assertions are compiled out, the exception below does
    // the reporting.
    Q_ASSERT_X(false, "store", "a stored record, list or result was used on another thread than its handle's");
    throw WrongThreadError(QStringLiteral("a stored record, list or result was used on another thread than its handle's"));
}

void DatabaseImpl::checkWrite() const {
    // The thread comes first because inWrite belongs to the handle's thread and must not be read
    // from another.
    checkThread();
    if (!inWrite)
        throw WriteError(QStringLiteral("stored records change only inside a write transaction"));
}

void DatabaseImpl::resetPending() {
    // Starting from a fresh value also resets the fields not named below. The vectors then get one
    // slot per class, as they are indexed by class number.
    pending = Pending();
    pending.modifiedRows.resize(classCount());
    pending.deletedRows.resize(classCount());
    pending.classTouched.assign(classCount(), false);
    pending.rowsInOrOut.assign(classCount(), false);
    pending.modifiedProperties.resize(classCount());
}

// Run inside a transaction, this gives the number belonging to the state that transaction sees. A
// missing row counts as 0.
quint64 DatabaseImpl::readSeq() {
    auto st = STORE_SQL(conn, nullptr, QStringLiteral("SELECT value FROM _store_meta WHERE key = 'seq'"));
    return st.step() ? static_cast<quint64>(st.int64(0)) : 0;
}

quint64 DatabaseImpl::beginRead() {
    // A plain BEGIN takes no snapshot yet; SQLite fixes it at the first read, which is the one in
    // readSeq. The lock covers both steps, so a commit made under the same mutex cannot fall
    // between them.
    std::lock_guard lock(file->commitMutex);
    int rc = conn.runCached("BEGIN");
    if (rc != SQLITE_OK)
        throwSqlite(conn.handle(), rc, QStringLiteral("cannot start reading"));
    // Set before the query, so that if readSeq throws, the destructor still ends the transaction.
    reading = true;
    return readSeq();
}

void DatabaseImpl::endRead() {
    // Makes a second call harmless: without an open read there is nothing to commit.
    if (!reading)
        return;
    reading = false;
    conn.runCached("COMMIT");
}

} // namespace detail
} // namespace store
