#include "BusySpinner.h"

#include <QPainter>

namespace {
constexpr int spokes = 12;
constexpr int frameMs = 80;
} // namespace

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(frameMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BusySpinner::startAnimation() {
    if (!timer_.isActive())
        timer_.start();
    update();
}

void BusySpinner::stopAnimation() {
    timer_.stop();
    update();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    if (!isAnimating())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = qMin(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    QPen pen(base, qMax<qreal>(1.5, side / 10.0), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        const int age = (step_ - i + spokes) % spokes;
        QColor c = base;
        c.setAlphaF(1.0 - 0.75 * age / spokes);
        pen.setColor(c);
        p.setPen(pen);
        p.save();
        p.rotate(360.0 * i / spokes);
        p.drawLine(QPointF(0, -side * 0.22), QPointF(0, -side * 0.45));
        p.restore();
    }
}
