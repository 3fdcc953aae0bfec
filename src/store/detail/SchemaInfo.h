#pragma once

#include "store/Schema.h"

#include <QHash>
#include <QString>

#include <memory>
#include <unordered_map>
#include <vector>

namespace store::detail {

// A List property's storage: rows (owner, pos, target) ordered by sparse positions, plus one
// count per owner so that the size of a list is read without counting it.
struct ListInfo {
    int id = -1;
    int ownerClass = -1;
    int property = -1;
    int targetClass = -1;
    QString table;      // "Owner.property"
    QString countTable; // "Owner.property.count"
};

struct ClassInfo {
    const ClassSchema* schema = nullptr;
    int index = -1;
    QString table;
    int primaryKey = -1;                // property index or -1
    std::vector<int> columns;           // property indexes stored as columns, in order
    std::vector<int> listOfProperty;    // property index -> ListInfo id, or -1
    std::vector<int> targetOfProperty;  // List/Link: target class; Inverse: origin class; else -1
    std::vector<int> originPropertyOf;  // Inverse: the origin class's property index, else -1
    QString selectColumns;              // "_id, "a", "b" ..." (the row read of a record)
    std::vector<int> listsTargetingMe;  // ListInfo ids whose target is this class
    std::vector<std::pair<int, int>> linksTargetingMe; // (class, property) Links pointing here
};

// The configuration's classes resolved once per file: tables, columns, list tables and who points
// at whom (what a deletion must clean up, what an inverse link reads).
class SchemaInfo {
public:
    // Throws StoreError when the classes do not fit together (an unknown target, a bad inverse).
    explicit SchemaInfo(const std::vector<const ClassSchema*>& classes);

    std::vector<ClassInfo> classes;
    std::vector<ListInfo> lists;

    int classIndex(const ClassSchema& schema) const; // throws StoreError for a class not configured
    int classIndex(const QString& name) const;       // -1 when absent
    const ClassInfo& info(int classIndex) const { return classes[static_cast<size_t>(classIndex)]; }

private:
    std::unordered_map<const ClassSchema*, int> bySchema_;
    QHash<QString, int> byName_;
};

} // namespace store::detail
