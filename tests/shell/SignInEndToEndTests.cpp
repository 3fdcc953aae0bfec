// The whole application in this process against the fake: sign in through the menu on the
// service's page with real key events, then sign out.
#include "ShellTestSupport.h"
#include "WindowTestActions.h"

#include "model/DataManager.h"
#include "model/User.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ServiceHosts.h"
#include "platform/UserDefaults.h"
#include "service/InstagramClient.h"
#include "shell/LogInController.h"
#include "shell/ServiceWebProfile.h"
#include "shell/WindowController.h"
#include "support/EventLoop.h"
#include "model/NotificationNames.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <set>

using namespace shell_tests;
using testing_support::runUntil;

namespace {

// A set, so cookies of the same name under different domains or paths count once.
std::set<QByteArray> storedNames() {
    std::set<QByteArray> names;
    for (const auto& c : platform::CookieStorage::shared().allCookies())
        names.insert(c.name());
    return names;
}

// Looks only at cookies that would be sent to the service's web root. An absent cookie and a
// failed lookup both give an empty value.
QByteArray storedValue(const QByteArray& name) {
    const auto cookies = platform::CookieStorage::shared().cookiesForUrl(platform::ServiceHosts::webBase());
    for (const auto& c : cookies.value_or(QList<QNetworkCookie>()))
        if (c.name() == name)
            return c.value();
    return {};
}

} // namespace

TEST_F(LaunchedApplication, SignInThroughTheMenuAndTheServicesPageThenSignOut) {
    launch();
    WindowController* window = WindowController::shared();
    // The action's enabled state is awaited along with the window, since the menu is used right
    // afterwards.
    ASSERT_TRUE(runUntil([&] { return window->isVisible() && delegate().signInAction()->isEnabled(); }));
    const std::string viewerName = fake.user(testing_support::FakeDataSet::viewerId)->username;
    // The key must be absent now, or finding a date under it later would prove nothing about this
    // sign-in.
    ASSERT_FALSE(platform::UserDefaults::standard().contains(InstagramClient::lastLogEventKey));

    // What the profile holds, from its first moment.
    std::map<QByteArray, QByteArray> profileCookies;
    // The profile is deleted after sign-out, and the QPointer lets the test see that happen.
    QPointer<QWebEngineProfile> profile = ServiceWebProfile::shared();
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, profile,
                     [&](const QNetworkCookie& c) { profileCookies[c.name()] = c.value(); });
    // A removal counts only when it names the value last added. If "csrftoken" goes from a to b
    // and the removal of a is reported after b was added, the entry for b stays.
    QObject::connect(profile->cookieStore(), &QWebEngineCookieStore::cookieRemoved, profile, [&](const QNetworkCookie& c) {
        if (profileCookies[c.name()] == c.value())
            profileCookies.erase(c.name());
    });
    std::shared_ptr<User> announcedUser;
    // Delivery goes through the main queue, so the user shows up only while the event loop runs. A
    // notification that carries no User is ignored.
    auto userObserver = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidChangeNotification, nullptr,
        [&](const platform::Notification& n) {
            if (auto user = n.objectAs<User>())
                announcedUser = user;
        },
        &platform::DispatchQueue::main());

    QPointer<LogInController> logInWindow;
    // A failed ASSERT inside a helper leaves only that helper; the wrapper makes it stop the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(signInOnServicePage(window->menuBar(), delegate().signInAction(),
                                                QString::fromStdString(viewerName), logInWindow));

    // Up to 30 seconds, because a real page load and the closing of the window lie in between.
    ASSERT_TRUE(runUntil([&] { return logInWindow.isNull(); }, std::chrono::seconds(30))) << "the window closes itself";
    EXPECT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_TRUE(delegate().signOutAction()->isVisible());
    EXPECT_FALSE(delegate().signInAction()->isVisible());
    // The fake's own record of the session is the reference: the cookies in the application's
    // storage must carry exactly the values it handed out, so the page's cookies did cross over
    // from the web profile.
    const auto session = fake.lastLoginSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(storedValue("sessionid").toStdString(), session->sessionId);
    EXPECT_EQ(storedValue("ds_user_id").toStdString(), session->userId);
    EXPECT_EQ(storedValue("csrftoken").toStdString(), session->csrfToken);
    EXPECT_EQ(session->userId, testing_support::FakeDataSet::viewerId);
    EXPECT_TRUE(platform::UserDefaults::standard().date(InstagramClient::lastLogEventKey).has_value());

    // The source list asks for the account once signed in; the data manager announces it.
    DataManager::shared().user();
    ASSERT_TRUE(runUntil([&] { return announcedUser != nullptr; }));
    EXPECT_EQ(announcedUser->id().toStdString(), testing_support::FakeDataSet::viewerId);

    // Sign Out leaves only the CSRF token, in the storage and in the page's profile. The closed
    // sign-in window hands the key back to the main window, as a window manager does.
    window->activateWindow();
    // Sign Out is triggered only once it is enabled, because triggering a disabled action does
    // nothing.
    ASSERT_TRUE(runUntil([&] { return delegate().signOutAction()->isEnabled(); }));
    delegate().signOutAction()->trigger();
    ASSERT_TRUE(runUntil([&] { return delegate().signInAction()->isVisible(); }));
    EXPECT_FALSE(InstagramClient::isLoggedIn());
    EXPECT_EQ(storedNames(), std::set<QByteArray>{"csrftoken"});
    // The profile reports removals through signals, so its cookies shrink some time after the
    // storage has been emptied. The size is awaited first, then the one name left is checked.
    ASSERT_TRUE(runUntil([&] { return profileCookies.size() == 1; }));
    EXPECT_EQ(profileCookies.count("csrftoken"), 1u);
    ASSERT_TRUE(runUntil([&] { return profile.isNull(); })) << "the signed-out session's profile, with its cache, goes";
    // Asking again after the old profile has gone must give a new one, which the second sign-in
    // below uses.
    EXPECT_NE(ServiceWebProfile::shared(), nullptr);

    // Signing in again: the page asks with the CSRF token alone.
    fake.clearRequests();
    ASSERT_TRUE(runUntil([&] { return delegate().signInAction()->isEnabled(); }));
    delegate().signInAction()->trigger();
    LogInController* again = delegate().logInController();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(testing_support::awaitLoad(again->page(), [](bool ok, const QUrl& url) { return ok && url == LogInController::signInUrl(); }));
    const auto asked = fake.lastRequest(testing_support::FakeMatch::named("login"));
    ASSERT_TRUE(asked);
    // Only names are compared: a leftover "sessionid" or "ds_user_id" would show up as an extra
    // element.
    std::set<std::string> sent;
    for (const auto& [name, value] : asked->cookies)
        sent.insert(name);
    EXPECT_EQ(sent, std::set<std::string>{"csrftoken"});
}
