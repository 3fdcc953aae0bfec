#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <stdexcept>
#include <type_traits>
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
    int position = -1;       // the value of its class's property enum, when the entry says it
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

// The same shorthands with the property's enum value first (P::text(Title, "title")), so that each
// property is said once with its position; checked() then refuses a list whose order or length
// disagrees with the enum.
struct At {
    template <class E>
        requires std::is_enum_v<E>
    constexpr At(E e) : value(static_cast<int>(e)) {}
    int value;
};
inline PropertySchema positioned(At at, PropertySchema p) {
    p.position = at.value;
    return p;
}
inline PropertySchema text(At at, const QString& name, const QString& def = QString(), bool indexed = false) {
    return positioned(at, text(name, def, indexed));
}
inline PropertySchema optionalText(At at, const QString& name, bool indexed = false) {
    return positioned(at, optionalText(name, indexed));
}
inline PropertySchema integer(At at, const QString& name, qint64 def = 0, bool indexed = false) {
    return positioned(at, integer(name, def, indexed));
}
inline PropertySchema optionalInteger(At at, const QString& name, bool indexed = false) {
    return positioned(at, optionalInteger(name, indexed));
}
inline PropertySchema boolean(At at, const QString& name, bool def = false, bool indexed = false) {
    return positioned(at, boolean(name, def, indexed));
}
inline PropertySchema real(At at, const QString& name, double def = 0, bool indexed = false) {
    return positioned(at, real(name, def, indexed));
}
inline PropertySchema date(At at, const QString& name, bool defaultNow = true, bool indexed = false) {
    return positioned(at, date(name, defaultNow, indexed));
}
inline PropertySchema optionalDate(At at, const QString& name, bool indexed = false) {
    return positioned(at, optionalDate(name, indexed));
}
inline PropertySchema list(At at, const QString& name, const QString& targetClass) {
    return positioned(at, list(name, targetClass));
}
inline PropertySchema link(At at, const QString& name, const QString& targetClass) {
    return positioned(at, link(name, targetClass));
}
inline PropertySchema inverse(At at, const QString& name, const QString& originClass, const QString& originProperty) {
    return positioned(at, inverse(name, originClass, originProperty));
}
} // namespace props

// The class schema, once every entry sits at the position its enum value says and there are as
// many entries as the enum counts; otherwise std::logic_error naming the first entry out of place,
// so that a reordered property fails where the schema is first used instead of reading the wrong
// column.
inline ClassSchema checked(ClassSchema c, int propertyCount) {
    for (size_t i = 0; i < c.properties.size(); ++i) {
        const PropertySchema& p = c.properties[i];
        if (p.position != static_cast<int>(i))
            throw std::logic_error((c.name + QStringLiteral(": property \"%1\" is entry %2 but says position %3")
                                        .arg(p.name)
                                        .arg(i)
                                        .arg(p.position))
                                       .toStdString());
    }
    if (static_cast<int>(c.properties.size()) != propertyCount)
        throw std::logic_error((c.name + QStringLiteral(": %1 properties listed, %2 declared")
                                    .arg(c.properties.size())
                                    .arg(propertyCount))
                                   .toStdString());
    return c;
}

} // namespace store
