/*
 * Feeds a one-column outline to Qt views from two sets of data: the account, its feed and three
 * group snapshots in normal mode, or the search response in search mode. Both sets are kept up to
 * date whichever mode is on, but only the one on display announces its changes. Reading a row
 * starts with itemAt, which turns an index into a kind, a group and a row; holderAt then finds the
 * object and data() words it. Row counts come from the same fields, so while these are on display
 * they may change only between the matching begin and end calls.
 */
#include "SourceListModel.h"

#include "SourceRecords.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/SearchResponse.h"
#include "model/User.h"

#include <algorithm>

namespace {

// These three tables are indexed by Group, so their order must stay that of the enum: users,
// hashtags, places.
const char* const groupCells[] = {"UsersGroupCell", "HashtagsGroupCell", "PlacesGroupCell"};
const char* const sourceCells[] = {"UserCell", "HashtagCell", "LocationCell"};
const char* const groupTitles[] = {"Users", "Hashtags", "Places"};

// A deleted record is never read: it counts as no source.
bool standsFor(const SearchItem& item, const MediaSource& source) {
    // The kinds must agree before anything is compared: a user result never stands for a hashtag,
    // whatever its name. Users and locations match by id, hashtags by name, and a result without
    // its hashtag or location matches nothing.
    if (auto user = dynamic_cast<const SearchUser*>(&item)) {
        auto stored = dynamic_cast<const User*>(&source);
        return stored && stored->id() == user->id();
    }
    if (auto tag = dynamic_cast<const SearchHashtag*>(&item)) {
        auto stored = dynamic_cast<const Hashtag*>(&source);
        return stored && tag->hashtag() && stored->name() == tag->hashtag()->name();
    }
    if (auto place = dynamic_cast<const SearchLocation*>(&item)) {
        auto stored = dynamic_cast<const Location*>(&source);
        return stored && place->location() && stored->id() == place->location()->id();
    }
    return false;
}

// The answer doubles as an index into groups_. A feed, like any other kind, gives -1, which
// callers must test for before using it.
int groupOf(const MediaSource& source) {
    if (dynamic_cast<const User*>(&source))
        return SourceListModel::Users;
    if (dynamic_cast<const Hashtag*>(&source))
        return SourceListModel::Hashtags;
    if (dynamic_cast<const Location*>(&source))
        return SourceListModel::Places;
    return -1;
}

// An empty slot matches nothing, and the very same object matches by address without asking
// isSameObject.
bool same(const std::shared_ptr<MediaSource>& a, const MediaSource& b) { return a && (a.get() == &b || a->isSameObject(b)); }

// Contiguous runs of sorted indexes, as [first, last] pairs.
std::vector<std::pair<int, int>> runs(std::vector<size_t> indexes) {
    std::sort(indexes.begin(), indexes.end());
    std::vector<std::pair<int, int>> out;
    for (size_t i : indexes) {
        // Sorting first lets one pass join neighbours: {5, 1, 2} becomes [1, 2] and [5, 5]. The
        // indexes are expected to be distinct, as a repeated one would open a run of its own.
        if (!out.empty() && out.back().second + 1 == static_cast<int>(i))
            out.back().second = static_cast<int>(i);
        else
            out.emplace_back(static_cast<int>(i), static_cast<int>(i));
    }
    return out;
}

} // namespace

SourceListModel::SourceListModel(QObject* parent) : QAbstractItemModel(parent) {}
SourceListModel::~SourceListModel() = default;

// ---- Normal mode ------------------------------------------------------------------------------

void SourceListModel::setAccount(const std::shared_ptr<User>& account, const std::shared_ptr<Feed>& feed) {
    // The feed is the child of the account row, so without an account it is dropped.
    const auto feedShown = account ? feed : nullptr;
    // The account and feed have no rows during a search, so they are stored without signals;
    // leaving search mode resets the model and shows them.
    if (searchMode_) {
        account_ = account;
        feed_ = feedShown;
        return;
    }
    // Two absent accounts count as the same, and so do two objects for one record. Only a real
    // change of account takes the row away and puts in another.
    const bool sameAccount = account_ == account || (account_ && account && account_->isSameObject(*account));
    if (!sameAccount) {
        if (account_) {
            // The feed row leaves with its parent and needs no removal of its own. Likewise the
            // insertion below sets the feed before endInsertRows, so the new row arrives with its
            // child already counted.
            beginRemoveRows({}, 0, 0);
            account_.reset();
            feed_.reset();
            endRemoveRows();
        }
        if (account) {
            beginInsertRows({}, 0, 0);
            account_ = account;
            feed_ = feedShown;
            endInsertRows();
        }
        return;
    }
    // The object handed in is kept even for the same account, so the row reads from the newer one.
    account_ = account;
    const QModelIndex accountRow = index(0, 0);
    if (feed_ && !feedShown) {
        beginRemoveRows(accountRow, 0, 0);
        feed_.reset();
        endRemoveRows();
    } else if (!feed_ && feedShown) {
        beginInsertRows(accountRow, 0, 0);
        feed_ = feedShown;
        endInsertRows();
    } else {
        feed_ = feedShown;
    }
    // Without an account, index(0, 0) is the Users header, which has nothing to refresh here.
    if (account_)
        refreshRows({accountRow});
}

bool SourceListModel::applyGroupChange(Group group, const store::CollectionChange& change,
                                       const store::ResultsBase& results) {
    auto& rows = groups_[group];
    const bool signal = !searchMode_;
    // Group rows exist only in normal mode; during a search the same position would be looked up
    // among the search rows. The snapshot is still updated then, just without signals.
    const QModelIndex parent = signal ? groupIndex(group) : QModelIndex();
    bool moved = false;
    if (change.initial) {
        // The first answer of the results: whatever the snapshot held goes, the records come.
        if (!rows.empty()) {
            if (signal)
                beginRemoveRows(parent, 0, static_cast<int>(rows.size()) - 1);
            rows.clear();
            if (signal)
                endRemoveRows();
        }
        const int count = static_cast<int>(results.size());
        if (count > 0) {
            if (signal)
                beginInsertRows(parent, 0, count - 1);
            for (int i = 0; i < count; ++i)
                rows.push_back(std::static_pointer_cast<MediaSource>(results.at(i)));
            if (signal)
                endInsertRows();
        }
        // The first answer always reports a change, even when the group was empty and stays empty.
        return true;
    }
    auto deletions = runs(change.deletions);
    // Deletions are positions in the old snapshot, so they are taken from the back. For {1, 2, 5},
    // removing row 5 first leaves 1 and 2 where they were; the other way round, 5 would by then
    // point at another row.
    for (auto it = deletions.rbegin(); it != deletions.rend(); ++it) {
        // A run that ends past the snapshot is skipped whole, which keeps the erase within range.
        if (it->second >= static_cast<int>(rows.size()))
            continue;
        if (signal)
            beginRemoveRows(parent, it->first, it->second);
        rows.erase(rows.begin() + it->first, rows.begin() + it->second + 1);
        if (signal)
            endRemoveRows();
        moved = true;
    }
    // Insertions are positions in the new results, so they go front to back: each run lands where
    // it belongs once those before it are in. The results must already be in their state after the
    // change, because the records are read from them at these positions.
    for (const auto& [first, last] : runs(change.insertions)) {
        // A run may start right at the end, which appends; starting further on would leave a gap,
        // so it is skipped.
        if (first > static_cast<int>(rows.size()))
            continue;
        if (signal)
            beginInsertRows(parent, first, last);
        for (int i = first; i <= last; ++i)
            rows.insert(rows.begin() + i, std::static_pointer_cast<MediaSource>(results.at(i)));
        if (signal)
            endInsertRows();
        moved = true;
    }
    if (signal) {
        // Modified positions are applied after the removals and insertions, so they are read as
        // rows of the finished snapshot. They don't count towards the answer, since no row came or
        // went.
        for (const auto& [first, last] : runs(change.modifications)) {
            if (last < static_cast<int>(rows.size()))
                emit dataChanged(index(first, 0, parent), index(last, 0, parent));
        }
    }
    return moved;
}

// ---- Search mode ------------------------------------------------------------------------------

void SourceListModel::setSearchMode(bool on) {
    if (searchMode_ == on)
        return;
    // The two modes give the same row numbers and internal ids different meanings, so no index may
    // outlive the switch. The flag therefore turns inside a reset.
    beginResetModel();
    searchMode_ = on;
    endResetModel();
}

void SourceListModel::setSearchResults(const std::shared_ptr<SearchResponse>& response, SearchState state) {
    if (!searchMode_) {
        searchResults_ = response;
        searchState_ = state;
        return;
    }
    beginResetModel();
    searchResults_ = response;
    searchState_ = state;
    endResetModel();
}

bool SourceListModel::searchGroupShown() const {
    // Search rows exist only while this answers true, which needs a response. That is why code
    // reached through a current search row uses searchResults_ without a null check. A pending
    // search keeps its row as long as the response still has items.
    if (!searchResults_)
        return false;
    return !(searchState_ == SearchState::Pending && searchResults_->items().empty());
}

// ---- Rows -------------------------------------------------------------------------------------

SourceListModel::Item SourceListModel::itemAt(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    // The internal id is all that tells a top row from a child: 0 for a top row, otherwise the
    // parent's row plus one.
    const quintptr parentRow = index.internalId();
    if (searchMode_) {
        if (parentRow == 0)
            return {Kind::SearchHeader, -1, -1};
        return {Kind::SearchResult, -1, index.row()};
    }
    if (parentRow == 0) {
        if (account_ && index.row() == 0)
            return {Kind::Account, -1, -1};
        return {Kind::GroupHeader, index.row() - accountRows(), -1};
    }
    // With an account, a child of Places has internal id 4, so top is 3 and the group 3 - 1 = 2.
    // Without one, Places is top row 2, the id is 3 and the group is again 2.
    const int top = static_cast<int>(parentRow) - 1;
    if (account_ && top == 0)
        return {Kind::Feed, -1, 0};
    return {Kind::Source, top - accountRows(), index.row()};
}

// The account row pushes the groups down by one, so this index holds only until the account comes
// or goes.
QModelIndex SourceListModel::groupIndex(int group) const { return index(accountRows() + group, 0); }

bool SourceListModel::isGroupRow(const QModelIndex& index) const {
    const Kind kind = itemAt(index).kind;
    // The account counts as a group row here, although flags() makes it selectable, unlike the
    // headers.
    return kind == Kind::Account || kind == Kind::GroupHeader || kind == Kind::SearchHeader;
}

// The pointer is borrowed from the model's own shared pointers, so it should be used at once and
// not kept across a change of the model. Null stands for a header, a row out of range or a record
// that can't be read.
const MediaSourceConvertible* SourceListModel::holderAt(const Item& item) const {
    switch (item.kind) {
    case Kind::Account:
        return source_records::readable(account_) ? account_.get() : nullptr;
    case Kind::Feed:
        return source_records::readable(feed_) ? feed_.get() : nullptr;
    case Kind::Source: {
        const auto& rows = groups_[item.group];
        if (item.row < 0 || item.row >= static_cast<int>(rows.size()) || !source_records::readable(rows[item.row]))
            return nullptr;
        return rows[item.row].get();
    }
    case Kind::SearchResult: {
        const auto& items = searchResults_->items();
        return item.row < static_cast<int>(items.size()) ? items[item.row].get() : nullptr;
    }
    default:
        return nullptr;
    }
}

std::shared_ptr<MediaSource> SourceListModel::sourceAt(const QModelIndex& index) const {
    const Item item = itemAt(index);
    switch (item.kind) {
    case Kind::Account:
        return source_records::readable(account_) ? account_ : nullptr;
    case Kind::Feed:
        return source_records::readable(feed_) ? feed_ : nullptr;
    case Kind::Source:
        // holderAt does the range and readability checks, so the snapshot is indexed only after
        // both passed.
        return holderAt(item) ? groups_[item.group][item.row] : nullptr;
    default:
        return nullptr;
    }
}

std::shared_ptr<SearchItem> SourceListModel::searchItemAt(const QModelIndex& index) const {
    const Item item = itemAt(index);
    if (item.kind != Kind::SearchResult)
        return nullptr;
    const auto& items = searchResults_->items();
    return item.row < static_cast<int>(items.size()) ? items[item.row] : nullptr;
}

QModelIndex SourceListModel::indexOfSource(const std::shared_ptr<MediaSource>& source) const {
    if (!source_records::readable(source))
        return {};
    if (searchMode_) {
        if (!searchGroupShown())
            return {};
        const auto& items = searchResults_->items();
        for (size_t i = 0; i < items.size(); ++i) {
            if (standsFor(*items[i], *source))
                return index(static_cast<int>(i), 0, index(0, 0));
        }
        return {};
    }
    // The account is tried before the groups, so an account that is also listed under Users
    // resolves to its own row.
    if (same(account_, *source))
        return index(0, 0);
    // A feed belongs to no group, so the search for it ends here whether or not it is the one
    // shown.
    if (dynamic_cast<const Feed*>(source.get()))
        return same(feed_, *source) ? index(0, 0, index(0, 0)) : QModelIndex();
    const int group = groupOf(*source);
    if (group < 0)
        return {};
    const auto& rows = groups_[group];
    for (size_t i = 0; i < rows.size(); ++i) {
        if (same(rows[i], *source))
            return index(static_cast<int>(i), 0, groupIndex(group));
    }
    return {};
}

std::vector<QModelIndex> SourceListModel::indexesOf(const std::shared_ptr<MediaSource>& source) const {
    std::vector<QModelIndex> out;
    // Only null is refused, unlike in indexOfSource, so a source that is no longer readable can
    // still be found by address and its row repainted.
    if (!source)
        return out;
    if (searchMode_) {
        if (!searchGroupShown())
            return out;
        const auto& items = searchResults_->items();
        for (size_t i = 0; i < items.size(); ++i) {
            // A result counts only when it already holds a stored source; a match by id or name,
            // as in indexOfSource, is not enough.
            if (auto held = items[i]->mediaSource(); held && same(held, *source))
                out.push_back(index(static_cast<int>(i), 0, index(0, 0)));
        }
        return out;
    }
    if (same(account_, *source))
        out.push_back(index(0, 0));
    if (same(feed_, *source))
        out.push_back(index(0, 0, index(0, 0)));
    const int group = groupOf(*source);
    if (group >= 0) {
        const auto& rows = groups_[group];
        for (size_t i = 0; i < rows.size(); ++i) {
            if (same(rows[i], *source))
                out.push_back(index(static_cast<int>(i), 0, groupIndex(group)));
        }
    }
    return out;
}

void SourceListModel::refreshRows(const std::vector<QModelIndex>& rows, const QList<int>& roles) {
    for (const auto& row : rows)
        emit dataChanged(row, row, roles);
}

// ---- QAbstractItemModel -----------------------------------------------------------------------

QModelIndex SourceListModel::index(int row, int column, const QModelIndex& parent) const {
    // The row count is the only limit, and it is 0 below sources and results, so no index can be
    // made deeper than two levels.
    if (column != 0 || row < 0 || row >= rowCount(parent))
        return {};
    // Top rows carry 0; a child carries its parent's row + 1.
    return createIndex(row, column, parent.isValid() ? static_cast<quintptr>(parent.row() + 1) : 0);
}

QModelIndex SourceListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Undoes the encoding of index(): a child with internal id 3 has the top row 2 as its parent.
    return createIndex(static_cast<int>(child.internalId()) - 1, 0, quintptr(0));
}

int SourceListModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    if (searchMode_) {
        if (!parent.isValid())
            return searchGroupShown() ? 1 : 0;
        if (parent.internalId() == 0 && searchGroupShown())
            return static_cast<int>(searchResults_->items().size());
        return 0;
    }
    if (!parent.isValid())
        return accountRows() + GroupCount;
    const Item item = itemAt(parent);
    if (item.kind == Kind::Account)
        return feed_ ? 1 : 0;
    if (item.kind == Kind::GroupHeader)
        return static_cast<int>(groups_[item.group].size());
    return 0;
}

int SourceListModel::columnCount(const QModelIndex&) const { return 1; }

QVariant SourceListModel::holderData(const MediaSourceConvertible* holder, int role, bool account) const {
    if (role == Qt::DisplayRole) {
        if (!holder)
            return QString();
        const QString title = holder->listTitle();
        // The title decides the account's wording: "anna" shows as "@anna", an empty title as
        // "YOU".
        if (account)
            return title.isEmpty() ? QStringLiteral("YOU") : QStringLiteral("@") + title;
        return title;
    }
    const qint64 count = holder ? holder->updateCount() : 0;
    bool spinning = false;
    // The update state is looked up only for the two roles that need it.
    if (role == SpinnerRole || role == BadgeVisibleRole) {
        const auto source = holder ? holder->mediaSource() : nullptr;
        spinning = source_records::readable(source) && source->isUpdating();
    }
    switch (role) {
    case BadgeTextRole:
        return count < 1 ? QStringLiteral(" ") : QString::number(count);
    case BadgeVisibleRole:
        // The badge gives way to the spinner: a count of 12 is hidden while the source updates and
        // returns afterwards.
        return count >= 1 && !spinning;
    case BadgeEnabledRole:
        return !(holder && holder->isRestricted());
    case SpinnerRole:
        return spinning;
    default:
        return {};
    }
}

QVariant SourceListModel::data(const QModelIndex& index, int role) const {
    const Item item = itemAt(index);
    switch (item.kind) {
    case Kind::None:
        return {};
    case Kind::GroupHeader:
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(groupTitles[item.group]);
        if (role == RowKindRole)
            return QString::fromLatin1(groupCells[item.group]);
        if (role == GroupRole)
            return item.group;
        return {};
    case Kind::SearchHeader:
        if (role == Qt::DisplayRole) {
            // A failure is worded before any counting, so results left in the response don't show
            // as a total.
            if (searchState_ == SearchState::Failed)
                return QStringLiteral("Search failed");
            const auto& r = *searchResults_;
            const auto total = r.users().size() + r.hashtags().size() + r.places().size();
            return QString::number(total) + QStringLiteral(" search results");
        }
        if (role == RowKindRole)
            return QStringLiteral("SearchCell");
        return {};
    default:
        break;
    }
    const MediaSourceConvertible* holder = holderAt(item);
    if (role == RowKindRole) {
        switch (item.kind) {
        case Kind::Account:
            return QStringLiteral("LoginCell");
        case Kind::Feed:
            return QStringLiteral("FeedCell");
        case Kind::Source:
            return QString::fromLatin1(sourceCells[item.group]);
        default:
            // A null holder fails both casts, so a result out of range falls through to
            // "LocationCell" as well.
            if (dynamic_cast<const SearchUser*>(holder))
                return QStringLiteral("UserCell");
            if (dynamic_cast<const SearchHashtag*>(holder))
                return QStringLiteral("HashtagCell");
            return QStringLiteral("LocationCell");
        }
    }
    if (role == Qt::DisplayRole || role == BadgeTextRole || role == BadgeVisibleRole || role == BadgeEnabledRole ||
        role == SpinnerRole)
        return holderData(holder, role, item.kind == Kind::Account);
    // The tooltip is the bare title, without the "@" or "YOU" of the account row.
    if (role == Qt::ToolTipRole && holder)
        return holder->listTitle();
    return {};
}

Qt::ItemFlags SourceListModel::flags(const QModelIndex& index) const {
    const Kind kind = itemAt(index).kind;
    switch (kind) {
    case Kind::Account:
    case Kind::Feed:
    case Kind::Source:
    case Kind::SearchResult:
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    case Kind::None:
        return Qt::NoItemFlags;
    // Headers are enabled but can't be selected.
    default:
        return Qt::ItemIsEnabled;
    }
}
