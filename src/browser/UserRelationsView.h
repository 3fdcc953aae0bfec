#pragma once

#include "RelationsSwitch.h"
#include "UserDetailsView.h"
#include "UserTabItem.h"

#include "platform/ObserverToken.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <memory>

class Relations;
class User;

namespace browser {

class UserListController;

// A user's followers (segment 0) or following (segment 1): the stored list, followed live, paged
// in from the service as the user scrolls, with a follow button per row. Main thread only.
class UserRelationsView : public UserDetailsView, public RelationsSwitch {
    Q_OBJECT
public:
    explicit UserRelationsView(QWidget* parent = nullptr);
    ~UserRelationsView() override;

    // A new user (another stored record) starts a new observation; the same user keeps its own.
    // The counts show once the user's info was updated.
    void configure(const std::shared_ptr<User>& user) override;

    int selectedSegment() const override;
    void selectRelationsSegment(int index) override;

    UserListController* userListController() const { return userListController_; }
    QToolButton* segmentButton(int index) const;
    QLabel* followersLabel() const { return followersLabel_; }
    QLabel* followingLabel() const { return followingLabel_; }
    std::shared_ptr<User> user() const { return user_; }

signals:
    void openUserRequested(const QString& username);
    void signInRequested();

protected:
    virtual void switchRelations();
    virtual void reloadUsers();
    virtual void observeRelations();

private:
    bool fetchPage(bool reset);
    void follow(const QString& userId);
    std::shared_ptr<Relations> shownList() const;

    UserListController* userListController_ = nullptr;
    QButtonGroup* relationsSwitch_ = nullptr;
    QLabel* followersLabel_ = nullptr;
    QLabel* followingLabel_ = nullptr;
    std::shared_ptr<User> user_;
    platform::ObserverToken notificationToken_;
};

// The followers/following tab: no user whose posts cannot be seen, nothing while signed out (a
// sign-in placeholder instead).
class RelationsTabItem : public UserTabItem {
    Q_OBJECT
public:
    explicit RelationsTabItem(QObject* parent = nullptr);

    void update(const std::shared_ptr<Media>& media) override;
    bool showsHiddenContent() const override { return false; }
    bool worksLoggedOut() const override { return false; }
    RelationsSwitch* relationsSwitch() const override;

    QWidget* loginPlaceholderView() const { return loginPlaceholderView_; }
    QPushButton* loginButton() const { return loginButton_; }

signals:
    void signInRequested();

private:
    QWidget* loginPlaceholderView_ = nullptr;
    QPushButton* loginButton_ = nullptr;
};

} // namespace browser
