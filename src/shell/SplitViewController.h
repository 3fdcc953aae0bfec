#pragma once

#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

class QSplitter;
class QVariantAnimation;

// One side pane of the split view: its limits and whether it is collapsed (hidden). Collapsing and
// expanding animate the splitter's sizes briefly; the pane's width before collapsing comes back.
class SplitViewItem : public QObject {
    Q_OBJECT
public:
    SplitViewItem(QSplitter* splitter, int index, int minimumThickness, int maximumThickness, QObject* parent);

    int minimumThickness() const { return minimum_; }
    int maximumThickness() const { return maximum_; }
    QWidget* pane() const;
    bool isCollapsed() const;
    void setCollapsed(bool collapsed);
    // The width the pane has, or gets back when expanded.
    int thickness() const;
    int clipped(int width) const { return std::clamp(width, minimum_, maximum_); }
    // A saved state: the width (clipped) and whether the pane starts collapsed; no animation.
    void restore(int width, bool collapsed);

signals:
    void collapsedChanged(bool collapsed);

private:
    void setPaneWidth(int width);
    void finish(bool collapsed);

    QSplitter* splitter_;
    int index_;
    int minimum_;
    int maximum_;
    int widthBeforeCollapse_ = 0;
    QPointer<QVariantAnimation> animation_;
};

// The three panes of the main window: the source list on the left, the centre pane, the details on
// the right, in a QSplitter inside this container, which stays in place while tabs change. Each
// pane is a placeholder widget with an empty layout that the pane's own widget is added to. The side
// panes keep to their limits (160-480 and 350-640) and cannot be collapsed by dragging; their widths
// and collapsed states are saved under "MainSplitView" when the application ends and restored,
// clipped to the limits, when the next one starts. Main thread.
class SplitViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kStateKey = "MainSplitView";
    static constexpr int kLeftMinimum = 160;
    static constexpr int kLeftMaximum = 480;
    static constexpr int kRightMinimum = 350;
    static constexpr int kRightMaximum = 640;

    explicit SplitViewController(QWidget* parent = nullptr);
    ~SplitViewController() override;

    // Null until the first split view has been built.
    static SplitViewController* shared();

    QWidget* leftPlaceholder() const { return left_; }
    QWidget* centerPlaceholder() const { return center_; }
    QWidget* rightPlaceholder() const { return right_; }
    SplitViewItem* leftItem() const { return leftItem_; }
    SplitViewItem* rightItem() const { return rightItem_; }
    QSplitter* splitter() const { return splitter_; }

    void saveState() const;
    void restoreState();

    // How long collapsing and expanding take; tests make it short.
    static void setAnimationDuration(std::chrono::milliseconds duration);
    static std::chrono::milliseconds animationDuration();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makePlaceholder(const char* name);
    void applySideWidths(int left, int right);

    QSplitter* splitter_;
    QWidget* left_;
    QWidget* center_;
    QWidget* right_;
    SplitViewItem* leftItem_;
    SplitViewItem* rightItem_;
    platform::ObserverToken willTerminate_;
    // The side widths to give once the split view has a width of its own (until then the
    // splitter would scale them).
    std::optional<std::pair<int, int>> pendingWidths_;
};
