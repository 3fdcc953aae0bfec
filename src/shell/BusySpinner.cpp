/*
 * Turns a spinner by moving one spoke on at each timer tick and repainting. The timer is the whole
 * running state: painting draws nothing while it is stopped.
 */
#include "BusySpinner.h"

#include "browser/MiniSpinner.h"

#include <QPainter>

namespace {
constexpr int spokes = browser::MiniSpinner::kSpokes;
constexpr int frameMs = 80;
} // namespace

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(frameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The remainder keeps the step between 0 and spokes - 1, so the last spoke is followed by
        // the first.
        step_ = (step_ + 1) % spokes;
        update();
    });
    // Clicks go through to whatever lies beneath the spinner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BusySpinner::startAnimation() {
    if (!timer_.isActive())
        timer_.start();
    update();
}

void BusySpinner::stopAnimation() {
    timer_.stop();
    // This last repaint wipes the spokes, since paintEvent now returns early.
    update();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    if (!isAnimating())
        return;
    QPainter p(this);
    // The spinner is drawn in the largest centred square: in a widget of 30 by 16 the side is 16.
    const qreal side = qMin(width(), height());
    QRectF square(0, 0, side, side);
    square.moveCenter(QRectF(rect()).center());
    browser::MiniSpinner::paint(p, square, step_, palette().color(QPalette::WindowText));
}
