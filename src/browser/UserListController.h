#pragma once

#include "FollowButton.h"

#include "platform/ImageDownloader.h"

#include <QAbstractListModel>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class User;

namespace browser {

// The rows of a followers/following list: one per user of the snapshot, then the footer row with
// its spinner while the list has more pages. Rows are found by position; the snapshot is retaken
// when the stored list grows or shrinks. Main thread only.
class UserListModel : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UserListModel)
public:
    enum Role { UserRole = Qt::UserRole, FooterRole, UsernameRole, FullNameRole, FollowActionRole,
                FollowVisibleRole, FollowInProgressRole, AvatarRole };

    explicit UserListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<std::shared_ptr<User>>& users() const { return users_; }
    std::shared_ptr<User> userAt(int row) const;
    // The whole list again (a new list, or one whose rows were deleted).
    void reset(std::vector<std::shared_ptr<User>> users);
    // Users inserted at these (ascending, new) positions; false when a position lies past the rows,
    // and the caller then takes the list whole.
    bool insert(const std::vector<std::pair<size_t, std::shared_ptr<User>>>& inserted);
    // The rows at these (ascending, old) positions went; false when a position lies past the rows,
    // and nothing is removed.
    bool remove(const std::vector<size_t>& rows);
    void rowsChanged(const std::vector<size_t>& rows);

    bool footerShown() const { return footerShown_; }
    void setFooterShown(bool shown);

    // What the rows paint besides the user: follow progress by user id, avatars by user id.
    void setFollowInProgress(const QString& userId, bool inProgress);
    bool followInProgress(const QString& userId) const { return inProgress_.contains(userId); }
    bool anyFollowInProgress() const { return !inProgress_.isEmpty(); }
    void setAvatar(const QString& userId, const QImage& image);
    bool hasAvatar(const QString& userId) const { return avatars_.contains(userId); }
    // Drops the avatars of every other user: only rows in view keep theirs, so a long list
    // scrolled through holds no more images than a screenful.
    void keepAvatarsOf(const QSet<QString>& userIds);
    // The account whose own row shows no follow button; empty while unknown.
    void setAccountId(const QString& id) { accountId_ = id; }

private:
    int rowOf(const QString& userId) const;
    void dropProgressOfGoneRows();

    std::vector<std::shared_ptr<User>> users_;
    bool footerShown_ = true;
    QSet<QString> inProgress_;
    QHash<QString, QImage> avatars_;
    QString accountId_;
};

// Paints a row: round avatar with a light ring, user name (and full name below it when there is
// one) centred in the row, the follow button's face; the footer row is a spinner.
class UserRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row's parts lie, for painting and for clicks.
    static QRect avatarRect(const QRect& row);
    static QRect usernameRect(const QRect& row, const QModelIndex& index);
    static QRect followRect(const QRect& row, FollowButton::Action action);

    void setSpinnerAngle(int angle) { spinnerAngle_ = angle; }

private:
    int spinnerAngle_ = 0;
};

// The list of a user's followers or following: the view, its rows, paging as the user scrolls past
// 95 % (or at once while the rows do not fill the view), avatars of the visible rows, and clicks on
// a row's user name and follow button. Main thread only.
class UserListController : public QObject {
    Q_OBJECT
public:
    explicit UserListController(QWidget* parent);
    ~UserListController() override;

    QListView* tableView() const { return tableView_; }
    UserListModel* model() const { return model_; }

    // The page step: asks for the next page (reset: the first one again); answers whether a request
    // started. Set by the view that owns the list.
    std::function<bool(bool reset)> fetchNextBlock;

    bool fetching() const { return fetching_; }
    void setFetching(bool fetching);
    bool hasNext() const { return hasNext_; }
    void setHasNext(bool hasNext);

    // A page was stored: whether the list has more. Ends the fetching state, and asks on at once
    // while the rows do not fill the view.
    void pageArrived(bool hasNext);

    // Queues the first page (whatever `fetching` says).
    void fetchFirstPage();
    // Queues the next page when no request runs.
    void fetchNextPage();

signals:
    void openUserRequested(const QString& username);
    void followRequested(const QString& userId);

private:
    void didScroll();
    void refreshVisibleAvatars();
    bool eventFilter(QObject* watched, QEvent* event) override;
public:
    // Starts or stops the spinner timer after a change of fetching or of a row's follow progress.
    void updateSpinner();

private:
    QListView* tableView_ = nullptr;
    UserListModel* model_ = nullptr;
    UserRowDelegate* delegate_ = nullptr;
    int spinnerAngle_ = 0;
    bool fetching_ = false;
    bool hasNext_ = true;
    QTimer spinnerTimer_;
    QTimer avatarTimer_;
    QHash<QString, platform::RequestReceipt> avatarRequests_; // by user id
    QHash<QString, QString> avatarUrls_;                       // the address each shown avatar came from
};

} // namespace browser
