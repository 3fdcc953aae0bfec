#pragma once

#include "store/Database.h"

#include <QString>

#include <memory>
#include <vector>

// Where the application's database lives, which record classes and schema version it has, how
// files of older versions are migrated and when the file is compacted.
class DatabaseConfiguration {
public:
    static constexpr quint64 schemaVersion = 7;
    static constexpr const char* fileName = "default.realm";

    // The application's data folder (named after the bundle identifier), made with its parents.
    static QString folder();
    // folder() + "/default.realm".
    static QString defaultPath();
    // Every persisted record class.
    static const std::vector<const store::ClassSchema*>& recordClasses();
    // The configuration of the application's database at the given path.
    static store::Configuration make(const QString& path);
    static store::Configuration make() { return make(defaultPath()); }

    // Makes the default configuration the store's default (once per process; later calls keep
    // the first one).
    static void install();

    // Installs the default configuration and opens the calling thread's handle. When the file
    // cannot be opened (unreadable, not a database, a migration that failed), answers nullptr and
    // a message for the user that names the file; the file is left as it is.
    static std::shared_ptr<store::Database> openDefault(QString* errorMessage = nullptr);

    // The steps from an older schema version to the current one.
    static void migrate(store::Migration& migration, quint64 oldVersion);

    // Compacts when less than half of the file is in use.
    static bool shouldCompact(quint64 totalBytes, quint64 usedBytes) { return usedBytes * 2 < totalBytes; }
};
