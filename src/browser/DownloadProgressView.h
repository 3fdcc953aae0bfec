#pragma once

#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QProgressBar;
class QPropertyAnimation;

// The panel that follows a download or an export: a text and a bar from 0 to a maximum, on a
// rounded panel (corner radius 8). Value changes glide; a bar whose maximum is 0 stays empty.
// Main thread.
class DownloadProgressView : public QWidget {
    Q_OBJECT
public:
    explicit DownloadProgressView(QWidget* parent = nullptr);

    // How long a value change glides; tests shorten it.
    static std::chrono::milliseconds animationDuration();
    static void setAnimationDuration(std::chrono::milliseconds duration);

    void setText(const QString& text);
    QString text() const;

    // A new run: the text, the bar's range, and the value at 0 at once.
    void start(const QString& text, int maximum);
    // The bar's range (the value stays, bounded by it).
    void setMaximum(int maximum);
    int maximum() const { return maximum_; }
    // Glides to the value (bounded by the maximum).
    void setValue(int value);
    // The value the bar is going to; the bar itself shows it once its glide ended.
    int value() const { return value_; }
    int shownValue() const;
    // Glides to the maximum, then calls finished (once, unless another change came first).
    void finish(std::function<void()> finished);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void glideTo(int value, std::function<void()> finished);

    QLabel* label_;
    QProgressBar* bar_;
    QPropertyAnimation* animation_;
    int maximum_ = 0;
    int value_ = 0;
    int generation_ = 0;
};
