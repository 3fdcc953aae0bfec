#pragma once

#include "Errors.h"
#include "Migration.h"
#include "platform/ObserverToken.h"
#include "Object.h"
#include "Results.h"
#include "Schema.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace store {

namespace detail {
struct DatabaseImpl;
}

// Error: fail on an existing key; All: write every given property; Modified: write only values
// that differ from the stored ones.
enum class UpdatePolicy { Error, All, Modified };

struct Configuration {
    QString path;
    quint64 schemaVersion = 0;
    std::vector<const ClassSchema*> classes;
    // Runs at the first open of the file in the process when its stored version is lower.
    std::function<void(Migration&, quint64 oldVersion)> migration;
    // Asked at the first open of the file in the process; true compacts the file before use.
    std::function<bool(quint64 totalBytes, quint64 usedBytes)> shouldCompact;
    int busyTimeoutMs = 10000; // how long a write waits for another handle's write
};

// A handle on the database: one per thread (the main thread's is always the same one). Records,
// lists and results read through a handle belong to it and to its thread. A handle reads one
// consistent state of the file, which moves forward on refresh() and at the start of write().
class Database : public std::enable_shared_from_this<Database> {
public:
    struct PrivateTag {};
    Database(PrivateTag, std::unique_ptr<detail::DatabaseImpl> impl);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    static void setDefaultConfiguration(Configuration configuration); // set once; open() uses it
    static const Configuration& defaultConfiguration();
    // The calling thread's handle (the same one on a thread while it is alive; on the main thread
    // always the same handle). On another thread, an existing handle is refreshed first. Fails
    // with a message (null result): unreadable file, not a database, failed migration.
    static std::shared_ptr<Database> open(QString* error = nullptr);
    static std::shared_ptr<Database> open(const Configuration& configuration, QString* error = nullptr);

    const Configuration& configuration() const;
    QString path() const;

    template <class T> Results<T> objects() { return Results<T>(objects(T::schema())); }
    ResultsBase objects(const ClassSchema& schema);
    ResultsBase objects(const QString& className);
    template <class T> std::shared_ptr<T> find(const QVariant& primaryKey) {
        return std::dynamic_pointer_cast<T>(find(T::schema(), primaryKey));
    }
    std::shared_ptr<Object> find(const QString& className, const QVariant& primaryKey);
    std::shared_ptr<Object> find(const ClassSchema& schema, const QVariant& primaryKey);

    // One write transaction at a time across handles. A thrown exception or an SQLite failure
    // rolls back and answers false with *error. A nested write on the same handle is refused.
    bool write(const std::function<void()>& block, QString* error = nullptr);
    bool isInWriteTransaction() const;

    // Inside a write. After add() the same C++ object is the stored record (nested unstored
    // records in its links and lists are added too, with the same policy).
    void add(const std::shared_ptr<Object>& unstored, UpdatePolicy policy = UpdatePolicy::All);
    // Create-or-update by primary key: properties not given keep stored values (or defaults for
    // a new row). Links are given as std::shared_ptr<Object> in a QVariant, lists as
    // std::vector<std::shared_ptr<Object>>.
    template <class T> std::shared_ptr<T> create(const QVariantMap& values, UpdatePolicy policy = UpdatePolicy::All) {
        return std::dynamic_pointer_cast<T>(create(T::schema(), values, policy));
    }
    std::shared_ptr<Object> create(const ClassSchema& schema, const QVariantMap& values, UpdatePolicy policy = UpdatePolicy::All);
    // Leaves every list; to-one links to it become null; its own lists go with it.
    void remove(const std::shared_ptr<Object>& object);
    void remove(const ResultsBase& results);
    template <class T> void remove(const Results<T>& results) { remove(results.base()); }

    // Applies what other handles committed since the last look: reloads live objects,
    // invalidates deleted ones, recomputes lists and results, then notifies (database observers,
    // then list and results observers, then property observers). The main handle also refreshes
    // itself on the main event loop soon after another handle commits.
    void refresh();
    [[nodiscard]] platform::ObserverToken observe(std::function<void()> didChange); // also for own commits

    detail::DatabaseImpl& impl() const { return *impl_; }

private:
    std::unique_ptr<detail::DatabaseImpl> impl_;
};

} // namespace store
