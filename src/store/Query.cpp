/*
 * Builds conditions as trees of immutable nodes: each function fills in one Node, tags it with its
 * kind and wraps it in a Query, with nested conditions held as operands.
 */
#include "Query.h"

namespace store {

Query::Query() : node_(std::make_shared<Node>()) {}

namespace {
// The node becomes const once shared, so copies of a Query can point at the same tree without one
// changing another.
Query make(Query::Node node) { return Query(std::make_shared<const Query::Node>(std::move(node))); }
} // namespace

namespace q {
Query eq(const QString& property, const QVariant& value) {
    Query::Node n;
    n.kind = Query::Kind::Eq;
    n.property = property;
    n.value = value;
    return make(std::move(n));
}

Query in(const QString& property, const QStringList& keys) {
    Query::Node n;
    n.kind = Query::Kind::In;
    n.property = property;
    n.keys = keys;
    return make(std::move(n));
}

Query any(const QString& inverseProperty, const Query& onOrigin) {
    Query::Node n;
    n.kind = Query::Kind::Any;
    n.property = inverseProperty;
    n.operands = {onOrigin};
    return make(std::move(n));
}

Query inverseEmpty(const QString& inverseProperty) {
    Query::Node n;
    n.kind = Query::Kind::InverseEmpty;
    n.property = inverseProperty;
    return make(std::move(n));
}

Query truePredicate() { return Query(); }
} // namespace q

// Takes exactly two operands, so a && b && c becomes And(And(a, b), c), not one node with three.
Query operator&&(Query a, Query b) {
    Query::Node n;
    n.kind = Query::Kind::And;
    n.operands = {std::move(a), std::move(b)};
    return make(std::move(n));
}

Query operator||(Query a, Query b) {
    Query::Node n;
    n.kind = Query::Kind::Or;
    n.operands = {std::move(a), std::move(b)};
    return make(std::move(n));
}

Query operator!(Query a) {
    Query::Node n;
    n.kind = Query::Kind::Not;
    n.operands = {std::move(a)};
    return make(std::move(n));
}

} // namespace store
