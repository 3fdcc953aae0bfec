#pragma once

#include "FollowButton.h"
#include "UserDetailsView.h"

#include "platform/NotificationCenter.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace browser {

// The profile of one user: user name, name and biography, website, the post, follower and
// following counts, and a follow button (hidden for the signed-in account itself). Every text
// comes from the service and is shown as text, never as markup. Main thread only.
class UserProfileView : public UserDetailsView {
    Q_OBJECT
public:
    explicit UserProfileView(QWidget* parent = nullptr);

    // Shows the user: rebuilds the biography and the website link, formats the counts ("-" before
    // the first info update), sets the follow action.
    void configure(const std::shared_ptr<User>& user) override;

    std::optional<QString> userId() const { return userId_; }

    QPushButton* usernameButton() const { return usernameButton_; }
    FollowButton* followButton() const { return followButton_; }
    QLabel* bioNameLabel() const { return bioNameLabel_; }
    QPushButton* websiteButton() const { return websiteButton_; }
    QLabel* postsLabel() const { return postsLabel_; }
    QLabel* followersLabel() const { return followersLabel_; }
    QLabel* followingLabel() const { return followingLabel_; }

    // The biography text as configure builds it: "name bio", "bio", or "…".
    static QString biographyText(const QString& name, const QString& bio);

signals:
    // The user name was clicked: show that user (in its tab, or a new one).
    void openUserRequested(const QString& username);
    // A follow was asked for while signed out.
    void signInRequested();

public slots:
    void openLink();
    void openUser();
    void followAction();

private:
    void relationChange(const platform::Notification& notification);
    void rebuildBiography(const User& user);

    QPushButton* usernameButton_ = nullptr;
    FollowButton* followButton_ = nullptr;
    QPointer<QLabel> bioNameLabel_;
    QPointer<QPushButton> websiteButton_;
    QVBoxLayout* bioLayout_ = nullptr;
    QLabel* postsLabel_ = nullptr;
    QLabel* followersLabel_ = nullptr;
    QLabel* followingLabel_ = nullptr;
    std::optional<QString> userId_;
    QString username_; // as shown on usernameButton_, whose title escapes "&"
    QString website_;  // as shown on websiteButton_
    platform::ObserverToken relationObserver_;
};

// Where the follow procedure shows its progress: the profile's button, or a followers/following row.
struct FollowControl {
    FollowButton::Action action = FollowButton::Action::follow;
    bool inProgress = false;
    std::function<void(bool)> setInProgress;
    // Asked when the request fails: whether the control still shows the user (only then its
    // spinner stops).
    std::function<bool()> stillShown;
};

// The follow procedure of the profile and of the followers/following rows: nothing without a user
// or while a request runs; signed out, `signIn` runs instead; else the control spins and the stored
// user is followed or unfollowed. Success ends the spinner through the change that sets the new
// action (a relation-change notification, a modified row).
void runFollowProcedure(const std::optional<QString>& userId, const FollowControl& control,
                        const std::function<void()>& signIn);

} // namespace browser
