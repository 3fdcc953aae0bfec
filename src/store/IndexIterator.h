/*
 * Lets range-for loops and other single-pass reads walk a collection through its at() and a
 * running index. The iterator holds a raw pointer, so the collection has to outlive it and stay at
 * the same address.
 */
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>

namespace store {

// Walks a live collection (a list or query results) by index, reading each record as it goes.
template <class Collection, class T> class IndexIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::shared_ptr<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::shared_ptr<T>;
    IndexIterator() = default;
    IndexIterator(const Collection* collection, size_t index) : collection_(collection), index_(index) {}
    std::shared_ptr<T> operator*() const { return collection_->at(index_); }
    IndexIterator& operator++() {
        ++index_;
        return *this;
    }
    IndexIterator operator++(int) {
        auto copy = *this;
        ++index_;
        return copy;
    }
    // Indexes alone are compared, so both iterators must belong to one collection. An end made at
    // size 3 stays at 3 even if the collection changes during the walk.
    bool operator==(const IndexIterator& other) const { return index_ == other.index_; }
    bool operator!=(const IndexIterator& other) const { return index_ != other.index_; }

private:
    const Collection* collection_ = nullptr;
    size_t index_ = 0;
};

} // namespace store
