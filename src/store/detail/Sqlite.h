#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace store::detail {

// A prepared statement that resets itself when the scope that used it ends, so a connection never
// keeps a half-read statement open across a transaction boundary.
class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned) : db_(db), stmt_(stmt), owned_(owned) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept { *this = std::move(other); }
    Statement& operator=(Statement&& other) noexcept;
    ~Statement();

    Statement& bind(int index, qint64 value);
    Statement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, const QString& value);
    Statement& bindUtf8(int index, const QByteArray& value);
    Statement& bindNull(int index);
    // UTF-8 bytes bound in place: they must stay alive and unchanged until the statement is done
    // with (its scope ends or the parameter is bound again).
    Statement& bindUtf8View(int index, std::string_view utf8);
    // Binds a value already in column form (qint64, double, QString, null).
    Statement& bindVariant(int index, const QVariant& value);

    bool step(); // true: a row is ready; false: done. Throws StoreError on failure.
    void run() { // steps to the end
        while (step()) {
        }
    }
    qint64 int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    int type(int column) const { return sqlite3_column_type(stmt_, column); }
    QString text(int column) const;
    QVariant variant(int column) const; // as stored: qint64, double, QString, QByteArray or null
    int columnCount() const { return sqlite3_column_count(stmt_); }
    QString columnName(int column) const { return QString::fromUtf8(sqlite3_column_name(stmt_, column)); }
    sqlite3_stmt* raw() const { return stmt_; }

private:
    void prepareBind();
    void release();
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    bool owned_ = false;
    // Texts bound without a copy, by parameter: each lives until its parameter is bound again
    // or the bindings are cleared (on destruction).
    std::vector<QByteArray> texts_;
};

// Throws StoreError with SQLite's message for a failed call.
[[noreturn]] void throwSqlite(sqlite3* db, int rc, const QString& what);

// Names one statement of the store without building its text: what it belongs to (a class, a
// list, a property) and where in the code it is made.
struct SqlKey {
    const void* owner;
    const char* file;
    int line;
    bool operator==(const SqlKey& o) const { return owner == o.owner && file == o.file && line == o.line; }
};
struct SqlKeyHash {
    size_t operator()(const SqlKey& k) const {
        return std::hash<const void*>()(k.owner) ^ (std::hash<const void*>()(k.file) << 1) ^ (static_cast<size_t>(k.line) << 7);
    }
};

// One SQLite connection with a cache of prepared statements.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens an existing or new file; answers false with *error.
    bool open(const QString& path, int busyTimeoutMs, QString* error);
    void close();
    sqlite3* handle() const { return db_; }

    void exec(const QString& sql);            // throws StoreError
    int execRc(const char* sql);              // answers SQLite's result code
    int runCached(const char* sql);           // a cached statement without results (BEGIN, COMMIT)
    Statement prepare(const QString& sql);    // cached by its text
    // Cached by key; the text is made only the first time.
    template <class MakeSql> Statement prepare(const SqlKey& key, const MakeSql& makeSql) {
        auto it = keyed_.find(key);
        if (it != keyed_.end())
            return Statement(db_, it->second, false);
        Statement st = prepare(makeSql());
        keyed_.emplace(key, st.raw());
        return st;
    }
    Statement prepareOnce(const QString& sql); // not cached (schema statements)
    qint64 scalar(const QString& sql);        // first column of the first row, 0 when none
    qint64 changes() const { return sqlite3_changes64(db_); }
    qint64 lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
    void clearCache();

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<QString, sqlite3_stmt*> cache_;
    std::unordered_map<SqlKey, sqlite3_stmt*, SqlKeyHash> keyed_;
};

// A cached statement of the calling code line for `owner`, e.g. STORE_SQL(conn, &list, "...").
// One line makes one statement: never put two uses with different texts on one line.
#define STORE_SQL(connection, owner, ...) \
    (connection).prepare(::store::detail::SqlKey{(owner), __FILE__, __LINE__}, [&]() -> QString { return __VA_ARGS__; })

QString quoted(const QString& identifier); // "name" with inner quotes doubled
// Row ids as a JSON array text, bound as one parameter and read with json_each().
QByteArray jsonRowIds(const std::vector<qint64>& rows);

} // namespace store::detail
