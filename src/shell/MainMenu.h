#pragma once

#include "MenuValidation.h"

#include "platform/ObserverToken.h"

#include <QHash>
#include <QKeySequence>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class ApplicationDelegate;
class MediaSource;
class QAction;
class QMainWindow;
class QMenu;

// The main window's menu bar: File, View, Source, Window, Account and Help, one action per command,
// each named after its command ("toggleStar", "exportCSV", …). Shortcuts fire without a menu being
// shown, so validation runs when a menu is about to show and, once per turn of the event loop, after
// anything it reads changed; every command checks its own rule again when it runs. Main thread.
class MainMenu : public QObject {
    Q_OBJECT
public:
    // Feedback goes to the address stored under this setting (http or https only).
    static constexpr const char* kFeedbackUrlKey = "FeedbackURL";

    MainMenu(QMainWindow* window, ApplicationDelegate& delegate);
    ~MainMenu() override;

    // The command's action, or nullptr for an unknown name.
    QAction* action(const QString& name) const { return actions_.value(name); }
    QMenu* menu(const QString& objectName) const;

    // What validation sees now.
    MenuState currentState() const;
    // Applies validation to every action at once.
    void validate();
    // Validation on the next turn of the event loop; several requests make one run.
    void scheduleValidation();

    // The commands. Each does nothing when its rule says it is not enabled now.
    void feedback();
    void search();
    void toggleStar();
    void newTab();
    void closeTab();
    void nextTab();
    void previousTab();
    void showMainWindow();
    void exportCSV();
    void listView();
    void browserView();
    void refresh();
    void refreshAll();
    void toggleSidebar();
    void toggleComments();
    void toggleTitles();

    // A file name proposed for an export: "/" and NUL replaced; "." and ".." give an empty name.
    static QString exportFileName(const QString& name);

    // The last message the menu showed (alerts are window-modal on the main window); null when closed.
    QMessageBox* alert() const { return alert_; }

private:
    QAction* add(QMenu* menu, const char* name, const QString& title, std::function<void()> command,
                 const QKeySequence& shortcut = {});
    bool allowed(const QString& name) const;
    void showAlert(const QString& text);
    void observe();
    void observeCurrentSource();
    void setView(bool table);

    QPointer<QMainWindow> window_;
    ApplicationDelegate& delegate_;
    QHash<QString, QAction*> actions_;
    std::vector<QMenu*> menus_;
    bool validationPending_ = false;
    QPointer<QMessageBox> alert_;
    std::vector<platform::ObserverToken> observers_;
    platform::ObserverToken listToken_;
    platform::ObserverToken sourceToken_;
    std::shared_ptr<MediaSource> observedSource_;
};
