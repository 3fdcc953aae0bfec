/*
 * Turns the configured class schemas into tables addressed by integer index, so that later code
 * need not search by name. The constructor works in three passes: it registers each class under
 * its name and address, then resolves columns, lists and targets, then records who points at whom
 * and checks the inverses. The order matters, because each pass reads what the one before it has
 * filled in for all classes. Anything that does not fit throws StoreError, so a SchemaInfo that
 * exists has passed these checks.
 */
#include "SchemaInfo.h"

#include "store/Errors.h"
#include "Sqlite.h"
#include "Values.h"

namespace store::detail {

SchemaInfo::SchemaInfo(const std::vector<const ClassSchema*>& schemas) {
    for (const ClassSchema* schema : schemas) {
        if (!schema || schema->name.isEmpty())
            throw StoreError(QStringLiteral("a configured class has no name"));
        // The class name is also the table name, so two classes of one name would share a table.
        if (byName_.contains(schema->name))
            throw StoreError(QStringLiteral("class %1 is configured twice").arg(schema->name));
        ClassInfo info;
        info.schema = schema;
        // The index is the class's position in classes; info() subscripts with it, so entries must
        // not be reordered or removed later.
        info.index = static_cast<int>(classes.size());
        info.table = schema->name;
        byName_.insert(schema->name, info.index);
        bySchema_.emplace(schema, info.index);
        classes.push_back(std::move(info));
    }
    // Runs only once every class has its index, so a property may target a class configured after
    // its own, or its own class.
    for (auto& info : classes) {
        const ClassSchema& s = *info.schema;
        size_t n = s.properties.size();
        // These three vectors run parallel to s.properties; -1 marks a property to which the entry
        // does not apply.
        info.listOfProperty.assign(n, -1);
        info.targetOfProperty.assign(n, -1);
        info.originPropertyOf.assign(n, -1);
        if (!s.primaryKey.isEmpty()) {
            info.primaryKey = s.indexOf(s.primaryKey);
            // The test for a negative index comes first, because it keeps -1 from being used as a
            // subscript. An unknown key and a key that is not Text get the same message.
            if (info.primaryKey < 0 || s.properties[static_cast<size_t>(info.primaryKey)].type != PropertyType::Text)
                throw StoreError(QStringLiteral("class %1: primary key %2 must be a text property").arg(s.name, s.primaryKey));
        }
        // _id comes first in the row read, so the property at columns[k] is result column k + 1.
        // With properties a (Text), b (List) and c (Integer), columns is {0, 2}, the text is _id,
        // "a", "c", and c is read from column 2.
        QStringList selected{QStringLiteral("_id")};
        for (size_t i = 0; i < n; ++i) {
            const PropertySchema& p = s.properties[i];
            if (p.name.isEmpty() || p.name == QLatin1String("_id"))
                throw StoreError(QStringLiteral("class %1: property name %2 is not allowed").arg(s.name, p.name));
            if (isColumnProperty(p)) {
                info.columns.push_back(static_cast<int>(i));
                selected << quoted(p.name);
            }
            if (p.type == PropertyType::List || p.type == PropertyType::Link || p.type == PropertyType::Inverse) {
                int target = classIndex(p.target);
                if (target < 0)
                    throw StoreError(QStringLiteral("class %1: property %2 names unknown class %3").arg(s.name, p.name, p.target));
                info.targetOfProperty[i] = target;
            }
            if (p.type == PropertyType::List) {
                ListInfo list;
                // As with classes, the id is the position in lists.
                list.id = static_cast<int>(lists.size());
                list.ownerClass = info.index;
                list.property = static_cast<int>(i);
                list.targetClass = info.targetOfProperty[i];
                // A List property likes of a class Post gives the tables Post.likes and
                // Post.likes.count. Because of the dots, such names must be quoted in SQL.
                list.table = s.name + QLatin1Char('.') + p.name;
                list.countTable = list.table + QStringLiteral(".count");
                info.listOfProperty[i] = list.id;
                lists.push_back(list);
            }
        }
        info.selectColumns = selected.join(QStringLiteral(", "));
    }
    // Needs targetOfProperty of all classes, since an inverse reads that of its origin class,
    // which may come later. Only vectors inside the elements grow here, so the references into
    // classes stay valid.
    for (auto& info : classes) {
        const ClassSchema& s = *info.schema;
        for (size_t i = 0; i < s.properties.size(); ++i) {
            const PropertySchema& p = s.properties[i];
            if (p.type == PropertyType::List)
                classes[static_cast<size_t>(info.targetOfProperty[i])].listsTargetingMe.push_back(info.listOfProperty[i]);
            if (p.type == PropertyType::Link)
                classes[static_cast<size_t>(info.targetOfProperty[i])].linksTargetingMe.emplace_back(info.index, static_cast<int>(i));
            if (p.type == PropertyType::Inverse) {
                const ClassInfo& origin = classes[static_cast<size_t>(info.targetOfProperty[i])];
                int op = origin.schema->indexOf(p.originProperty);
                if (op < 0)
                    throw StoreError(QStringLiteral("class %1: inverse %2 names unknown property %3.%4")
                                         .arg(s.name, p.name, origin.schema->name, p.originProperty));
                const PropertySchema& originProperty = origin.schema->properties[static_cast<size_t>(op)];
                // With User.posts as the inverse of Post.author, author must be a Link or List
                // whose target is User. The type has to be tested too, because an Inverse also has
                // an entry in targetOfProperty and would pass the second test alone.
                if ((originProperty.type != PropertyType::List && originProperty.type != PropertyType::Link) ||
                    origin.targetOfProperty[static_cast<size_t>(op)] != info.index)
                    throw StoreError(QStringLiteral("class %1: inverse %2 needs %3.%4 to be a list or link of %1")
                                         .arg(s.name, p.name, origin.schema->name, p.originProperty));
                info.originPropertyOf[i] = op;
            }
        }
    }
}

// The address is tried first, as it needs no string hashing. Another ClassSchema object with the
// same name still resolves to the configured class; only the name is compared, and the index
// refers to the configured schema's properties.
int SchemaInfo::classIndex(const ClassSchema& schema) const {
    auto it = bySchema_.find(&schema);
    if (it != bySchema_.end())
        return it->second;
    int byName = classIndex(schema.name);
    if (byName < 0)
        throw StoreError(QStringLiteral("class %1 is not in the database's configuration").arg(schema.name));
    return byName;
}

int SchemaInfo::classIndex(const QString& name) const { return byName_.value(name, -1); }

} // namespace store::detail
