/*
 * Drives a progress bar through one reused property animation, while value_ and maximum_ hold the
 * state that the bar catches up with. start resets a run at once; setValue and finish both go
 * through glideTo, which replaces a glide still running. generation_ rises with each start and
 * each glide, so the callback of a superseded glide can tell that it is stale.
 */
#include "DownloadProgressView.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {

constexpr qreal kCornerRadius = 8;

// One duration shared by all views. glideTo reads it when a glide begins, so a change leaves a
// running glide as it is.
std::chrono::milliseconds& duration() {
    static std::chrono::milliseconds d{250};
    return d;
}

} // namespace

std::chrono::milliseconds DownloadProgressView::animationDuration() { return duration(); }
void DownloadProgressView::setAnimationDuration(std::chrono::milliseconds d) { duration() = d; }

DownloadProgressView::DownloadProgressView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setRange(0, 1); // an empty bar, not a busy one
    bar_->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 12);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    animation_ = new QPropertyAnimation(bar_, "value", this);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
}

void DownloadProgressView::setText(const QString& text) { label_->setText(text); }
QString DownloadProgressView::text() const { return label_->text(); }

void DownloadProgressView::start(const QString& text, int maximum) {
    ++generation_;
    animation_->stop();
    setText(text);
    // Both values go to 0 before the range changes: setMaximum keeps value_ within the new maximum
    // and would otherwise carry the last run's value over.
    value_ = 0;
    bar_->setValue(0);
    setMaximum(maximum);
}

void DownloadProgressView::setMaximum(int maximum) {
    maximum_ = std::max(0, maximum);
    value_ = std::min(value_, maximum_);
    // Qt shows a busy bar for an empty range; a list of nothing is shown as an empty bar.
    bar_->setRange(0, std::max(1, maximum_));
    if (maximum_ == 0)
        bar_->setValue(0);
}

void DownloadProgressView::setValue(int value) { glideTo(std::clamp(value, 0, maximum_), {}); }

int DownloadProgressView::shownValue() const { return maximum_ == 0 ? 0 : bar_->value(); }

// With a maximum of 0 the bar still runs a glide from 0 to 0, so finished is called for an empty
// run too.
void DownloadProgressView::finish(std::function<void()> finished) { glideTo(maximum_, std::move(finished)); }

void DownloadProgressView::glideTo(int value, std::function<void()> finished) {
    const int generation = ++generation_;
    value_ = value;
    animation_->stop();
    // The animation object is reused, so the previous glide's callback has to be dropped or
    // connections would pile up.
    animation_->disconnect(this);
    const int shown = maximum_ == 0 ? 0 : value;
    animation_->setStartValue(bar_->value());
    animation_->setEndValue(shown);
    animation_->setDuration(int(duration().count()));
    // Connected before the start, because a glide of zero duration ends inside start() and its
    // signal would be missed.
    if (finished)
        connect(animation_, &QPropertyAnimation::finished, this, [this, generation, finished = std::move(finished)] {
            if (generation == generation_)
                finished();
        });
    animation_->start();
}

void DownloadProgressView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(path, palette().window().color().darker(104));
}

void DownloadProgressView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    // The mask clips the label, the bar and mouse input to the rounded shape that paintEvent
    // fills, so it is rebuilt for each new size.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}
