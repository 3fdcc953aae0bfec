#pragma once

#include "store/CollectionChange.h"

#include <QtGlobal>

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace store::detail {

// One change of one stored list, in the list's indexes at the moment it happened.
struct ListOp {
    enum class Kind { Insert, Remove, Clear };
    Kind kind = Kind::Insert;
    size_t index = 0;            // Insert: first new index
    size_t count = 0;            // Insert: how many; Clear: the size before
    std::vector<size_t> indexes; // Remove: ascending indexes before the removal
};

struct ListKey {
    int list = -1;
    qint64 owner = 0;
    bool operator==(const ListKey& o) const { return list == o.list && owner == o.owner; }
};
struct ListKeyHash {
    size_t operator()(const ListKey& k) const {
        return std::hash<qint64>()(k.owner) ^ (static_cast<size_t>(k.list) * 0x9E3779B97F4A7C15ull);
    }
};

// What one commit did to the rows of one class.
struct ClassChange {
    std::unordered_set<qint64> inserted;
    std::unordered_map<qint64, std::vector<int>> modified; // row -> property indexes
    std::unordered_set<qint64> deleted;

    bool empty() const { return inserted.empty() && modified.empty() && deleted.empty(); }
    void insert(qint64 row);
    void modify(qint64 row, int property);
    void remove(qint64 row);
};

// What one commit changed: published to every other handle of the file.
struct ChangeSet {
    std::vector<ClassChange> classes; // by class index
    std::unordered_map<ListKey, std::vector<ListOp>, ListKeyHash> lists;

    explicit ChangeSet(size_t classCount = 0) : classes(classCount) {}
    bool empty() const;
    ClassChange& of(int classIndex) { return classes[static_cast<size_t>(classIndex)]; }
};

// The index sets of a list after a sequence of operations on a list that had oldCount entries.
CollectionChange listChange(const std::vector<ListOp>& ops, size_t oldCount);
// The index sets between two row sequences of results; rows in modified that stay in place are
// reported as modifications, rows that moved as a deletion and an insertion. A row in deleted is
// another record when its id is there again: a deletion and an insertion too.
CollectionChange resultsChange(const std::vector<qint64>& oldRows, const std::vector<qint64>& newRows,
                               const std::unordered_set<qint64>* modified,
                               const std::unordered_set<qint64>* deleted = nullptr);

} // namespace store::detail
