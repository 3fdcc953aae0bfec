/*
 * Drives widgets and web pages from a test by running the event loop until a condition holds or
 * the time is up. Page loads and script answers arrive through callbacks, which the helpers turn
 * into plain return values. Typing builds on the script helpers: focus by script, send key events,
 * then poll the field.
 */
#include "UiTestSupport.h"

#include "support/EventLoop.h"

#include "shell/ApplicationDelegate.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

namespace testing_support {

QWidget* findWindow(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName)
            return w;
    return nullptr;
}

QWidget* awaitWindow(const QString& objectName, std::chrono::milliseconds timeout) {
    QWidget* found = nullptr;
    runUntil([&] {
        found = findWindow(objectName);
        return found && found->isVisible();
    }, timeout);
    // After a timeout, found may still point to a hidden window, which counts as not found.
    return found && found->isVisible() ? found : nullptr;
}

bool awaitLoad(QWebEnginePage* page, const std::function<bool(bool, const QUrl&)>& wanted,
               std::chrono::milliseconds timeout) {
    // The page may be destroyed during the wait; the guard then turns null and ends it.
    QPointer<QWebEnginePage> guard(page);
    bool done = false;
    auto connection = QObject::connect(page, &QWebEnginePage::loadFinished, page, [&, page](bool ok) {
        if (!wanted || wanted(ok, page->url()))
            done = true;
    });
    runUntil([&] { return done || !guard; }, timeout);
    // The slot refers to locals of this call, so it must not outlive it. A destroyed page has
    // already dropped the connection.
    if (guard)
        QObject::disconnect(connection);
    return done;
}

bool awaitLoadFinished(QWebEnginePage* page, std::chrono::milliseconds timeout) { return awaitLoad(page, {}, timeout); }

std::optional<QVariant> runScript(QWebEnginePage* page, const QString& script, std::chrono::milliseconds timeout) {
    // Shared with the callback because the answer may come after the timeout, when this call has
    // returned.
    auto result = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [result](const QVariant& v) { *result = v; });
    runUntil([&] { return result->has_value(); }, timeout);
    return *result;
}

bool awaitScriptResult(QWebEnginePage* page, const QString& script, const QVariant& expected,
                       std::chrono::milliseconds timeout) {
    return runUntil([&] {
        const auto value = runScript(page, script, timeout);
        return value && *value == expected;
    }, timeout);
}

bool typeIntoWebField(QWebEngineView* view, const QString& selector, const QString& text) {
    // The selector sits in a single-quoted script string, so input[name='q'] is passed as
    // input[name=\'q\'].
    const QString element = QStringLiteral("document.querySelector('%1')").arg(QString(selector).replace(QLatin1Char('\''), QStringLiteral("\\'")));
    const auto focused = runScript(view->page(), QStringLiteral("(function(){var e=%1;if(!e)return false;"
                                                                "e.focus();return document.activeElement===e;})()")
                                                     .arg(element));
    if (!focused || !focused->toBool())
        return false;
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    target->setFocus();
    QTest::keyClicks(target, text);
    // Key events reach the page on another channel than scripts: wait until they have arrived, so
    // that the next field's focus cannot overtake them.
    const QString typed = QString(text).replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    // Compares only the end, since the field may already hold text: "ab" typed after "x" gives
    // "xab". Backslashes are escaped before quotes, or those added for the quotes would be
    // doubled.
    return awaitScriptResult(view->page(), QStringLiteral("(%1.value || '').endsWith('%2')").arg(element, typed), true);
}

void pressKeyInWebView(QWebEngineView* view, int key) {
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::keyClick(target, Qt::Key(key));
}

InProcessApplication::InProcessApplication() : delegate_(std::make_shared<ApplicationDelegate>()) {
    // The lambda holds its own share of the counter, so counting does not depend on this object's
    // lifetime.
    delegate_->setTerminate([quits = quits_] { ++*quits; });
}

InProcessApplication::~InProcessApplication() = default;

bool InProcessApplication::launch() { return delegate_->launch(); }

} // namespace testing_support
