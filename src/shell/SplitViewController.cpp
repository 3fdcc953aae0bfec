/*
 * Lays out three panes in a splitter, collapses and expands the two side panes, and keeps their
 * widths and collapsed states in the user defaults. Each SplitViewItem works on its pane through
 * the splitter and a fixed index, so the order in which the panes are added matters. Widths read
 * at start are either applied at once or kept pending until the first resize that gives the
 * splitter a width. The animation duration and the pointer to the latest controller are shared by
 * the whole process.
 */
#include "SplitViewController.h"

#include "platform/DispatchQueue.h"
#include "platform/UserDefaults.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <numeric>

namespace {

QPointer<SplitViewController> gShared;
std::chrono::milliseconds gAnimationDuration{200};
constexpr int kInitialLeft = 220;
constexpr int kInitialRight = 360;
// The centre pane gives way to the side panes' limits, never the other way round.
constexpr int kCenterMinimum = 120;

} // namespace

// ---- SplitViewItem ------------------------------------------------------------------------------

SplitViewItem::SplitViewItem(QSplitter* splitter, int index, int minimumThickness, int maximumThickness, QObject* parent)
    : QObject(parent), splitter_(splitter), index_(index), minimum_(minimumThickness), maximum_(maximumThickness) {
    // The limits sit on the pane widget itself, so the splitter keeps to them while a handle is
    // dragged.
    pane()->setMinimumWidth(minimum_);
    pane()->setMaximumWidth(maximum_);
    widthBeforeCollapse_ = minimum_;
}

QWidget* SplitViewItem::pane() const { return splitter_->widget(index_); }

// Asks for the pane's own hidden flag, not whether it is on screen: a pane whose window has not
// been shown yet does not count as collapsed.
bool SplitViewItem::isCollapsed() const { return pane()->isHidden(); }

int SplitViewItem::thickness() const {
    if (isCollapsed())
        return widthBeforeCollapse_;
    // The splitter may report 0 for a pane it has not laid out; the widget's own width then stands
    // in. Either way the result is within the limits.
    const int size = splitter_->sizes().value(index_);
    return clipped(size > 0 ? size : pane()->width());
}

// Moves width between this pane and the centre only, so the total and the other side pane stay as
// they are: with sizes 220, 700, 360, setting the left pane to 100 gives 100, 820, 360. When all
// sizes are 0 there is nothing to share out and the splitter is left alone.
void SplitViewItem::setPaneWidth(int width) {
    QList<int> sizes = splitter_->sizes();
    const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    const int center = 1; // the centre pane takes up what the side pane gives or takes
    sizes[center] += sizes[index_] - width;
    sizes[index_] = width;
    if (total > 0)
        splitter_->setSizes(sizes);
}

void SplitViewItem::setCollapsed(bool collapsed) {
    if (animation_) {
        animation_->stop();
        delete animation_;
    }
    if (collapsed == isCollapsed())
        return;
    const int target = collapsed ? 0 : clipped(widthBeforeCollapse_);
    // Taken before the width starts to shrink, since this is the width that expanding brings back.
    if (collapsed)
        widthBeforeCollapse_ = thickness();
    // The limits step aside while the width runs between 0 and the pane's own width.
    pane()->setMinimumWidth(0);
    if (!collapsed) {
        // Shown first, because the splitter gives a hidden pane no room; then set to 0 so that it
        // grows from the edge.
        pane()->show();
        setPaneWidth(0);
    }
    const int from = collapsed ? splitter_->sizes().value(index_) : 0;
    // With no duration, or with the splitter not on screen, the end state is set directly.
    // Collapsing needs no width here, as finish() hides the pane.
    if (gAnimationDuration.count() <= 0 || !splitter_->isVisible()) {
        if (!collapsed)
            setPaneWidth(target);
        finish(collapsed);
        return;
    }
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(int(gAnimationDuration.count()));
    animation->setStartValue(from);
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPaneWidth(v.toInt()); });
    connect(animation, &QVariantAnimation::finished, this, [this, collapsed] { finish(collapsed); });
    animation_ = animation;
    // The animation deletes itself when it stops, which also clears the QPointer in animation_.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Only remembers the width and shows or hides the pane; the caller sets the splitter's sizes, and
// collapsedChanged is not emitted.
void SplitViewItem::restore(int width, bool collapsed) {
    widthBeforeCollapse_ = clipped(width);
    pane()->setVisible(!collapsed);
}

// Hides the pane before the minimum returns, since a visible pane would be pushed back out to its
// minimum width. Listeners hear of the change last, when pane and limits are settled.
void SplitViewItem::finish(bool collapsed) {
    if (collapsed)
        pane()->hide();
    pane()->setMinimumWidth(minimum_);
    emit collapsedChanged(collapsed);
}

// ---- SplitViewController ------------------------------------------------------------------------

SplitViewController::SplitViewController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("splitViewContainer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("mainSplitView"));
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    // A hairline between the panes, as the desktop's own split views draw it.
    splitter_->setStyleSheet(QStringLiteral("QSplitter#mainSplitView::handle { background: palette(mid); }"));
    layout->addWidget(splitter_);

    // The order of these calls fixes the splitter indexes: 0 left, 1 centre, 2 right. The stretch
    // factors and both items below rely on them.
    left_ = makePlaceholder("leftPlaceholder");
    center_ = makePlaceholder("centerPlaceholder");
    right_ = makePlaceholder("rightPlaceholder");
    center_->setMinimumWidth(kCenterMinimum);
    // The centre pane reads as the document, the side panes as its frame.
    center_->setBackgroundRole(QPalette::Base);
    center_->setAutoFillBackground(true);
    // Only the centre stretches, so resizing the window leaves the side widths alone while there
    // is room.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    splitter_->setStretchFactor(2, 0);
    leftItem_ = new SplitViewItem(splitter_, 0, kLeftMinimum, kLeftMaximum, this);
    rightItem_ = new SplitViewItem(splitter_, 2, kRightMinimum, kRightMaximum, this);
    // Set before restoreState(), which returns early without a saved state and so leaves these
    // defaults waiting.
    pendingWidths_ = {kInitialLeft, kInitialRight};
    restoreState();

    willTerminate_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::names::applicationWillTerminateNotification, nullptr,
        [self = QPointer<SplitViewController>(this)](const platform::Notification&) {
            if (self)
                self->saveState();
        },
        &platform::DispatchQueue::main());
    // The controller built last is the shared one; the QPointer turns null when it is destroyed.
    gShared = this;
}

SplitViewController::~SplitViewController() = default;

SplitViewController* SplitViewController::shared() { return gShared; }

QWidget* SplitViewController::makePlaceholder(const char* name) {
    auto* placeholder = new QWidget(splitter_);
    placeholder->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(placeholder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    splitter_->addWidget(placeholder);
    return placeholder;
}

void SplitViewController::saveState() const {
    QVariantMap state;
    // For a collapsed pane this is the remembered width, so it can still be expanded to it after a
    // restart.
    state.insert(QStringLiteral("left"), leftItem_->thickness());
    state.insert(QStringLiteral("right"), rightItem_->thickness());
    state.insert(QStringLiteral("leftCollapsed"), leftItem_->isCollapsed());
    state.insert(QStringLiteral("rightCollapsed"), rightItem_->isCollapsed());
    auto& defaults = platform::UserDefaults::standard();
    defaults.setValue(QString::fromLatin1(kStateKey), state);
    defaults.synchronize();
}

void SplitViewController::restoreState() {
    const auto state = platform::UserDefaults::standard().dictionary(QString::fromLatin1(kStateKey));
    if (!state)
        return;
    bool leftOk = false;
    bool rightOk = false;
    const int left = state->value(QStringLiteral("left")).toInt(&leftOk);
    const int right = state->value(QStringLiteral("right")).toInt(&rightOk);
    // A missing or non-numeric width falls back to the initial one, and an out-of-range one is
    // clipped: a saved left width of 600 becomes 480.
    const int leftWidth = leftItem_->clipped(leftOk ? left : kInitialLeft);
    const int rightWidth = rightItem_->clipped(rightOk ? right : kInitialRight);
    leftItem_->restore(leftWidth, state->value(QStringLiteral("leftCollapsed")).toBool());
    rightItem_->restore(rightWidth, state->value(QStringLiteral("rightCollapsed")).toBool());
    if (splitter_->width() > 0) {
        pendingWidths_.reset();
        applySideWidths(leftWidth, rightWidth);
    } else {
        pendingWidths_ = {leftWidth, rightWidth};
    }
}

// The centre gets what the sides leave, but at least its minimum: a total of 1200 with sides of
// 220 and 360 leaves 620, while the smallest total of 630 would leave 50 and is raised to 120.
void SplitViewController::applySideWidths(int left, int right) {
    const int total = std::max(splitter_->width(), kLeftMinimum + kCenterMinimum + kRightMinimum);
    splitter_->setSizes({left, std::max(kCenterMinimum, total - left - right), right});
}

void SplitViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Happens once: after the reset, later resizes no longer touch widths that a person has
    // dragged.
    if (pendingWidths_ && splitter_->width() > 0) {
        const auto [left, right] = *pendingWidths_;
        pendingWidths_.reset();
        applySideWidths(left, right);
    }
}

void SplitViewController::setAnimationDuration(std::chrono::milliseconds duration) { gAnimationDuration = duration; }
std::chrono::milliseconds SplitViewController::animationDuration() { return gAnimationDuration; }
