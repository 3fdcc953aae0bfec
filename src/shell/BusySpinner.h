#pragma once

#include <QTimer>
#include <QWidget>

// A small indeterminate spinner that turns between startAnimation and stopAnimation (the list
// spinner's drawing; nothing drawn when stopped).
// Main thread only.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return timer_.isActive(); }

    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int step_ = 0;
};
