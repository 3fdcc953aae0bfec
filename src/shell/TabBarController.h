#pragma once

#include "TabBarView.h"

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class TabBarAccessoryView;
}

namespace shell {

// The tab strip shown under the toolbar while two or more tabs are open: the tab bar and its own
// add-tab button, built from the form "TabBarAccessoryView". The strip keeps its height in every
// window state. It lives as long as the tab controller that holds it; only where its view is
// shown changes. Main thread only.
class TabBarController : public QObject {
    Q_OBJECT
public:
    explicit TabBarController(QObject* parent = nullptr);
    ~TabBarController() override;

    QWidget* view() const { return view_; }
    // The strip's tab bar; nullptr when the form does not hold one (the strip then stays unset).
    TabBarView* tabBar() const { return tabBar_; }
    QAbstractButton* addTabButton() const { return addTabButton_; }

    // The strip's look: the style sheet resource ":/tabs/TabBar.qss".
    static QString styleSheet();

signals:
    // The strip's own add-tab button was pressed.
    void addTabRequested();

private:
    std::unique_ptr<Ui::TabBarAccessoryView> ui_;
    QPointer<QWidget> view_;
    QPointer<TabBarView> tabBar_;
    QPointer<QAbstractButton> addTabButton_;
};

} // namespace shell
