#include "ChangeSet.h"

#include <algorithm>

namespace store::detail {

void ClassChange::insert(qint64 row) {
    // A row id reused within one commit stays in deleted too, so that other handles drop the
    // object of the old row before they meet the new one.
    inserted.insert(row);
}

void ClassChange::modify(qint64 row, int property) {
    if (inserted.count(row))
        return; // a new row is reported as inserted only
    auto& props = modified[row];
    if (std::find(props.begin(), props.end(), property) == props.end())
        props.push_back(property);
}

void ClassChange::remove(qint64 row) {
    modified.erase(row);
    if (inserted.erase(row))
        return; // made and deleted in the same commit: nobody else ever saw it
    deleted.insert(row);
}

bool ChangeSet::empty() const {
    if (!lists.empty())
        return false;
    for (const auto& c : classes)
        if (!c.empty())
            return false;
    return true;
}

namespace {
// The old index of the n-th entry that is neither inserted nor deleted.
size_t oldIndexOf(size_t survivorRank, const std::vector<size_t>& deletions) {
    size_t old = survivorRank;
    for (size_t d : deletions) {
        if (d <= old)
            ++old;
        else
            break;
    }
    return old;
}
} // namespace

CollectionChange listChange(const std::vector<ListOp>& ops, size_t oldCount) {
    std::vector<size_t> ins; // current indexes of inserted entries, ascending
    std::vector<size_t> del; // old indexes of deleted entries, ascending
    bool cleared = false;
    for (const ListOp& op : ops) {
        switch (op.kind) {
        case ListOp::Kind::Insert: {
            auto first = std::lower_bound(ins.begin(), ins.end(), op.index);
            for (auto it = first; it != ins.end(); ++it)
                *it += op.count;
            std::vector<size_t> added(op.count);
            for (size_t i = 0; i < op.count; ++i)
                added[i] = op.index + i;
            ins.insert(std::lower_bound(ins.begin(), ins.end(), op.index), added.begin(), added.end());
            break;
        }
        case ListOp::Kind::Remove: {
            for (auto rit = op.indexes.rbegin(); rit != op.indexes.rend(); ++rit) {
                size_t c = *rit;
                auto at = std::lower_bound(ins.begin(), ins.end(), c);
                if (at != ins.end() && *at == c) {
                    at = ins.erase(at);
                } else {
                    size_t rank = c - static_cast<size_t>(at - ins.begin());
                    size_t old = oldIndexOf(rank, del);
                    del.insert(std::lower_bound(del.begin(), del.end(), old), old);
                }
                for (auto it = at; it != ins.end(); ++it)
                    --*it;
            }
            break;
        }
        case ListOp::Kind::Clear:
            ins.clear();
            cleared = true;
            break;
        }
    }
    CollectionChange change;
    if (cleared) {
        // Everything old is gone; what was inserted after the clear is all that is new.
        del.resize(oldCount);
        for (size_t i = 0; i < oldCount; ++i)
            del[i] = i;
        // Recompute insertions made after the last clear.
        std::vector<size_t> after;
        size_t lastClear = 0;
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == ListOp::Kind::Clear)
                lastClear = i + 1;
        std::vector<ListOp> tail(ops.begin() + static_cast<std::ptrdiff_t>(lastClear), ops.end());
        CollectionChange rest = listChange(tail, 0);
        change.insertions = std::move(rest.insertions);
        change.deletions = std::move(del);
        return change;
    }
    change.deletions = std::move(del);
    change.insertions = std::move(ins);
    return change;
}

CollectionChange resultsChange(const std::vector<qint64>& oldRows, const std::vector<qint64>& newRows,
                               const std::unordered_set<qint64>* modified, const std::unordered_set<qint64>* deleted) {
    CollectionChange change;
    std::unordered_map<qint64, size_t> oldIndex;
    oldIndex.reserve(oldRows.size());
    for (size_t i = 0; i < oldRows.size(); ++i)
        oldIndex.emplace(oldRows[i], i);

    std::vector<std::pair<size_t, size_t>> kept; // (old, new)
    std::vector<bool> oldKept(oldRows.size(), false);
    for (size_t n = 0; n < newRows.size(); ++n) {
        auto it = oldIndex.find(newRows[n]);
        if (it == oldIndex.end() || (deleted && deleted->count(newRows[n]))) {
            change.insertions.push_back(n);
        } else {
            kept.emplace_back(it->second, n);
            oldKept[it->second] = true;
        }
    }
    // The longest run of kept rows in their old order stays; the others moved.
    std::vector<size_t> tails;          // old index ending the best run of each length
    std::vector<size_t> tailAt;         // position in kept of that tail
    std::vector<ptrdiff_t> previous(kept.size(), -1);
    for (size_t k = 0; k < kept.size(); ++k) {
        size_t value = kept[k].first;
        auto pos = static_cast<size_t>(std::lower_bound(tails.begin(), tails.end(), value) - tails.begin());
        if (pos == tails.size()) {
            tails.push_back(value);
            tailAt.push_back(k);
        } else {
            tails[pos] = value;
            tailAt[pos] = k;
        }
        previous[k] = pos > 0 ? static_cast<ptrdiff_t>(tailAt[pos - 1]) : -1;
    }
    std::vector<bool> stays(kept.size(), false);
    if (!tailAt.empty())
        for (ptrdiff_t k = static_cast<ptrdiff_t>(tailAt.back()); k >= 0; k = previous[static_cast<size_t>(k)])
            stays[static_cast<size_t>(k)] = true;

    for (size_t i = 0; i < oldRows.size(); ++i)
        if (!oldKept[i])
            change.deletions.push_back(i);
    for (size_t k = 0; k < kept.size(); ++k) {
        if (!stays[k]) {
            change.deletions.push_back(kept[k].first);
            change.insertions.push_back(kept[k].second);
        } else if (modified && modified->count(newRows[kept[k].second])) {
            change.modifications.push_back(kept[k].second);
        }
    }
    std::sort(change.deletions.begin(), change.deletions.end());
    std::sort(change.insertions.begin(), change.insertions.end());
    return change;
}

} // namespace store::detail
