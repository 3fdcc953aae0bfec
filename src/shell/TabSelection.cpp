/*
 * Keeps the selected tab as an id and brings the bar's index into line with it. select(), a click
 * and the removal of the selected tab meet in change(), which announces the move, stores the new
 * id, sets the bar and announces the result. Signals the bar sends during these steps are ignored
 * through changingBar_.
 */
#include "TabSelection.h"

#include <utility>

namespace shell {

namespace {

// Marks the bar's current-changed signals that this object causes itself.
class Changing {
public:
    // Restoring the earlier value, not false, keeps the flag set when guards nest.
    explicit Changing(bool& flag) : flag_(flag), before_(std::exchange(flag, true)) {}
    ~Changing() { flag_ = before_; }

private:
    bool& flag_;
    bool before_;
};

} // namespace

TabSelection::TabSelection(QTabBar* bar, QObject* parent) : QObject(parent), bar_(bar) {
    if (bar_)
        connect(bar_, &QTabBar::currentChanged, this, &TabSelection::barCurrentChanged);
}

TabSelection::TabId TabSelection::appendTab(const QString& title) {
    if (!bar_)
        return 0;
    const TabId id = nextId_++;
    // QTabBar makes a first tab current inside addTab, before its id is stored, so that signal
    // must be ignored.
    Changing changing(changingBar_);
    const int index = bar_->addTab(title);
    bar_->setTabData(index, QVariant::fromValue(id));
    return id;
}

void TabSelection::removeTab(TabId id) {
    const int index = indexOf(id);
    if (index < 0)
        return;
    {
        Changing changing(changingBar_);
        bar_->removeTab(index);
    }
    if (id != selected_)
        return;
    selected_ = 0; // gone: nothing to leave
    // With no tab left the current index is -1 and idAt gives 0, so didSelect is not sent.
    if (const TabId next = idAt(bar_->currentIndex()))
        change(next);
}

void TabSelection::select(TabId id) {
    const int index = indexOf(id);
    if (index < 0 || id == selected_)
        return;
    change(id);
}

int TabSelection::indexOf(TabId id) const {
    if (!bar_ || id == 0)
        return -1;
    for (int i = 0; i < bar_->count(); ++i)
        if (bar_->tabData(i).value<TabId>() == id)
            return i;
    return -1;
}

TabSelection::TabId TabSelection::idAt(int index) const {
    return bar_ && index >= 0 && index < bar_->count() ? bar_->tabData(index).value<TabId>() : 0;
}

void TabSelection::barCurrentChanged(int index) {
    if (changingBar_)
        return;
    // A click (or the bar's own keyboard handling); an index shift of the same tab is no change.
    const TabId id = idAt(index);
    if (id != selected_)
        change(id);
}

void TabSelection::change(TabId to) {
    emit willSelect(selected_);
    // Slots of willSelect still read the old id from selected(), those of didSelect the new one.
    selected_ = to;
    {
        Changing changing(changingBar_);
        const int index = indexOf(to);
        if (index >= 0)
            bar_->setCurrentIndex(index);
    }
    emit didSelect(to);
}

} // namespace shell
