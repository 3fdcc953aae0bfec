/*
 * Passes the calls of a migration callback on to the MigrationContext, which holds the connection,
 * both versions and the column names. enumerateObjects() reads a class's rows into maps of old
 * values and hands each out with a MigrationRow, through which the callback writes or deletes that
 * row.
 */
#include "Migration.h"

#include "Errors.h"
#include "detail/FilePreparation.h"

namespace store {

using namespace detail;

void MigrationRow::setValue(const QString& name, const QVariant& value) {
    if (deleted_)
        throw StoreError(QStringLiteral("migration: a deleted row was changed"));
    context_->setValue(className_, rowId_, name, value);
}

QVariant MigrationRow::value(const QString& name) const { return context_->value(className_, rowId_, name); }

quint64 Migration::oldVersion() const { return context_->oldVersion; }

quint64 Migration::newVersion() const { return context_->newVersion; }

void Migration::enumerateObjects(const QString& className,
                                 const std::function<void(const QVariantMap& old, MigrationRow& row)>& visit) {
    if (!context_->tables.count(className))
        return;
    const QStringList oldColumns = context_->oldColumns.count(className) ? context_->oldColumns[className]
                                                                         : context_->columnsOf(className);
    const auto renamed = context_->renamed[className];
    // All rows are read before the first visit, so the SELECT is finished when the callback starts
    // changing the same table. The whole class is in memory meanwhile.
    std::vector<std::pair<qint64, QVariantMap>> rows;
    {
        auto st = context_->conn.prepareOnce(QStringLiteral("SELECT * FROM %1 ORDER BY _id").arg(quoted(className)));
        int idColumn = -1;
        for (int c = 0; c < st.columnCount(); ++c)
            if (st.columnName(c) == QLatin1String("_id"))
                idColumn = c;
        while (st.step()) {
            QVariantMap old;
            for (int c = 0; c < st.columnCount(); ++c) {
                QString name = st.columnName(c);
                // A renamed column is reported under the name it maps to. If the map turns b into
                // a and the old columns list a, the value read from column b is given as a.
                auto r = renamed.find(name);
                if (r != renamed.end())
                    name = r->second;
                if (name != QLatin1String("_id") && oldColumns.contains(name))
                    old.insert(name, st.variant(c));
            }
            rows.emplace_back(idColumn >= 0 ? st.int64(idColumn) : 0, std::move(old));
        }
    }
    for (auto& [id, old] : rows) {
        MigrationRow row(context_, className, id);
        visit(old, row);
    }
}

void Migration::deleteObject(MigrationRow& row) {
    // Deleting a row twice does nothing the second time; setValue() on it throws.
    if (row.deleted_)
        return;
    context_->deleteRow(row.className_, row.rowId_);
    row.deleted_ = true;
}

void Migration::renameProperty(const QString& className, const QString& oldName, const QString& newName) {
    context_->renameProperty(className, oldName, newName);
}

} // namespace store
