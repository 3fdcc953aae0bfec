/*
 * Draws a spinner as twelve fading spokes and supplies the clock that turns it. Painting and clock
 * feed each other: a visible SpinnerWidget touches its clock as it paints, the next tick advances
 * the phase and asks for a repaint, and that paint touches the clock again. Once nothing paints,
 * the timer stops at a later timeout.
 */
#include "Spinner.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kSteps = 12;
constexpr int kTickMs = 80;
} // namespace

void paintSpinner(QPainter& painter, const QRectF& rect, int phase, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    const QPointF centre = rect.center();
    const qreal outer = side / 2;
    const qreal inner = outer * 0.45;
    QPen pen(color, std::max<qreal>(1.5, side / 9), Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < kSteps; ++i) {
        // The spoke at the phase is darkest, the ones behind it fade.
        const int age = (phase - i + kSteps) % kSteps;
        QColor c = color;
        // Opacity falls by a twelfth per step of age: at phase 2, spoke 11 has age (2 - 11 + 12) %
        // 12 = 3 and gets 0.75. Age 11 would get 0.08 and is held at 0.15.
        c.setAlphaF(std::max(0.15, 1.0 - age / double(kSteps)));
        pen.setColor(c);
        painter.setPen(pen);
        const qreal angle = 2 * M_PI * i / kSteps;
        const QPointF dir(std::sin(angle), -std::cos(angle));
        // The round cap reaches half a pen width past the end of the line, hence the shorter
        // spoke.
        painter.drawLine(centre + dir * inner, centre + dir * (outer - pen.widthF() / 2));
    }
    painter.restore();
}

SpinnerClock::SpinnerClock(QObject* parent) : QObject(parent) {
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!touched_) {
            timer_.stop();
            return;
        }
        touched_ = false;
        phase_ = (phase_ + 1) % kSteps;
        emit tick();
    });
}

void SpinnerClock::touch() {
    touched_ = true;
    if (!timer_.isActive())
        timer_.start();
}

SpinnerWidget::SpinnerWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(sizeHint());
    connect(&clock_, &SpinnerClock::tick, this, qOverload<>(&QWidget::update));
}

void SpinnerWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSpinner(painter, QRectF(rect()).adjusted(1, 1, -1, -1), clock_.phase(), palette().color(QPalette::Text));
    if (isVisible())
        clock_.touch();
}
