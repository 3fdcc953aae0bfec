/*
 * Wraps SQLite statements and one connection for the store, turning most failures into StoreError.
 * Connection compiles SQL and owns the cached statements, while a Statement borrows one of them,
 * or owns one made by prepareOnce, and gives it back reset when its scope ends. A caller binds,
 * steps and reads columns in that order. Texts are bound without copying, so much of the code here
 * is about keeping bytes alive for as long as SQLite points at them.
 */
#include "Sqlite.h"
#include "FramedLogVfs.h"

#include "store/Errors.h"

namespace store::detail {

// SQLite keeps the message of the latest call on the connection, so call this before anything else
// uses db. Without a connection only the general text for rc is available.
void throwSqlite(sqlite3* db, int rc, const QString& what) {
    QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
    throw StoreError(QStringLiteral("%1: %2 (%3)").arg(what, message).arg(rc));
}

// Inner quotes are doubled before the outer ones are added: a"b becomes "a""b".
QString quoted(const QString& identifier) {
    QString out = identifier;
    out.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

// Rows 3 and 15 give [3,15], and an empty vector gives [], for which json_each() yields no rows.
// The reserved 8 bytes per row are only an estimate; longer ids make the array grow.
QByteArray jsonRowIds(const std::vector<qint64>& rows) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(rows.size() * 8 + 2));
    out += '[';
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i)
            out += ',';
        out += QByteArray::number(rows[i]);
    }
    out += ']';
    return out;
}

// The statement held so far is released first. Moving texts_ hands over the byte buffers
// themselves, so the pointers SQLite got from bindUtf8 stay valid, and the null stmt_ left in
// other makes its destructor do nothing.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        db_ = other.db_;
        stmt_ = other.stmt_;
        owned_ = other.owned_;
        texts_ = std::move(other.texts_);
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
    if (!stmt_)
        return;
    // A statement that is not owned belongs to the connection's cache and is used again, so it is
    // only reset. Its bindings are cleared before texts_ below, because they point into those
    // bytes.
    if (owned_) {
        sqlite3_finalize(stmt_);
    } else {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    stmt_ = nullptr;
    texts_.clear();
}

Statement& Statement::bind(int index, qint64 value) {
    prepareBind();
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    prepareBind();
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, const QString& value) { return bindUtf8(index, value.toUtf8()); }

Statement& Statement::bindUtf8(int index, const QByteArray& value) {
    prepareBind();
    if (index < 1)
        return *this;
    // Parameters count from 1: index 3 grows the vector to three entries and uses slot 2. Growing
    // moves the QByteArray objects but not their heap bytes, so texts bound earlier stay where
    // SQLite expects them.
    if (texts_.size() < static_cast<size_t>(index))
        texts_.resize(static_cast<size_t>(index));
    QByteArray& kept = texts_[static_cast<size_t>(index - 1)];
    kept = value; // shares the bytes; SQLite reads them until this parameter is bound again
    sqlite3_bind_text(stmt_, index, kept.constData(), static_cast<int>(kept.size()), SQLITE_STATIC);
    return *this;
}

Statement& Statement::bindUtf8View(int index, std::string_view utf8) {
    prepareBind();
    // sqlite3_bind_text binds NULL when given a null pointer, so a view without data gets a
    // non-null one and stays a text.
    sqlite3_bind_text(stmt_, index, utf8.data() ? utf8.data() : "", static_cast<int>(utf8.size()), SQLITE_STATIC);
    return *this;
}

Statement& Statement::bindNull(int index) {
    prepareBind();
    sqlite3_bind_null(stmt_, index);
    return *this;
}

Statement& Statement::bindVariant(int index, const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return bindNull(index);
    switch (value.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::Short:
        return bind(index, value.toLongLong());
    case QMetaType::Bool:
        return bind(index, static_cast<qint64>(value.toBool() ? 1 : 0));
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QByteArray: {
        prepareBind();
        QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because bytes is gone
        // when this method returns.
        sqlite3_bind_blob(stmt_, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
        return *this;
    }
    default:
        return bind(index, value.toString());
    }
}

// SQLite refuses a bind on a statement in mid-run with SQLITE_MISUSE, so each bind method comes
// through here first. A reset keeps the values of the other parameters.
void Statement::prepareBind() {
    // A statement read part-way (one row of a lookup) is reset before it is used again.
    if (sqlite3_stmt_busy(stmt_))
        sqlite3_reset(stmt_);
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        // The bindings survive this reset, so calling step() again after false would run the
        // statement a second time with the same values.
        sqlite3_reset(stmt_); // ready to be bound and run again
        return false;
    }
    QString sql = QString::fromUtf8(sqlite3_sql(stmt_));
    // Resetting reports the failure of the step again, so the connection's message still describes
    // it when throwSqlite reads it.
    sqlite3_reset(stmt_);
    throwSqlite(db_, rc, QStringLiteral("SQL statement failed [%1]").arg(sql.left(120)));
}

QString Statement::text(int column) const {
    // The text must be fetched before its size: sqlite3_column_text may convert the value, and
    // sqlite3_column_bytes then gives the length of the converted form.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? QString::fromUtf8(data, size) : QString();
}

QVariant Statement::variant(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(int64(column));
    case SQLITE_FLOAT:
        return QVariant(real(column));
    case SQLITE_TEXT:
        return QVariant(text(column));
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(stmt_, column)));
    }
    default:
        return QVariant();
    }
}

Connection::~Connection() { close(); }

bool Connection::open(const QString& path, int busyTimeoutMs, QString* error) {
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own lock on the connection, so two threads must not
    // use it at the same time.
    int rc = sqlite3_open_v2(path.toUtf8().constData(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, framedLogVfs());
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("cannot open the database %1: %2")
                         .arg(path, db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc)));
        close();
        return false;
    }
    // Result codes now carry detail above the low byte: a failed read is 266 (SQLITE_IOERR_READ)
    // instead of 10 (SQLITE_IOERR). Code that compares against a primary code has to mask with
    // 0xff first.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return true;
}

// Statement objects from prepare() must be gone by now, since their release would reset a
// finalized statement.
void Connection::clearCache() {
    for (auto& [sql, stmt] : cache_)
        sqlite3_finalize(stmt);
    cache_.clear();
    keyed_.clear(); // the same statements as in cache_
}

void Connection::close() {
    clearCache();
    if (db_) {
        // The v2 form tolerates a statement from prepareOnce that is still alive: SQLite then
        // frees the connection when the last one is finalized.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Connection::exec(const QString& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(message);
        throw StoreError(QStringLiteral("SQL failed [%1]: %2 (%3)").arg(sql.left(120), text).arg(rc));
    }
}

int Connection::execRc(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

int Connection::runCached(const char* sql) {
    // The key is the address of sql, not its text, so pass a string whose address and content stay
    // fixed, such as a literal. The null file keeps these keys apart from those of STORE_SQL,
    // which hold __FILE__.
    SqlKey key{sql, nullptr, 0};
    auto it = keyed_.find(key);
    sqlite3_stmt* stmt = nullptr;
    if (it != keyed_.end()) {
        stmt = it->second;
    } else {
        Statement st = prepare(QString::fromUtf8(sql));
        // The raw pointer outlives st, because a cached statement is only reset when st ends.
        stmt = st.raw();
        keyed_.emplace(key, stmt);
    }
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
}

// Two calls with the same text return the same underlying statement. A second use while the first
// is still stepping would reset it, so nested loops need different texts or prepareOnce.
Statement Connection::prepare(const QString& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end())
        return Statement(db_, it->second, false);
    sqlite3_stmt* stmt = nullptr;
    QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v3(db_, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db_, rc, QStringLiteral("cannot prepare [%1]").arg(sql.left(160)));
    cache_.emplace(sql, stmt);
    return Statement(db_, stmt, false);
}

Statement Connection::prepareOnce(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    QByteArray utf8 = sql.toUtf8();
    int rc = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db_, rc, QStringLiteral("cannot prepare [%1]").arg(sql.left(160)));
    return Statement(db_, stmt, true);
}

qint64 Connection::scalar(const QString& sql) {
    auto st = prepare(sql);
    return st.step() ? st.int64(0) : 0;
}

} // namespace store::detail
