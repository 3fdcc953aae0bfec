#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <vector>

namespace store {

// A condition on the records of one class, built in C++ and compiled to SQL where every value is
// a bound parameter (no value is ever written into the SQL text).
class Query {
public:
    enum class Kind { True, Eq, In, Any, InverseEmpty, And, Or, Not };
    struct Node {
        Kind kind = Kind::True;
        QString property;          // Eq, In: a stored property; Any, InverseEmpty: an Inverse property
        QVariant value;            // Eq (null: the property has no value)
        QStringList keys;          // In
        std::vector<Query> operands; // Any: the query on the origin; And, Or: two; Not: one
    };

    Query(); // true
    explicit Query(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    const Node& node() const { return *node_; }

private:
    std::shared_ptr<const Node> node_;
};

namespace q {
Query eq(const QString& property, const QVariant& value);     // text, integer, boolean, double, date
Query in(const QString& property, const QStringList& keys);   // any length
Query any(const QString& inverseProperty, const Query& onOrigin); // "ANY user.selected == YES"
Query inverseEmpty(const QString& inverseProperty);            // no origin links here
Query truePredicate();
} // namespace q

Query operator&&(Query a, Query b);
Query operator||(Query a, Query b);
Query operator!(Query a);

} // namespace store
