#pragma once

#include "model/DataManagerDelegate.h"
#include "platform/NotificationCenter.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

// Starts the application in order and stops it in order: registers the desktop services the core
// asks for, opens the database (telling the user when it cannot), shows the main window, announces
// launch-finished, and at quit cancels running requests and waits for a running clean-up.
class ApplicationDelegate : public QObject, public DataManagerDelegate, public std::enable_shared_from_this<ApplicationDelegate> {
    Q_OBJECT
public:
    ApplicationDelegate();
    ~ApplicationDelegate() override;

    // Answers false when the application cannot run (the user has been told why).
    bool launch();
    // The Quit command: cancels every running request, then quits once no clean-up runs.
    void requestQuit();

    bool dataManagerCanCleanup() override { return !addSourceSheetOpen_; }
    void setAddSourceSheetOpen(bool open) { addSourceSheetOpen_ = open; }

    QMainWindow* mainWindow() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMainWindow();

    QPointer<QMainWindow> window_;
    bool addSourceSheetOpen_ = false;
    bool quitting_ = false;
};
