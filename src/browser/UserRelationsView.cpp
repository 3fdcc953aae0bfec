/*
 * Shows a user's followers or following in one list that both segments share. Which stored list is
 * on display follows from user_ and the checked segment, and a change of either subscribes anew
 * through observeRelations. The first notification of a subscription loads the rows and queues the
 * first page; later ones patch the rows by position. Request callbacks settle only the paging
 * state, while the rows themselves come from the observed store. A row's follow click ends in the
 * procedure shared with the profile.
 */
#include "UserRelationsView.h"

#include "UserListController.h"
#include "UserProfileView.h"

#include "model/DataManager.h"
#include "model/Relations.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "service/InstagramClient.h"
#include "store/Database.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace browser {

namespace {

// Ids are compared because two objects can stand for one record. A null or invalidated user
// matches nothing, not even itself, so configure then takes the new user and subscribes again.
bool sameRecord(const std::shared_ptr<User>& a, const std::shared_ptr<User>& b) {
    return a && b && !a->isInvalidated() && !b->isInvalidated() && a->id() == b->id();
}

// A copy of the pointers in stored order, so the model's rows stay put until a change is applied
// to them. A missing or invalidated list gives no rows.
std::vector<std::shared_ptr<User>> snapshot(const std::shared_ptr<Relations>& list) {
    std::vector<std::shared_ptr<User>> users;
    if (!list || list->isInvalidated())
        return users;
    const auto stored = list->users();
    users.reserve(stored.size());
    for (const auto& user : stored)
        users.push_back(user);
    return users;
}

} // namespace

UserRelationsView::UserRelationsView(QWidget* parent) : UserDetailsView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    auto* segments = new QHBoxLayout;
    segments->setContentsMargins(12, 0, 12, 0);
    relationsSwitch_ = new QButtonGroup(this);
    relationsSwitch_->setExclusive(true);
    const QString titles[] = {tr("Followers"), tr("Following")};
    // The button ids carry meaning: 0 is followers and 1 is following, and selectedSegment and the
    // flag given to relations() depend on it.
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(this);
        button->setText(titles[i]);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setObjectName(i == 0 ? QStringLiteral("followersSegment") : QStringLiteral("followingSegment"));
        relationsSwitch_->addButton(button, i);
    }
    relationsSwitch_->button(0)->setChecked(true);
    followersLabel_ = new QLabel(this);
    followingLabel_ = new QLabel(this);
    for (QLabel* label : {followersLabel_, followingLabel_}) {
        label->setTextFormat(Qt::PlainText);
        label->hide();
    }
    segments->addWidget(relationsSwitch_->button(0));
    segments->addWidget(followersLabel_);
    segments->addStretch(1);
    segments->addWidget(relationsSwitch_->button(1));
    segments->addWidget(followingLabel_);
    layout->addLayout(segments);
    // Only the user's clicks switch; a restore goes through selectRelationsSegment.
    connect(relationsSwitch_, &QButtonGroup::idClicked, this, [this] { switchRelations(); });

    userListController_ = new UserListController(this);
    layout->addWidget(userListController_->tableView(), 1);
    userListController_->fetchNextBlock = [this](bool reset) { return fetchPage(reset); };
    connect(userListController_, &UserListController::openUserRequested, this, &UserRelationsView::openUserRequested);
    connect(userListController_, &UserListController::followRequested, this, &UserRelationsView::follow);
}

UserRelationsView::~UserRelationsView() = default;

QToolButton* UserRelationsView::segmentButton(int index) const {
    return qobject_cast<QToolButton*>(relationsSwitch_->button(index));
}

// checkedId is -1 when nothing is checked, which counts as followers.
int UserRelationsView::selectedSegment() const { return relationsSwitch_->checkedId() == 1 ? 1 : 0; }

// Checking a button from code emits no idClicked, so the switch is made by hand. Other indexes are
// refused first, as the group has no button for them. Choosing the segment already shown
// subscribes again and reloads it.
void UserRelationsView::selectRelationsSegment(int index) {
    if (index != 0 && index != 1)
        return;
    relationsSwitch_->button(index)->setChecked(true);
    switchRelations();
}

void UserRelationsView::configure(const std::shared_ptr<User>& user) {
    if (!user)
        return;
    // The same record again refreshes only the counts. Subscribing each time would bring a new
    // initial notification, which resets the rows, scrolls to the top and queues the first page.
    if (!sameRecord(user_, user)) {
        user_ = user;
        observeRelations();
    }
    if (user->lastUpdate()) {
        const QLocale locale;
        followersLabel_->setText(locale.toString(user->followersCount()));
        followingLabel_->setText(locale.toString(user->followsCount()));
        followersLabel_->show();
        followingLabel_->show();
    } else {
        followersLabel_->hide();
        followingLabel_->hide();
    }
}

void UserRelationsView::switchRelations() {
    const bool following = selectedSegment() == 1;
    // Only the opacity tells the two counts apart: with Following selected, its label is drawn at
    // 0.75 and the Followers label at 0.45 of the view's text colour.
    auto colour = [this](bool selected) {
        QPalette p = palette();
        QColor c = p.color(QPalette::WindowText);
        c.setAlphaF(selected ? 0.75 : 0.45);
        p.setColor(QPalette::WindowText, c);
        return p;
    };
    followersLabel_->setPalette(colour(!following));
    followingLabel_->setPalette(colour(following));
    observeRelations();
}

// Null without a live user; callers must test for it.
std::shared_ptr<Relations> UserRelationsView::shownList() const {
    if (!user_ || user_->isInvalidated())
        return nullptr;
    return user_->relations(selectedSegment() == 1);
}

void UserRelationsView::observeRelations() {
    // The old subscription goes first, even when there is no list to follow it, so changes to the
    // list left behind no longer reach the rows.
    notificationToken_.reset();
    auto list = shownList();
    if (!list)
        return;
    QPointer<UserRelationsView> self(this);
    notificationToken_ = list->users().observe([self, list](const store::CollectionChange& change) {
        if (!self)
            return;
        auto* controller = self->userListController_;
        // Stored rows show at once, and the first page is asked for after that. reloadUsers must
        // come first, since it clears the fetching state.
        if (change.initial) {
            self->reloadUsers();
            controller->fetchFirstPage();
            return;
        }
        if (!change.deletions.empty() || !change.insertions.empty()) {
            // Rows that went leave and only the new rows are read: a page, or a user deleted,
            // costs what it costs, not what the list does.
            auto* model = controller->model();
            // Deletions are old positions and insertions new ones, so rows are removed before any
            // are added. From A, B, C with deletion 0 and insertion 2, removal leaves B, C, and D
            // then goes in at 2.
            std::vector<std::pair<size_t, std::shared_ptr<User>>> inserted;
            const auto users = list->users();
            // The list is read now, not when the change was recorded, so a position past its end
            // is skipped here and left to the size comparison below.
            for (size_t row : change.insertions)
                if (row < users.size())
                    inserted.emplace_back(row, users.at(row));
            // The steps run left to right and stop at the first that fails. Any failure, or a row
            // count differing from the store's, drops the patching and takes the whole list.
            if (!model->remove(change.deletions) || !model->insert(inserted) || model->users().size() != users.size())
                model->reset(snapshot(list));
        }
        // Rows are addressed by position, so this waits until removals and insertions have
        // settled.
        if (!change.modifications.empty())
            controller->model()->rowsChanged(change.modifications);
        controller->updateSpinner();
    });
}

void UserRelationsView::reloadUsers() {
    auto list = shownList();
    if (!list)
        return;
    auto* controller = userListController_;
    // setAccountId repaints nothing by itself; set before the reset, the id already holds when the
    // new rows are drawn. While no account is known the model keeps the id it had.
    if (const auto account = DataManager::shared().user())
        controller->model()->setAccountId(account->id());
    controller->model()->reset(snapshot(list));
    // A request for the list shown before may have left the fetching state on; the new rows start
    // without it.
    controller->setFetching(false);
    controller->tableView()->scrollToTop();
    controller->setHasNext(list->hasNext());
}

// The answer is whether a request started, as fetchNextBlock promises. Both callbacks compare the
// user asked about with the one shown now, so a late reply for an earlier user does not touch the
// present paging state.
bool UserRelationsView::fetchPage(bool reset) {
    if (!user_ || user_->isInvalidated())
        return false;
    auto user = user_;
    const bool following = selectedSegment() == 1;
    QPointer<UserRelationsView> self(this);
    return user->fetchRelations(
        following, reset,
        [self, user] {
            if (!self || !sameRecord(self->user_, user))
                return;
            // A list that has gone counts as having no more pages, which ends the paging.
            auto list = self->shownList();
            self->userListController_->pageArrived(list && list->hasNext());
        },
        [self, user](bool cancelled) {
            // A cancelled request was replaced by a newer one, which ends the fetching state.
            if (cancelled || !self || !sameRecord(self->user_, user))
                return;
            self->userListController_->setFetching(false);
        });
}

// The id is looked up among the rows on display, and a click whose row has since gone does
// nothing. The row's user only decides the action; the procedure reads the stored record itself.
void UserRelationsView::follow(const QString& userId) {
    auto* model = userListController_->model();
    std::shared_ptr<User> rowUser;
    for (const auto& u : model->users())
        if (u && !u->isInvalidated() && u->id() == userId)
            rowUser = u;
    if (!rowUser)
        return;
    QPointer<UserRelationsView> self(this);
    FollowControl control;
    control.action = FollowButton::actionFor(*rowUser);
    control.inProgress = model->followInProgress(userId);
    // Progress is kept by user id and not by row, so it stays with the right user when a page or a
    // deletion moves the rows.
    control.setInProgress = [self, userId](bool on) {
        if (!self)
            return;
        self->userListController_->model()->setFollowInProgress(userId, on);
        self->userListController_->updateSpinner();
    };
    // Looks at the rows as they are when the request fails, not as they were at the click. The
    // user may have left the list by then, or the view may be gone.
    control.stillShown = [self, userId] {
        if (!self)
            return false;
        for (const auto& u : self->userListController_->model()->users())
            if (u && !u->isInvalidated() && u->id() == userId)
                return true;
        return false;
    };
    runFollowProcedure(userId, control, [self] {
        if (self)
            emit self->signInRequested();
    });
}

RelationsTabItem::RelationsTabItem(QObject* parent)
    : UserTabItem(QCoreApplication::translate("DetailTabItems", "Followers"),
                  QCoreApplication::translate("DetailTabItems", "No Followers"), new UserRelationsView, parent) {
    loginPlaceholderView_ = new QWidget;
    loginPlaceholderView_->setObjectName(QStringLiteral("loginPlaceholderView"));
    auto* layout = new QVBoxLayout(loginPlaceholderView_);
    auto* text = new QLabel(tr("Sign in to see followers and following."), loginPlaceholderView_);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    // Disabled only for the muted look; the label takes no input.
    text->setEnabled(false);
    loginButton_ = new QPushButton(tr("Sign In"), loginPlaceholderView_);
    loginButton_->setObjectName(QStringLiteral("loginButton"));
    layout->addStretch(1);
    layout->addWidget(text);
    layout->addWidget(loginButton_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    contentLayout()->addWidget(loginPlaceholderView_);
    loginPlaceholderView_->hide();
    connect(loginButton_, &QPushButton::clicked, this, &RelationsTabItem::signInRequested);
    // The cast rests on the constructor having handed a UserRelationsView to the base class;
    // relationsSwitch() depends on the same.
    auto* relations = static_cast<UserRelationsView*>(userView());
    connect(relations, &UserRelationsView::signInRequested, this, &RelationsTabItem::signInRequested);
}

RelationsSwitch* RelationsTabItem::relationsSwitch() const { return static_cast<UserRelationsView*>(userView()); }

// The base class goes first, because whether its placeholder is hidden decides everything below.
void RelationsTabItem::update(const std::shared_ptr<Media>& media) {
    UserTabItem::update(media);
    // isHidden reads the widget's own flag. isVisible would also be false while the tab or window
    // is off screen, and the sign-in text would then be dropped by mistake.
    if (placeholderView()->isHidden()) {
        loginPlaceholderView_->hide();
        return;
    }
    // Signed out, the sign-in placeholder stands in for the ordinary one.
    const bool signedIn = InstagramClient::isLoggedIn();
    // One flag drives both, so exactly one of the two placeholders is set to show.
    loginPlaceholderView_->setVisible(!signedIn);
    placeholderView()->setVisible(signedIn);
}

} // namespace browser
