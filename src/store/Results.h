#pragma once

#include "CollectionChange.h"
#include "IndexIterator.h"
#include "platform/ObserverToken.h"
#include "Query.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace store {

class Database;
class Object;
struct ClassSchema;
namespace detail {
class ResultsState;
}

// The untyped live results of a query on one class of one handle: evaluated on first read and
// again whenever its handle's view of the classes it depends on changes.
class ResultsBase {
public:
    ResultsBase() = default; // empty results
    static ResultsBase all(const std::shared_ptr<Database>& db, const ClassSchema& schema);
    // The records whose List or Link property (the Inverse property's origin) holds target.
    static ResultsBase inverseOf(const std::shared_ptr<Object>& target, int inverseProperty);

    ResultsBase where(const Query& query) const;
    // The newest sort decides first; earlier sorts break its ties.
    ResultsBase sorted(const QString& property, bool ascending = true) const;

    size_t size() const;
    bool empty() const { return size() == 0; }
    std::shared_ptr<Object> at(size_t index) const;
    std::shared_ptr<Object> first() const; // null when empty
    std::optional<size_t> indexOf(const std::shared_ptr<Object>& object) const;
    std::vector<std::shared_ptr<Object>> toVector() const;
    std::vector<qint64> rowIds() const;

    // The first call (initial) comes from the thread's queue soon after observing; later calls
    // come after a refresh or a commit of the handle changed the results.
    [[nodiscard]] platform::ObserverToken observe(std::function<void(const CollectionChange&)> observer) const;

    const ClassSchema* objectSchema() const;
    std::shared_ptr<Database> database() const;
    const std::shared_ptr<detail::ResultsState>& state() const { return state_; }

private:
    explicit ResultsBase(std::shared_ptr<detail::ResultsState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::ResultsState> state_;
};

template <class T> class Results {
public:
    Results() = default;
    explicit Results(ResultsBase base) : base_(std::move(base)) {}

    Results<T> where(const Query& query) const { return Results<T>(base_.where(query)); }
    Results<T> sorted(const QString& property, bool ascending = true) const {
        return Results<T>(base_.sorted(property, ascending));
    }
    size_t size() const { return base_.size(); }
    size_t count() const { return base_.size(); }
    bool empty() const { return base_.empty(); }
    std::shared_ptr<T> at(size_t index) const { return std::static_pointer_cast<T>(base_.at(index)); }
    std::shared_ptr<T> operator[](size_t index) const { return at(index); }
    std::shared_ptr<T> first() const { return std::static_pointer_cast<T>(base_.first()); }
    std::optional<size_t> indexOf(const std::shared_ptr<T>& object) const { return base_.indexOf(object); }
    std::vector<std::shared_ptr<T>> toVector() const {
        std::vector<std::shared_ptr<T>> out;
        for (auto& o : base_.toVector())
            out.push_back(std::static_pointer_cast<T>(o));
        return out;
    }
    [[nodiscard]] platform::ObserverToken observe(std::function<void(const CollectionChange&)> observer) const {
        return base_.observe(std::move(observer));
    }
    const ResultsBase& base() const { return base_; }

    using iterator = IndexIterator<Results, T>;
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, size()); }

private:
    ResultsBase base_;
};

} // namespace store

#include "Object.h"

namespace store {
template <class T> Results<T> Object::inverse(int index) const { return Results<T>(inverseBase(index)); }
} // namespace store
