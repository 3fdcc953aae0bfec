#pragma once

#include "AddTabController.h"
#include "TabBarController.h"

#include <QAction>
#include <QObject>
#include <QPointer>
#include <QToolBar>

class QMainWindow;

namespace shell {

// The main window's two tab accessories, swapped by the number of tabs: with fewer than two the
// add-tab button at the end of the window's toolbar, with two or more the tab strip as a row of its
// own under the toolbar (as tall in full screen as in a window). Main thread only.
class TabAccessories : public QObject {
    Q_OBJECT
public:
    explicit TabAccessories(QObject* parent = nullptr);

    AddTabController& addTabController() { return addTab_; }
    TabBarController& tabBarController() { return tabBar_; }
    TabBarView* tabBar() const { return tabBar_.tabBar(); }

    // Places both in the window, hidden until update says which shows. Once only.
    void attach(QMainWindow* window, QToolBar* toolbar);
    // Shows the accessory for that many tabs; nothing before attach.
    void update(int tabCount);

    bool isStripShown() const;
    // The toolbar shows or hides the button itself once it lays out again.
    bool isAddTabShown() const;
    // The row under the toolbar that holds the strip, once attached.
    QToolBar* stripRow() const { return stripRow_; }

signals:
    // Either add-tab button was pressed.
    void addTabRequested();

private:
    AddTabController addTab_;
    TabBarController tabBar_;
    QPointer<QToolBar> stripRow_;
    QPointer<QAction> addTabAction_;
};

} // namespace shell
