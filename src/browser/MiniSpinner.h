#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace browser {

// A small indeterminate spinner: twelve spokes, the brightest one turning. It animates only while
// shown, so hidden rows and tabs cost nothing. Main thread only.
class MiniSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 12;
    static constexpr int kSpokes = 12;

    explicit MiniSpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kSide, kSide}; }
    bool isAnimating() const { return timer_.isActive(); }
    // The spoke drawn brightest now (0 … kSpokes - 1).
    int phase() const { return phase_; }

    // Paints the spinner into rect at the given phase; shared with list delegates, which draw
    // spinners without a widget per row.
    static void paint(QPainter& painter, const QRectF& rect, int phase, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int phase_ = 0;
};

} // namespace browser
