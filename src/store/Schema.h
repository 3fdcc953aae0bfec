#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace store {

class Object;

// Text=QString, Integer=qint64, Boolean=bool, Double=double, Date=QDateTime (UTC, milliseconds).
// List: ordered to-many list of records; Link: optional to-one link; Inverse: the records of
// another class whose List or Link property points at this record (computed, not stored).
enum class PropertyType { Text, Integer, Boolean, Double, Date, List, Link, Inverse };

struct PropertySchema {
    QString name;
    PropertyType type = PropertyType::Text;
    bool optional = false;
    QVariant defaultValue; // null: the type's zero value (or none when optional)
    bool indexed = false;
    bool defaultNow = false; // Date default = the moment the object is made
    QString target;          // List/Link: target class name. Inverse: origin class name
    QString originProperty;  // Inverse: the List or Link property of the origin class that points here
};

struct ClassSchema {
    QString name;       // table name, e.g. "Media", "User"
    QString primaryKey; // empty: none (text primary keys only)
    std::vector<PropertySchema> properties; // order = property index used by typed accessors
    std::function<std::shared_ptr<Object>()> make; // factory of an unstored default object
    // {"displayTitle", {"username"}}: observers of displayTitle are told when username changes.
    std::map<QString, QStringList> dependentKeys;

    int indexOf(const QString& property) const {
        for (size_t i = 0; i < properties.size(); ++i)
            if (properties[i].name == property)
                return static_cast<int>(i);
        return -1;
    }
    int primaryKeyIndex() const { return primaryKey.isEmpty() ? -1 : indexOf(primaryKey); }
};

// Shorthands for building property lists.
namespace props {
inline PropertySchema text(const QString& name, const QString& def = QString(), bool indexed = false) {
    return {name, PropertyType::Text, false, def, indexed, false, {}, {}};
}
inline PropertySchema optionalText(const QString& name, bool indexed = false) {
    return {name, PropertyType::Text, true, QVariant(), indexed, false, {}, {}};
}
inline PropertySchema integer(const QString& name, qint64 def = 0, bool indexed = false) {
    return {name, PropertyType::Integer, false, QVariant::fromValue<qint64>(def), indexed, false, {}, {}};
}
inline PropertySchema optionalInteger(const QString& name, bool indexed = false) {
    return {name, PropertyType::Integer, true, QVariant(), indexed, false, {}, {}};
}
inline PropertySchema boolean(const QString& name, bool def = false, bool indexed = false) {
    return {name, PropertyType::Boolean, false, QVariant(def), indexed, false, {}, {}};
}
inline PropertySchema real(const QString& name, double def = 0, bool indexed = false) {
    return {name, PropertyType::Double, false, QVariant(def), indexed, false, {}, {}};
}
// A date whose default is the moment the object is made (defaultNow) or the epoch.
inline PropertySchema date(const QString& name, bool defaultNow = true, bool indexed = false) {
    return {name, PropertyType::Date, false, QVariant(), indexed, defaultNow, {}, {}};
}
inline PropertySchema optionalDate(const QString& name, bool indexed = false) {
    return {name, PropertyType::Date, true, QVariant(), indexed, false, {}, {}};
}
inline PropertySchema list(const QString& name, const QString& targetClass) {
    return {name, PropertyType::List, false, QVariant(), false, false, targetClass, {}};
}
inline PropertySchema link(const QString& name, const QString& targetClass) {
    return {name, PropertyType::Link, true, QVariant(), false, false, targetClass, {}};
}
inline PropertySchema inverse(const QString& name, const QString& originClass, const QString& originProperty) {
    return {name, PropertyType::Inverse, false, QVariant(), false, false, originClass, originProperty};
}
} // namespace props

} // namespace store
