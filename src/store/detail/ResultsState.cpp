/*
 * Keeps a query's definition together with the row ids it last gave. The definition is compiled to
 * SQL on first need, and the ids are cached until the generation of a class the query reads passes
 * the one noted at evaluation. Objects are loaded only when a row is asked for, a batch at a time.
 * The database handle may be null, which makes an empty result, so methods test it before they
 * reach for impl().
 */
#include "ResultsState.h"

#include "DatabaseImpl.h"
#include "QueryCompiler.h"
#include "Values.h"

#include <algorithm>

namespace store::detail {

namespace {
constexpr size_t prefetch = 64;

// The class's own properties that a filter reads; false when it reads other classes.
bool collectProperties(const Query& query, const ClassSchema& schema, std::unordered_set<int>& out) {
    const Query::Node& n = query.node();
    switch (n.kind) {
    case Query::Kind::True:
        return true;
    case Query::Kind::Eq:
    case Query::Kind::In: {
        const int index = schema.indexOf(n.property);
        if (index < 0)
            return false;
        // When a later part of the query returns false, out is left partly filled; compile() then
        // marks the properties as not known and the set is not relied on.
        out.insert(index);
        return true;
    }
    case Query::Kind::And:
    case Query::Kind::Or:
    case Query::Kind::Not:
        for (const Query& operand : n.operands)
            if (!collectProperties(operand, schema, out))
                return false;
        return true;
    default:
        return false;
    }
}
} // namespace

DatabaseImpl& ResultsState::impl() const { return db_->impl(); }

// Only the definition is copied. Rows, delivered rows and observers start afresh, and the new
// object compiles its own SQL.
std::shared_ptr<ResultsState> ResultsState::derive(const ResultsState& from) {
    auto out = std::make_shared<ResultsState>(from.db_, from.cls_);
    out->inverse = from.inverse;
    out->filters = from.filters;
    out->sorts = from.sorts;
    return out;
}

void ResultsState::compile() {
    DatabaseImpl& d = impl();
    const ClassInfo& ci = d.info(cls_);
    // One compiler serves all filters, so subquery aliases stay unique within the statement.
    QueryCompiler qc(*d.schema);
    QStringList where;
    binds_.clear();
    if (inverse) {
        const PropertySchema& p = ci.schema->properties[static_cast<size_t>(inverse->originProperty)];
        if (inverse->list >= 0) {
            where << QStringLiteral("t0._id IN (SELECT owner FROM %1 WHERE target = ?)").arg(quoted(d.schema->lists[static_cast<size_t>(inverse->list)].table));
        } else {
            where << QStringLiteral("t0.%1 = ?").arg(quoted(p.name));
        }
        // Bound before the filters' values because its placeholder comes first in the WHERE
        // clause.
        binds_ << QVariant::fromValue<qint64>(inverse->target);
    }
    for (const Query& f : filters) {
        where << QLatin1Char('(') + qc.compile(f, cls_, QStringLiteral("t0")) + QLatin1Char(')');
    }
    binds_ << qc.binds;
    QStringList order;
    for (const auto& [property, ascending] : sorts) {
        const PropertySchema& p = ci.schema->properties[static_cast<size_t>(property)];
        order << QStringLiteral("t0.%1 %2").arg(quoted(p.name), ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    }
    // The id settles ties, so rows with equal sort values come in a fixed order.
    order << QStringLiteral("t0._id");
    sql_ = QStringLiteral("SELECT t0._id FROM %1 t0").arg(quoted(ci.table));
    if (!where.isEmpty())
        sql_ += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
    sql_ += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    orderAndFilterProperties_.clear();
    // With an inverse, membership can hang on a list table and not on the properties collected
    // here.
    propertiesKnown_ = !inverse;
    for (const Query& f : filters)
        propertiesKnown_ = propertiesKnown_ && collectProperties(f, *ci.schema, orderAndFilterProperties_);
    // A changed sort value can move a row even when each filter still accepts it.
    for (const auto& [property, ascending] : sorts)
        orderAndFilterProperties_.insert(property);
    dependencies_ = qc.dependencies;
    // Without filters the compiler never ran, so the class itself must be added.
    if (std::find(dependencies_.begin(), dependencies_.end(), cls_) == dependencies_.end())
        dependencies_.push_back(cls_);
    compiled_ = true;
}

bool ResultsState::stale() const {
    if (!evaluated_)
        return true;
    const DatabaseImpl& d = impl();
    // Evaluated at generation 7, the rows are current while each class stands at 7 or lower; one
    // at 8 makes them stale.
    for (int c : dependencies_)
        if (d.classGen[static_cast<size_t>(c)] > evaluatedAt_)
            return true;
    return false;
}

std::vector<qint64> ResultsState::evaluate() {
    std::vector<qint64> out;
    if (!db_)
        return out;
    DatabaseImpl& d = impl();
    d.checkThread();
    if (!compiled_)
        compile();
    auto st = d.conn.prepare(sql_);
    // SQLite numbers its parameters from 1.
    int i = 1;
    for (const QVariant& b : binds_)
        st.bindVariant(i++, b);
    while (st.step())
        out.push_back(st.int64(0));
    rows_ = out;
    evaluatedAt_ = d.generation;
    evaluated_ = true;
    ++evaluations_;
    // The batch kept by at() belonged to the earlier rows.
    recent_.clear();
    return out;
}

// The reference is to the cache, whose contents a later evaluation replaces; copy them to keep
// them.
const std::vector<qint64>& ResultsState::rows() {
    if (db_) {
        impl().checkThread();
        if (!compiled_)
            compile();
        if (stale())
            evaluate();
    }
    return rows_;
}

bool ResultsState::dependsOnAny(const std::vector<bool>& touched) {
    if (!db_)
        return false;
    if (!compiled_)
        compile();
    for (int c : dependencies_)
        if (static_cast<size_t>(c) < touched.size() && touched[static_cast<size_t>(c)])
            return true;
    return false;
}

bool ResultsState::keepsRowsDespite(const std::unordered_set<int>& modifiedProperties, const std::vector<bool>& touched) {
    if (!db_ || !evaluated_)
        return false;
    if (!compiled_)
        compile();
    // Rows that differ from those delivered are a change observers have yet to see, so the
    // shortcut must not apply.
    if (!propertiesKnown_ || rows_ != deliveredRows)
        return false;
    // The class itself is left out because its changes are judged by property below: sorted by
    // age, a commit that alters only names keeps the rows.
    for (int c : dependencies_)
        if (c != cls_ && static_cast<size_t>(c) < touched.size() && touched[static_cast<size_t>(c)])
            return false;
    for (int property : modifiedProperties)
        if (orderAndFilterProperties_.count(property))
            return false;
    // Moves the mark forward so that stale() does not cause a run for this commit.
    evaluatedAt_ = impl().generation;
    return true;
}

std::shared_ptr<Object> ResultsState::at(size_t index) {
    // A null database gives no rows, so each index then throws below and impl() is not reached.
    const auto& all = rows();
    if (index >= all.size())
        throw StoreError(QStringLiteral("results index %1 is out of range (size %2)").arg(index).arg(all.size()));
    DatabaseImpl& d = impl();
    if (auto o = d.liveObject(cls_, all[index]))
        return o;
    // Asked for index 10 of 30 rows, this loads rows 10 to 29, as the batch stops at the end.
    size_t end = std::min(all.size(), index + prefetch);
    std::vector<qint64> batch(all.begin() + static_cast<std::ptrdiff_t>(index), all.begin() + static_cast<std::ptrdiff_t>(end));
    // Holding the batch keeps the following rows' objects alive until the next batch or
    // evaluation.
    recent_ = d.objects(cls_, batch);
    recentFrom_ = index;
    return recent_.front();
}

} // namespace store::detail
