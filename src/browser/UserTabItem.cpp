/*
 * Picks a user from a post or the current source and shows either its details view or the
 * placeholder. setup() subscribes to two notifications whose handlers both end in updateOrMark(),
 * which runs update() at once on a shown tab and otherwise leaves a mark. update() stores the
 * user's id and the post, and the later notifications use them to tell whether a change concerns
 * this tab and which post to show.
 */
#include "UserTabItem.h"

#include "UserDetailsView.h"
#include "UserProfileView.h"

#include "model/DataManager.h"
#include "model/Media.h"
#include "model/User.h"
#include "service/InstagramClient.h"
#include "model/NotificationNames.h"

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

namespace browser {

namespace {

// One provider shared by all user tabs, made on first use; it stays empty until
// setSelectedMediaProvider() fills it, and selectedMedia() tests for that.
std::function<std::shared_ptr<Media>()>& selectedMediaProvider() {
    static std::function<std::shared_ptr<Media>()> provider;
    return provider;
}

} // namespace

void UserTabItem::setSelectedMediaProvider(std::function<std::shared_ptr<Media>()> provider) {
    selectedMediaProvider() = std::move(provider);
}

UserTabItem::UserTabItem(const QString& label, const QString& placeholderText, UserDetailsView* userView,
                         QObject* parent)
    : MediaTabItem(label, placeholderText, parent), userView_(userView) {
    contentLayout()->addWidget(userView_);
    userView_->hide();
}

void UserTabItem::setup() {
    auto& center = platform::NotificationCenter::defaultCenter();
    updateObserver_ = center.addObserver(names::mediaSourceDidUpdateNotification,
                                         [this](const platform::Notification& n) { mediaSourceUpdate(n); });
    changeObserver_ = center.addObserver(names::mediaSourceDidChangeNotification,
                                         [this](const platform::Notification& n) { mediaSourceChange(n); });
}

std::shared_ptr<User> UserTabItem::userFor(const std::shared_ptr<Media>& media) {
    // A deleted post counts as none.
    if (media && !media->isInvalidated()) {
        const auto owners = media->user();
        if (owners.size() > 0)
            if (auto owner = owners.at(0))
                return owner;
        // Reached when the post has no stored owner or a null first one. A live post thus does not
        // fall through to the current source.
        return User::getOrCreate(media->ownerId(), *media);
    }
    auto current = std::dynamic_pointer_cast<User>(DataManager::shared().mediaSource());
    return current && !current->isInvalidated() ? current : nullptr;
}

void UserTabItem::update(const std::shared_ptr<Media>& media) {
    setNeedsUpdate(false);
    lastMedia_ = media;
    auto user = userFor(media);
    if (user) {
        user->updateIfNeeded();
        // Kept even when the user is not shown below, so that a later info update for the same id
        // runs this check again and can replace the placeholder.
        userId_ = user->id();
    } else {
        userId_.reset();
    }
    // The relations tab answers false to both questions, so a restricted user or a signed-out
    // session gives its placeholder; the profile tab keeps the defaults and shows whichever user
    // was found.
    const bool show = user && (showsHiddenContent() || !user->isRestricted()) &&
                      (worksLoggedOut() || InstagramClient::isLoggedIn());
    if (show) {
        userView_->show();
        userView_->configure(user);
    } else {
        userView_->hide();
    }
    placeholderView()->setVisible(!show);
}

std::shared_ptr<Media> UserTabItem::selectedMedia() const {
    // Once a provider is set its answer is final: a null post means no selection and leads
    // userFor() to the current source, not to lastMedia_.
    if (const auto& provider = selectedMediaProvider())
        return provider();
    return lastMedia_.lock();
}

void UserTabItem::updateOrMark() {
    if (!isShown())
        setNeedsUpdate(true);
    else
        update(selectedMedia());
}

void UserTabItem::mediaSourceUpdate(const platform::Notification& notification) {
    // A missing flag has another type than Bool and is ignored just like a failure; an explicit
    // false is needed to go on.
    const auto failed = notification.userInfo.value(names::failedKey);
    if (failed.typeId() != QMetaType::Bool || failed.toBool())
        return;
    auto user = notification.objectAs<User>();
    if (!user || !userId_ || user->isInvalidated() || user->id() != *userId_)
        return;
    updateOrMark();
}

void UserTabItem::mediaSourceChange(const platform::Notification&) { updateOrMark(); }

ProfileTabItem::ProfileTabItem(QObject* parent)
    : UserTabItem(QCoreApplication::translate("DetailTabItems", "Profile"),
                  QCoreApplication::translate("DetailTabItems", "No Profile"), new UserProfileView, parent) {}

} // namespace browser
