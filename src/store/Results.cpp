/*
 * Builds live queries over one class of one handle and reads them through a shared ResultsState.
 * where and sorted leave the state they start from alone: they derive a new one, add a filter or
 * sort to it and wrap it in new results. The readers take their row ids from the state's rows()
 * and turn them into objects when asked. Results without a state behave as empty, and the methods
 * that reach the handle's internals directly check first that they run on its thread.
 */
#include "Results.h"

#include "Database.h"
#include "detail/DatabaseImpl.h"
#include "detail/ObjectAccess.h"
#include "detail/ResultsState.h"
#include "detail/Values.h"

#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace store {

using namespace detail;

ResultsBase ResultsBase::all(const std::shared_ptr<Database>& db, const ClassSchema& schema) {
    DatabaseImpl& d = db->impl();
    d.checkThread();
    return ResultsBase(std::make_shared<ResultsState>(db, d.schema->classIndex(schema)));
}

ResultsBase ResultsBase::inverseOf(const std::shared_ptr<Object>& target, int inverseProperty) {
    const auto& db = ObjectAccess::db(*target);
    // An unstored or deleted target has no row to look for, so the answer is empty results rather
    // than an error.
    if (!db || target->isInvalidated())
        return ResultsBase();
    DatabaseImpl& d = db->impl();
    d.checkThread();
    int cls = ObjectAccess::classIndex(*target);
    const ClassInfo& ci = d.info(cls);
    // The Inverse property belongs to target's class, but the results are of the origin class;
    // both tables are indexed by the Inverse property's position.
    int originClass = ci.targetOfProperty[static_cast<size_t>(inverseProperty)];
    int originProperty = ci.originPropertyOf[static_cast<size_t>(inverseProperty)];
    auto state = std::make_shared<ResultsState>(db, originClass);
    state->inverse = ResultsState::Inverse{originClass, originProperty,
                                           d.info(originClass).listOfProperty[static_cast<size_t>(originProperty)],
                                           ObjectAccess::rowId(*target)};
    return ResultsBase(state);
}

ResultsBase ResultsBase::where(const Query& query) const {
    if (!state_ || state_->isEmptyKind())
        return *this;
    state_->impl().checkThread();
    auto next = ResultsState::derive(*state_);
    next->filters.push_back(query);
    next->compileNow(); // a property the class lacks fails here, not at the first read
    return ResultsBase(next);
}

ResultsBase ResultsBase::sorted(const QString& property, bool ascending) const {
    if (!state_ || state_->isEmptyKind())
        return *this;
    DatabaseImpl& d = state_->impl();
    d.checkThread();
    const ClassSchema& schema = *d.info(state_->classIndex()).schema;
    int p = schema.indexOf(property);
    // An unknown name gives -1 and is refused before it can index the properties. Links are
    // refused too, although they have a column.
    if (p < 0 || !isColumnProperty(schema.properties[static_cast<size_t>(p)]) ||
        schema.properties[static_cast<size_t>(p)].type == PropertyType::Link)
        throw StoreError(QStringLiteral("results of %1 cannot be sorted by %2").arg(schema.name, property));
    auto next = ResultsState::derive(*state_);
    auto& sorts = next->sorts;
    // A property sorts once at most, so its earlier entry goes before the new one takes the front.
    // Sorting by name, then date, then name again leaves name, date.
    sorts.erase(std::remove_if(sorts.begin(), sorts.end(), [p](const auto& s) { return s.first == p; }), sorts.end());
    sorts.insert(sorts.begin(), {p, ascending});
    return ResultsBase(next);
}

size_t ResultsBase::size() const { return state_ ? state_->rows().size() : 0; }

std::shared_ptr<Object> ResultsBase::at(size_t index) const {
    if (!state_ || state_->isEmptyKind())
        throw StoreError(QStringLiteral("results index %1 is out of range (size 0)").arg(index));
    return state_->at(index);
}

std::shared_ptr<Object> ResultsBase::first() const { return size() ? at(0) : nullptr; }

std::optional<size_t> ResultsBase::indexOf(const std::shared_ptr<Object>& object) const {
    // Row ids mean something only within one handle and one class, so both must match before the
    // id is searched for. The search is linear over the rows.
    if (!state_ || state_->isEmptyKind() || !object || ObjectAccess::db(*object) != state_->database() ||
        object->isInvalidated() || ObjectAccess::classIndex(*object) != state_->classIndex())
        return std::nullopt;
    const auto& rows = state_->rows();
    auto it = std::find(rows.begin(), rows.end(), ObjectAccess::rowId(*object));
    if (it == rows.end())
        return std::nullopt;
    return static_cast<size_t>(it - rows.begin());
}

std::vector<std::shared_ptr<Object>> ResultsBase::toVector() const {
    if (!state_ || state_->isEmptyKind())
        return {};
    auto objects = state_->impl().objects(state_->classIndex(), state_->rows());
    // Rows for which no object came back are dropped, so the vector can be shorter than size().
    objects.erase(std::remove(objects.begin(), objects.end(), nullptr), objects.end());
    return objects;
}

std::vector<qint64> ResultsBase::rowIds() const { return state_ ? state_->rows() : std::vector<qint64>(); }

platform::ObserverToken ResultsBase::observe(std::function<void(const CollectionChange&)> observer) const {
    std::shared_ptr<ResultsState> state = state_;
    // Empty results still need a state, because the observer entry and its token hang on one.
    if (!state || state->isEmptyKind())
        state = std::make_shared<ResultsState>(nullptr, -1);
    auto entry = state->observers->add(std::move(observer));
    entry->needsInitial = true;
    // The queued call holds the entry weakly, so it does nothing if the entry is gone by the time
    // it runs. needsInitial makes sure the initial change is delivered once.
    std::weak_ptr<CollectionObservers::Entry> weak = entry;
    auto initial = [weak] {
        if (auto e = weak.lock(); e && e->needsInitial) {
            e->needsInitial = false;
            CollectionChange change;
            change.initial = true;
            CollectionObservers::call(e, change);
        }
    };
    if (state->isEmptyKind()) {
        // Nothing will ever change; the first call still comes from the thread's queue.
        if (auto* app = QCoreApplication::instance(); app && platform::DispatchQueue::isMainThread())
            QMetaObject::invokeMethod(app, initial, Qt::QueuedConnection);
        else if (auto* q = platform::DispatchQueue::current(); q && q->kind() == platform::DispatchQueue::Kind::Serial)
            q->async(initial);
        else
            initial();
        return state->observers->token(entry, state);
    }
    DatabaseImpl& d = state->impl();
    d.checkThread();
    // With this entry as the only observer, the present rows become the baseline kept in
    // deliveredRows, and the state joins the handle's observed results.
    if (state->observers->snapshot().size() == 1) {
        state->deliveredRows = state->rows();
        d.observedResults.push_back(state);
    }
    d.postToThread(initial);
    return state->observers->token(entry, state);
}

const ClassSchema* ResultsBase::objectSchema() const {
    if (!state_ || state_->isEmptyKind())
        return nullptr;
    return state_->impl().info(state_->classIndex()).schema;
}

std::shared_ptr<Database> ResultsBase::database() const { return state_ ? state_->database() : nullptr; }

} // namespace store
