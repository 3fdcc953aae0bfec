#pragma once

#include "MediaTabItem.h"

#include "platform/NotificationCenter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Media;
class User;

namespace browser {

class UserDetailsView;

// A detail tab that shows one user: the owner of the current post, or without a post the current
// source when it is a user. Follows that user's info updates and the current-source change on its
// own; in the background it only marks itself for an update. Main thread only.
class UserTabItem : public MediaTabItem {
    Q_OBJECT
public:
    UserTabItem(const QString& label, const QString& placeholderText, UserDetailsView* userView,
                QObject* parent = nullptr);

    void setup() override;
    void update(const std::shared_ptr<Media>& media) override;

    UserDetailsView* userView() const { return userView_; }
    std::optional<QString> userId() const { return userId_; }

    // Whether the tab also shows users whose posts cannot be seen, and users while signed out.
    virtual bool showsHiddenContent() const { return true; }
    virtual bool worksLoggedOut() const { return true; }

    // The centre pane's selected post, which the tab shows when its own notifications arrive. The
    // window sets it once; until then the post of the last update counts.
    static void setSelectedMediaProvider(std::function<std::shared_ptr<Media>()> provider);

protected:
    virtual void mediaSourceUpdate(const platform::Notification& notification);
    virtual void mediaSourceChange(const platform::Notification& notification);

    // The user for the post (its stored owner, else the owner stored now) or, without a post, the
    // current source when it is a user.
    static std::shared_ptr<User> userFor(const std::shared_ptr<Media>& media);

private:
    std::shared_ptr<Media> selectedMedia() const;
    void updateOrMark();

    UserDetailsView* userView_ = nullptr;
    std::optional<QString> userId_;
    std::weak_ptr<Media> lastMedia_;
    platform::ObserverToken updateObserver_;
    platform::ObserverToken changeObserver_;
};

// The profile tab: a user tab showing a UserProfileView.
class ProfileTabItem : public UserTabItem {
    Q_OBJECT
public:
    explicit ProfileTabItem(QObject* parent = nullptr);
};

} // namespace browser
