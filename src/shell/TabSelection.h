#pragma once

#include <QObject>
#include <QPointer>
#include <QTabBar>

namespace shell {

// Which window tab is selected, kept by the tab's id (its tab data) rather than by its position, so
// that a tab dragged elsewhere or closed on the left is no change of selection. The owner hears
// willSelect and didSelect once per real change: from select(), from a click on the bar, and when
// the selected tab is removed. A tab added in the background stays in the background, even the
// first one, which the bar itself shows as current. Main thread only.
class TabSelection : public QObject {
    Q_OBJECT
public:
    using TabId = quint64; // 0: no tab

    explicit TabSelection(QTabBar* bar, QObject* parent = nullptr);

    QTabBar* bar() const { return bar_; }
    // Appends a tab with a new id; it is not selected.
    TabId appendTab(const QString& title);
    // Removes the tab without selecting it first; when it was the selected one, the tab the bar
    // shows next becomes selected (none when it was the last tab).
    void removeTab(TabId id);
    // Selects the tab (nothing for an unknown id or the selected one).
    void select(TabId id);

    TabId selected() const { return selected_; }
    int indexOf(TabId id) const;
    TabId idAt(int index) const;
    int count() const { return bar_ ? bar_->count() : 0; }

signals:
    // Before the selection moves away from current (0 when no tab was selected).
    void willSelect(TabId current);
    // After the tab became the selected one.
    void didSelect(TabId selected);

private:
    void barCurrentChanged(int index);
    void change(TabId to);

    QPointer<QTabBar> bar_;
    TabId selected_ = 0;
    TabId nextId_ = 1;
    bool changingBar_ = false; // the bar's own current-changed while this object moves it
};

} // namespace shell
