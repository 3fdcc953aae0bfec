/*
 * Carries the application from launch to quit and opens its sign-in window and add-source sheets.
 * Launch sets up the shared services, opens the database and builds the window before the
 * remaining launch steps, since each stage uses the one before. The open window and sheet are held
 * in guarded pointers, which decide whether a request opens a new one or raises the old one, and
 * which also tell a quit what to close. A quit goes through terminate_, at once or from the block
 * left with the data manager while a clean-up runs.
 */
#include "ApplicationDelegate.h"

#include "AddSourceController.h"
#include "FileDialogCsvChooser.h"
#include "LogInController.h"
#include "MainMenu.h"
#include "MessageBoxAlertPresenter.h"
#include "ServiceWebProfile.h"
#include "WindowController.h"

#include "model/DataManager.h"
#include "model/MediaSource.h"
#include "platform/Desktop.h"
#include "platform/DispatchQueue.h"
#include "platform/PrivateFiles.h"
#include "platform/Reporting.h"
#include "platform/UserDefaults.h"
#include "service/InstagramClient.h"
#include "model/AlertPresenter.h"
#include "model/NotificationNames.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

namespace {

// Guarded, so shared() answers null again once the delegate has been destroyed.
QPointer<ApplicationDelegate> gShared;

} // namespace

// The default ending leaves the Qt event loop; setTerminate can replace it before a quit is
// requested.
ApplicationDelegate::ApplicationDelegate() : terminate_([] { QCoreApplication::quit(); }) {
    setObjectName(QStringLiteral("applicationDelegate"));
    gShared = this;
}

// Both windows are made without a parent, so no other widget deletes them. Either pointer may
// already be null here, which delete accepts.
ApplicationDelegate::~ApplicationDelegate() {
    delete logInController_;
    delete window_;
}

ApplicationDelegate* ApplicationDelegate::shared() { return gShared; }

WindowController* ApplicationDelegate::mainWindow() const { return window_; }

bool ApplicationDelegate::launch() {
    // This comes before DataManager::shared() opens the database, so the folders are dealt with
    // before that file is used.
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

    // The CSV chooser needs window_ as the parent of its dialogs, and the launch steps update menu
    // actions, so the window and its menus are built first.
    buildMainWindow();
    FileDialogCsvChooser::setShared(std::make_shared<FileDialogCsvChooser>(window_));
    runLaunchSteps();

    // The notification goes out while the main queue is still open; closing the queue first would
    // leave the observers without it during their last work.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, this, [] {
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationWillTerminateNotification);
        platform::DispatchQueue::closeMain();
    });
    window_->show();
    // The zero timer fires on a later turn of the event loop, so observers hear of the finished
    // launch after launch() has returned and the loop is running.
    QTimer::singleShot(0, this, [] {
        platform::NotificationCenter::defaultCenter().post(platform::names::applicationDidFinishLaunchingNotification);
    });
    return true;
}

void ApplicationDelegate::runLaunchSteps() {
    auto& defaults = platform::UserDefaults::standard();
    platform::Reporting::start(defaults.string(QString::fromLatin1(platform::Reporting::kSecretDefaultsKey)).value_or(QString()),
                               {platform::Reporting::Service::Analytics, platform::Reporting::Service::Crashes});
    // shared_from_this needs a shared_ptr that already owns the delegate; with a delegate on the
    // stack or held by a plain pointer it would throw.
    DataManagerDelegate::setShared(std::static_pointer_cast<DataManagerDelegate>(shared_from_this()));
    // The handler is given the main queue because it changes menu actions. It may run after the
    // delegate has gone, hence the guarded pointer in place of a plain this.
    logInOutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidLogInOutNotification, nullptr,
        [self = QPointer<ApplicationDelegate>(this)](const platform::Notification&) {
            if (self)
                self->updateSignInMenu();
        },
        &platform::DispatchQueue::main());
    recordAppVersion([] {});
    defaults.setValue(QStringLiteral("NSQuitAlwaysKeepsWindows"), true);
    defaults.synchronize();
    InstagramClient::shared();
    updateSignInMenu();
}

// Runs the action when the version differs from the stored one, and then stores it: with "1.2"
// stored, a start as "1.3" runs it and the next start as "1.3" does not. An empty version runs it
// each time and stores nothing.
void ApplicationDelegate::recordAppVersion(const std::function<void()>& action) {
    const QString version = QApplication::applicationVersion();
    if (version.isEmpty()) {
        action();
        return;
    }
    auto& defaults = platform::UserDefaults::standard();
    if (defaults.string(QStringLiteral("Version")) == version)
        return;
    defaults.setValue(QStringLiteral("Version"), version);
    defaults.synchronize();
    action();
}

void ApplicationDelegate::buildMenus() {
    mainMenu_ = new MainMenu(window_, *this);
    signInAction_ = mainMenu_->action(QStringLiteral("signIn"));
    signOutAction_ = mainMenu_->action(QStringLiteral("signOut"));
    showMainWindowAction_ = mainMenu_->action(QStringLiteral("showMainWindow"));
    quitAction_ = mainMenu_->action(QStringLiteral("quit"));
}

// Both actions are looked up by name in buildMenus and stay null until then, so each is checked
// before use.
void ApplicationDelegate::updateSignInMenu() {
    const bool signedIn = InstagramClient::isLoggedIn();
    if (signInAction_)
        signInAction_->setVisible(!signedIn);
    if (signOutAction_)
        signOutAction_->setVisible(signedIn);
}

// The menu is not touched here; it changes when userDidLogInOutNotification reaches the observer
// set up at launch.
void ApplicationDelegate::signOut() { InstagramClient::shared().clearSessionCookies(); }

void ApplicationDelegate::requestQuit() {
    // A modal window would block the main window's menu; it goes first.
    if (logInController_)
        logInController_->close();
    // Rejecting the sheet also cancels its running lookup, and this comes before the general
    // cancelling of requests below.
    if (addSourceController_)
        addSourceController_->reject();
    MediaSource::cancelAllRequests();
    auto& dataManager = DataManager::shared();
    // A running clean-up must not be cut off, so the ending is left with the data manager as a
    // block and this call returns without quitting.
    if (dataManager.cleanup) {
        dataManager.cleanupBlock = [self = QPointer<ApplicationDelegate>(this)] {
            if (self && self->terminate_)
                self->terminate_();
        };
        return;
    }
    if (terminate_)
        terminate_();
}

void ApplicationDelegate::reopen() {
    if (auto* window = WindowController::shared())
        window->showAndActivate();
}

// Keeps to one sign-in window at a time: logInController_ is null when none is open, and just then
// a new one is made.
void ApplicationDelegate::showSignInWindow() {
    if (logInController_) {
        // The open window keeps its page and its completion; a second one would empty it.
        logInController_->raise();
        logInController_->activateWindow();
        return;
    }
    auto* controller = new LogInController(ServiceWebProfile::shared());
    // An action added to a window answers its shortcut there too, so Quit works from the keyboard
    // while this window is in front.
    if (quitAction_)
        controller->addAction(quitAction_);
    logInController_ = controller;
    controller->show();
    controller->raise();
    controller->activateWindow();
}

void ApplicationDelegate::showAddAccountSheet() { beginAddSourceSheet(AddSourceKind::Account); }
void ApplicationDelegate::showAddHashtagSheet() { beginAddSourceSheet(AddSourceKind::Hashtag); }

void ApplicationDelegate::beginAddSourceSheet(AddSourceKind kind) {
    // Sent before the checks below, so listeners also hear of requests that just raise the open
    // sheet or that find no main window.
    emit addSourceSheetRequested(kind);
    if (addSourceController_) {
        // One sheet at a time: the open one is brought forward.
        addSourceController_->raise();
        addSourceController_->activateWindow();
        return;
    }
    // Without a main window nothing is shown, and nothing is kept that would hold off the clean-up.
    if (!window_)
        return;
    AddSourceController* sheet = kind == AddSourceKind::Account ? static_cast<AddSourceController*>(new AddUserController(window_))
                                                                : new AddHashtagController(window_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    if (quitAction_)
        sheet->addAction(quitAction_);
    // Set before the sheet opens, because dataManagerCanCleanup reads this pointer: from here on
    // the clean-up is held off.
    addSourceController_ = sheet;
    // Clears the pointer when the sheet ends, without waiting for its deletion, so the clean-up is
    // allowed again at once. The comparison keeps the end of an old sheet from clearing the
    // pointer to a newer one.
    connect(sheet, &QDialog::finished, this, [self = QPointer<ApplicationDelegate>(this), sheet](int) {
        if (self && self->addSourceController_ == sheet)
            self->addSourceController_ = nullptr;
    });
    // open() shows the sheet modal to its window and returns at once, so the event loop is not
    // nested.
    sheet->open();
}
