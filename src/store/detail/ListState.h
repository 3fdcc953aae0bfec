#pragma once

#include "ChangeSet.h"
#include "ObserverSet.h"
#include "SchemaInfo.h"

#include <memory>
#include <optional>
#include <vector>

namespace store {
class Database;
class Object;
} // namespace store

namespace store::detail {

struct DatabaseImpl;
class Connection;

// The index of the entry of owner's list at pos, the list holding count entries. SQLite counts a
// range by stepping through it, so the entries are counted on the side of pos that looks shorter:
// an entry near either end costs what lies between it and that end.
size_t indexOfPosition(Connection& conn, const ListInfo& list, qint64 owner, qint64 pos, size_t count);

// One stored list of one handle, shared by every ListBase that reads it. Entries are read page by
// page from the front and kept until the list changes; an entry nearer the end than the read part
// is read from the end instead, so the newest entries of a long list cost what they cost. Positions
// are sparse, so adding at the top or the end touches only the new entries.
class ListState {
public:
    // Adding at the top or the end takes the next position (small numbers stay short on disk);
    // a crowded insertion in the middle spreads the positions out by this much first.
    static constexpr qint64 gap = 1024;

    ListState(std::shared_ptr<Database> db, const ListInfo& info, qint64 owner);

    size_t size();
    qint64 targetAt(size_t index);
    std::shared_ptr<Object> at(size_t index);
    std::optional<size_t> indexOfRow(qint64 row);
    std::vector<qint64> allTargets();
    // Indexes (after the change) of every entry whose target is one of rows.
    std::vector<size_t> indexesOfRows(const std::unordered_set<qint64>& rows);

    // Inside a write; rows are target row ids of this handle.
    void insertAt(size_t index, const std::vector<qint64>& rows);
    void append(const std::vector<qint64>& rows);
    void insertAtTop(const std::vector<qint64>& rows);
    void removeAt(size_t index);
    void clear();

    void invalidateCache();
    void ownerDeleted() {
        ownerGone_ = true;
        invalidateCache();
    }
    void ownerRestored() { ownerGone_ = false; }
    bool ownerGone() const { return ownerGone_; }

    const ListInfo& info() const { return info_; }
    qint64 owner() const { return owner_; }
    DatabaseImpl& impl() const;
    const std::shared_ptr<Database>& database() const { return db_; }

    std::shared_ptr<CollectionObservers> observers = std::make_shared<CollectionObservers>();
    std::vector<ListOp> pendingOps; // since observers were last told
    size_t deliveredCount = 0;

private:
    void loadMore(size_t atLeast);
    void loadTail(size_t atLeast);
    size_t readPage(bool fromEnd, size_t page, std::vector<qint64>& positions, std::vector<qint64>& targets);
    // An entry's target or position when read already, from the front or the end.
    std::optional<qint64> cached(size_t index, const std::vector<qint64>& front, const std::vector<qint64>& tail);
    std::optional<qint64> cachedTarget(size_t index);
    std::optional<qint64> edgePosition(bool first);
    void setCount(size_t count);
    void renumber();
    std::optional<qint64> positionAt(size_t index);

    std::shared_ptr<Database> db_;
    const ListInfo& info_;
    qint64 owner_;
    bool ownerGone_ = false;
    std::optional<size_t> count_;
    std::vector<qint64> targets_;
    std::vector<qint64> positions_;
    bool complete_ = false;
    std::vector<qint64> tailTargets_; // the last entries, the last one first
    std::vector<qint64> tailPositions_;
    std::vector<std::shared_ptr<Object>> recent_; // keeps the last read batch alive
    size_t recentFrom_ = 0;
};

} // namespace store::detail
