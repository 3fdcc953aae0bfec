// The cookie bridge between web profiles and the cookie storage, with real profiles and pages
// against the fake service.
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/ServiceHosts.h"
#include "shell/WebCookieBridge.h"
#include "support/EventLoop.h"
#include "support/FakeService.h"
#include "support/UiTestSupport.h"
#include "support/UiWebProfileMirror.h"

#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <map>

using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runUntil;

namespace {

using ProfileMirror = testing_support::WebProfileMirror;

// Keyed by name alone, so cookies that differ just in path or domain would collapse into one
// entry. The tests that compare these maps set their cookies at "/" on one host.
std::map<QByteArray, QByteArray> storageValues() {
    std::map<QByteArray, QByteArray> out;
    for (const auto& c : platform::CookieStorage::shared().allCookies())
        out[c.name()] = c.value();
    return out;
}

class CookieBridgeTest : public ::testing::Test {
protected:
    // The storage is shared by the whole process and may hold cookies from tests outside this
    // fixture, so it is emptied here as well as in TearDown.
    void SetUp() override {
        fake.exportUrlsToEnvironment();
        platform::CookieStorage::shared().deleteAllCookies();
    }
    // No session of these tests stays for the next ones.
    void TearDown() override { platform::CookieStorage::shared().deleteAllCookies(); }

    // A cookie as a page of the fake would set it (host-only).
    QNetworkCookie pageCookie(const char* name, const QByteArray& value) const {
        // No domain is set: the URL passed along with the cookie supplies the host. No expiry is
        // set either, which makes it a session cookie.
        QNetworkCookie c(name, value);
        c.setPath(QStringLiteral("/"));
        return c;
    }
    QUrl web() const { return platform::ServiceHosts::webBase(); }

    testing_support::FakeService fake;
};

} // namespace

TEST_F(CookieBridgeTest, APageCookieReachesTheStorageUnchanged) {
    fake.addOverride(FakeOverride::on(FakeMatch::path("/sets-cookie/"))
                         .answerBody("<p>set</p>", "text/html")
                         .withHeader("Set-Cookie", "flagged=v1; Max-Age=3600; Path=/sets-cookie/; HttpOnly"));
    QWebEngineProfile profile;
    WebCookieBridge::shared().attach(&profile);
    // Declared after the profile so that it is destroyed first; Qt WebEngine needs a profile to
    // outlive its pages.
    QWebEnginePage page(&profile);
    page.load(platform::ServiceHosts::webUrl("/sets-cookie/"));
    // Waits for the storage and not for the page load, since the cookie comes through the bridge
    // on its own time.
    ASSERT_TRUE(runUntil([&] { return platform::CookieStorage::shared().cookie("flagged", "127.0.0.1", "/sets-cookie/").has_value(); }));
    const auto stored = platform::CookieStorage::shared().cookiesForUrl(platform::ServiceHosts::webUrl("/sets-cookie/x"));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1);
    const QNetworkCookie c = stored->first();
    EXPECT_EQ(c.value(), "v1");
    // A leading dot would mark a cookie that is valid for subdomains too.
    EXPECT_EQ(c.domain(), "127.0.0.1") << "host-only stays host-only";
    EXPECT_TRUE(c.isHttpOnly());
    EXPECT_FALSE(c.isSessionCookie());
    // Time passes between setting and checking, so what is left may be a little under the Max-Age
    // of 3600; 3480 to 3720 seconds pass.
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(c.expirationDate())), 3600, 120);
    EXPECT_TRUE(platform::CookieStorage::shared().cookiesForUrl(web())->isEmpty()) << "only for its path";
    // The cookie's path "/sets-cookie/" does not show up in the origin, which is the plain web
    // base.
    EXPECT_EQ(QUrl(WebCookieBridge::originFor(c)), web());
}

TEST_F(CookieBridgeTest, TwoProfilesAndTheStorageShareEveryChange) {
    QWebEngineProfile first;
    QWebEngineProfile second;
    // The mirrors are set up before the profiles are attached, so they are there to see the
    // cookies that attaching brings in.
    ProfileMirror firstMirror(&first);
    ProfileMirror secondMirror(&second);
    platform::CookieStorage::shared().setCookie(pageCookie("seeded", "s"), web());
    WebCookieBridge::shared().attach(&first);
    WebCookieBridge::shared().attach(&second);
    ASSERT_TRUE(runUntil([&] { return firstMirror.value("seeded") == "s" && secondMirror.value("seeded") == "s"; }))
        << "attached profiles start with the storage's cookies";

    first.cookieStore()->setCookie(pageCookie("shared", "1"), web());
    ASSERT_TRUE(runUntil([&] { return secondMirror.value("shared") == "1"; }));
    // Read without a wait of its own: once the second profile has the cookie, the storage between
    // the two must have it as well.
    EXPECT_EQ(storageValues()["shared"], "1");

    // Deleted in a profile: gone from the storage and the other profile.
    first.cookieStore()->deleteCookie(pageCookie("shared", "1"), web());
    ASSERT_TRUE(runUntil([&] { return !secondMirror.value("shared"); }));
    EXPECT_EQ(storageValues().count("shared"), 0u);

    // Deleted in the storage: gone from both profiles.
    platform::CookieStorage::shared().deleteCookie(*platform::CookieStorage::shared().cookie("seeded", "127.0.0.1", "/"));
    // value() gives an empty optional for a cookie the profile does not hold, so this waits for
    // its absence, not for an empty value.
    ASSERT_TRUE(runUntil([&] { return !firstMirror.value("seeded") && !secondMirror.value("seeded"); }));
}

TEST_F(CookieBridgeTest, ACookieOfTheHttpSessionIsSentByTheViewNextTime) {
    fake.addOverride(FakeOverride::on(FakeMatch::path("/answers-cookie/"))
                         .answerBody("{}")
                         .withHeader("Set-Cookie", "fromHttp=abc; Path=/"));
    QWebEngineProfile profile;
    ProfileMirror mirror(&profile);
    WebCookieBridge::shared().attach(&profile);
    std::optional<platform::HttpResponse> answer;
    platform::HttpRequestOptions options;
    options.url = platform::ServiceHosts::webUrl("/answers-cookie/");
    auto request = platform::HttpSession::shared().request(options, platform::DispatchQueue::main(),
                                                           [&](const platform::HttpResponse& r) { answer = r; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    // The answer and the cookie's arrival in the profile are separate events. A page loaded after
    // the first but before the second could go out without the cookie.
    ASSERT_TRUE(runUntil([&] { return mirror.value("fromHttp") == "abc"; }));

    QWebEnginePage page(&profile);
    page.load(platform::ServiceHosts::webUrl("/accounts/login/"));
    ASSERT_TRUE(testing_support::awaitLoad(&page, [](bool ok, const QUrl&) { return ok; }));
    const auto seen = fake.lastRequest(FakeMatch::named("login"));
    ASSERT_TRUE(seen);
    // Checked on the request the service received, which shows that the view really sent the
    // cookie and did not just store it.
    EXPECT_EQ(seen->cookie("fromHttp"), "abc");
}

TEST_F(CookieBridgeTest, AfterManyChangesOnBothSidesBothHoldTheSameSet) {
    QWebEngineProfile profile;
    ProfileMirror mirror(&profile);
    WebCookieBridge::shared().attach(&profile);
    auto& storage = platform::CookieStorage::shared();
    // There is no wait inside the loop, so changes of one side meet changes of the other that are
    // still on their way. The page writes both0 to both4 and the storage both0 to both6, so the
    // first five names are contested.
    for (int i = 0; i < 50; ++i) {
        // Both sides write some of the same names, and each deletes now and then.
        storage.setCookie(pageCookie(QByteArray("s" + QByteArray::number(i % 20)).constData(), "storage" + QByteArray::number(i)), web());
        profile.cookieStore()->setCookie(pageCookie(QByteArray("p" + QByteArray::number(i % 20)).constData(), "page" + QByteArray::number(i)), web());
        profile.cookieStore()->setCookie(pageCookie(QByteArray("both" + QByteArray::number(i % 5)).constData(), "page" + QByteArray::number(i)), web());
        storage.setCookie(pageCookie(QByteArray("both" + QByteArray::number(i % 7)).constData(), "storage" + QByteArray::number(i)), web());
        // Deletes a name that the profile set in this same round: at i = 18 that is "p18", whose
        // arrival in the storage may still be due.
        if (i % 9 == 0)
            storage.deleteCookie(pageCookie(QByteArray("p" + QByteArray::number(i % 20)).constData(), ""));
        if (i % 11 == 0)
            profile.cookieStore()->deleteCookie(pageCookie(QByteArray("s" + QByteArray::number(i % 20)).constData(), "storage" + QByteArray::number(i)), web());
    }
    // Equal maps alone could be a match reached before the late changes arrived. s19 and p19 are
    // written at i = 19 and 39, where neither delete applies, so both must be there in the end.
    // Which side wins a contested name is left open.
    ASSERT_TRUE(runUntil([&] { return mirror.values() == storageValues() && storageValues().count("s19") && storageValues().count("p19"); },
                         std::chrono::seconds(30)))
        << "storage " << storageValues().size() << " cookies, profile " << mirror.values().size();
    // And it stays so: no echo keeps bouncing.
    testing_support::runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(mirror.values(), storageValues());
}

TEST_F(CookieBridgeTest, WhatTheBridgeItselfWritesIntoAProfileNeverReachesTheStorage) {
    auto& storage = platform::CookieStorage::shared();
    storage.setCookie(pageCookie("sessionid", "first"), web());
    storage.setCookie(pageCookie("csrftoken", "t"), web());
    QWebEngineProfile signIn;
    ProfileMirror signInMirror(&signIn);
    WebCookieBridge::shared().attach(&signIn, WebCookieBridge::SignOut::Renew);
    auto comments = std::make_unique<QWebEngineProfile>();
    // A plain pointer lets the end of the test delete the mirror at a chosen moment, ahead of its
    // profile.
    ProfileMirror* commentsMirror = new ProfileMirror(comments.get());
    WebCookieBridge::shared().attach(comments.get());
    bool inStep = false;
    WebCookieBridge::shared().whenInStep(comments.get(), comments.get(), [&] {
        inStep = true;
        EXPECT_EQ(commentsMirror->value("sessionid"), "first") << "runs once the profile holds what it was handed";
    });
    ASSERT_TRUE(runUntil([&] { return inStep; }));
    ASSERT_TRUE(runUntil([&] { return signInMirror.value("sessionid") == "first"; }));

    // A new session in the storage, and the profile brought up to date before the storage's notice:
    // the replaced value leaves the profile, and nothing of it comes back as a deletion.
    struct Case {
        const char* name;
        std::function<void()> change;
        std::map<QByteArray, QByteArray> expected;
    };
    // The rows build on each other and must keep their order. Each expected set is what the
    // profile holds before the round's own marker is written, so the second row still lists "m1"
    // and the third "m2".
    const Case cases[] = {
        {"a new session", [&] { storage.setCookie(pageCookie("sessionid", "second"), web()); },
         {{"csrftoken", "t"}, {"sessionid", "second"}}},
        {"a cookie gone from the storage", [&] { storage.deleteCookie(*storage.cookie("csrftoken", "127.0.0.1", "/")); },
         {{"marker", "m1"}, {"sessionid", "second"}}},
        {"nothing changed", [] {}, {{"marker", "m2"}, {"sessionid", "second"}}},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets its own value, because the marker of the round before is still in both
        // profiles and would end the wait too early.
        const QByteArray marker = "m" + QByteArray::number(++round);
        c.change();
        WebCookieBridge::shared().catchUp(comments.get());
        // Reset before the call, since the last round left it true and the wait below would
        // otherwise end at once.
        inStep = false;
        WebCookieBridge::shared().whenInStep(comments.get(), comments.get(), [&] {
            inStep = true;
            EXPECT_EQ(commentsMirror->values(), c.expected);
        });
        ASSERT_TRUE(runUntil([&] { return inStep; }));
        // A cookie set afterwards arrives in the other profile only after everything before it.
        comments->cookieStore()->setCookie(pageCookie("marker", marker), web());
        ASSERT_TRUE(runUntil([&] { return signInMirror.value("marker") == marker; }));
        auto expected = c.expected;
        expected["marker"] = marker;
        // Had the bridge taken its own removal of the old "sessionid" for a deletion by the page,
        // the cookie would be missing here and in the other profile.
        EXPECT_EQ(storageValues(), expected);
        EXPECT_EQ(signInMirror.values(), expected);
    }

    // The profile goes away without being detached first: the bridge lets go of it, and the
    // storage and the other profile keep every cookie.
    const auto before = storageValues();
    QPointer<QWebEngineProfile> gone = comments.get();
    delete commentsMirror; // its page goes before its profile
    comments.reset();
    EXPECT_FALSE(WebCookieBridge::shared().isAttached(gone));
    // This change is passed on after one of the attached profiles has been destroyed, so the
    // bridge has to reach the remaining profile without touching the old one.
    storage.setCookie(pageCookie("afterwards", "1"), web());
    ASSERT_TRUE(runUntil([&] { return signInMirror.value("afterwards") == "1"; }));
    auto expected = before;
    expected["afterwards"] = "1";
    EXPECT_EQ(storageValues(), expected);
    EXPECT_EQ(signInMirror.values(), expected);
    // The bridge is shared and outlives this local profile, so the link is ended before the
    // profile goes out of scope.
    WebCookieBridge::shared().detach(&signIn);
}
