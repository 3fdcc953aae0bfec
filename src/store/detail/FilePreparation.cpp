/*
 * Readies a database file for use. prepareFile checks the path and header, opens a connection and
 * does its table work in one write transaction, where the order matters: missing tables and
 * columns are added first, the migration callback then sees old and new columns side by side, and
 * only afterwards are leftovers dropped, list counts remade if needed and indexes built.
 * MigrationContext carries state between these steps: the known tables, the columns added in this
 * run and the flag that asks for a recount. A standard exception rolls the transaction back and
 * becomes a false answer with a message. Compaction comes after the commit.
 */
#include "FilePreparation.h"

#include "store/Migration.h"
#include "Values.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace store::detail {

namespace {
// The explicit length keeps the closing zero byte: 15 characters and the zero make the 16 bytes
// that are compared with the start of the file.
const QByteArray sqliteHeader("SQLite format 3\0", 16);

QString indexName(const QString& table, const QString& column) { return table + QLatin1Char('#') + column; }

// Serves both CREATE TABLE and ADD COLUMN. In the second case the DEFAULT is also the value that
// rows already in the table show for the new column.
QString columnDefinition(const PropertySchema& p, qint64 now) {
    return QStringLiteral("%1 %2 DEFAULT %3").arg(quoted(p.name), columnType(p), columnDefaultLiteral(p, now));
}

QStringList tableNames(Connection& conn) {
    QStringList names;
    auto st = conn.prepareOnce(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'"));
    while (st.step())
        names << st.text(0);
    return names;
}

// The key (owner, pos) of a table without rowid stores each owner's entries together in list
// order. The second index answers the opposite question, which owners hold a given target. Each
// statement has IF NOT EXISTS, so this can run on every preparation and fills in just what is
// absent.
void createListTables(Connection& conn, const ListInfo& list) {
    conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1(owner INTEGER NOT NULL, pos INTEGER NOT NULL, target INTEGER NOT NULL, "
                             "PRIMARY KEY(owner, pos)) WITHOUT ROWID")
                  .arg(quoted(list.table)));
    conn.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(target, owner)").arg(quoted(indexName(list.table, "target")), quoted(list.table)));
    conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1(owner INTEGER PRIMARY KEY, n INTEGER NOT NULL)").arg(quoted(list.countTable)));
}

// Drops the indexes of a table that read the column (SQLite refuses to drop an indexed column).
void dropIndexesOn(Connection& conn, const QString& table, const QString& column) {
    // Names are gathered first and dropped after the reading statements are done, because SQLite
    // refuses to drop an index while a query is still running on the connection.
    QStringList drop;
    {
        auto list = conn.prepareOnce(QStringLiteral("SELECT name FROM pragma_index_list(?)"));
        list.bind(1, table);
        QStringList indexes;
        while (list.step())
            indexes << list.text(0);
        for (const QString& index : indexes) {
            auto cols = conn.prepareOnce(QStringLiteral("SELECT name FROM pragma_index_info(?)"));
            cols.bind(1, index);
            // An index over several columns is dropped as soon as one of them is the column. The
            // sqlite_autoindex ones belong to UNIQUE or PRIMARY KEY constraints, and DROP INDEX
            // does not accept them.
            while (cols.step())
                if (cols.text(0) == column && !index.startsWith(QLatin1String("sqlite_autoindex")))
                    drop << index;
        }
    }
    for (const QString& index : drop)
        conn.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoted(index)));
}

// Only adds, never removes: columns outside the schema stay in place so that the migration can
// still read or rename them. oldColumns is noted before a table is altered, and addedColumns tells
// renameProperty which columns hold no data from before this run.
void syncTables(Connection& conn, const SchemaInfo& schema, MigrationContext& ctx, qint64 now) {
    for (const ClassInfo& ci : schema.classes) {
        if (ctx.tables.count(ci.table)) {
            QStringList columns = ctx.columnsOf(ci.table);
            ctx.oldColumns[ci.table] = columns;
            for (int p : ci.columns) {
                const PropertySchema& ps = ci.schema->properties[static_cast<size_t>(p)];
                if (columns.contains(ps.name))
                    continue;
                conn.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(quoted(ci.table), columnDefinition(ps, now)));
                ctx.addedColumns[ci.table].insert(ps.name);
            }
        } else {
            QStringList defs{QStringLiteral("_id INTEGER PRIMARY KEY")};
            for (int p : ci.columns)
                defs << columnDefinition(ci.schema->properties[static_cast<size_t>(p)], now);
            conn.exec(QStringLiteral("CREATE TABLE %1(%2)").arg(quoted(ci.table), defs.join(QStringLiteral(", "))));
            ctx.tables.insert(ci.table);
            // An empty list marks a table that did not exist before this run.
            ctx.oldColumns[ci.table] = QStringList();
        }
    }
    for (const ListInfo& list : schema.lists) {
        // A list table without its counts (an older file) needs them counted once.
        if (ctx.tables.count(list.table) && !ctx.tables.count(list.countTable))
            ctx.rowsDeleted = true;
        createListTables(conn, list);
        ctx.tables.insert(list.table);
        ctx.tables.insert(list.countTable);
    }
}

// Must run after the migration, since it destroys the data of whatever the schema does not name.
// It walks the classes of the schema, so the table of a class that has left the schema is kept.
void dropStaleColumnsAndLists(Connection& conn, const SchemaInfo& schema, MigrationContext& ctx) {
    for (const ClassInfo& ci : schema.classes) {
        QStringList wanted{QStringLiteral("_id")};
        for (int p : ci.columns)
            wanted << ci.schema->properties[static_cast<size_t>(p)].name;
        for (const QString& column : ctx.columnsOf(ci.table)) {
            if (wanted.contains(column))
                continue;
            dropIndexesOn(conn, ci.table, column);
            conn.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoted(ci.table), quoted(column)));
        }
        // List tables of list properties the class no longer has.
        const QString prefix = ci.table + QLatin1Char('.');
        // For a class table Person, the table Person.friends.count loses the prefix and then the
        // six characters of .count, which leaves friends. Both tables of a list are therefore
        // judged by the same property, and both go when it is missing or no longer a list.
        for (const QString& table : tableNames(conn)) {
            if (!table.startsWith(prefix))
                continue;
            QString property = table.mid(prefix.size());
            if (property.endsWith(QLatin1String(".count")))
                property.chop(6);
            int p = ci.schema->indexOf(property);
            if (p < 0 || ci.schema->properties[static_cast<size_t>(p)].type != PropertyType::List)
                conn.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(table)));
        }
    }
}

// A file of a later schema holds columns and lists this build does not know; preparing it would drop
// them, and its version would stay ahead so nothing would ever bring them back.
void refuseNewerVersion(Connection& conn, quint64 readsUpTo) {
    const quint64 fileVersion = static_cast<quint64>(conn.scalar(QStringLiteral("PRAGMA user_version")));
    // A file at version 5 is refused when readsUpTo is 4; an equal or lower version passes.
    if (fileVersion > readsUpTo) {
        // Closing the last connection would otherwise move the log of that version into the file.
        sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        throw StoreError(QStringLiteral("the database was written by a newer version of the application "
                                        "(schema version %1; this version reads up to %2)")
                             .arg(fileVersion)
                             .arg(readsUpTo));
    }
}

// Runs once the migration has set its values, so the unique index on the primary key is checked
// against the final data. Duplicate keys make the statement fail, which undoes the whole
// preparation.
void createIndexes(Connection& conn, const SchemaInfo& schema) {
    for (const ClassInfo& ci : schema.classes) {
        for (int p : ci.columns) {
            const PropertySchema& ps = ci.schema->properties[static_cast<size_t>(p)];
            bool unique = p == ci.primaryKey;
            if (!unique && !ps.indexed && ps.type != PropertyType::Link)
                continue;
            conn.exec(QStringLiteral("CREATE %1INDEX IF NOT EXISTS %2 ON %3(%4)")
                          .arg(unique ? QStringLiteral("UNIQUE ") : QString(), quoted(indexName(ci.table, ps.name)),
                               quoted(ci.table), quoted(ps.name)));
        }
    }
}

// Builds the counts from the list rows themselves instead of adjusting them. An owner with three
// entries gets n = 3; an owner with none gets no row at all.
void recountLists(Connection& conn, const SchemaInfo& schema) {
    for (const ListInfo& list : schema.lists) {
        conn.exec(QStringLiteral("DELETE FROM %1").arg(quoted(list.countTable)));
        conn.exec(QStringLiteral("INSERT INTO %1(owner, n) SELECT owner, COUNT(*) FROM %2 GROUP BY owner")
                      .arg(quoted(list.countTable), quoted(list.table)));
    }
}
} // namespace

QStringList MigrationContext::columnsOf(const QString& table) {
    QStringList columns;
    auto st = conn.prepareOnce(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    st.bind(1, table);
    while (st.step())
        columns << st.text(0);
    return columns;
}

// Works on the new schema, so the property may be one that syncTables has just added. Links are
// refused here although value() can read them. The value is brought to its canonical form before
// it is stored, and a row id that does not exist changes nothing.
void MigrationContext::setValue(const QString& className, qint64 row, const QString& name, const QVariant& value) {
    int cls = schema.classIndex(className);
    if (cls < 0)
        throw StoreError(QStringLiteral("migration: class %1 is not in the new schema").arg(className));
    const ClassInfo& ci = schema.info(cls);
    int p = ci.schema->indexOf(name);
    if (p < 0 || !isColumnProperty(ci.schema->properties[static_cast<size_t>(p)]) ||
        ci.schema->properties[static_cast<size_t>(p)].type == PropertyType::Link)
        throw StoreError(QStringLiteral("migration: class %1 has no stored property %2").arg(className, name));
    const PropertySchema& ps = ci.schema->properties[static_cast<size_t>(p)];
    auto st = conn.prepareOnce(QStringLiteral("UPDATE %1 SET %2 = ? WHERE _id = ?").arg(quoted(ci.table), quoted(ps.name)));
    st.bindVariant(1, columnValue(ps, canonicalValue(ps, value, nowMs()))).bind(2, row).run();
}

// An unknown class or property throws, while a missing row gives an invalid QVariant.
QVariant MigrationContext::value(const QString& className, qint64 row, const QString& name) {
    int cls = schema.classIndex(className);
    if (cls < 0)
        throw StoreError(QStringLiteral("migration: class %1 is not in the new schema").arg(className));
    const ClassInfo& ci = schema.info(cls);
    int p = ci.schema->indexOf(name);
    if (p < 0 || !isColumnProperty(ci.schema->properties[static_cast<size_t>(p)]))
        throw StoreError(QStringLiteral("migration: class %1 has no stored property %2").arg(className, name));
    auto st = conn.prepareOnce(QStringLiteral("SELECT %1 FROM %2 WHERE _id = ?").arg(quoted(name), quoted(ci.table)));
    st.bind(1, row);
    if (!st.step())
        return QVariant();
    return readColumn(ci.schema->properties[static_cast<size_t>(p)], st, 0);
}

// Removes a row together with what refers to it: list entries that point at it, links to it, and
// its own lists. The list counts are not adjusted here; rowsDeleted makes prepareFile recount them
// once after the migration, however many rows go.
void MigrationContext::deleteRow(const QString& className, qint64 row) {
    int cls = schema.classIndex(className);
    if (cls < 0) {
        // A class that has left the schema may still have its table, and its rows can be deleted
        // by table name. Nothing is known of its links or lists, so only the row itself goes.
        if (tables.count(className))
            conn.prepareOnce(QStringLiteral("DELETE FROM %1 WHERE _id = ?").arg(quoted(className))).bind(1, row).run();
        return;
    }
    const ClassInfo& ci = schema.info(cls);
    for (int listId : ci.listsTargetingMe)
        conn.prepareOnce(QStringLiteral("DELETE FROM %1 WHERE target = ?").arg(quoted(schema.lists[static_cast<size_t>(listId)].table)))
            .bind(1, row)
            .run();
    for (const auto& [linkClass, linkProperty] : ci.linksTargetingMe) {
        const ClassInfo& li = schema.info(linkClass);
        const QString column = quoted(li.schema->properties[static_cast<size_t>(linkProperty)].name);
        // The column fills both %2 places: the link is cleared where it equals the deleted row id.
        conn.prepareOnce(QStringLiteral("UPDATE %1 SET %2 = NULL WHERE %2 = ?").arg(quoted(li.table), column)).bind(1, row).run();
    }
    // The entries run parallel to the properties, and a negative one stands for a property without
    // a list table.
    for (int listId : ci.listOfProperty)
        if (listId >= 0)
            conn.prepareOnce(QStringLiteral("DELETE FROM %1 WHERE owner = ?").arg(quoted(schema.lists[static_cast<size_t>(listId)].table)))
                .bind(1, row)
                .run();
    conn.prepareOnce(QStringLiteral("DELETE FROM %1 WHERE _id = ?").arg(quoted(ci.table))).bind(1, row).run();
    rowsDeleted = true;
}

// Keeps the stored data under a new property name. Without it the old column would be dropped as
// stale and the new one would hold only its default. An unknown table, or an old name found
// neither as a column nor as a list table, is passed over silently.
void MigrationContext::renameProperty(const QString& className, const QString& oldName, const QString& newName) {
    if (!tables.count(className) || oldName == newName)
        return;
    QStringList columns = columnsOf(className);
    if (!columns.contains(oldName)) {
        // A list property lives in tables of its own.
        QString oldTable = className + QLatin1Char('.') + oldName;
        QString newTable = className + QLatin1Char('.') + newName;
        if (!tables.count(oldTable))
            return;
        // The entries and their counts move as a pair. syncTables may already have made tables
        // under the new name, and these must go first because SQLite will not rename onto an
        // existing table.
        for (const QString& suffix : {QString(), QStringLiteral(".count")}) {
            conn.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoted(newTable + suffix)));
            conn.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoted(oldTable + suffix), quoted(newTable + suffix)));
        }
        // SQLite carries an index along when its table is renamed but keeps the index's own name.
        // It is built again under the new name, the one createListTables looks for.
        conn.exec(QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoted(indexName(oldTable, "target"))));
        conn.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2(target, owner)").arg(quoted(indexName(newTable, "target")), quoted(newTable)));
        return;
    }
    if (columns.contains(newName)) {
        // A column added in this run can give way to the renamed one. One that was in the file
        // before may hold real data, so the rename is refused instead of choosing between the two.
        if (!addedColumns[className].count(newName))
            throw StoreError(QStringLiteral("migration: %1 has both %2 and %3").arg(className, oldName, newName));
        dropIndexesOn(conn, className, newName);
        conn.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2").arg(quoted(className), quoted(newName)));
        addedColumns[className].erase(newName);
    }
    conn.exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(quoted(className), quoted(oldName), quoted(newName)));
    renamed[className][newName] = oldName;
}

bool prepareFile(const Configuration& configuration, const QString& path, const SchemaInfo& schema, QString* error) {
    // Returns false so that a caller can report and leave in one statement; a null error pointer
    // just loses the message.
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    QFileInfo info(path);
    if (!platform::makePrivateFolder(info.absolutePath()))
        return fail(QStringLiteral("cannot make the folder of the database %1").arg(path));
    if (!info.exists()) {
        // Owner-only from the first byte; SQLite gives its -wal and -shm files the database's mode.
        if (!platform::createPrivateFile(path))
            return fail(QStringLiteral("cannot create the database file %1").arg(path));
    } else {
        if (!info.isFile())
            return fail(QStringLiteral("the database %1 is not a file").arg(path));
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read the database file %1: %2").arg(path, file.errorString()));
        QByteArray header = file.read(16);
        // An empty file passes, since SQLite takes it for a new database. A file with content but
        // fewer than 16 bytes fails the comparison like any foreign file.
        if (file.size() > 0 && header != sqliteHeader)
            return fail(QStringLiteral("the file %1 is not a database").arg(path));
    }

    Connection conn;
    if (!conn.open(path, configuration.busyTimeoutMs, error))
        return false;
    try {
        // Before anything that writes, journal mode included: a refused file stays as it was.
        refuseNewerVersion(conn, configuration.schemaVersion);
        {
            // SQLite cannot switch to WAL inside a transaction, so this comes before BEGIN.
            auto mode = conn.prepareOnce(QStringLiteral("PRAGMA journal_mode=WAL"));
            mode.step();
        }
        // Takes the write lock at once, so the version and table names read below cannot change
        // before they are acted on.
        conn.exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            // Again under the write lock: a newer build may have upgraded the file in between.
            refuseNewerVersion(conn, configuration.schemaVersion);
            MigrationContext ctx(conn, schema, 0, configuration.schemaVersion);
            QStringList existing = tableNames(conn);
            ctx.tables.insert(existing.begin(), existing.end());
            // A file counts as fresh only if it has neither _store_meta nor a table of the
            // schema's classes. One that has class tables but no _store_meta is an old file and
            // still gets its migration.
            bool fresh = !ctx.tables.count(QStringLiteral("_store_meta"));
            for (const ClassInfo& ci : schema.classes)
                if (ctx.tables.count(ci.table))
                    fresh = false;
            quint64 oldVersion = static_cast<quint64>(conn.scalar(QStringLiteral("PRAGMA user_version")));
            ctx.oldVersion = oldVersion;
            if (!ctx.tables.count(QStringLiteral("_store_meta"))) {
                conn.exec(QStringLiteral("CREATE TABLE _store_meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)"));
                conn.exec(QStringLiteral("INSERT INTO _store_meta(key, value) VALUES('seq', 0)"));
            }
            // The clock is read once, so all columns defined in this run get their defaults from
            // the same moment.
            const qint64 now = nowMs();
            syncTables(conn, schema, ctx, now);
            // A fresh file has no old data to convert. An old one at version 2 with schemaVersion
            // 4 gets a single call with 2, and the callback must cover both steps.
            if (!fresh && oldVersion < configuration.schemaVersion && configuration.migration) {
                Migration migration(&ctx);
                configuration.migration(migration, oldVersion);
            }
            dropStaleColumnsAndLists(conn, schema, ctx);
            if (ctx.rowsDeleted)
                recountLists(conn, schema);
            createIndexes(conn, schema);
            // Written inside the transaction, so the new version and the tables it describes are
            // committed or undone together. A fresh file gets its version even if that is 0.
            if (oldVersion < configuration.schemaVersion || fresh)
                conn.exec(QStringLiteral("PRAGMA user_version = %1").arg(configuration.schemaVersion));
            conn.exec(QStringLiteral("COMMIT"));
        } catch (...) {
            // Takes back the table changes as well as the migration's writes, since SQLite's
            // schema changes are transactional.
            conn.execRc("ROLLBACK");
            throw;
        }
    } catch (const StoreError& e) {
        return fail(QStringLiteral("cannot open the database %1: %2").arg(path, e.message()));
    } catch (const std::exception& e) {
        return fail(QStringLiteral("cannot open the database %1: migration failed: %2").arg(path, QString::fromUtf8(e.what())));
    }

    if (configuration.shouldCompact) {
        try {
            conn.execRc("PRAGMA wal_checkpoint(TRUNCATE)");
            quint64 pageSize = static_cast<quint64>(conn.scalar(QStringLiteral("PRAGMA page_size")));
            quint64 pages = static_cast<quint64>(conn.scalar(QStringLiteral("PRAGMA page_count")));
            quint64 freePages = static_cast<quint64>(conn.scalar(QStringLiteral("PRAGMA freelist_count")));
            quint64 total = pages * pageSize;
            // With 100 pages of 4096 bytes and 25 of them free, total is 409600 and used is
            // 307200. The min keeps the unsigned subtraction from wrapping around.
            quint64 used = (pages - std::min(freePages, pages)) * pageSize;
            if (configuration.shouldCompact(total, used)) {
                conn.clearCache();
                conn.exec(QStringLiteral("VACUUM"));
                // In WAL mode VACUUM writes the rebuilt database to the log; this checkpoint moves
                // it into the file and cuts the log to zero length.
                conn.execRc("PRAGMA wal_checkpoint(TRUNCATE)");
            }
        } catch (const StoreError& e) {
            // A file that cannot be compacted now is still usable as it is.
            qWarning("store: compaction skipped: %s", qPrintable(e.message()));
        }
    }
    return true;
}

} // namespace store::detail
