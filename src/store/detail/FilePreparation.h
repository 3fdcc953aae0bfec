#pragma once

#include "store/Database.h"
#include "SchemaInfo.h"
#include "Sqlite.h"

#include <map>
#include <set>

namespace store::detail {

// The first open of a file in the process: refuses what is not a database (leaving it untouched),
// then in one transaction brings the tables to the configured schema and runs the migration,
// then compacts the file when the rule asks for it. Answers false with *error.
bool prepareFile(const Configuration& configuration, const QString& path, const SchemaInfo& schema, QString* error);

// What a migration step works on.
class MigrationContext {
public:
    MigrationContext(Connection& c, const SchemaInfo& s, quint64 oldV, quint64 newV)
        : conn(c), schema(s), oldVersion(oldV), newVersion(newV) {}

    Connection& conn;
    const SchemaInfo& schema;
    quint64 oldVersion;
    quint64 newVersion;
    std::map<QString, QStringList> oldColumns;                // table -> columns before this open
    std::map<QString, std::set<QString>> addedColumns;        // table -> columns added by this open
    std::map<QString, std::map<QString, QString>> renamed;    // table -> new name -> old name
    std::set<QString> tables;
    bool rowsDeleted = false; // list counts must be made again

    QStringList columnsOf(const QString& table);
    void setValue(const QString& className, qint64 row, const QString& name, const QVariant& value);
    QVariant value(const QString& className, qint64 row, const QString& name);
    void deleteRow(const QString& className, qint64 row);
    void renameProperty(const QString& className, const QString& oldName, const QString& newName);
};

} // namespace store::detail
