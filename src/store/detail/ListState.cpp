/*
 * Reads and changes one owner's ordered list, kept as rows of owner, position and target, with its
 * length in a separate count table. Reads go through two caches, one growing from the front and
 * one from the end, and at() turns the targets into records in batches. A change writes its rows,
 * records a ListOp and then stores the new length. Only the order of positions carries meaning, so
 * renumber() may move them all; bounds and offsets from the end rely on the count matching the
 * rows.
 */
#include "ListState.h"

#include "DatabaseImpl.h"

#include <algorithm>

namespace store::detail {

namespace {
constexpr size_t firstPage = 128;
constexpr size_t laterPage = 1024;
constexpr size_t prefetch = 64;
} // namespace

size_t indexOfPosition(Connection& conn, const ListInfo& list, qint64 owner, qint64 pos, size_t count) {
    auto edges = STORE_SQL(conn, &list, QStringLiteral("SELECT (SELECT MIN(pos) FROM %1 WHERE owner = ?1), (SELECT MAX(pos) FROM %1 WHERE owner = ?1)").arg(quoted(list.table)));
    edges.bind(1, owner);
    // Distance in positions only estimates the number of entries; with a correct count, a wrong
    // guess costs time and nothing else. With edges 1 and 100, position 90 is 10 from the end and
    // 89 from the front; 10 entries behind it in a list of 100 give index 89.
    const bool fromEnd = edges.step() && !edges.isNull(1) && edges.int64(1) - pos < pos - edges.int64(0);
    if (fromEnd) {
        auto after = STORE_SQL(conn, &list, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE owner = ? AND pos > ?").arg(quoted(list.table)));
        after.bind(1, owner).bind(2, pos);
        after.step();
        const auto behind = static_cast<size_t>(after.int64(0));
        // With more rows behind than the count admits, the subtraction would wrap, so the entries
        // are counted from the front.
        if (behind < count)
            return count - 1 - behind;
    }
    auto before = STORE_SQL(conn, &list, QStringLiteral("SELECT COUNT(*) FROM %1 WHERE owner = ? AND pos < ?").arg(quoted(list.table)));
    before.bind(1, owner).bind(2, pos);
    before.step();
    return static_cast<size_t>(before.int64(0));
}

// info is kept as a reference, so the ListInfo must outlive this object.
ListState::ListState(std::shared_ptr<Database> db, const ListInfo& info, qint64 owner)
    : db_(std::move(db)), info_(info), owner_(owner) {}

DatabaseImpl& ListState::impl() const { return db_->impl(); }

// Positions and targets go together because readPage continues from the last position held.
// Clearing recent_ also lets go of the records it kept alive.
void ListState::invalidateCache() {
    count_.reset();
    targets_.clear();
    positions_.clear();
    complete_ = false;
    tailTargets_.clear();
    tailPositions_.clear();
    recent_.clear();
}

// The stored count is read once and kept. A missing row means an empty list and a negative number
// is taken as 0.
size_t ListState::size() {
    if (ownerGone_)
        return 0;
    if (!count_) {
        auto st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT n FROM %1 WHERE owner = ?").arg(quoted(info_.countTable)));
        st.bind(1, owner_);
        count_ = st.step() ? static_cast<size_t>(std::max<qint64>(0, st.int64(0))) : 0;
    }
    return *count_;
}

// Continues from the last position held instead of skipping rows with OFFSET, so the rows already
// read are not stepped through again. Both vectors must grow in step; a result below page means
// that no rows are left on that side.
size_t ListState::readPage(bool fromEnd, size_t page, std::vector<qint64>& positions, std::vector<qint64>& targets) {
    // From the front in list order, or from the end backwards, after the entries read so far.
    Statement st;
    if (!fromEnd && positions.empty())
        st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos, target FROM %1 WHERE owner = ? ORDER BY pos LIMIT ?").arg(quoted(info_.table)));
    else if (!fromEnd)
        st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos, target FROM %1 WHERE owner = ? AND pos > ? ORDER BY pos LIMIT ?").arg(quoted(info_.table)));
    else if (positions.empty())
        st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos, target FROM %1 WHERE owner = ? ORDER BY pos DESC LIMIT ?").arg(quoted(info_.table)));
    else
        st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos, target FROM %1 WHERE owner = ? AND pos < ? ORDER BY pos DESC LIMIT ?").arg(quoted(info_.table)));
    int parameter = 1;
    st.bind(parameter++, owner_);
    if (!positions.empty())
        st.bind(parameter++, positions.back());
    st.bind(parameter, static_cast<qint64>(page));
    size_t got = 0;
    while (st.step()) {
        positions.push_back(st.int64(0));
        targets.push_back(st.int64(1));
        ++got;
    }
    return got;
}

// Asking an unread list for 200 entries reads 200, not 128; asking for 201 next reads up to 1024
// more. Only a short page sets complete_, so a list of exactly 128 entries can be fully read
// without it, which is why indexOfRow compares with size() too.
void ListState::loadMore(size_t atLeast) {
    while (!complete_ && targets_.size() < atLeast) {
        size_t page = targets_.empty() ? firstPage : laterPage;
        page = std::max(page, atLeast - targets_.size());
        if (readPage(false, page, positions_, targets_) < page)
            complete_ = true;
    }
}

void ListState::loadTail(size_t atLeast) {
    atLeast = std::min(atLeast, size());
    while (tailTargets_.size() < atLeast) {
        const size_t page = std::max(firstPage, atLeast - tailTargets_.size());
        if (readPage(true, page, tailPositions_, tailTargets_) < page)
            break; // the count said more than the rows hold
    }
}

// tail runs backwards: with 1000 entries and 128 read from the end, index 999 is tail[0] and index
// 872 is tail[127]. An index past the end is ruled out before the subtraction, which would wrap.
std::optional<qint64> ListState::cached(size_t index, const std::vector<qint64>& front, const std::vector<qint64>& tail) {
    if (index < front.size())
        return front[index];
    const size_t count = size();
    if (index < count && count - 1 - index < tail.size())
        return tail[count - 1 - index];
    return std::nullopt;
}

std::optional<qint64> ListState::cachedTarget(size_t index) { return cached(index, targets_, tailTargets_); }

qint64 ListState::targetAt(size_t index) {
    const size_t count = size();
    if (index >= count)
        throw StoreError(QStringLiteral("list index %1 is out of range (size %2)").arg(index).arg(count));
    if (auto target = cachedTarget(index))
        return *target;
    // From whichever read part lies nearer.
    const size_t fromFront = index - targets_.size();
    // For index 900 of 1000 with nothing read, the distances are 900 and 99, so loadTail(100)
    // brings the entry in. Once the front has reached the last row, reading from the end could add
    // nothing.
    const size_t fromEnd = count - 1 - index - std::min(tailTargets_.size(), count - 1 - index);
    if (!complete_ && fromEnd < fromFront)
        loadTail(count - index);
    else
        loadMore(index + 1);
    if (auto target = cachedTarget(index))
        return *target;
    throw StoreError(QStringLiteral("list index %1 is out of range").arg(index));
}

std::shared_ptr<Object> ListState::at(size_t index) {
    qint64 row = targetAt(index);
    DatabaseImpl& d = impl();
    if (auto o = d.liveObject(info_.targetClass, row))
        return o;
    // Read the next few records in one go; they are kept until the next batch. An entry read from
    // the end has every later one read with it.
    size_t end = std::min(size(), index + prefetch);
    std::vector<qint64> rows;
    // The batch may stop short if the rows run out. loadMore can reallocate targets_, so the
    // iterators are taken after it.
    if (index < targets_.size()) {
        loadMore(end);
        end = std::min(end, targets_.size());
        rows.assign(targets_.begin() + static_cast<std::ptrdiff_t>(index), targets_.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
        for (size_t i = index; i < end; ++i)
            if (auto target = cachedTarget(i))
                rows.push_back(*target);
    }
    recent_ = d.objects(info_.targetClass, rows);
    recentFrom_ = index;
    if (recent_.empty() || !recent_.front())
        // Only a damaged file lists a row that is not there; callers get an error, not a null record.
        throw StoreError(QStringLiteral("list entry %1 names a record that is not in the database file").arg(index));
    return recent_.front();
}

// Whole pages can bring in more rows than the count admits, so the copy is cut at size().
std::vector<qint64> ListState::allTargets() {
    loadMore(size());
    return std::vector<qint64>(targets_.begin(), targets_.begin() + static_cast<std::ptrdiff_t>(std::min(targets_.size(), size())));
}

// A target listed twice gives its first index on both paths: find stops at the first match and
// MIN(pos) picks the lowest position.
std::optional<size_t> ListState::indexOfRow(qint64 row) {
    if (complete_ || targets_.size() >= size()) {
        auto it = std::find(targets_.begin(), targets_.end(), row);
        if (it == targets_.end())
            return std::nullopt;
        return static_cast<size_t>(it - targets_.begin());
    }
    auto& conn = impl().conn;
    auto first = STORE_SQL(conn, &info_, QStringLiteral("SELECT MIN(pos) FROM %1 WHERE owner = ? AND target = ?").arg(quoted(info_.table)));
    first.bind(1, owner_).bind(2, row);
    // MIN yields a row even when nothing matches, so a null is what says the target is not listed.
    if (!first.step() || first.isNull(0))
        return std::nullopt;
    return indexOfPosition(conn, info_, owner_, first.int64(0), size());
}

std::vector<size_t> ListState::indexesOfRows(const std::unordered_set<qint64>& rows) {
    std::vector<size_t> out;
    if (rows.empty() || size() == 0)
        return out;
    auto& conn = impl().conn;
    // Up to 64 rows are looked up one by one unless the list is already read; otherwise one pass
    // tests each entry against the set. A target listed several times gives several indexes either
    // way.
    if (rows.size() <= 64 && !(complete_ || targets_.size() >= size())) {
        std::vector<qint64> positions;
        auto find = STORE_SQL(conn, &info_, QStringLiteral("SELECT pos FROM %1 WHERE owner = ? AND target = ?").arg(quoted(info_.table)));
        for (qint64 row : rows) {
            find.bind(1, owner_).bind(2, row);
            while (find.step())
                positions.push_back(find.int64(0));
        }
        for (qint64 pos : positions)
            out.push_back(indexOfPosition(conn, info_, owner_, pos, size()));
    } else {
        loadMore(size());
        for (size_t i = 0; i < targets_.size(); ++i)
            if (rows.count(targets_[i]))
                out.push_back(i);
    }
    // The lookups follow the set's order, which is arbitrary.
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<qint64> ListState::edgePosition(bool first) {
    Statement st;
    if (first)
        st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos FROM %1 WHERE owner = ? ORDER BY pos ASC LIMIT 1").arg(quoted(info_.table)));
    else
        st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos FROM %1 WHERE owner = ? ORDER BY pos DESC LIMIT 1").arg(quoted(info_.table)));
    st.bind(1, owner_);
    if (!st.step())
        return std::nullopt;
    return st.int64(0);
}

// Reads a single position without filling the caches. For index 900 of 1000, 99 entries are
// skipped from the end instead of 900 from the front.
std::optional<qint64> ListState::positionAt(size_t index) {
    if (auto pos = cached(index, positions_, tailPositions_))
        return pos;
    const size_t count = size();
    if (index < count && count - 1 - index < index) {
        // Skipping rows costs as counting them does: the back half is reached from the end.
        auto back = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos FROM %1 WHERE owner = ? ORDER BY pos DESC LIMIT 1 OFFSET ?").arg(quoted(info_.table)));
        back.bind(1, owner_).bind(2, static_cast<qint64>(count - 1 - index));
        if (!back.step())
            return std::nullopt;
        return back.int64(0);
    }
    auto st = STORE_SQL(impl().conn, &info_, QStringLiteral("SELECT pos FROM %1 WHERE owner = ? ORDER BY pos LIMIT 1 OFFSET ?").arg(quoted(info_.table)));
    st.bind(1, owner_).bind(2, static_cast<qint64>(index));
    if (!st.step())
        return std::nullopt;
    return st.int64(0);
}

// Creates or overwrites the owner's count row and sets the cached count to match. Entries already
// read are left as they are.
void ListState::setCount(size_t count) {
    STORE_SQL(impl().conn, &info_, QStringLiteral("INSERT INTO %1(owner, n) VALUES(?, ?) ON CONFLICT(owner) DO UPDATE SET n = excluded.n")
                          .arg(quoted(info_.countTable)))
        .bind(1, owner_)
        .bind(2, static_cast<qint64>(count))
        .run();
    count_ = count;
}

// After a last position of 7, two rows get 8 and 9; an empty list starts at 1.
void ListState::append(const std::vector<qint64>& rows) {
    if (rows.empty())
        return;
    size_t before = size();
    qint64 last = edgePosition(false).value_or(0);
    auto ins = STORE_SQL(impl().conn, &info_, QStringLiteral("INSERT INTO %1(owner, pos, target) VALUES(?, ?, ?)").arg(quoted(info_.table)));
    for (size_t i = 0; i < rows.size(); ++i)
        ins.bind(1, owner_).bind(2, last + static_cast<qint64>(i + 1)).bind(3, rows[i]).run();
    impl().recordListOp(info_.id, owner_, ListOp{ListOp::Kind::Insert, before, rows.size(), {}});
    setCount(before + rows.size());
}

// The rows keep their order below the first position: before 5, three rows get 2, 3 and 4. In an
// empty list they get -3, -2 and -1, so positions may be zero or negative.
void ListState::insertAtTop(const std::vector<qint64>& rows) {
    if (rows.empty())
        return;
    size_t before = size();
    qint64 first = edgePosition(true).value_or(0);
    qint64 start = first - static_cast<qint64>(rows.size());
    auto ins = STORE_SQL(impl().conn, &info_, QStringLiteral("INSERT INTO %1(owner, pos, target) VALUES(?, ?, ?)").arg(quoted(info_.table)));
    for (size_t i = 0; i < rows.size(); ++i)
        ins.bind(1, owner_).bind(2, start + static_cast<qint64>(i)).bind(3, rows[i]).run();
    impl().recordListOp(info_.id, owner_, ListOp{ListOp::Kind::Insert, 0, rows.size(), {}});
    setCount(before + rows.size());
}

// Spreads the entries to 1024, 2048, 3072 and so on. Order and count stay the same, so no ListOp
// is recorded.
void ListState::renumber() {
    auto& conn = impl().conn;
    std::vector<qint64> all;
    {
        auto st = STORE_SQL(conn, &info_, QStringLiteral("SELECT target FROM %1 WHERE owner = ? ORDER BY pos").arg(quoted(info_.table)));
        st.bind(1, owner_);
        while (st.step())
            all.push_back(st.int64(0));
    }
    // The old rows go first, so that no new position meets an old one; the targets are in memory
    // by now.
    STORE_SQL(conn, &info_, QStringLiteral("DELETE FROM %1 WHERE owner = ?").arg(quoted(info_.table))).bind(1, owner_).run();
    auto ins = STORE_SQL(conn, &info_, QStringLiteral("INSERT INTO %1(owner, pos, target) VALUES(?, ?, ?)").arg(quoted(info_.table)));
    for (size_t i = 0; i < all.size(); ++i)
        ins.bind(1, owner_).bind(2, gap * static_cast<qint64>(i + 1)).bind(3, all[i]).run();
    invalidateCache();
}

void ListState::insertAt(size_t index, const std::vector<qint64>& rows) {
    size_t count = size();
    if (index > count)
        throw StoreError(QStringLiteral("list index %1 is out of range (size %2)").arg(index).arg(count));
    if (index == 0) {
        insertAtTop(rows);
        return;
    }
    if (index == count) {
        append(rows);
        return;
    }
    // Both edges are handled above, so each new entry has two neighbours. A later row goes between
    // the one just inserted and the same right-hand neighbour, halving the space each time.
    for (size_t k = 0; k < rows.size(); ++k) {
        size_t at = index + k;
        std::optional<qint64> before = positionAt(at - 1);
        std::optional<qint64> after = positionAt(at);
        if (!before || !after)
            throw StoreError(QStringLiteral("list positions are inconsistent"));
        // A free position needs a difference of at least 2: 10 and 12 leave 11, 10 and 11 leave
        // none. Appended entries lie 1 apart, so inserting between two of them renumbers; at index
        // 3 the neighbours become 3072 and 4096, and the entry gets 3584.
        if (*after - *before < 2) {
            renumber();
            before = positionAt(at - 1);
            after = positionAt(at);
        }
        qint64 pos = *before + (*after - *before) / 2;
        STORE_SQL(impl().conn, &info_, QStringLiteral("INSERT INTO %1(owner, pos, target) VALUES(?, ?, ?)").arg(quoted(info_.table)))
            .bind(1, owner_)
            .bind(2, pos)
            .bind(3, rows[k])
            .run();
        impl().recordListOp(info_.id, owner_, ListOp{ListOp::Kind::Insert, at, 1, {}});
        // Stored after each row because positionAt may measure from the end with it in the next
        // round.
        setCount(count + k + 1);
    }
}

// The other entries keep their positions, and the hole changes nothing, since indexes come from
// order alone.
void ListState::removeAt(size_t index) {
    size_t count = size();
    if (index >= count)
        throw StoreError(QStringLiteral("list index %1 is out of range (size %2)").arg(index).arg(count));
    std::optional<qint64> pos = positionAt(index);
    if (!pos)
        throw StoreError(QStringLiteral("list positions are inconsistent"));
    STORE_SQL(impl().conn, &info_, QStringLiteral("DELETE FROM %1 WHERE owner = ? AND pos = ?").arg(quoted(info_.table))).bind(1, owner_).bind(2, *pos).run();
    impl().recordListOp(info_.id, owner_, ListOp{ListOp::Kind::Remove, 0, 0, {index}});
    setCount(count - 1);
}

// The ListOp carries the old length, and an empty list records nothing. The count row stays, set
// to 0.
void ListState::clear() {
    size_t count = size();
    if (count == 0)
        return;
    STORE_SQL(impl().conn, &info_, QStringLiteral("DELETE FROM %1 WHERE owner = ?").arg(quoted(info_.table))).bind(1, owner_).run();
    impl().recordListOp(info_.id, owner_, ListOp{ListOp::Kind::Clear, 0, count, {}});
    setCount(0);
}

} // namespace store::detail
