#pragma once
// What a person does in the main window, for the window's tests: clicking a menu bar item, signing
// in on the service's page, answering a file dialog.
#include "shell/LogInController.h"
#include "support/EventLoop.h"
#include "support/UiTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

namespace shell_tests {

// Opens the menu of the menu bar with the mouse and clicks the item.
inline void clickMenuItem(QMenuBar* bar, const QString& menuName, QAction* item) {
    auto* menu = bar->findChild<QMenu*>(menuName);
    ASSERT_NE(menu, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
    ASSERT_TRUE(testing_support::runUntil([&] { return menu->isVisible(); }));
    ASSERT_TRUE(item->isEnabled()) << item->objectName().toStdString();
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
}

// Account ▸ Sign In, then the name and a password typed into the service's page and Return;
// `window` is the sign-in window, which closes itself once signed in.
inline void signInOnServicePage(QMenuBar* bar, QAction* signIn, const QString& username,
                                QPointer<LogInController>& window) {
    clickMenuItem(bar, QStringLiteral("accountMenu"), signIn);
    auto* logIn = qobject_cast<LogInController*>(testing_support::awaitWindow(QStringLiteral("LogInWindow")));
    ASSERT_NE(logIn, nullptr);
    window = logIn;
    ASSERT_TRUE(testing_support::awaitLoad(
        logIn->page(), [](bool ok, const QUrl& url) { return ok && url == LogInController::signInUrl(); }));
    ASSERT_TRUE(testing_support::typeIntoWebField(logIn->webView(), "input[name=username]", username));
    ASSERT_TRUE(testing_support::typeIntoWebField(logIn->webView(), "input[name=password]", "secret"));
    testing_support::pressKeyInWebView(logIn->webView(), Qt::Key_Return);
}

// The file dialog that shows, or nullptr when none comes.
inline QFileDialog* awaitFileDialog() {
    QFileDialog* found = nullptr;
    testing_support::runUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                found = d;
        return found != nullptr;
    });
    return found;
}

// Types the path into the dialog's name field and confirms with the dialog's own accept, as its
// Save or Choose button does; the dialog refuses while it still reads the folder, so it is pressed
// until the dialog goes.
inline void confirmInDialog(QFileDialog* dialog, const QString& path) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, path);
    // The name completer's list may be open over the dialog; a person closes it first.
    if (edit->completer() && edit->completer()->popup()->isVisible())
        edit->completer()->popup()->hide();
    QPointer<QFileDialog> open = dialog;
    ASSERT_TRUE(testing_support::runUntil([&] {
        if (open && open->isVisible())
            static_cast<QDialog*>(open.data())->accept();
        return !open || !open->isVisible();
    }));
}

} // namespace shell_tests
