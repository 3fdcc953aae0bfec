/*
 * Fills the profile panel of one user and carries out its clicks. configure writes the texts and
 * keeps the id, user name and website as plain values, and the click slots work from those instead
 * of holding on to the User. Between two configures the follow button is kept current by
 * relation-change notifications that match the kept id. A click on it goes through
 * runFollowProcedure, which knows the control only by its callbacks and so serves list rows as
 * well.
 */
#include "UserProfileView.h"

#include "model/DataManager.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/Desktop.h"
#include "service/InstagramClient.h"
#include "store/Database.h"
#include "model/NotificationNames.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace browser {

namespace {

QFont systemFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

// A flat button that reads like a link: its own colours, a pointing hand over it.
QPushButton* makeLinkButton(const QString& title, const QFont& font, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // Maximum keeps the button no wider than its title, so the hand cursor and the click area end
    // where the text does.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    return button;
}

// A button's title as the service gave it: a "&" would otherwise mark a shortcut and vanish.
QString buttonTitle(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// "12,345" on the first line, the word on the second; the number bold, both centred.
QString countMarkup(const QString& count, const QString& word) {
    // Both values go in through one arg call: a "%2" inside the first value stays text, where a
    // second chained arg would replace it.
    return QStringLiteral("<div align=\"center\" style=\"line-height: 80%;\"><b>%1</b><br>%2</div>")
        .arg(count.toHtmlEscaped(), word.toHtmlEscaped());
}

QLabel* makeCountLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(systemFont(13, QFont::Normal));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Two lines set tighter than usual still need room for the second line's descenders.
    label->setMinimumHeight(QFontMetrics(label->font()).height() * 2 + 4);
    return label;
}

// Null when the database does not open, when no record has this id, or when the record found is
// not a User; the caller treats all three alike.
std::shared_ptr<User> storedUser(const QString& id) {
    auto db = store::Database::open();
    if (!db)
        return nullptr;
    return std::dynamic_pointer_cast<User>(User::sourceKind().find(*db, id));
}

} // namespace

// With a name the result starts with exactly that name, which rebuildBiography relies on to cut it
// off again: "Ann" and "Hi" give "Ann Hi". Neither text gives a lone ellipsis, so the label is not
// blank.
QString UserProfileView::biographyText(const QString& name, const QString& bio) {
    if (!name.isEmpty())
        return name + QLatin1Char(' ') + bio;
    if (!bio.isEmpty())
        return bio;
    return QString(QChar(0x2026));
}

UserProfileView::UserProfileView(QWidget* parent) : UserDetailsView(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(0);

    auto* top = new QHBoxLayout;
    usernameButton_ = makeLinkButton({}, systemFont(14, QFont::Medium), this);
    usernameButton_->setObjectName(QStringLiteral("usernameButton"));
    connect(usernameButton_, &QPushButton::clicked, this, &UserProfileView::openUser);
    followButton_ = new FollowButton(this);
    followButton_->setObjectName(QStringLiteral("followButton"));
    connect(followButton_, &FollowButton::clicked, this, &UserProfileView::followAction);
    top->addWidget(usernameButton_);
    top->addStretch(1);
    top->addWidget(followButton_);
    layout->addLayout(top);
    layout->addSpacing(16);

    // The biography has a layout of its own because its widgets are made anew later: added to the
    // outer layout they would land below the counts.
    bioLayout_ = new QVBoxLayout;
    bioLayout_->setSpacing(0);
    layout->addLayout(bioLayout_);
    layout->addSpacing(20);

    auto* counts = new QHBoxLayout;
    postsLabel_ = makeCountLabel(this);
    followersLabel_ = makeCountLabel(this);
    followingLabel_ = makeCountLabel(this);
    for (QLabel* label : {postsLabel_, followersLabel_, followingLabel_})
        counts->addWidget(label, 1);
    layout->addLayout(counts);
    layout->addStretch(1);

    // The callback holds a bare `this`, so the registration must not outlive the view; the token
    // is therefore a member.
    relationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::userRelationDidChangeNotification,
        [this](const platform::Notification& n) { relationChange(n); });
}

// A null user changes nothing, and the panel goes on showing the previous one. userId_ is set
// before the follow button is dealt with, since the account comparison below reads it.
void UserProfileView::configure(const std::shared_ptr<User>& user) {
    if (!user)
        return;
    userId_ = user->id();
    username_ = user->username();
    usernameButton_->setText(buttonTitle(username_));
    rebuildBiography(*user);

    const QLocale locale;
    const bool updated = user->lastUpdate().has_value();
    auto count = [&](qint64 n) { return updated ? locale.toString(n) : QStringLiteral("-"); };
    postsLabel_->setText(countMarkup(count(user->mediaCount()), tr("posts")));
    followersLabel_->setText(countMarkup(count(user->followersCount()), tr("followers")));
    followingLabel_->setText(countMarkup(count(user->followsCount()), tr("following")));

    followButton_->setFollowAction(FollowButton::actionFor(*user));
    // With no account known the button shows for everyone; it hides only when both ids are there
    // and equal.
    const auto account = DataManager::shared().user();
    followButton_->setVisible(!(account && account->id() == *userId_));
}

// Deleting a widget also takes it out of bioLayout_ and clears its QPointer. So websiteButton_ is
// null for a user without a website, which is what openLink tests.
void UserProfileView::rebuildBiography(const User& user) {
    // Rebuilt on every configure, so nothing of the previous user's texts can stay behind.
    delete bioNameLabel_;
    delete websiteButton_;
    website_.clear();

    const QString name = user.name();
    const QString text = biographyText(name, user.bio());
    // The name is cut from the raw text and each part escaped afterwards, because escaping changes
    // lengths: "A&B" has 3 characters, 7 once escaped. For "Ann Hi" the bold part is "Ann" and the
    // rest " Hi", its space included.
    QString markup;
    if (!name.isEmpty())
        markup = QStringLiteral("<b>%1</b>%2").arg(name.toHtmlEscaped(), text.mid(name.size()).toHtmlEscaped());
    else
        markup = text.toHtmlEscaped();
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("bioNameLabel"));
    label->setTextFormat(Qt::RichText);
    // Rich text would fold line breaks and runs of spaces into one space; pre-wrap keeps the
    // biography's own lines and still wraps long ones.
    label->setText(QStringLiteral("<div style=\"white-space: pre-wrap;\">%1</div>").arg(markup));
    label->setWordWrap(true);
    label->setFont(systemFont(13, QFont::Normal));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    bioLayout_->addWidget(label);
    bioNameLabel_ = label;

    if (!user.website().isEmpty()) {
        website_ = user.website();
        auto* button = makeLinkButton(buttonTitle(website_), systemFont(13, QFont::Medium), this);
        button->setObjectName(QStringLiteral("websiteButton"));
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::PlaceholderText));
        button->setPalette(palette);
        connect(button, &QPushButton::clicked, this, &UserProfileView::openLink);
        bioLayout_->addWidget(button, 0, Qt::AlignLeft);
        websiteButton_ = button;
    }
}

// The notification may concern any user, so it counts only when its id is the one shown. The
// invalidated test stands before the id is read. A user both requested and followed gets
// cancelRequest.
void UserProfileView::relationChange(const platform::Notification& notification) {
    auto user = notification.objectAs<User>();
    if (!user || !userId_ || user->isInvalidated() || user->id() != *userId_)
        return;
    // A pending request is asked first here (configure asks `followed` first).
    if (user->requested())
        followButton_->setFollowAction(FollowButton::Action::cancelRequest);
    else if (user->followed())
        followButton_->setFollowAction(FollowButton::Action::unfollow);
    else
        followButton_->setFollowAction(FollowButton::Action::follow);
}

void UserProfileView::openLink() {
    if (!websiteButton_)
        return;
    // StrictMode makes a malformed address invalid, where the tolerant mode would try to repair
    // it.
    const QUrl url(website_, QUrl::StrictMode);
    // Only web addresses leave the application; a website of another scheme shows but opens nothing.
    if (url.isValid() && platform::Desktop::isOpenable(url))
        platform::Desktop::shared()->openUrl(url);
}

void UserProfileView::openUser() {
    if (!username_.isEmpty())
        emit openUserRequested(username_);
}

void UserProfileView::followAction() {
    // The id is copied at the click. If the panel has moved from user A to user B when A's request
    // fails, stillShown compares A with B, answers false, and B's button is left alone.
    const auto shown = userId_;
    QPointer<UserProfileView> self(this);
    FollowControl control;
    control.action = followButton_->followAction();
    control.inProgress = followButton_->inProgress();
    control.setInProgress = [self](bool on) {
        if (self)
            self->followButton_->setInProgress(on);
    };
    control.stillShown = [self, shown] { return self && self->userId_ == shown; };
    runFollowProcedure(userId_, control, [self] {
        if (self)
            emit self->signInRequested();
    });
}

// The caller's control is a local that may be gone when the request fails, so `failed` takes its
// own copy. The callbacks in it must in turn cope with a destroyed view.
void runFollowProcedure(const std::optional<QString>& userId, const FollowControl& control,
                        const std::function<void()>& signIn) {
    if (!userId || control.inProgress)
        return;
    if (!InstagramClient::isLoggedIn()) {
        signIn();
        return;
    }
    // The spinner starts before the lookup and the request, so a failure at either point finds it
    // running and can stop it through `failed`.
    control.setInProgress(true);
    // Both unfollow and cancelRequest give false here: withdrawing a request goes the same way as
    // unfollowing.
    const bool follow = control.action == FollowButton::Action::follow;
    auto failed = [control] {
        if (control.stillShown())
            control.setInProgress(false);
    };
    auto user = storedUser(*userId);
    if (!user) {
        failed();
        return;
    }
    user->changeFriendship(follow, {}, failed);
}

} // namespace browser
