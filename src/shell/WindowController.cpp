/*
 * Builds the main window once, with a toolbar above a split view that fills the rest, and
 * afterwards only hides and shows it. The constructor publishes the window through shared() as its
 * last step, so code run while the child views are built still gets null.
 */
#include "WindowController.h"

#include "SearchField.h"
#include "SplitViewController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QToolBar>
#include <QVBoxLayout>

namespace {

// Becomes null by itself when the window is destroyed, so shared() never returns a dangling
// pointer.
QPointer<WindowController> gShared;

} // namespace

WindowController::WindowController(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setUnifiedTitleAndToolBarOnMac(true);

    toolBar_ = new QToolBar(tr("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("mainToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    // Takes up all spare width and so pushes the fixed-width search field to the far end of the
    // toolbar.
    auto* spacer = new QWidget(toolBar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolBar_->addWidget(spacer);
    searchField_ = new SearchField(toolBar_);
    searchField_->setFixedWidth(240);
    toolBar_->addWidget(searchField_);
    addToolBar(Qt::TopToolBarArea, toolBar_);

    contentArea_ = new QWidget(this);
    contentArea_->setObjectName(QStringLiteral("contentArea"));
    auto* layout = new QVBoxLayout(contentArea_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    splitView_ = new SplitViewController(contentArea_);
    layout->addWidget(splitView_);
    setCentralWidget(contentArea_);

    placeCentred();
    setWindowTitle(QStringLiteral("Vistrel"));
    gShared = this;
}

WindowController::~WindowController() = default;

WindowController* WindowController::shared() { return gShared; }

void WindowController::placeCentred() {
    // On an available area of 1920 × 1040 at the origin, the window's top left lands at (420,
    // 200). Without a screen it stays at (0, 0).
    QRect frame(QPoint(0, 0), kSize);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        frame.moveCenter(screen->availableGeometry().center());
    setGeometry(frame);
}

void WindowController::showAndActivate() {
    // A minimised window still counts as visible, so both states are asked.
    if (isVisible() && !isMinimized())
        return;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void WindowController::closeEvent(QCloseEvent* event) {
    // Hidden, never closed: its controllers live on and Show Main Window brings it back.
    event->ignore();
    hide();
}
