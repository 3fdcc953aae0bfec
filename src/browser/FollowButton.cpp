/*
 * Presents one of three follow actions as a self-painted button whose title, size and colours all
 * derive from the action. The owner sets the action and the progress flag; these update the stored
 * state, the spinner child and the geometry, and paintEvent hands the state to paintFace.
 * paintFace and sizeFor are static and need no button, which lets other painters draw the
 * identical face. Progress changes only the look: the button is not disabled, so clicks still
 * arrive while a request runs.
 */
#include "FollowButton.h"

#include "MiniSpinner.h"

#include "model/User.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include <array>

namespace browser {

namespace {

// Must equal the number of Action values, which have to run from 0 without gaps because they index
// the size table.
constexpr int kActionCount = 3;
// Added to the whole title, not to each side: the title is centred, so 11 px remain on the left
// and on the right.
constexpr QSize kTitlePadding(22, 9);

int indexOf(FollowButton::Action action) { return static_cast<int>(action); }

// The titles' sizes, measured once for the process: every row of a long list asks for them.
const std::array<QSize, kActionCount>& titleSizes() {
    static const std::array<QSize, kActionCount> sizes = [] {
        std::array<QSize, kActionCount> s;
        const QFontMetrics metrics(FollowButton::titleFont());
        for (int i = 0; i < kActionCount; ++i)
            s[i] = metrics.size(Qt::TextSingleLine, FollowButton::titleFor(static_cast<FollowButton::Action>(i)));
        return s;
    }();
    return sizes;
}

} // namespace

FollowButton::FollowButton(QWidget* parent) : QAbstractButton(parent) {
    setText(titleFor(action_));
    setFont(titleFont());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QString FollowButton::titleFor(Action action) {
    switch (action) {
    case Action::follow:
        return QStringLiteral("Follow");
    case Action::unfollow:
        return QStringLiteral("Following");
    case Action::cancelRequest:
        return QStringLiteral("Requested");
    }
    return {};
}

// The order matters when both flags are set: a followed user offers unfollow even if a request is
// also marked.
FollowButton::Action FollowButton::actionFor(const User& user) {
    if (user.followed())
        return Action::unfollow;
    if (user.requested())
        return Action::cancelRequest;
    return Action::follow;
}

const QFont& FollowButton::titleFont() {
    static const QFont font = [] {
        QFont f;
        f.setPixelSize(13);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

QColor FollowButton::blue() { return QColor(56, 151, 240); }
QColor FollowButton::green() { return QColor(112, 192, 80); }
QColor FollowButton::grey() { return QColor::fromRgbF(0.6f, 0.6f, 0.6f); }

QSize FollowButton::sizeFor(Action action) { return titleSizes()[indexOf(action)] + kTitlePadding; }

// Progress ends even when the action is unchanged, so an owner that wants the spinner must call
// setInProgress after this, not before.
void FollowButton::setFollowAction(Action action) {
    action_ = action;
    setInProgress(false);
    setText(titleFor(action));
    updateGeometry(); // "Following" and "Requested" are wider than "Follow"
    update();
}

void FollowButton::setInProgress(bool inProgress) {
    inProgress_ = inProgress;
    updateProgressIndicator();
}

void FollowButton::updateProgressIndicator() {
    if (!inProgress_) {
        // Deleting the child clears the QPointer by itself, so the next start of progress makes a
        // new spinner. Deleting null is harmless when none was shown.
        delete progressIndicator_.data();
        update();
        return;
    }
    if (progressIndicator_)
        return; // one spinner however often progress is set
    // A child of the button, so it goes wherever the button goes, and away with it.
    progressIndicator_ = new MiniSpinner(this);
    // MiniSpinner fixes its size in its constructor, so it can be centred before it is first
    // shown.
    centreProgressIndicator();
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    progressIndicator_->show();
    update();
}

void FollowButton::centreProgressIndicator() {
    if (!progressIndicator_)
        return;
    QRect r(QPoint(), progressIndicator_->size());
    r.moveCenter(rect().center());
    progressIndicator_->setGeometry(r);
}

QSize FollowButton::sizeHint() const { return sizeFor(action_); }

void FollowButton::paintFace(QPainter& painter, const QRect& rect, Action action, bool dimmed) {
    if (dimmed) {
        // Half opacity applies to the face as a whole (border over fill), as one layer.
        const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The layer has device pixels, so a dimmed face stays sharp: at a ratio of 2, an 80 × 26
        // rect gets 160 × 52 pixels.
        QImage layer(rect.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter layerPainter(&layer);
            // Recurses once only, as dimmed is false here. Drawing each part at half opacity
            // instead would cover 75% where border and fill overlap.
            paintFace(layerPainter, QRect(QPoint(), rect.size()), action, false);
        }
        painter.save();
        // Multiplies the caller's opacity rather than replacing it: a painter already at 0.5 draws
        // the face at 0.25.
        painter.setOpacity(painter.opacity() * 0.5);
        painter.drawImage(rect.topLeft(), layer);
        painter.restore();
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A default QColor is invalid; follow leaves fill that way, which gives an outlined face with
    // no brush.
    QColor edge, fill, text;
    switch (action) {
    case Action::follow:
        edge = blue();
        text = blue();
        break;
    case Action::unfollow:
        edge = fill = green();
        text = Qt::white;
        break;
    case Action::cancelRequest:
        edge = fill = grey();
        text = Qt::white;
        break;
    }
    // A 1 px border on the pixel grid: its centre line lies half a pixel inside the rect.
    const QRectF face = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(face, 3.0, 3.0);
    painter.setFont(titleFont());
    painter.setPen(text);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, titleFor(action));
    painter.restore();
}

void FollowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The spinner is a child widget painted after this, so it keeps full opacity over the dimmed
    // face.
    paintFace(painter, rect(), action_, isDown() || inProgress_);
}

void FollowButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // A new title can change the button's width, and the spinner has to move to the new centre.
    centreProgressIndicator();
}

} // namespace browser
