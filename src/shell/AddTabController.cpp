/*
 * Builds the add-tab button from its form and passes a click on as addTabRequested; whoever
 * listens to that signal opens the tab.
 */
#include "AddTabController.h"

#include "ui_AddTabAccessoryView.h"

#include <QToolButton>

namespace shell {

AddTabController::AddTabController(QObject* parent)
    : QObject(parent), ui_(std::make_unique<Ui::AddTabAccessoryView>()), view_(new QWidget) {
    ui_->setupUi(view_);
    addTabButton_ = ui_->addTabButton;
    if (addTabButton_)
        connect(addTabButton_, &QAbstractButton::clicked, this, &AddTabController::addTab);
}

// The view is made without a parent, but a window that shows it can become its owner and destroy
// it first. The guarded pointer is then null, and deleting null does nothing.
AddTabController::~AddTabController() { delete view_.data(); }

void AddTabController::addTab() { emit addTabRequested(); }

} // namespace shell
