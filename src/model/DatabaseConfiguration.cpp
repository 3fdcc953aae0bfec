/*
 * Decides where the database file lives, what records it holds and how older files are brought up
 * to the current schema. openDefault is the way in: it installs the default configuration, then
 * asks the store for a handle, and turns a failure into a message for the user. The configuration
 * made here hands migrate and shouldCompact to the store as callbacks, so nothing in this code
 * calls them directly. A change to a persisted class usually needs a new schema version and a
 * matching step in migrate.
 */
#include "DatabaseConfiguration.h"

#include "Feed.h"
#include "Followers.h"
#include "Following.h"
#include "Hashtag.h"
#include "Location.h"
#include "Media.h"
#include "MediaType.h"
#include "Relations.h"
#include "User.h"

#include "platform/PrivateFiles.h"
#include "store/Migration.h"

#include <QDir>
#include <QStandardPaths>

#include <mutex>

QString DatabaseConfiguration::folder() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Made owner-only, and closed again when an older version left it open to others.
    if (platform::makePrivateFolder(dir))
        platform::tightenPrivateFolder(dir);
    return dir;
}

QString DatabaseConfiguration::defaultPath() { return folder() + QLatin1Char('/') + QLatin1String(fileName); }

const std::vector<const store::ClassSchema*>& DatabaseConfiguration::recordClasses() {
    static const std::vector<const store::ClassSchema*> classes{
        &Media::schema(),     &MediaSource::schema(), &User::schema(),      &Hashtag::schema(), &Location::schema(),
        &Feed::schema(),      &Relations::schema(),   &Followers::schema(), &Following::schema(),
    };
    return classes;
}

store::Configuration DatabaseConfiguration::make(const QString& path) {
    store::Configuration configuration;
    configuration.path = path;
    configuration.schemaVersion = schemaVersion;
    // The store gets its own copy of the list, but the schemas themselves are shared by pointer,
    // so they must outlive every open database.
    configuration.classes = recordClasses();
    configuration.migration = &DatabaseConfiguration::migrate;
    configuration.shouldCompact = &DatabaseConfiguration::shouldCompact;
    return configuration;
}

void DatabaseConfiguration::install() {
    static std::once_flag once;
    // If make or setDefaultConfiguration throws, call_once leaves the flag unset and the next call
    // tries again.
    std::call_once(once, [] { store::Database::setDefaultConfiguration(make()); });
}

std::shared_ptr<store::Database> DatabaseConfiguration::openDefault(QString* errorMessage) {
    // Must come before open, which is given no path and so relies on the default configuration.
    install();
    QString error;
    auto db = store::Database::open(&error);
    // On success, or when the caller passed no pointer, nothing is written to errorMessage.
    if (!db && errorMessage) {
        *errorMessage = QStringLiteral("The database “%1” could not be opened (%2). Vistrel quits without "
                                       "changing the file; move it away or restore a copy to start again.")
                            .arg(QDir::toNativeSeparators(store::Database::defaultConfiguration().path),
                                 error.isEmpty() ? QStringLiteral("unknown error") : error);
    }
    return db;
}

namespace {

// A missing column, a null or a value of another type all count as empty text, so callers need a
// single test.
QString nonEmptyText(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return {};
    return value.toString();
}

} // namespace

// The steps are independent tests in ascending order, not alternatives: a file of version 1 runs
// all three, one of version 3 the last two, one of version 6 only the last.
void DatabaseConfiguration::migrate(store::Migration& migration, quint64 oldVersion) {
    // Files before version 2 kept a post's owner in two columns; now it is the owner's JSON object.
    if (oldVersion < 2) {
        migration.enumerateObjects("Media", [](const QVariantMap& old, store::MigrationRow& row) {
            platform::Json owner = platform::Json::object();
            const QString username = nonEmptyText(old.value("ownerUsername"));
            const QString avatar = nonEmptyText(old.value("ownerAvatarUrl"));
            // Absent parts are left out rather than stored empty: the name "ann" without an avatar
            // gives {"username":"ann"}.
            if (!username.isEmpty())
                owner["username"] = username.toStdString();
            if (!avatar.isEmpty())
                owner["profile_pic_url"] = avatar.toStdString();
            const auto data = JSON::serialize(owner);
            row.setValue("ownerJSON", data ? QString::fromUtf8(*data) : QStringLiteral("{}"));
        });
    }
    // The count of new posts was called newCount up to version 3; the kinds' own copies start at 0.
    if (oldVersion <= 3)
        migration.renameProperty("MediaSource", "newCount", "updateCount");
    // Posts without an id all share the row of the empty key, and files of versions 5 and 6 can
    // hold posts of kinds that nothing can show: both go.
    if (oldVersion <= 6) {
        migration.enumerateObjects("Media", [&migration, oldVersion](const QVariantMap& old, store::MigrationRow& row) {
            const QVariant id = old.value("id");
            // The type test matters: a null or missing id would also turn into an empty string,
            // but such a row is left alone.
            if (id.typeId() == QMetaType::QString && id.toString().isEmpty()) {
                migration.deleteObject(row);
                // Ends the work on this row, so the test below can't delete it a second time.
                return;
            }
            if (oldVersion == 5 || oldVersion == 6) {
                const QString typename_ = nonEmptyText(old.value("typename"));
                // A post with no typename is kept; only one that names a kind without a MediaType
                // goes.
                if (!typename_.isEmpty() && !mediaTypeFromTypename(typename_)) {
                    migration.deleteObject(row);
                    return;
                }
            }
        });
    }
}
