#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace store {

namespace detail {
class MigrationContext;
}

// One row of a class during a migration, in the new schema's shape.
class MigrationRow {
public:
    qint64 rowId() const { return rowId_; }
    const QString& className() const { return className_; }
    // Sets a property of the new schema (values as for Object::setValue; Date as QDateTime).
    void setValue(const QString& name, const QVariant& value);
    QVariant value(const QString& name) const; // the row's current value of a new-schema column
    bool isDeleted() const { return deleted_; }

private:
    friend class Migration;
    MigrationRow(detail::MigrationContext* context, QString className, qint64 rowId)
        : context_(context), className_(std::move(className)), rowId_(rowId) {}
    detail::MigrationContext* context_;
    QString className_;
    qint64 rowId_;
    bool deleted_ = false;
};

// Given to Configuration::migration inside the transaction that migrates the file; a thrown
// exception rolls the whole migration back and fails the open.
class Migration {
public:
    explicit Migration(detail::MigrationContext* context) : context_(context) {}

    quint64 oldVersion() const;
    quint64 newVersion() const;

    // old: every old column of the row by name (including columns the new schema drops);
    // row: the new-schema row to set values on or delete. A class without a table has no rows.
    void enumerateObjects(const QString& className,
                          const std::function<void(const QVariantMap& old, MigrationRow& row)>& visit);
    void deleteObject(MigrationRow& row);
    // Keeps the old property's values under the new name (for this class only).
    void renameProperty(const QString& className, const QString& oldName, const QString& newName);

private:
    detail::MigrationContext* context_;
};

} // namespace store
