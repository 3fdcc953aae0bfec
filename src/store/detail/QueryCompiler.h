#pragma once

#include "store/Query.h"
#include "SchemaInfo.h"

#include <QVariantList>

#include <vector>

namespace store::detail {

// Turns a query on class `cls` (read as table alias `alias`) into an SQL condition whose values
// are all placeholders, appending the values to binds and the classes it reads to dependencies.
// Throws StoreError for a property the class does not have or a value that does not fit it.
class QueryCompiler {
public:
    explicit QueryCompiler(const SchemaInfo& schema) : schema_(schema) {}
    QString compile(const Query& query, int cls, const QString& alias);

    QVariantList binds;
    std::vector<int> dependencies;

private:
    const PropertySchema& property(int cls, const QString& name, int* index);
    QString nextAlias(const char* prefix);
    const SchemaInfo& schema_;
    int aliases_ = 0;
};

} // namespace store::detail
