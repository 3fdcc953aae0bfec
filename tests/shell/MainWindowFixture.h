#pragma once
// The application launched against the fake with a signed-in session, its main window shown and
// key, its tabs restored: where the menu's commands and the end-to-end road start.
#include "ShellTestSupport.h"

#include "model/DataManager.h"
#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "shell/MainMenu.h"
#include "shell/TabController.h"
#include "shell/WindowController.h"
#include "support/EventLoop.h"
#include "support/SignedInSession.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace shell_tests {

class MainWindowTest : public LaunchedApplication {
protected:
    void launchSignedIn() {
        testing_support::storeSessionCookies(fake.signIn(testing_support::FakeDataSet::viewerId));
        launchShown();
    }
    void launchShown() {
        launch();
        window = WindowController::shared();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(testing_support::runUntil([&] { return window->isVisible(); }));
        window->activateWindow();
        ASSERT_TRUE(testing_support::runUntil([&] { return QApplication::activeWindow() == window; }));
        ASSERT_TRUE(testing_support::runUntil([] {
            return shell::TabController::shared() && shell::TabController::shared()->tabCount() >= 1;
        }));
    }
    MainMenu& menu() { return *delegate().mainMenu(); }
    QAction* action(const char* name) {
        QAction* a = menu().action(QString::fromLatin1(name));
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // What a person sees after opening the menu that holds the action.
    void openMenuOf(QAction* a) {
        for (QMenu* m : window->menuBar()->findChildren<QMenu*>())
            if (m->actions().contains(a))
                emit m->aboutToShow();
    }
    // The main window key again after another window closed, as a window manager makes it.
    void makeKey() {
        window->activateWindow();
        ASSERT_TRUE(testing_support::runUntil([&] { return QApplication::activeWindow() == window; }));
    }
    // Runs the command as its menu item would, from the key main window after validation.
    void run(const char* name) {
        makeKey();
        QAction* a = action(name);
        openMenuOf(a);
        a->trigger();
    }
    // A stored user in the source list or not; the data manager's current source when asked.
    std::shared_ptr<User> storeUser(const char* id, const char* name, bool listed) {
        auto db = DataManager::shared().database();
        std::shared_ptr<MediaSource> stored;
        db->write([&] {
            stored = User::sourceKind().createOrUpdate(*db, {{"id", id}, {"username", name}, {"selected", listed}});
        });
        return std::dynamic_pointer_cast<User>(stored);
    }
    // Makes the user current and waits for its first page.
    void showUser(const std::shared_ptr<User>& user, size_t posts) {
        DataManager::shared().setMediaSource(user);
        ASSERT_TRUE(testing_support::runUntil(
            [&] { return user->media().size() >= posts && !user->isFetching(); }, std::chrono::seconds(30)));
    }

    WindowController* window = nullptr;
};

} // namespace shell_tests
