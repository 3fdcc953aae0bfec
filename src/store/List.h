#pragma once

#include "CollectionChange.h"
#include "IndexIterator.h"
#include "platform/ObserverToken.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace store {

class Object;
namespace detail {
class ListState;
}

// The untyped list of one record's List property. It follows its owner: while the owner is
// unstored it is the owner's in-memory vector; once the owner is stored it is the live stored
// list (read lazily, page by page).
class ListBase {
public:
    ListBase() = default;
    ListBase(std::shared_ptr<Object> owner, int property);

    size_t size() const;
    bool empty() const { return size() == 0; }
    std::shared_ptr<Object> at(size_t index) const;
    std::optional<size_t> indexOf(const std::shared_ptr<Object>& object) const;
    std::optional<size_t> indexWhere(const std::function<bool(const Object&)>& predicate) const;
    std::vector<std::shared_ptr<Object>> toVector() const;

    // Changing a stored list needs a write transaction of its handle. Appending or inserting an
    // unstored object into a stored list adds it (and its nested unstored objects) first.
    // append and insertAtTop of k records cost O(k); insert in the middle now and then spreads
    // the list's positions out, which costs O(size) that once.
    void append(std::shared_ptr<Object> object);
    void append(const std::vector<std::shared_ptr<Object>>& objects);
    void insert(size_t index, std::shared_ptr<Object> object);
    void insertAtTop(const std::vector<std::shared_ptr<Object>>& objects); // keeps the given order
    void remove(size_t index);
    void removeAll();
    void replaceAll(const std::vector<std::shared_ptr<Object>>& objects);

    // The first call (initial) comes from the thread's queue soon after observing; later calls
    // come after a refresh or a commit of the handle changed the list or its records.
    [[nodiscard]] platform::ObserverToken observe(std::function<void(const CollectionChange&)> observer) const;

    const std::shared_ptr<Object>& owner() const { return owner_; }
    int property() const { return property_; }
    // Has an owner that is not deleted. The list of a deleted owner reads as empty and refuses
    // changes (InvalidatedError).
    bool isValid() const;

private:
    detail::ListState* stored() const;   // null while the owner is unstored
    detail::ListState* writable() const; // stored(), refusing a deleted owner
    bool ownerDeleted() const;
    std::vector<std::shared_ptr<Object>>& unstoredVector() const;

    std::shared_ptr<Object> owner_;
    int property_ = -1;
    mutable std::shared_ptr<detail::ListState> state_;
};

// Typed view of a list of records of class T.
template <class T> class List {
public:
    List() = default;
    explicit List(ListBase base) : base_(std::move(base)) {}

    size_t size() const { return base_.size(); }
    bool empty() const { return base_.empty(); }
    std::shared_ptr<T> at(size_t index) const { return std::static_pointer_cast<T>(base_.at(index)); }
    std::shared_ptr<T> operator[](size_t index) const { return at(index); }
    std::optional<size_t> indexOf(const std::shared_ptr<T>& object) const { return base_.indexOf(object); }
    std::optional<size_t> indexWhere(const std::function<bool(const T&)>& predicate) const {
        return base_.indexWhere([&](const Object& o) { return predicate(static_cast<const T&>(o)); });
    }

    void append(std::shared_ptr<T> object) { base_.append(std::shared_ptr<Object>(std::move(object))); }
    void append(const std::vector<std::shared_ptr<T>>& objects) { base_.append(toBase(objects)); }
    void insert(size_t index, std::shared_ptr<T> object) { base_.insert(index, std::shared_ptr<Object>(std::move(object))); }
    void insertAtTop(const std::vector<std::shared_ptr<T>>& objects) { base_.insertAtTop(toBase(objects)); }
    void remove(size_t index) { base_.remove(index); }
    void removeAll() { base_.removeAll(); }
    void replaceAll(const std::vector<std::shared_ptr<T>>& objects) { base_.replaceAll(toBase(objects)); }

    std::vector<std::shared_ptr<T>> toVector() const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : base_.toVector())
            out.push_back(std::static_pointer_cast<T>(o));
        return out;
    }

    [[nodiscard]] platform::ObserverToken observe(std::function<void(const CollectionChange&)> observer) const {
        return base_.observe(std::move(observer));
    }

    const ListBase& base() const { return base_; }
    bool isValid() const { return base_.isValid(); }

    using iterator = IndexIterator<List, T>;
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    static std::vector<std::shared_ptr<Object>> toBase(const std::vector<std::shared_ptr<T>>& objects) {
        return std::vector<std::shared_ptr<Object>>(objects.begin(), objects.end());
    }
    ListBase base_;
};

} // namespace store

#include "Object.h"

namespace store {
template <class T> List<T> Object::list(int index) const { return List<T>(listBase(index)); }
} // namespace store
