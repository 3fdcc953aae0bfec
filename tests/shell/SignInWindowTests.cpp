// The sign-in window with its real web view against the fake service.
#include "ShellTestSupport.h"

#include "shell/WindowController.h"

#include "platform/CookieStorage.h"
#include "service/InstagramClient.h"
#include "shell/LogInController.h"
#include "support/EventLoop.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QWebEngineProfile>
#include <QWebEngineView>

using namespace shell_tests;
using testing_support::awaitLoad;
using testing_support::awaitScriptResult;
using testing_support::runFor;
using testing_support::runScript;
using testing_support::runUntil;

namespace {

// Launches the application before each test and offers the steps the tests share: opening the
// window, filling in the form and reading the scroll position. The tests use real key events and
// page scripts, so what they see comes from the web engine rather than from calls into the window.
class SignInWindowTest : public LaunchedApplication {
protected:
    // The base class fills the fake first, because the viewer's name is looked up there, and the
    // launch comes last.
    void SetUp() override {
        LaunchedApplication::SetUp();
        viewerName = QString::fromStdString(fake.user(testing_support::FakeDataSet::viewerId)->username);
        launch();
    }

    // Opens the window and waits for the sign-in page.
    LogInController* open() {
        // Gives null when there is no window or the sign-in page did not load, so callers have to
        // check the result before using it.
        delegate().showSignInWindow();
        LogInController* window = delegate().logInController();
        if (!window || !awaitLoad(window->page(), [](bool ok, const QUrl& url) { return ok && url == LogInController::signInUrl(); }))
            return nullptr;
        return window;
    }

    void typeCredentials(LogInController* window, const QString& password) {
        ASSERT_TRUE(testing_support::typeIntoWebField(window->webView(), "input[name=username]", viewerName));
        ASSERT_TRUE(testing_support::typeIntoWebField(window->webView(), "input[name=password]", password));
    }

    // A script without a result gives -1, which passes neither a check for 0 nor one for more than
    // 0.
    static double scrollY(LogInController* window) {
        return runScript(window->page(), QStringLiteral("window.scrollY")).value_or(-1).toDouble();
    }

    QString viewerName;
};

} // namespace

TEST_F(SignInWindowTest, OpensModalOnTheSignInPageAndASecondCallRaisesTheSameWindow) {
    LogInController* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isModal());
    EXPECT_EQ(testing_support::findWindow(QStringLiteral("LogInWindow")), window);
    // The same pointer and an unchanged address show that the second call neither replaced the
    // window nor took its page elsewhere.
    delegate().showSignInWindow();
    EXPECT_EQ(delegate().logInController(), window);
    EXPECT_EQ(window->page()->url(), LogInController::signInUrl());
    // Runs only when a directory is given in the environment; an ordinary run skips the extra
    // second.
    if (qEnvironmentVariableIsSet("VISTREL_GRAB_DIR")) {
        runFor(std::chrono::milliseconds(1000)); // the page's first frame, for a person to look at
        window->grab().save(qEnvironmentVariable("VISTREL_GRAB_DIR") + "/sign-in-window.png");
    }
}

TEST_F(SignInWindowTest, ALinkToAnotherOriginAndANewWindowLinkAreNotFollowed) {
    // A second fake has its own base URL and so is another origin, and its request count shows
    // whether anything got through.
    testing_support::FakeService other;
    fake.setLoginPageLink(other.baseUrl() + "/elsewhere/");
    LogInController* window = open();
    ASSERT_NE(window, nullptr);
    const auto windowsBefore = QApplication::topLevelWidgets().size();

    bool refused = false;
    // The flag stays set after the first failed load, so a later successful one cannot hide the
    // refusal. The connection is made before the click in order not to miss the signal.
    QObject::connect(window->page(), &QWebEnginePage::loadFinished, window, [&](bool ok) { refused = refused || !ok; });
    runScript(window->page(), QStringLiteral("document.getElementById('elsewhere').click()"));
    ASSERT_TRUE(runUntil([&] { return refused; }));
    EXPECT_EQ(window->page()->url(), LogInController::signInUrl());
    EXPECT_EQ(other.requestCount(), 0u);

    // The new-window link points at the web root; the engine's own favicon request is no page load.
    auto rootRequests = [&] {
        size_t n = 0;
        // Compares the whole path, so a favicon request does not count as a visit to the root.
        for (const auto& r : fake.requests())
            n += r.path == "/" ? 1 : 0;
        return n;
    };
    const size_t before = rootRequests();
    runScript(window->page(), QStringLiteral("document.getElementById('blank').click()"));
    // Something that must not happen cannot be awaited, so the test gives it 300 ms and then
    // checks that windows, requests and address are unchanged.
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);
    EXPECT_EQ(rootRequests(), before);
    EXPECT_EQ(window->page()->url(), LogInController::signInUrl());
}

TEST_F(SignInWindowTest, TheSignInPageDoesNotScrollAndTheChallengeAfterItDoes) {
    // Set before signing in, so that the right password leads to the challenge page instead of a
    // session.
    fake.updateUser(testing_support::FakeDataSet::viewerId, [](testing_support::FakeUser& u) { u.needsChallenge = true; });
    LogInController* window = open();
    ASSERT_NE(window, nullptr);
    // Takes the focus out of the form field; otherwise Page Down and End would go to the text
    // field and show nothing about the page.
    runScript(window->page(), QStringLiteral("document.activeElement && document.activeElement.blur()"));
    window->webView()->focusProxy()->setFocus();
    testing_support::pressKeyInWebView(window->webView(), Qt::Key_PageDown);
    testing_support::pressKeyInWebView(window->webView(), Qt::Key_End);
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(scrollY(window), 0);
    // Without a page taller than the window, a scroll position of 0 would be no evidence that
    // scrolling is held back.
    EXPECT_GT(runScript(window->page(), QStringLiteral("document.documentElement.scrollHeight")).value_or(0).toInt(),
              window->height())
        << "the page is taller than the window";

    typeCredentials(window, QStringLiteral("secret"));
    testing_support::pressKeyInWebView(window->webView(), Qt::Key_Return);
    // The function after the message operator runs only on failure; it lists the requests the fake
    // received and the page's address.
    ASSERT_TRUE(awaitLoad(window->page(), [](bool ok, const QUrl& url) { return ok && url.path() == "/challenge/"; }))
        << [&] {
               std::string s;
               for (const auto& r : fake.requests())
                   s += r.method + " " + r.path + " " + std::to_string(r.status) + " " + r.body + "; ";
               return s + " at " + window->page()->url().toString().toStdString();
           }();
    runScript(window->page(), QStringLiteral("document.activeElement && document.activeElement.blur()"));
    // The key is pressed again on each round, because a freshly loaded page may not react to the
    // first press.
    ASSERT_TRUE(runUntil([&] {
        testing_support::pressKeyInWebView(window->webView(), Qt::Key_PageDown);
        return scrollY(window) > 0;
    }));
    EXPECT_FALSE(InstagramClient::isLoggedIn()) << "the challenge is not answered yet";
}

TEST_F(SignInWindowTest, AWrongPasswordKeepsTheWindowWithThePagesError) {
    LogInController* window = open();
    ASSERT_NE(window, nullptr);
    // The window deletes itself when it closes, so the plain pointer may be used after the wait
    // only once the guard is known to be set.
    QPointer<LogInController> guard(window);
    typeCredentials(window, QStringLiteral("wrong"));
    testing_support::pressKeyInWebView(window->webView(), Qt::Key_Return);
    ASSERT_TRUE(awaitScriptResult(window->page(), QStringLiteral("!!document.getElementById('error')"), true));
    runFor(std::chrono::milliseconds(700)); // more than one poll of the session
    ASSERT_TRUE(guard);
    EXPECT_TRUE(window->isVisible());
    // The wrong password must leave no session in the application's storage either; other cookies
    // are allowed.
    for (const auto& c : platform::CookieStorage::shared().allCookies())
        EXPECT_NE(c.name(), "sessionid");
}

TEST_F(SignInWindowTest, ARightClickShowsNoMenu) {
    LogInController* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->webView()->contextMenuPolicy(), Qt::NoContextMenu);
    // The web view passes input to an inner widget, its focus proxy, so the click has to go there
    // to reach the page.
    QWidget* proxy = window->webView()->focusProxy();
    QTest::mouseClick(proxy, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    runFor(std::chrono::milliseconds(300));
    // An open menu is a top-level widget of its own, so looking through those finds one whoever
    // created it.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMenu*>(w) && w->isVisible()) << "a menu showed";
}

TEST_F(SignInWindowTest, EscClosesWithoutSigningInAndSignInOpensAFreshWindow) {
    QPointer<LogInController> first = open();
    ASSERT_TRUE(first);
    // The key goes through the web view, which has the focus in real use, so this also shows that
    // the page does not swallow Esc.
    testing_support::pressKeyInWebView(first->webView(), Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return first.isNull(); }));
    EXPECT_EQ(delegate().logInController(), nullptr);
    EXPECT_FALSE(InstagramClient::isLoggedIn());

    // The key goes back to the main window, as a window manager gives it, and its menu works.
    WindowController::shared()->activateWindow();
    // Waiting for the action to be enabled matters, since trigger() on a disabled action would
    // open no window.
    ASSERT_TRUE(runUntil([&] { return delegate().signInAction()->isEnabled(); }));
    delegate().signInAction()->trigger();
    LogInController* second = delegate().logInController();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(awaitLoad(second->page(), [](bool ok, const QUrl& url) { return ok && url == LogInController::signInUrl(); }));
}

// Tests the filter on a bare page, without the application, so that the signed-in state is a plain
// variable the test can flip. Once the filter has seen true, it must go on dropping even when the
// variable returns to false.
TEST(SignInRequestFilterTest, FromTheFirstSignedInMomentEveryRequestIsDroppedUntilTheEnd) {
    testing_support::FakeService fake;
    fake.exportUrlsToEnvironment();
    QWebEngineProfile profile;
    bool signedIn = false;
    QWebEnginePage page(&profile);
    // The filter asks through the reference on each decision it still has to make, so changing the
    // variable later takes effect without telling the filter.
    SignInRequestFilter filter([&] { return signedIn; });
    page.setUrlRequestInterceptor(&filter);
    page.load(QUrl(QString::fromStdString(fake.baseUrl() + "/accounts/login/")));
    ASSERT_TRUE(awaitLoad(&page, [](bool ok, const QUrl&) { return ok; }));

    // A probe image: the script notes whether it loaded or failed.
    const auto probe = [&](const QString& name) {
        // One arg() call replaces every %1, so each probe has its own variable and its own path.
        // The state is "pending" until the engine reports an outcome, which keeps a slow request
        // apart from a dropped one.
        runScript(&page, QStringLiteral("window.probe_%1 = 'pending'; var i = new Image(); "
                                        "i.onload = function(){ window.probe_%1 = 'loaded'; }; "
                                        "i.onerror = function(){ window.probe_%1 = 'failed'; }; "
                                        "i.src = '/media/%1.jpg';").arg(name));
    };
    probe("before");
    // Loaded or failed are both fine here, as the fake need not have such an image; the request
    // count below is what proves that it got through.
    ASSERT_TRUE(awaitScriptResult(&page, "window.probe_before !== 'pending'", true));
    EXPECT_EQ(fake.requestCount(testing_support::FakeMatch::path("/media/before")), 1u) << "the probe reaches the fake";

    signedIn = true;
    probe("after");
    // Failing alone would not prove a drop, since a missing image fails too. The counts of 0 at
    // the end show that these requests never reached the fake.
    ASSERT_TRUE(awaitScriptResult(&page, "window.probe_after", "failed"));
    EXPECT_TRUE(filter.isDropping());
    // Signed out again (or not): still dropping until the window goes.
    signedIn = false;
    probe("later");
    ASSERT_TRUE(awaitScriptResult(&page, "window.probe_later", "failed"));
    EXPECT_EQ(fake.requestCount(testing_support::FakeMatch::path("/media/after")), 0u);
    EXPECT_EQ(fake.requestCount(testing_support::FakeMatch::path("/media/later")), 0u);
    // The filter is declared after the page and so is destroyed before it; detaching it keeps the
    // page from holding a dangling pointer in between.
    page.setUrlRequestInterceptor(nullptr);
}
