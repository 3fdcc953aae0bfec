// Delivery of the changes a refresh or commit gathered: to the handle's observers, then the observed
// lists and results, then the changed records.
#include "DatabaseImpl.h"
#include "ListState.h"
#include "ResultsState.h"

#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace store::detail {

namespace {

// The observed states still alive and observed; the others leave the list.
template <class State> std::vector<std::shared_ptr<State>> stillObserved(std::vector<std::weak_ptr<State>>& observed) {
    std::vector<std::shared_ptr<State>> live;
    std::erase_if(observed, [&](const std::weak_ptr<State>& w) {
        auto st = w.lock();
        if (!st || st->observers->empty())
            return true;
        live.push_back(st);
        return false;
    });
    return live;
}

// Every observer gets the change, except one added since the last delivery: its first call is the
// initial one.
void callObservers(const CollectionObservers& observers, const CollectionChange& change) {
    for (auto& e : observers.snapshot()) {
        if (e->needsInitial) {
            e->needsInitial = false;
            CollectionChange initial;
            initial.initial = true;
            CollectionObservers::call(e, initial);
        } else {
            CollectionObservers::call(e, change);
        }
    }
}

} // namespace

void DatabaseImpl::postToThread(std::function<void()> fn) {
    if (isMain) {
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
            return;
        }
    } else if (auto* queue = platform::DispatchQueue::current();
               queue && queue->kind() == platform::DispatchQueue::Kind::Serial) {
        queue->async(std::move(fn));
        return;
    }
    fn();
}

void DatabaseImpl::deliverList(ListState& st, const Pending& p) {
    std::vector<ListOp> ops = std::move(st.pendingOps);
    st.pendingOps.clear();
    if (st.observers->empty())
        return;
    const auto& mods = p.modifiedRows[static_cast<size_t>(st.info().targetClass)];
    if (ops.empty() && mods.empty())
        return;
    CollectionChange change = listChange(ops, st.deliveredCount);
    if (!st.ownerGone() && !mods.empty()) {
        for (size_t index : st.indexesOfRows(mods))
            if (!std::binary_search(change.insertions.begin(), change.insertions.end(), index))
                change.modifications.push_back(index);
    }
    st.deliveredCount = st.ownerGone() ? 0 : st.size();
    if (change.empty())
        return;
    callObservers(*st.observers, change);
}

void DatabaseImpl::deliver() {
    if (!pending.changed && pending.lists.empty() && pending.objects.empty())
        return;
    Pending p = std::move(pending);
    resetPending();
    auto keepAlive = shared();

    if (p.changed)
        for (auto& e : observers->snapshot())
            DatabaseObservers::call(e);

    for (auto& st : stillObserved(observedLists))
        deliverList(*st, p);

    for (auto& st : stillObserved(observedResults)) {
        if (!st->dependsOnAny(p.classTouched))
            continue;
        const auto cls = static_cast<size_t>(st->classIndex());
        CollectionChange change;
        if (!p.rowsInOrOut[cls] && st->keepsRowsDespite(p.modifiedProperties[cls], p.classTouched)) {
            // Nothing the query filters or sorts on changed and no row came or went: the rows
            // stand, only the modified ones are told.
            const auto& modified = p.modifiedRows[cls];
            for (size_t i = 0; i < st->deliveredRows.size(); ++i)
                if (modified.count(st->deliveredRows[i]))
                    change.modifications.push_back(i);
        } else {
            std::vector<qint64> rows = st->evaluate();
            change = resultsChange(st->deliveredRows, rows, &p.modifiedRows[cls], &p.deletedRows[cls]);
            st->deliveredRows = std::move(rows);
        }
        if (change.empty())
            continue;
        callObservers(*st->observers, change);
    }

    for (auto& [ptr, note] : p.objects) {
        auto o = note.object.lock();
        if (!o)
            continue;
        QStringList names;
        const auto& props = o->objectSchema().properties;
        for (int i : note.properties)
            if (i >= 0 && static_cast<size_t>(i) < props.size())
                names << props[static_cast<size_t>(i)].name;
        ObjectAccess::notify(*o, names, note.deleted);
    }
}

} // namespace store::detail
