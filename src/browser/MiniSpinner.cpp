/*
 * Draws a ring of fading spokes and turns it by advancing phase_ on a timer. The timer runs only
 * between show and hide events, so a hidden spinner causes no wakeups, and phase_ survives hiding,
 * so the turn resumes where it stopped.
 */
#include "MiniSpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include <cmath>

namespace browser {

namespace {
constexpr int kStepMs = 1000 / MiniSpinner::kSpokes; // one turn a second
}

MiniSpinner::MiniSpinner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents); // a click on the spinner still reaches what lies below
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(kSide, kSide);
}

void MiniSpinner::paint(QPainter& painter, const QRectF& rect, int phase, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(rect.width(), rect.height());
    const double outer = side / 2.0;
    const double inner = outer * 0.45;
    QPen pen(color);
    // At side 16 the pen is 2 wide and spokes run from 3.6 to 7 from the centre; the round cap
    // then just reaches the edge at 8.
    pen.setWidthF(std::max(1.0, side / 8.0));
    pen.setCapStyle(Qt::RoundCap);
    painter.translate(rect.center());
    for (int i = 0; i < kSpokes; ++i) {
        // The spoke at the phase is opaque; those behind it fade out.
        const int behind = (phase - i + kSpokes) % kSpokes;
        QColor c = color;
        c.setAlphaF(std::max(0.15, 1.0 - behind / double(kSpokes)));
        pen.setColor(c);
        painter.setPen(pen);
        // The quarter turn back puts spoke 0 at the top, and as y grows downwards, higher spokes
        // follow clockwise.
        const double angle = 2.0 * M_PI * i / kSpokes - M_PI / 2.0;
        const QPointF dir(std::cos(angle), std::sin(angle));
        painter.drawLine(dir * inner, dir * (outer - pen.widthF() / 2.0));
    }
    painter.restore();
}

void MiniSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), phase_, palette().color(QPalette::WindowText));
}

void MiniSpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start(kStepMs, this);
}

void MiniSpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void MiniSpinner::timerEvent(QTimerEvent* event) {
    // Timers other than this one go to the base class and must not advance the phase.
    if (event->timerId() != timer_.timerId())
        return QWidget::timerEvent(event);
    phase_ = (phase_ + 1) % kSpokes;
    update();
}

} // namespace browser
