#pragma once

#include "MiniSpinner.h"

#include <QAbstractButton>
#include <QPointer>

class User;

namespace browser {

// The follow control of a profile and of every followers/following row. It only presents the
// friendship action its owner chose and whether that owner's request runs; the owner decides the
// action and sends the request. Painted by itself (a rounded, bordered face) so that list
// delegates can paint the same face without a widget per row. Main thread only.
class FollowButton : public QAbstractButton {
    Q_OBJECT
public:
    // What a click asks for.
    enum class Action {
        follow,        // "Follow": not followed yet
        unfollow,      // "Following": followed; a click unfollows
        cancelRequest, // "Requested": a follow request is pending; a click withdraws it
    };
    Q_ENUM(Action)

    explicit FollowButton(QWidget* parent = nullptr);

    Action followAction() const { return action_; }
    // Also ends any progress, and sets the action's title.
    void setFollowAction(Action action);

    bool inProgress() const { return inProgress_; }
    // In progress: half opacity and a spinner centred on the button; idle: neither.
    void setInProgress(bool inProgress);

    // The spinner shown while in progress, or nullptr.
    MiniSpinner* progressIndicator() const { return progressIndicator_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QString titleFor(Action action);
    // What a button offers for the user's friendship flags: a followed user first, then a pending
    // request, else a follow. (A relation change on the profile asks the request first.)
    static Action actionFor(const User& user);
    // The font of every follow button's title: 13 px, medium weight.
    static const QFont& titleFont();
    // The natural size of a button showing the action: its measured title plus 22 × 9.
    static QSize sizeFor(Action action);
    // Paints the face of a button showing the action into rect; dimmed draws it at half opacity
    // (pressed or in progress).
    static void paintFace(QPainter& painter, const QRect& rect, Action action, bool dimmed);

    static QColor blue();
    static QColor green();
    static QColor grey();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateProgressIndicator();
    void centreProgressIndicator();

    Action action_ = Action::follow;
    bool inProgress_ = false;
    QPointer<MiniSpinner> progressIndicator_;
};

} // namespace browser
