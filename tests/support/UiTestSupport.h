#pragma once
// What the window's tests share: finding a window, waiting for web pages and scripts, typing into
// a page with real key events, and the whole application launched in the test process.
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApplicationDelegate;
class QWebEnginePage;
class QWebEngineView;
class QWidget;

namespace testing_support {

// The top-level widget with that object name (shown or not), or nullptr.
QWidget* findWindow(const QString& objectName);
// Waits until a window with that name is visible; answers it, or nullptr after the time.
QWidget* awaitWindow(const QString& objectName, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits for the page's next loadFinished (or, with a predicate, for the first one whose result and
// address satisfy it); answers whether it came in time.
bool awaitLoadFinished(QWebEnginePage* page, std::chrono::milliseconds timeout = std::chrono::seconds(30));
bool awaitLoad(QWebEnginePage* page, const std::function<bool(bool ok, const QUrl& url)>& wanted,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs the script in the page's main world and answers its result; none when no answer came in time.
std::optional<QVariant> runScript(QWebEnginePage* page, const QString& script,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the script until its result equals `expected`; answers whether it did in time.
bool awaitScriptResult(QWebEnginePage* page, const QString& script, const QVariant& expected,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Focuses the page's element that matches the CSS selector, then types the text with key events on
// the view's focus proxy, as a person would. Answers false when no such element exists.
bool typeIntoWebField(QWebEngineView* view, const QString& selector, const QString& text);
// One key event on the view's focus proxy (Return, PageDown, ...).
void pressKeyInWebView(QWebEngineView* view, int key);

// The application as main() starts it, in this process: launched against whatever the environment
// points at, with a quit that records instead of ending the test's event loop.
class InProcessApplication {
public:
    InProcessApplication();
    ~InProcessApplication();
    // Answers whether the launch succeeded.
    bool launch();
    ApplicationDelegate& delegate() const { return *delegate_; }
    int quitCount() const { return *quits_; }

private:
    std::shared_ptr<ApplicationDelegate> delegate_;
    std::shared_ptr<int> quits_ = std::make_shared<int>(0);
};

} // namespace testing_support
