#pragma once

#include <QWidget>

#include <memory>

class User;

namespace browser {

// The base of the views a user tab shows (the profile, the followers and following lists): each
// shows one user, given by configure. Main thread only.
class UserDetailsView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void configure(const std::shared_ptr<User>& user) { (void)user; }
};

} // namespace browser
