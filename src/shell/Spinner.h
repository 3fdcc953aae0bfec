#pragma once

#include <QObject>
#include <QTimer>
#include <QWidget>

class QPainter;
class QRectF;

// The spinning-arc activity indicator, drawn the same way in list cells and in the search field.
void paintSpinner(QPainter& painter, const QRectF& rect, int phase, const QColor& color);

// One clock for every spinner of a view: it ticks while someone painted a spinner since the last
// tick, so the timer runs only while updates are on show. Main thread only.
class SpinnerClock : public QObject {
    Q_OBJECT
public:
    explicit SpinnerClock(QObject* parent = nullptr);
    int phase() const { return phase_; }
    // A spinner was painted: keep ticking.
    void touch();
    bool isRunning() const { return timer_.isActive(); }

signals:
    // The phase moved; listeners repaint what spins (and call touch() again while they do).
    void tick();

private:
    QTimer timer_;
    int phase_ = 0;
    bool touched_ = false;
};

// A small spinner widget with a clock of its own (the search field's).
class SpinnerWidget : public QWidget {
    Q_OBJECT
public:
    explicit SpinnerWidget(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SpinnerClock clock_;
};
