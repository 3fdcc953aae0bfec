/*
 * Places the add-tab button and the tab strip in a main window and shows one of them, depending on
 * the tab count. attach() has to come first, since update() does nothing until both toolbar pieces
 * exist. Presses of either add-tab button leave through the same signal.
 */
#include "TabAccessories.h"

#include <QLayout>
#include <QMainWindow>

namespace shell {

TabAccessories::TabAccessories(QObject* parent) : QObject(parent) {
    connect(&addTab_, &AddTabController::addTabRequested, this, &TabAccessories::addTabRequested);
    connect(&tabBar_, &TabBarController::addTabRequested, this, &TabAccessories::addTabRequested);
}

void TabAccessories::attach(QMainWindow* window, QToolBar* toolbar) {
    // A second call would add a second strip, so an existing row ends it.
    if (stripRow_ || !window || !toolbar)
        return;
    // A widget in a toolbar is shown and hidden through its action, so the action is what is kept.
    addTabAction_ = toolbar->addWidget(addTab_.view());
    addTabAction_->setVisible(false);

    stripRow_ = new QToolBar(tr("Tabs"), window);
    stripRow_->setObjectName(QStringLiteral("tabStrip"));
    stripRow_->setMovable(false);
    stripRow_->setFloatable(false);
    stripRow_->setContextMenuPolicy(Qt::PreventContextMenu); // not a toolbar a person hides
    stripRow_->setContentsMargins(0, 0, 0, 0);
    stripRow_->layout()->setContentsMargins(0, 0, 0, 0);
    stripRow_->addWidget(tabBar_.view());
    window->addToolBarBreak(Qt::TopToolBarArea);
    window->addToolBar(Qt::TopToolBarArea, stripRow_);
    stripRow_->setVisible(false);
}

void TabAccessories::update(int tabCount) {
    if (!stripRow_ || !addTabAction_)
        return;
    const bool strip = tabCount >= 2;
    addTabAction_->setVisible(!strip);
    stripRow_->setVisible(strip);
}

bool TabAccessories::isStripShown() const { return stripRow_ && stripRow_->isVisible(); }

bool TabAccessories::isAddTabShown() const { return addTabAction_ && addTabAction_->isVisible(); }

} // namespace shell
