#include "UserListController.h"

#include "MiniSpinner.h"
#include "UniformRowListView.h"

#include "model/User.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QUuid>

namespace browser {

namespace {

constexpr int rowHeight = 52;
constexpr int avatarSide = 36;
constexpr int margin = 10;
const QColor ringColour(219, 219, 219);

QFont usernameFont() {
    QFont font;
    font.setPixelSize(14);
    font.setWeight(QFont::Medium);
    return font;
}

QFont fullNameFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

// The list's spinners (footer, a row's follow) drawn as every small spinner is.
void paintSpinner(QPainter& p, const QPoint& centre, int radius, int angle, const QColor& colour) {
    const QRectF square(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    MiniSpinner::paint(p, square, (angle / (360 / MiniSpinner::kSpokes)) % MiniSpinner::kSpokes, colour);
}

} // namespace

// ---- Model --------------------------------------------------------------------------------------

UserListModel::UserListModel(QObject* parent) : QAbstractListModel(parent) {}

int UserListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(users_.size()) + (footerShown_ ? 1 : 0);
}

std::shared_ptr<User> UserListModel::userAt(int row) const {
    if (row < 0 || row >= static_cast<int>(users_.size()))
        return nullptr;
    auto user = users_[static_cast<size_t>(row)];
    // A user deleted meanwhile is not read.
    return user && !user->isInvalidated() ? user : nullptr;
}

QVariant UserListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const bool footer = index.row() == static_cast<int>(users_.size());
    if (role == FooterRole)
        return footer;
    auto user = userAt(index.row());
    if (!user)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case UsernameRole:
        return user->username();
    case FullNameRole:
        return user->name();
    case Qt::ToolTipRole:
        // Tooltips that look like markup are drawn as markup: the names are the service's text.
        return Qt::convertFromPlainText(user->name().isEmpty() ? user->username()
                                                               : user->username() + QLatin1Char('\n') + user->name());
    case FollowActionRole:
        return static_cast<int>(FollowButton::actionFor(*user));
    case FollowVisibleRole:
        return accountId_.isEmpty() || user->id() != accountId_;
    case FollowInProgressRole:
        return inProgress_.contains(user->id());
    case AvatarRole: {
        auto it = avatars_.constFind(user->id());
        return it == avatars_.constEnd() ? QVariant() : QVariant(*it);
    }
    default:
        return {};
    }
}

void UserListModel::reset(std::vector<std::shared_ptr<User>> users) {
    beginResetModel();
    users_ = std::move(users);
    dropProgressOfGoneRows();
    endResetModel();
}

void UserListModel::dropProgressOfGoneRows() {
    // Progress belongs to rows; rows that went keep no spinner turning.
    for (auto it = inProgress_.begin(); it != inProgress_.end();)
        it = rowOf(*it) < 0 ? inProgress_.erase(it) : std::next(it);
}

bool UserListModel::remove(const std::vector<size_t>& rows) {
    if (!rows.empty() && rows.back() >= users_.size())
        return false;
    // From the last run back, so that the positions still to go stay where they were; consecutive
    // positions go as one run.
    size_t end = rows.size();
    while (end > 0) {
        size_t begin = end - 1;
        while (begin > 0 && rows[begin - 1] + 1 == rows[begin])
            --begin;
        const size_t first = rows[begin], last = rows[end - 1];
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(last));
        users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(first), users_.begin() + static_cast<std::ptrdiff_t>(last + 1));
        endRemoveRows();
        end = begin;
    }
    if (!rows.empty())
        dropProgressOfGoneRows();
    return true;
}

bool UserListModel::insert(const std::vector<std::pair<size_t, std::shared_ptr<User>>>& inserted) {
    // Insertions applied in ascending order land at their positions in the new list; consecutive
    // ones go in as one run, so a page of 50 is one insertion for the view.
    size_t i = 0;
    while (i < inserted.size()) {
        size_t end = i + 1;
        while (end < inserted.size() && inserted[end].first == inserted[end - 1].first + 1)
            ++end;
        const size_t first = inserted[i].first;
        if (first > users_.size())
            return false;
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(first + (end - i) - 1));
        for (size_t k = i; k < end; ++k)
            users_.insert(users_.begin() + static_cast<std::ptrdiff_t>(inserted[k].first), inserted[k].second);
        endInsertRows();
        i = end;
    }
    return true;
}

void UserListModel::rowsChanged(const std::vector<size_t>& rows) {
    for (size_t row : rows) {
        if (row >= users_.size())
            continue;
        // The row shows the stored user's new state; a follow or unfollow that changed it is over.
        if (auto user = userAt(static_cast<int>(row)))
            inProgress_.remove(user->id());
        const QModelIndex i = index(static_cast<int>(row));
        emit dataChanged(i, i);
    }
}

void UserListModel::setFooterShown(bool shown) {
    if (shown == footerShown_)
        return;
    const int row = static_cast<int>(users_.size());
    if (shown) {
        beginInsertRows({}, row, row);
        footerShown_ = true;
        endInsertRows();
    } else {
        beginRemoveRows({}, row, row);
        footerShown_ = false;
        endRemoveRows();
    }
}

int UserListModel::rowOf(const QString& userId) const {
    for (size_t i = 0; i < users_.size(); ++i)
        if (users_[i] && !users_[i]->isInvalidated() && users_[i]->id() == userId)
            return static_cast<int>(i);
    return -1;
}

void UserListModel::setFollowInProgress(const QString& userId, bool inProgress) {
    if (inProgress)
        inProgress_.insert(userId);
    else
        inProgress_.remove(userId);
    const int row = rowOf(userId);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {FollowInProgressRole});
}

void UserListModel::setAvatar(const QString& userId, const QImage& image) {
    avatars_.insert(userId, image);
    const int row = rowOf(userId);
    if (row >= 0)
        emit dataChanged(index(row), index(row), {AvatarRole});
}

void UserListModel::keepAvatarsOf(const QSet<QString>& userIds) {
    for (auto it = avatars_.begin(); it != avatars_.end();)
        it = userIds.contains(it.key()) ? std::next(it) : avatars_.erase(it);
}

// ---- Delegate -----------------------------------------------------------------------------------

QRect UserRowDelegate::avatarRect(const QRect& row) {
    return {row.left() + margin, row.top() + (row.height() - avatarSide) / 2, avatarSide, avatarSide};
}

QRect UserRowDelegate::followRect(const QRect& row, FollowButton::Action action) {
    const QSize size = FollowButton::sizeFor(action);
    return {row.right() - margin - size.width() + 1, row.top() + (row.height() - size.height()) / 2, size.width(),
            size.height()};
}

QRect UserRowDelegate::usernameRect(const QRect& row, const QModelIndex& index) {
    const QFontMetrics metrics(usernameFont());
    const bool hasFullName = !index.data(UserListModel::FullNameRole).toString().isEmpty();
    const int left = avatarRect(row).right() + margin;
    const int lines = metrics.height() + (hasFullName ? QFontMetrics(fullNameFont()).height() : 0);
    const int top = row.top() + (row.height() - lines) / 2;
    const int width = qMin(metrics.horizontalAdvance(index.data(UserListModel::UsernameRole).toString()),
                           qMax(0, row.width() - left - 120));
    return {left, top, width, metrics.height()};
}

QSize UserRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width() > 0 ? option.rect.width() : 200, rowHeight};
}

void UserRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    if (index.data(UserListModel::FooterRole).toBool()) {
        paintSpinner(*painter, row.center(), 8, spinnerAngle_, palette.color(QPalette::PlaceholderText));
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The avatar: a circle with a thin light ring, empty until its image arrives.
    const QRect avatar = avatarRect(row);
    QPainterPath circle;
    circle.addEllipse(QRectF(avatar));
    const QImage image = index.data(UserListModel::AvatarRole).value<QImage>();
    if (!image.isNull()) {
        painter->save();
        painter->setClipPath(circle);
        painter->drawImage(avatar, image);
        painter->restore();
    } else {
        painter->fillPath(circle, palette.color(QPalette::AlternateBase));
    }
    painter->setPen(QPen(ringColour, 1));
    painter->drawEllipse(QRectF(avatar).adjusted(0.5, 0.5, -0.5, -0.5));

    // User name, and the full name under it when there is one; both as plain text.
    const auto action = static_cast<FollowButton::Action>(index.data(UserListModel::FollowActionRole).toInt());
    const bool followVisible = index.data(UserListModel::FollowVisibleRole).toBool();
    const QRect follow = followRect(row, action);
    const int textRight = (followVisible ? follow.left() : row.right()) - margin;
    QRect name = usernameRect(row, index);
    name.setRight(textRight);
    painter->setFont(usernameFont());
    painter->setPen(palette.color(QPalette::WindowText));
    const QFontMetrics metrics(usernameFont());
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(index.data(UserListModel::UsernameRole).toString(), Qt::ElideRight, name.width()));
    const QString fullName = index.data(UserListModel::FullNameRole).toString();
    if (!fullName.isEmpty()) {
        QRect below(name.left(), name.bottom() + 1, name.width(), QFontMetrics(fullNameFont()).height());
        painter->setFont(fullNameFont());
        painter->setPen(palette.color(QPalette::PlaceholderText));
        painter->drawText(below, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(fullNameFont()).elidedText(fullName, Qt::ElideRight, below.width()));
    }

    if (followVisible) {
        const bool busy = index.data(UserListModel::FollowInProgressRole).toBool();
        FollowButton::paintFace(*painter, follow, action, busy);
        if (busy)
            paintSpinner(*painter, follow.center(), 6, spinnerAngle_, palette.color(QPalette::WindowText));
    }
    painter->restore();
}

// ---- Controller ---------------------------------------------------------------------------------

UserListController::UserListController(QWidget* parent) : QObject(parent) {
    tableView_ = new UniformRowListView(rowHeight, parent);
    tableView_->setObjectName(QStringLiteral("userList"));
    model_ = new UserListModel(this);
    delegate_ = new UserRowDelegate(this);
    tableView_->setModel(model_);
    tableView_->setItemDelegate(delegate_);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setFocusPolicy(Qt::NoFocus);
    tableView_->setFrameShape(QFrame::NoFrame);
    tableView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableView_->setMouseTracking(true);
    tableView_->viewport()->installEventFilter(this);

    connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, this, &UserListController::didScroll);
    // Visible avatars are looked at once per loop turn, whatever moved the rows.
    avatarTimer_.setSingleShot(true);
    avatarTimer_.setInterval(0);
    connect(&avatarTimer_, &QTimer::timeout, this, &UserListController::refreshVisibleAvatars);
    auto scheduleAvatars = [this] { avatarTimer_.start(); };
    connect(tableView_->verticalScrollBar(), &QScrollBar::valueChanged, this, scheduleAvatars);
    connect(model_, &QAbstractItemModel::modelReset, this, scheduleAvatars);
    connect(model_, &QAbstractItemModel::rowsInserted, this, scheduleAvatars);
    connect(model_, &QAbstractItemModel::dataChanged, this, scheduleAvatars);

    spinnerTimer_.setInterval(60);
    connect(&spinnerTimer_, &QTimer::timeout, this, [this] {
        spinnerAngle_ = (spinnerAngle_ + 30) % 360;
        delegate_->setSpinnerAngle(spinnerAngle_);
        tableView_->viewport()->update();
    });
    updateSpinner();
}

UserListController::~UserListController() {
    for (const auto& receipt : std::as_const(avatarRequests_))
        platform::ImageDownloader::defaultInstance().cancel(receipt);
}

void UserListController::updateSpinner() {
    // Turns while the footer spins or a row's follow request runs.
    if ((fetching_ && model_->footerShown()) || model_->anyFollowInProgress())
        spinnerTimer_.start();
    else
        spinnerTimer_.stop();
}

void UserListController::setFetching(bool fetching) {
    fetching_ = fetching;
    updateSpinner();
}

void UserListController::pageArrived(bool hasNext) {
    setHasNext(hasNext);
    setFetching(false);
    // A list shorter than its view never scrolls past 95 %: while there is more, ask on. Rows
    // have one height, so whether they fill the view is known before the view lays them out.
    const qint64 rowsHeight = qint64(model_->rowCount()) * rowHeight;
    if (hasNext_ && rowsHeight <= tableView_->viewport()->height())
        fetchNextPage();
}

void UserListController::setHasNext(bool hasNext) {
    hasNext_ = hasNext;
    // The footer row is reachable while there is more to fetch, gone once the list is complete.
    model_->setFooterShown(hasNext_);
    updateSpinner();
}

void UserListController::fetchFirstPage() {
    QPointer<UserListController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->fetchNextBlock)
            self->setFetching(self->fetchNextBlock(true));
    });
}

void UserListController::fetchNextPage() {
    QPointer<UserListController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->fetchNextBlock && !self->fetching_)
            self->setFetching(self->fetchNextBlock(false));
    });
}

void UserListController::didScroll() {
    const QScrollBar* bar = tableView_->verticalScrollBar();
    // A bar without a range counts as the top.
    const double position = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
    if (position > 0.95)
        fetchNextPage();
}

void UserListController::refreshVisibleAvatars() {
    auto& downloader = platform::ImageDownloader::defaultInstance();
    QSet<QString> visible;
    const QRect area = tableView_->viewport()->rect();
    const QModelIndex first = tableView_->indexAt(area.topLeft());
    if (first.isValid()) {
        QModelIndex last = tableView_->indexAt(QPoint(area.left(), area.bottom()));
        const int end = last.isValid() ? last.row() : model_->rowCount() - 1;
        for (int row = first.row(); row <= end; ++row) {
            auto user = model_->userAt(row);
            if (!user)
                continue;
            const QString id = user->id();
            visible.insert(id);
            const QUrl url(user->avatarUrl());
            // An avatar whose address did not change is not loaded again.
            if (!url.isValid() || url.isEmpty() || avatarRequests_.contains(id) ||
                (model_->hasAvatar(id) && avatarUrls_.value(id) == user->avatarUrl()))
                continue;
            QPointer<UserListController> self(this);
            const QString address = user->avatarUrl();
            const QString receiptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            auto receipt = downloader.download(platform::ImageRequest(url), receiptId,
                                               [self, id, address, receiptId](const platform::ImageResponse& r) {
                if (!self)
                    return;
                // A request cancelled as its row left the view answers late: by then the row may
                // wait on a newer one, which stays.
                auto running = self->avatarRequests_.find(id);
                if (running != self->avatarRequests_.end() && running->receiptId == receiptId)
                    self->avatarRequests_.erase(running);
                else if (r.error.isCancelled())
                    return;
                if (!r.succeeded())
                    return;
                self->avatarUrls_.insert(id, address);
                self->model_->setAvatar(id, *r.image);
            });
            if (receipt)
                avatarRequests_.insert(id, *receipt);
        }
    }
    // Rows scrolled out of view no longer wait for their avatars, nor keep them.
    model_->keepAvatarsOf(visible);
    for (auto it = avatarUrls_.begin(); it != avatarUrls_.end();)
        it = visible.contains(it.key()) ? std::next(it) : avatarUrls_.erase(it);
    for (auto it = avatarRequests_.begin(); it != avatarRequests_.end();) {
        if (!visible.contains(it.key())) {
            downloader.cancel(it.value());
            it = avatarRequests_.erase(it);
        } else {
            ++it;
        }
    }
}

bool UserListController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != tableView_->viewport())
        return QObject::eventFilter(watched, event);
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseMove)
        return QObject::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint pos = mouse->position().toPoint();
    const QModelIndex index = tableView_->indexAt(pos);
    auto user = index.isValid() ? model_->userAt(index.row()) : nullptr;
    bool onName = false, onFollow = false;
    if (user) {
        const QRect row = tableView_->visualRect(index);
        const auto action = static_cast<FollowButton::Action>(index.data(UserListModel::FollowActionRole).toInt());
        onName = UserRowDelegate::usernameRect(row, index).contains(pos);
        onFollow = index.data(UserListModel::FollowVisibleRole).toBool() &&
                   UserRowDelegate::followRect(row, action).contains(pos);
    }
    if (event->type() == QEvent::MouseMove) {
        tableView_->viewport()->setCursor(onName || onFollow ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return false;
    }
    if (mouse->button() != Qt::LeftButton || !user)
        return false;
    if (onName)
        emit openUserRequested(user->username());
    else if (onFollow)
        emit followRequested(user->id());
    return onName || onFollow;
}

} // namespace browser
