/*
 * Runs each list operation on one of two backings, chosen anew at each call: stored() gives the
 * ListState of a stored owner, and a null from it sends the work to the vector kept inside the
 * unstored owner. Changes to a stored list go through writable(), then checkWrite(), then
 * rowsOf(), so a deleted owner or a refused write stops the call before records are turned into
 * rows. Changes to an unstored list are checked by checkTarget() and reported at once to the
 * owner's property observers under the list's property name.
 */
#include "List.h"

#include "Database.h"
#include "detail/DatabaseImpl.h"
#include "detail/ListState.h"
#include "detail/ObjectAccess.h"

#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace store {

using namespace detail;

namespace {
// Gives one row id per record in the given order, duplicates included. rowFor() can store a new
// record on the way, so callers run checkWrite() first; an empty pointer throws while the list
// itself is still unchanged.
std::vector<qint64> rowsOf(DatabaseImpl& d, const std::vector<std::shared_ptr<Object>>& objects, int targetClass) {
    std::vector<qint64> rows;
    rows.reserve(objects.size());
    for (const auto& o : objects) {
        if (!o)
            throw StoreError(QStringLiteral("a list cannot hold an empty record"));
        rows.push_back(d.rowFor(o, targetClass));
    }
    return rows;
}

// The unstored counterpart of the class check: class names must be equal. The property number was
// range-checked by the ListBase constructor, so it indexes the schema directly.
void checkTarget(const Object& owner, int property, const std::shared_ptr<Object>& o) {
    if (!o)
        throw StoreError(QStringLiteral("a list cannot hold an empty record"));
    const QString& target = owner.objectSchema().properties[static_cast<size_t>(property)].target;
    if (o->objectSchema().name != target)
        throw StoreError(QStringLiteral("a %1 cannot go into a list of %2").arg(o->objectSchema().name, target));
}

// Observers of a list whose owner is not stored: they get their first call and no more.
platform::ObserverToken initialOnly(std::function<void(const CollectionChange&)> observer, std::shared_ptr<void> keep) {
    auto set = std::make_shared<CollectionObservers>();
    auto entry = set->add(std::move(observer));
    entry->needsInitial = true;
    // The queued call holds the entry weakly, so it does nothing if the entry is gone by the time
    // it runs.
    std::weak_ptr<CollectionObservers::Entry> weak = entry;
    auto call = [weak] {
        if (auto e = weak.lock(); e && e->needsInitial) {
            e->needsInitial = false;
            CollectionChange initial;
            initial.initial = true;
            CollectionObservers::call(e, initial);
        }
    };
    // On the main thread or a serial queue the first call comes later, after the caller has its
    // token. With neither to post to, the observer runs right here, before observe() returns.
    if (auto* app = QCoreApplication::instance(); app && platform::DispatchQueue::isMainThread())
        QMetaObject::invokeMethod(app, call, Qt::QueuedConnection);
    else if (auto* q = platform::DispatchQueue::current(); q && q->kind() == platform::DispatchQueue::Kind::Serial)
        q->async(call);
    else
        call();
    // Nothing else holds the set once this function returns, so the token is handed it together
    // with the owner.
    return set->token(entry, std::make_shared<std::pair<std::shared_ptr<CollectionObservers>, std::shared_ptr<void>>>(set, keep));
}
} // namespace

ListBase::ListBase(std::shared_ptr<Object> owner, int property) : owner_(std::move(owner)), property_(property) {
    if (!owner_)
        throw StoreError(QStringLiteral("a list needs an owner"));
    const auto& props = owner_->objectSchema().properties;
    // The range tests come first because the type test indexes the schema with the same number.
    if (property_ < 0 || static_cast<size_t>(property_) >= props.size() ||
        props[static_cast<size_t>(property_)].type != PropertyType::List)
        throw StoreError(QStringLiteral("property %1 of %2 is not a list").arg(property_).arg(owner_->objectSchema().name));
}

// Null means the owner is unstored and the in-memory vector applies. The owner's database is
// looked at on each call, so a list made before its owner was added moves to the stored list by
// itself.
ListState* ListBase::stored() const {
    if (!owner_)
        return nullptr;
    const auto& db = ObjectAccess::db(*owner_);
    if (!db)
        return nullptr;
    DatabaseImpl& d = db->impl();
    d.checkThread();
    // Looked up at the first use and then kept, so later calls on this ListBase skip the search by
    // list and owner row.
    if (!state_) {
        int cls = ObjectAccess::classIndex(*owner_);
        state_ = d.listState(d.info(cls).listOfProperty[static_cast<size_t>(property_)], ObjectAccess::rowId(*owner_));
    }
    return state_.get();
}

// The outer vector has a slot for each property of the class, not just for its lists, so property_
// can index it directly: a class with five properties gets five slots, made at the first use.
std::vector<std::shared_ptr<Object>>& ListBase::unstoredVector() const {
    auto& lists = ObjectAccess::unstoredLists(*owner_);
    size_t n = owner_->objectSchema().properties.size();
    if (lists.size() < n)
        lists.resize(n);
    return lists[static_cast<size_t>(property_)];
}

bool ListBase::ownerDeleted() const { return owner_ && ObjectAccess::db(*owner_) && owner_->isInvalidated(); }

ListState* ListBase::writable() const {
    // This has to come before stored(): a deleted owner keeps its database pointer, so stored()
    // alone would still hand out a list state for it.
    if (ownerDeleted())
        throw InvalidatedError(QStringLiteral("the owner of the list was deleted"));
    return stored();
}

size_t ListBase::size() const {
    if (!owner_ || ownerDeleted())
        return 0;
    if (auto* st = stored())
        return st->size();
    return unstoredVector().size();
}

std::shared_ptr<Object> ListBase::at(size_t index) const {
    if (!owner_ || ownerDeleted())
        throw StoreError(QStringLiteral("list index %1 is out of range (size 0)").arg(index));
    if (auto* st = stored())
        return st->at(index);
    auto& v = unstoredVector();
    if (index >= v.size())
        throw StoreError(QStringLiteral("list index %1 is out of range (size %2)").arg(index).arg(v.size()));
    return v[index];
}

std::optional<size_t> ListBase::indexOf(const std::shared_ptr<Object>& object) const {
    if (!owner_ || !object || ownerDeleted())
        return std::nullopt;
    if (auto* st = stored()) {
        // Row ids mean something only within one handle and one class. Row 7 of another class
        // would otherwise be taken for row 7 of the target class.
        if (ObjectAccess::db(*object) != ObjectAccess::db(*owner_) || object->isInvalidated() ||
            ObjectAccess::classIndex(*object) != st->info().targetClass)
            return std::nullopt;
        return st->indexOfRow(ObjectAccess::rowId(*object));
    }
    auto& v = unstoredVector();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] && v[i]->isSameObject(*object))
            return i;
    return std::nullopt;
}

std::optional<size_t> ListBase::indexWhere(const std::function<bool(const Object&)>& predicate) const {
    // The size is read once, so the predicate must not shrink the list: on an unstored one a later
    // at() would throw. Null entries are skipped but still count as positions.
    size_t n = size();
    for (size_t i = 0; i < n; ++i) {
        auto o = at(i);
        if (o && predicate(*o))
            return i;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<Object>> ListBase::toVector() const {
    if (!owner_ || ownerDeleted())
        return {};
    if (auto* st = stored()) {
        auto objects = st->impl().objects(st->info().targetClass, st->allTargets());
        // Targets that came back as null are dropped, so the vector can be shorter than size() and
        // its positions need not match those of at().
        objects.erase(std::remove(objects.begin(), objects.end(), nullptr), objects.end());
        return objects;
    }
    return unstoredVector();
}

void ListBase::append(std::shared_ptr<Object> object) { append(std::vector<std::shared_ptr<Object>>{std::move(object)}); }

void ListBase::append(const std::vector<std::shared_ptr<Object>>& objects) {
    if (auto* st = writable()) {
        st->impl().checkWrite();
        st->append(rowsOf(st->impl(), objects, st->info().targetClass));
        return;
    }
    // All records are checked before the first is inserted, so a refused one leaves the vector as
    // it was.
    for (const auto& o : objects)
        checkTarget(*owner_, property_, o);
    auto& v = unstoredVector();
    v.insert(v.end(), objects.begin(), objects.end());
    ObjectAccess::notify(*owner_, {owner_->objectSchema().properties[static_cast<size_t>(property_)].name}, false);
}

void ListBase::insert(size_t index, std::shared_ptr<Object> object) {
    if (auto* st = writable()) {
        st->impl().checkWrite();
        st->insertAt(index, rowsOf(st->impl(), {object}, st->info().targetClass));
        return;
    }
    checkTarget(*owner_, property_, object);
    auto& v = unstoredVector();
    // An index equal to the size is allowed and appends: with three records, 3 is accepted and 4
    // throws.
    if (index > v.size())
        throw StoreError(QStringLiteral("list index %1 is out of range (size %2)").arg(index).arg(v.size()));
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(index), std::move(object));
    ObjectAccess::notify(*owner_, {owner_->objectSchema().properties[static_cast<size_t>(property_)].name}, false);
}

void ListBase::insertAtTop(const std::vector<std::shared_ptr<Object>>& objects) {
    if (auto* st = writable()) {
        st->impl().checkWrite();
        st->insertAtTop(rowsOf(st->impl(), objects, st->info().targetClass));
        return;
    }
    for (const auto& o : objects)
        checkTarget(*owner_, property_, o);
    auto& v = unstoredVector();
    v.insert(v.begin(), objects.begin(), objects.end());
    ObjectAccess::notify(*owner_, {owner_->objectSchema().properties[static_cast<size_t>(property_)].name}, false);
}

void ListBase::remove(size_t index) {
    if (auto* st = writable()) {
        st->impl().checkWrite();
        st->removeAt(index);
        return;
    }
    auto& v = unstoredVector();
    // Unlike in insert(), an index equal to the size is refused: with three records the last one
    // that can be removed is at 2.
    if (index >= v.size())
        throw StoreError(QStringLiteral("list index %1 is out of range (size %2)").arg(index).arg(v.size()));
    v.erase(v.begin() + static_cast<std::ptrdiff_t>(index));
    ObjectAccess::notify(*owner_, {owner_->objectSchema().properties[static_cast<size_t>(property_)].name}, false);
}

void ListBase::removeAll() {
    if (auto* st = writable()) {
        st->impl().checkWrite();
        st->clear();
        return;
    }
    unstoredVector().clear();
    ObjectAccess::notify(*owner_, {owner_->objectSchema().properties[static_cast<size_t>(property_)].name}, false);
}

void ListBase::replaceAll(const std::vector<std::shared_ptr<Object>>& objects) {
    if (auto* st = writable()) {
        st->impl().checkWrite();
        auto rows = rowsOf(st->impl(), objects, st->info().targetClass); // adds new records first
        // Clearing waits until rowsOf() has succeeded, so an empty record in the input throws
        // while the old entries are still in place.
        st->clear();
        st->append(rows);
        return;
    }
    for (const auto& o : objects)
        checkTarget(*owner_, property_, o);
    unstoredVector() = objects;
    ObjectAccess::notify(*owner_, {owner_->objectSchema().properties[static_cast<size_t>(property_)].name}, false);
}

platform::ObserverToken ListBase::observe(std::function<void(const CollectionChange&)> observer) const {
    if (!owner_ || ownerDeleted())
        return initialOnly(std::move(observer), owner_);
    auto* st = stored();
    if (!st)
        return initialOnly(std::move(observer), owner_);
    DatabaseImpl& d = st->impl();
    // The first observer sets the baseline: later changes are counted from the present size, and
    // operations gathered before it are dropped. Further observers skip this, since a reset would
    // lose changes the earlier ones are still owed, and the list would be registered twice.
    if (st->observers->empty()) {
        st->deliveredCount = st->size();
        st->pendingOps.clear();
        d.observedLists.push_back(state_);
    }
    auto entry = st->observers->add(std::move(observer));
    // The flag marks an entry still waiting for its first call. It is cleared before the observer
    // runs, so a first call already made is not repeated here.
    entry->needsInitial = true;
    std::weak_ptr<CollectionObservers::Entry> weak = entry;
    d.postToThread([weak] {
        if (auto e = weak.lock(); e && e->needsInitial) {
            e->needsInitial = false;
            CollectionChange initial;
            initial.initial = true;
            CollectionObservers::call(e, initial);
        }
    });
    // The token is given the state because this ListBase may be a temporary that is gone right
    // after the call.
    return st->observers->token(entry, state_);
}

// An unstored owner counts as valid too; a list without an owner does not.
bool ListBase::isValid() const { return owner_ && !owner_->isInvalidated(); }

} // namespace store
