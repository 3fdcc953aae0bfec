#pragma once

#include <cstddef>
#include <vector>

namespace store {

// What one notification of a list or results tells: the first call has initial set; later calls
// give deletions as indexes before the change, insertions and modifications as indexes after it.
struct CollectionChange {
    bool initial = false;
    std::vector<size_t> deletions;     // old indexes
    std::vector<size_t> insertions;    // new indexes
    std::vector<size_t> modifications; // new indexes

    bool empty() const { return !initial && deletions.empty() && insertions.empty() && modifications.empty(); }
};

} // namespace store
