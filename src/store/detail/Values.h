#pragma once

#include "store/Schema.h"
#include "RecordValues.h"
#include "Sqlite.h"

#include <QDateTime>
#include <QVariant>

namespace store::detail {

// In memory a property holds one canonical form: Text QString, Integer qint64, Boolean bool,
// Double double, Date QDateTime (UTC, whole milliseconds); a null QVariant is "none".
// Converts what a caller gives; throws StoreError when the value cannot be the property's type.
QVariant canonicalValue(const PropertySchema& property, const QVariant& value, qint64 nowMs);
QVariant defaultValue(const PropertySchema& property, qint64 nowMs);

// The column form bound into SQL (qint64, double, QString, null) of a canonical scalar value.
QVariant columnValue(const PropertySchema& property, const QVariant& canonical);
// Reads a column into the canonical form (Link: the target row id as qint64, or null).
QVariant readColumn(const PropertySchema& property, const Statement& statement, int column);
// The same, into the value at index of a record being read (a text stays UTF-8).
void readColumn(const PropertySchema& property, const Statement& statement, int column, RecordValues::Builder& into, size_t index);

QString columnType(const PropertySchema& property);
QString columnDefaultLiteral(const PropertySchema& property, qint64 nowMs); // for ADD COLUMN
bool isColumnProperty(const PropertySchema& property); // stored in the class table itself

QDateTime utcFromMs(qint64 ms);
qint64 nowMs();

} // namespace store::detail
