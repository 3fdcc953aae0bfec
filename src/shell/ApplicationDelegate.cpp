#include "ApplicationDelegate.h"

#include "FileDialogCsvChooser.h"
#include "MessageBoxAlertPresenter.h"

#include "model/DataManager.h"
#include "model/DatabaseConfiguration.h"
#include "model/MediaSource.h"
#include "platform/Desktop.h"
#include "platform/DispatchQueue.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"
#include "service/InstagramClient.h"
#include "model/AlertPresenter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

ApplicationDelegate::ApplicationDelegate() = default;
ApplicationDelegate::~ApplicationDelegate() = default;

bool ApplicationDelegate::launch() {
    platform::makeApplicationFoldersPrivate();
    platform::Desktop::setShared(std::make_shared<platform::QtDesktop>());
    AlertPresenter::setShared(std::make_shared<MessageBoxAlertPresenter>());

    DataManager::shared(); // opens the main handle
    if (auto error = DataManager::openError()) {
        // The file is left exactly as it is: the user's data is never deleted or replaced silently.
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                              QObject::tr("Vistrel cannot open its database:\n\n%1\n\nThe file has not been changed. "
                                          "Move it away or restore a backup, then start Vistrel again.")
                                  .arg(*error));
        return false;
    }

    buildMainWindow();
    FileDialogCsvChooser::setShared(std::make_shared<FileDialogCsvChooser>(window_));
    DataManagerDelegate::setShared(std::static_pointer_cast<DataManagerDelegate>(shared_from_this()));
    InstagramClient::shared();

    auto& defaults = platform::UserDefaults::standard();
    const QString version = QApplication::applicationVersion();
    if (defaults.string("Version") != version)
        defaults.setValue("Version", version);
    defaults.setValue("NSQuitAlwaysKeepsWindows", true);
    defaults.synchronize();

    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [] {
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationWillTerminateNotification);
        platform::DispatchQueue::closeMain();
    });
    QTimer::singleShot(0, this, [] {
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationDidFinishLaunchingNotification);
    });
    return true;
}

void ApplicationDelegate::buildMainWindow() {
    window_ = new QMainWindow;
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setWindowTitle(QApplication::applicationDisplayName());
    window_->resize(1200, 800);
    auto* fileMenu = window_->menuBar()->addMenu(QObject::tr("&File"));
    auto* quit = fileMenu->addAction(QObject::tr("&Quit"));
    quit->setShortcut(QKeySequence::Quit);
    QObject::connect(quit, &QAction::triggered, this, &ApplicationDelegate::requestQuit);
    window_->installEventFilter(this);
    window_->show();
}

bool ApplicationDelegate::eventFilter(QObject* watched, QEvent* event) {
    // Closing the main window only hides it; quitting is the Quit command.
    if (watched == window_ && event->type() == QEvent::Close && !quitting_) {
        event->ignore();
        window_->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ApplicationDelegate::requestQuit() {
    if (quitting_)
        return;
    quitting_ = true;
    MediaSource::cancelAllRequests();
    auto& dataManager = DataManager::shared();
    if (dataManager.cleanup) {
        dataManager.cleanupBlock = [] { QCoreApplication::quit(); };
        return;
    }
    QCoreApplication::quit();
}
