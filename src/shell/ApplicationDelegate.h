#pragma once

#include "AddSourceController.h"
#include "LogInController.h"
#include "MainMenu.h"
#include "TabAccessories.h"
#include "WindowController.h"

#include "model/DataManagerDelegate.h"
#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class CenterViewController;
class LeftViewController;
class QAction;
class QMenu;

namespace browser {
class RightViewController;
}

// The application's delegate: starts the application in order (desktop services, the database,
// the main window, reporting, the sign-in menu), stops it in order (cancel running requests, wait
// for a running clean-up), brings the main window back on a second launch, and owns the sign-in
// window while it is open. Lives for the whole process; main thread.
class ApplicationDelegate : public QObject, public DataManagerDelegate, public std::enable_shared_from_this<ApplicationDelegate> {
    Q_OBJECT
public:
    enum class AddSourceKind { Account, Hashtag };
    Q_ENUM(AddSourceKind)

    ApplicationDelegate();
    ~ApplicationDelegate() override;

    // The process's delegate; null until one has been made.
    static ApplicationDelegate* shared();

    // Answers false when the application cannot run (the user has been told why).
    bool launch();
    // The Quit command: closes the sign-in window, cancels every running request, then quits at
    // once, or, while a clean-up runs, when it ends (the last request's wish replaces any before).
    void requestQuit();
    // A second launch asked for the application: a hidden or minimised main window comes back.
    void reopen();

    // Opens the sign-in window (without waiting for it); with one open, brings that one forward.
    void showSignInWindow();
    void showAddAccountSheet();
    void showAddHashtagSheet();
    // Exactly one of Sign In and Sign Out shows: Sign Out while signed in.
    void updateSignInMenu();

    // The Sign Out command: the service client's sign-out.
    void signOut();

    // No clean-up while an add-source sheet is asked for or open: it stores what it looks up.
    bool dataManagerCanCleanup() override { return addSourceController_.isNull(); }
    // The open add-source sheet, from the moment it is asked for until it ends; null otherwise.
    AddSourceController* addSourceController() const { return addSourceController_; }

    WindowController* mainWindow() const;
    LogInController* logInController() const { return logInController_; }
    QAction* signInAction() const { return signInAction_; }
    QAction* signOutAction() const { return signOutAction_; }
    QAction* showMainWindowAction() const { return showMainWindowAction_; }
    QAction* quitAction() const { return quitAction_; }
    // The menu bar's commands; null before launch.
    MainMenu* mainMenu() const { return mainMenu_; }

    // What ends the application; tests put a recorder here instead of ending the event loop.
    void setTerminate(std::function<void()> terminate) { terminate_ = std::move(terminate); }

signals:
    // Sent before any add-source sheet opens, for every request of one.
    void addSourceSheetRequested(ApplicationDelegate::AddSourceKind kind);

private:
    void buildMainWindow();
    void connectPanes(LeftViewController* left, CenterViewController* center, browser::RightViewController* right);
    void buildMenus();
    void runLaunchSteps();
    void recordAppVersion(const std::function<void()>& action);
    void beginAddSourceSheet(AddSourceKind kind);

    QPointer<WindowController> window_;
    QPointer<LogInController> logInController_;
    QPointer<AddSourceController> addSourceController_;
    QPointer<shell::TabAccessories> tabAccessories_;
    QPointer<MainMenu> mainMenu_;
    QAction* signInAction_ = nullptr;
    QAction* signOutAction_ = nullptr;
    QAction* showMainWindowAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    platform::ObserverToken logInOutObserver_;
    std::function<void()> terminate_;
};
