#pragma once

#include "store/CollectionChange.h"
#include "store/Results.h"

#include <QAbstractItemModel>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <vector>

class Feed;
class MediaSource;
class MediaSourceConvertible;
class SearchItem;
class SearchResponse;
class User;

// The source list's outline. Normal mode: the signed-in account (with its feed as its one child),
// then the users, hashtags and places groups with the listed sources of each. Search mode: one
// group row counting the results, with the results as its children.
//
// The groups are snapshots kept in step with the live results by their change sets: deletions and
// insertions become row removals and insertions, modifications dataChanged of those rows, so a
// renamed or recounted source never resets the model or loses the selection. A row is found again
// by its kind and record (indexesOf), never by a per-row observer.
// Main thread only.
class SourceListModel : public QAbstractItemModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SourceListModel)

public:
    enum Role {
        RowKindRole = Qt::UserRole + 1, // the cell identifier, e.g. "UserCell"
        BadgeTextRole,                  // the new-post count, or " " when there is none
        BadgeVisibleRole,
        BadgeEnabledRole,               // false for a source whose posts cannot be seen
        SpinnerRole,                    // an info update of the row's source runs
        GroupRole,                      // group rows: their Group
    };
    enum Group { Users, Hashtags, Places, GroupCount };

    // What the search group shows.
    enum class SearchState { Pending, Answered, Failed };

    explicit SourceListModel(QObject* parent = nullptr);
    ~SourceListModel() override;

    // ---- Normal mode ----------------------------------------------------------------------------
    // The account row is shown while `account` is set; its child while `feed` is.
    void setAccount(const std::shared_ptr<User>& account, const std::shared_ptr<Feed>& feed);
    std::shared_ptr<User> account() const { return account_; }
    // Applies one change of a group's live results to its snapshot (rows only in normal mode).
    // Answers whether rows came or went.
    bool applyGroupChange(Group group, const store::CollectionChange& change, const store::ResultsBase& results);
    const std::vector<std::shared_ptr<MediaSource>>& snapshot(Group group) const { return groups_[group]; }

    // ---- Search mode ----------------------------------------------------------------------------
    bool searchMode() const { return searchMode_; }
    void setSearchMode(bool on);
    // The results shown and the state of their search (Pending with no results shows no row).
    void setSearchResults(const std::shared_ptr<SearchResponse>& response, SearchState state);
    std::shared_ptr<SearchResponse> searchResults() const { return searchResults_; }

    // ---- Rows -----------------------------------------------------------------------------------
    // The stored source of a source row (none for groups, search results and deleted records).
    std::shared_ptr<MediaSource> sourceAt(const QModelIndex& index) const;
    // The search result of a result row.
    std::shared_ptr<SearchItem> searchItemAt(const QModelIndex& index) const;
    // The row that selecting the source selects: in normal mode the account row for the account
    // itself, else the source's row in its group; in search mode the first result standing for it.
    QModelIndex indexOfSource(const std::shared_ptr<MediaSource>& source) const;
    // Every row showing the source (the account may also be listed), for repaints.
    std::vector<QModelIndex> indexesOf(const std::shared_ptr<MediaSource>& source) const;
    // Tells views that these rows' cells changed.
    void refreshRows(const std::vector<QModelIndex>& rows, const QList<int>& roles = {});
    bool isGroupRow(const QModelIndex& index) const;

    // ---- QAbstractItemModel ---------------------------------------------------------------------
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    enum class Kind { None, Account, Feed, GroupHeader, Source, SearchHeader, SearchResult };
    struct Item {
        Kind kind = Kind::None;
        int group = -1; // GroupHeader, Source
        int row = -1;   // Source, SearchResult: index in the snapshot or the results
    };
    Item itemAt(const QModelIndex& index) const;
    int accountRows() const { return account_ ? 1 : 0; }
    QModelIndex groupIndex(int group) const;
    bool searchGroupShown() const;
    // The convertible a row shows, when it is still readable.
    const MediaSourceConvertible* holderAt(const Item& item) const;
    QVariant holderData(const MediaSourceConvertible* holder, int role, bool account) const;

    std::shared_ptr<User> account_;
    std::shared_ptr<Feed> feed_;
    std::array<std::vector<std::shared_ptr<MediaSource>>, GroupCount> groups_;
    bool searchMode_ = false;
    std::shared_ptr<SearchResponse> searchResults_;
    SearchState searchState_ = SearchState::Answered;
};
