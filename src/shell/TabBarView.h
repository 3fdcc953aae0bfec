#pragma once

#include <QPoint>
#include <QTabBar>

#include <optional>

namespace shell {

// The window's tab strip: movable tabs of equal width that together fill the bar, none narrower
// than kMinimumTabWidth (the bar scrolls beyond that), titles elided with the whole title as tooltip,
// and a close button only on the tab under the pointer, so a background tab closes without being
// selected first (tabCloseRequested carries its index). Main thread only.
class TabBarView : public QTabBar {
    Q_OBJECT
public:
    static constexpr int kMinimumTabWidth = 96;

    explicit TabBarView(QWidget* parent = nullptr);

    // Sets a tab's title and its tooltip (the title in full, as the tab may show it elided); both
    // show the title as it is, "&" and markup included.
    void setTabTitle(int index, const QString& title);
    // The tab under the pointer, or -1.
    int hoveredTab() const { return hoveredTab_; }
    QTabBar::ButtonPosition closeButtonPosition() const;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
    void tabLayoutChange() override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateHoveredTab();

    std::optional<QPoint> pointer_; // where the pointer is over the bar, while it is
    int hoveredTab_ = -1;
};

} // namespace shell
