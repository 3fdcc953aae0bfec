#include "TabBarController.h"

#include "TabBarView.h"

#include "ui_TabBarAccessoryView.h"

#include <QFile>
#include <QToolButton>

// The area's compiled resources live in a static library: make sure they are linked and registered.
static void registerTabResources() { Q_INIT_RESOURCE(details); }

namespace shell {

TabBarController::TabBarController(QObject* parent)
    : QObject(parent), ui_(std::make_unique<Ui::TabBarAccessoryView>()), view_(new QWidget) {
    registerTabResources();
    ui_->setupUi(view_);
    tabBar_ = ui_->tabBar;
    addTabButton_ = ui_->addTabButton;
    if (addTabButton_)
        connect(addTabButton_, &QAbstractButton::clicked, this, &TabBarController::addTabRequested);
    if (!tabBar_)
        return;
    // As tall as the form made it, in full screen too.
    view_->setFixedHeight(view_->height());
    tabBar_->setStyleSheet(styleSheet());
}

TabBarController::~TabBarController() { delete view_.data(); }

QString TabBarController::styleSheet() {
    registerTabResources();
    QFile file(QStringLiteral(":/tabs/TabBar.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("The tab strip's style sheet :/tabs/TabBar.qss cannot be read; the strip keeps the system look.");
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

} // namespace shell
