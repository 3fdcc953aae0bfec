/*
 * Turns a query tree into one SQL condition by recursion: each node returns a text fragment, and
 * compound nodes join the fragments of their operands. A value goes onto binds at the moment its
 * placeholder is written, so the list must keep the left-to-right order of the question marks.
 * Aliases, binds and dependencies build up over calls, which lets several filters of one statement
 * share a compiler without their aliases clashing.
 */
#include "QueryCompiler.h"

#include "store/Errors.h"
#include "Sqlite.h"
#include "Values.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace store::detail {

const PropertySchema& QueryCompiler::property(int cls, const QString& name, int* index) {
    const ClassInfo& info = schema_.info(cls);
    int i = info.schema->indexOf(name);
    if (i < 0)
        throw StoreError(QStringLiteral("query: class %1 has no property %2").arg(info.schema->name, name));
    *index = i;
    return info.schema->properties[static_cast<size_t>(i)];
}

QString QueryCompiler::nextAlias(const char* prefix) { return QString::fromLatin1(prefix) + QString::number(++aliases_); }

QString QueryCompiler::compile(const Query& query, int cls, const QString& alias) {
    // Recorded before the node is looked at, so even a query that matches everything depends on
    // its class. The search keeps each class in the list once.
    if (std::find(dependencies.begin(), dependencies.end(), cls) == dependencies.end())
        dependencies.push_back(cls);
    const Query::Node& n = query.node();
    switch (n.kind) {
    case Query::Kind::True:
        return QStringLiteral("1");
    case Query::Kind::Eq: {
        int index = -1;
        const PropertySchema& p = property(cls, n.property, &index);
        if (!isColumnProperty(p) || p.type == PropertyType::Link)
            throw StoreError(QStringLiteral("query: %1 cannot be compared to a value").arg(n.property));
        QString column = alias + QLatin1Char('.') + quoted(p.name);
        // In SQL "column = NULL" is never true, so a missing value needs IS NULL. This branch
        // writes no placeholder and so must add nothing to binds.
        if (!n.value.isValid() || n.value.isNull())
            return column + QStringLiteral(" IS NULL");
        binds << columnValue(p, canonicalValue(p, n.value, 0));
        return column + QStringLiteral(" = ?");
    }
    case Query::Kind::In: {
        int index = -1;
        const PropertySchema& p = property(cls, n.property, &index);
        if (p.type != PropertyType::Text)
            throw StoreError(QStringLiteral("query: IN needs a text property, not %1").arg(n.property));
        // An empty key list can match nothing, so the condition is the constant false and no value
        // is bound.
        if (n.keys.isEmpty())
            return QStringLiteral("0");
        // One parameter however many keys: the list travels as one JSON array.
        binds << QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(n.keys)).toJson(QJsonDocument::Compact));
        return alias + QLatin1Char('.') + quoted(p.name) + QStringLiteral(" IN (SELECT value FROM json_each(?))");
    }
    case Query::Kind::Any:
    case Query::Kind::InverseEmpty: {
        int index = -1;
        const PropertySchema& p = property(cls, n.property, &index);
        if (p.type != PropertyType::Inverse)
            throw StoreError(QStringLiteral("query: %1 is not an inverse link").arg(n.property));
        const ClassInfo& info = schema_.info(cls);
        // These vectors run parallel to the class's properties, so the inverse's own index finds
        // the class and property at the other end of the link.
        int originClass = info.targetOfProperty[static_cast<size_t>(index)];
        int originProperty = info.originPropertyOf[static_cast<size_t>(index)];
        const ClassInfo& origin = schema_.info(originClass);
        const PropertySchema& op = origin.schema->properties[static_cast<size_t>(originProperty)];
        // InverseEmpty returns without compiling a subquery, so the origin class has to be
        // recorded here.
        if (std::find(dependencies.begin(), dependencies.end(), originClass) == dependencies.end())
            dependencies.push_back(originClass);
        QString o = nextAlias("o");
        bool any = n.kind == Query::Kind::Any;
        if (op.type == PropertyType::List) {
            // A list link lives in a table of its own with owner and target columns, hence the
            // join back to the origin's row.
            const ListInfo& list = schema_.lists[static_cast<size_t>(origin.listOfProperty[static_cast<size_t>(originProperty)])];
            QString l = nextAlias("l");
            if (!any)
                return QStringLiteral("NOT EXISTS (SELECT 1 FROM %1 %2 WHERE %2.target = %3._id)").arg(quoted(list.table), l, alias);
            QString sub = compile(n.operands.front(), originClass, o);
            // One arg() call with all the strings replaces in a single pass, so a percent sign
            // inside sub is not taken for a marker.
            return QStringLiteral("EXISTS (SELECT 1 FROM %1 %2 JOIN %3 %4 ON %4._id = %2.owner WHERE %2.target = %5._id AND (%6))")
                .arg(quoted(list.table), l, quoted(origin.table), o, alias, sub);
        }
        if (!any)
            return QStringLiteral("NOT EXISTS (SELECT 1 FROM %1 %2 WHERE %2.%3 = %4._id)").arg(quoted(origin.table), o, quoted(op.name), alias);
        QString sub = compile(n.operands.front(), originClass, o);
        return QStringLiteral("EXISTS (SELECT 1 FROM %1 %2 WHERE %2.%3 = %4._id AND (%5))")
            .arg(quoted(origin.table), o, quoted(op.name), alias, sub);
    }
    case Query::Kind::And:
    case Query::Kind::Or: {
        // The left operand is compiled first because its placeholders come first in the text.
        QString a = compile(n.operands.at(0), cls, alias);
        QString b = compile(n.operands.at(1), cls, alias);
        // Only the operands get parentheses; whoever embeds the result wraps it again.
        return QStringLiteral("(%1) %2 (%3)").arg(a, n.kind == Query::Kind::And ? QStringLiteral("AND") : QStringLiteral("OR"), b);
    }
    case Query::Kind::Not:
        // A comparison with a missing value is unknown in SQL; here it is false, so NOT makes it true.
        return QStringLiteral("NOT COALESCE((%1), 0)").arg(compile(n.operands.at(0), cls, alias));
    }
    return QStringLiteral("1");
}

} // namespace store::detail
