/*
 * Draws twelve spokes around the widget's centre, with a timer that moves the bright one along
 * every 80 ms; the timer's running state alone decides whether anything is painted.
 */
#include "ProgressSpinner.h"

#include <QPainter>

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void ProgressSpinner::startAnimation() {
    if (!timer_.isActive())
        timer_.start();
    // Repaints at once, so the spokes show before the first tick.
    update();
}

void ProgressSpinner::stopAnimation() {
    timer_.stop();
    update();
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    if (!isAnimating())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal size = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor color = palette().color(QPalette::WindowText);
    QPen pen(color, std::max(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < 12; ++i) {
        // Opacity falls off behind the leading spoke: with step_ at 3, spoke 2 gets 1.0, spoke 1
        // about 0.92 and spoke 3 the minimum, 0.15.
        color.setAlphaF(0.15 + 0.85 * ((12 + i - step_) % 12) / 11.0);
        pen.setColor(color);
        painter.setPen(pen);
        painter.drawLine(QPointF(0, size * 0.22), QPointF(0, size * 0.45));
        painter.rotate(30);
    }
}
