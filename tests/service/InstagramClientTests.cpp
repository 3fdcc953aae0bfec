// The service client against the fake service: the session read from the cookie storage, the poll
// and its events, sign-out, the archived session cookie (in the secret store, never in the plain
// user defaults), the mobile headers and the request builders.
// The client is a process-wide instance, so each test (its own process) makes it at most once.
#include "model/NotificationNames.h"
#include "service/InstagramClient.h"
#include "service/ServiceQueues.h"

#include "model/SessionState.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "platform/ServiceHosts.h"
#include "platform/UserDefaults.h"

#include "support/EventLoop.h"
#include "support/FakeService.h"
#include "support/LogCapture.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <mutex>

using namespace std::chrono_literals;
using platform::CookieStorage;
using platform::HttpRequestOptions;
using platform::HttpResponse;
using platform::SecretStore;
using platform::ServiceHosts;
using platform::UserDefaults;
using testing_support::FakeMatch;
using testing_support::FakeService;
using testing_support::FakeUser;
using testing_support::LogCapture;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// SetUp gives the fake service this one account. signInOverHttp posts the name, and the tests
// expect the id back in the "ds_user_id" cookie and in _userId().
constexpr const char* kViewerId = "4242";
constexpr const char* kViewerName = "viewer";

// Counts the sign-in/sign-out events and what a receiver sees when one arrives.
struct LogInOutEvents {
    // The callback writes through this, so the object has to stay where it was built; the atomic
    // count already rules out copying it.
    LogInOutEvents() {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            names::userDidLogInOutNotification, [this](const platform::Notification& n) {
                ++count;
                // Both flags accumulate: a single event off the main thread turns onMain false for
                // good, and a single event with an object or user info turns withObject true for
                // good.
                onMain = onMain && platform::DispatchQueue::isMainThread();
                withObject = withObject || n.object != nullptr || !n.userInfo.isEmpty();
                // Read inside the callback because a receiver acts on the state it finds at
                // delivery. Unlike the two flags above, it keeps only the latest event's answer.
                loggedInAtLastEvent = InstagramClient::isLoggedIn();
            });
    }
    std::atomic<int> count{0};
    // True until an event disproves it, so it means something only together with count > 0.
    bool onMain = true;
    bool withObject = false;
    bool loggedInAtLastEvent = false;
    // Declared last and so destroyed first, before the fields its callback writes to.
    platform::ObserverToken token;
};

// Without a domain the cookie names no host, so the caller has to pass an origin address to
// setCookie. The path "/" makes it apply to every address of the host.
QNetworkCookie makeCookie(const QByteArray& name, const QByteArray& value, const QString& domain = {}) {
    QNetworkCookie cookie(name, value);
    cookie.setPath(QStringLiteral("/"));
    if (!domain.isEmpty())
        cookie.setDomain(domain);
    return cookie;
}

// Asks for the cookies of the web host's address, so one from another domain is not found, and a
// storage that gives no list counts as empty. With two cookies of one name it returns the first,
// while the client takes the last.
std::optional<QNetworkCookie> storedCookie(const QByteArray& name) {
    for (const QNetworkCookie& c : CookieStorage::shared().cookiesForUrl(ServiceHosts::webBase()).value_or(QList<QNetworkCookie>{}))
        if (c.name() == name)
            return c;
    return std::nullopt;
}

// The cookie archived under "SessionIdCookie" in the secret store, if any.
std::optional<QNetworkCookie> archivedCookie() {
    // Empty in two cases: nothing is stored, or the stored bytes do not decode to a cookie. Tests
    // that must tell these apart use archiveIsStored().
    const auto data = SecretStore::shared().read(InstagramClient::sessionIdCookieKey);
    if (!data)
        return std::nullopt;
    return platform::decodeCookie(*data);
}

// Looks for the raw entry without decoding it. A damaged archive still counts as stored here,
// which is what the tests on clearing need.
bool archiveIsStored() { return SecretStore::shared().read(InstagramClient::sessionIdCookieKey).has_value(); }

// What a previous launch left under "SessionIdCookie" in the secret store.
void archive(const QByteArray& data) { ASSERT_TRUE(SecretStore::shared().write(InstagramClient::sessionIdCookieKey, data)); }

// The plain user-defaults file as it is on disk.
QByteArray defaultsFileBytes() {
    // A file that is absent reads as empty bytes, so a check that something is not in it passes as
    // well. Tests that need the file to exist check for that separately.
    QFile file(UserDefaults::standardFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type and keeps the permission bits: a regular file with mode 0100600
// gives 0600. A failed stat gives -1, which equals no mode.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Runs one request on the shared session and waits for its answer on main.
HttpResponse fetch(HttpRequestOptions options) {
    // Call it on the main thread: the answer is delivered through the main queue, and runUntil
    // keeps that queue going while this function waits.
    std::optional<HttpResponse> answer;
    platform::HttpSession::shared().request(std::move(options), platform::DispatchQueue::main(),
                                            [&](const HttpResponse& r) { answer = r; });
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one. After a timeout the caller gets a default response and its own checks go on from
    // there.
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 10s));
    return answer.value_or(HttpResponse{});
}

class InstagramClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before any request, so that the addresses ServiceHosts hands out lead to the fake
        // service.
        fake.exportUrlsToEnvironment();
        FakeUser viewer;
        viewer.id = kViewerId;
        viewer.username = kViewerName;
        fake.addUser(viewer);
    }

    // Signs in the way the sign-in page does: the page hands out the CSRF token, the form post
    // answers the session cookies, and the HTTP session leaves them all in the cookie storage.
    void signInOverHttp() {
        HttpRequestOptions page;
        page.url = ServiceHosts::webUrl("/accounts/login/");
        // ASSERT leaves only this helper; the calling test continues after it.
        ASSERT_EQ(fetch(page).status, 200);
        HttpRequestOptions form;
        form.url = ServiceHosts::webUrl("/accounts/login/");
        form.method = "POST";
        form.parameters = {{"username", kViewerName}, {"password", "secret"}};
        const HttpResponse answer = fetch(form);
        ASSERT_FALSE(answer.error) << answer.error.message.toStdString();
        // The client counts as signed in only with all three cookies. Checking them here tells a
        // failed sign-in apart from a client that did not notice a good one.
        ASSERT_TRUE(storedCookie("sessionid") && storedCookie("ds_user_id") && storedCookie("csrftoken"));
    }

    // Puts the same three cookies into the storage without any request. The values are known in
    // advance, so a test can compare against "sess-1" instead of reading back what the service
    // chose.
    void signInDirectly(const QByteArray& userId = kViewerId, const QByteArray& sessionId = "sess-1",
                        const QByteArray& csrf = "csrf-1") {
        auto& storage = CookieStorage::shared();
        const QUrl web = ServiceHosts::webBase();
        storage.setCookie(makeCookie("ds_user_id", userId), web);
        storage.setCookie(makeCookie("sessionid", sessionId), web);
        storage.setCookie(makeCookie("csrftoken", csrf), web);
    }

    FakeService fake;
};

} // namespace

// The client is made while the storage is empty, so its starting state is signed out and the later
// sign-in is a change. Nothing here calls reloadFromCookies(), which leaves the poll as the only
// way to notice it.
TEST_F(InstagramClientTest, PollSeesSignInAndPostsOneEvent) {
    LogCapture log;
    // Registered before the client exists, so an event posted at creation would be counted too and
    // break the final count of one.
    LogInOutEvents events;
    InstagramClient& client = InstagramClient::shared();
    EXPECT_FALSE(InstagramClient::isLoggedIn());
    EXPECT_FALSE(client.lastLogEvent());

    // One millisecond of room on each side, so a stored time rounded to milliseconds still lies
    // between before and after.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    signInOverHttp();
    ASSERT_TRUE(runUntil([&] { return events.count > 0; }, 3s));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    // The service picks these values, so they can be read only after the sign-in. They are the
    // reference for the client, the archive and the log.
    const QByteArray sessionId = storedCookie("sessionid")->value();
    const QByteArray csrf = storedCookie("csrftoken")->value();
    EXPECT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_EQ(client._userId(), QString(kViewerId));
    EXPECT_EQ(client._sessionId(), QString::fromUtf8(sessionId));
    EXPECT_EQ(client._csrfToken(), QString::fromUtf8(csrf));
    EXPECT_TRUE(events.onMain);
    EXPECT_FALSE(events.withObject);
    EXPECT_TRUE(events.loggedInAtLastEvent) << "receivers read the new state";
    ASSERT_TRUE(client.lastLogEvent());
    EXPECT_GE(*client.lastLogEvent(), before);
    EXPECT_LE(*client.lastLogEvent(), after);
    // The model keeps its own view of the session, and by the time the event has arrived it must
    // agree with the client.
    EXPECT_TRUE(SessionState::isLoggedIn());
    EXPECT_EQ(SessionState::userId(), QString(kViewerId));

    const auto archived = archivedCookie();
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->name(), "sessionid");
    EXPECT_EQ(archived->value(), sessionId);

    // Later ticks find the same state: no second event.
    runFor(1200ms);
    EXPECT_EQ(events.count, 1);

    // Checked last, so that the captured log covers the sign-in, the event, the archiving and the
    // later ticks.
    EXPECT_FALSE(log.contains(QString::fromUtf8(sessionId)));
    EXPECT_FALSE(log.contains(QString::fromUtf8(csrf)));
}

TEST_F(InstagramClientTest, PollKeepsRunningInsideANestedEventLoop) {
    // A modal dialog runs an event loop of its own; the sign-in window is one.
    LogInOutEvents events;
    // Made while signed out, so that the cookies set inside the modal loop count as a change.
    InstagramClient::shared();
    QEventLoop modal;
    bool timedOut = false;
    // The event itself ends the modal loop. If exec() returns and timedOut is false, the poll must
    // have run inside that loop.
    auto quitOnEvent = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidLogInOutNotification, [&](const platform::Notification&) { modal.quit(); });
    // Set from a timer because exec() blocks: the cookies have to appear while the nested loop is
    // already running.
    QTimer::singleShot(50ms, [&] { signInDirectly(); });
    // Keeps a poll that stands still from hanging the test, and records that it was this timer and
    // not the event that ended the loop.
    QTimer::singleShot(5s, [&] {
        timedOut = true;
        modal.quit();
    });
    modal.exec();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(events.count, 1);
    EXPECT_TRUE(InstagramClient::isLoggedIn());
}

TEST_F(InstagramClientTest, CreationWithAValidSessionPostsNoEvent) {
    // Everything is in place before the client is first touched, so the session is its starting
    // state and not a change.
    signInOverHttp();
    LogInOutEvents events;
    EXPECT_TRUE(InstagramClient::isLoggedIn()) << "the first read happens at creation";
    EXPECT_EQ(InstagramClient::shared()._userId(), QString(kViewerId));
    runFor(1200ms);
    EXPECT_EQ(events.count, 0);
    // The time belongs to events, not to being signed in: a session found at creation leaves it
    // unset.
    EXPECT_FALSE(InstagramClient::shared().lastLogEvent());
    // Archiving does not depend on an event: the first read already stores the session cookie.
    EXPECT_TRUE(archivedCookie());
}

TEST_F(InstagramClientTest, SignOutKeepsOnlyCsrfTokensAndIsAnnouncedOnce) {
    signInOverHttp();
    auto& storage = CookieStorage::shared();
    // Clearing goes by name across the whole storage, not by host: the other domain's "sessionid"
    // and "mid" must go too, while its "csrftoken" stays.
    for (const QByteArray name : {"sessionid", "csrftoken", "mid"})
        storage.setCookie(makeCookie(name, "elsewhere", QStringLiteral("other.example")));
    storage.setCookie(makeCookie("rur", "x"), ServiceHosts::webBase());
    // Same letters in capitals, and still removed: the name that is kept is compared
    // case-sensitively.
    storage.setCookie(makeCookie("CSRFTOKEN", "x"), ServiceHosts::webBase());

    InstagramClient& client = InstagramClient::shared();
    ASSERT_TRUE(InstagramClient::isLoggedIn());
    // Registered only once the client is known to be signed in, so it counts the sign-out alone.
    LogInOutEvents events;

    client.clearSessionCookies();
    const QList<QNetworkCookie> left = storage.allCookies();
    // Sign-in left at least three cookies for the web host and five more were added above. Of
    // these eight or more, only the two named exactly "csrftoken" remain.
    ASSERT_EQ(left.size(), 2) << "the web host's token and the other domain's";
    for (const QNetworkCookie& c : left)
        EXPECT_EQ(c.name(), "csrftoken");
    // clearSessionCookies() changes the storage, not the client's own values. This has to be
    // checked before the event loop runs again, because the next tick updates them.
    EXPECT_TRUE(InstagramClient::isLoggedIn()) << "the properties wait for the next tick";

    ASSERT_TRUE(runUntil([&] { return events.count > 0; }, 3s));
    EXPECT_FALSE(InstagramClient::isLoggedIn());
    EXPECT_FALSE(events.loggedInAtLastEvent);
    EXPECT_FALSE(client._userId());
    EXPECT_FALSE(client._sessionId());
    EXPECT_FALSE(client._sessionIdCookie());
    // The token outlives the session. It is not enough to count as signed in, since the account id
    // and the session id are gone.
    EXPECT_TRUE(client._csrfToken());
    // The archive has to go along with the cookies; otherwise the next creation of the client
    // would put the session back into the storage.
    EXPECT_FALSE(archiveIsStored());
    EXPECT_FALSE(QFileInfo::exists(SecretStore::fallbackFilePath(InstagramClient::sessionIdCookieKey)));
    EXPECT_TRUE(client.lastLogEvent());
    EXPECT_FALSE(SessionState::isLoggedIn());
    EXPECT_FALSE(SessionState::userId());
    runFor(1200ms);
    EXPECT_EQ(events.count, 1);

    // What the service now receives from this client.
    HttpRequestOptions page;
    // The last check is made at the receiving end: what counts is the cookies that arrive with a
    // request, not only what the storage lists.
    page.url = ServiceHosts::webUrl("/explore/");
    fetch(page);
    const auto seen = fake.lastRequest(FakeMatch::path("/explore/"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->hasCookie("csrftoken"));
    EXPECT_FALSE(seen->hasCookie("sessionid"));
    EXPECT_FALSE(seen->hasCookie("ds_user_id"));
}

TEST_F(InstagramClientTest, RestoresTheArchivedSessionCookieTheStorageDropped) {
    // A previous run signed in and archived its session cookie; the storage has since lost it.
    signInOverHttp();
    const QNetworkCookie session = *storedCookie("sessionid");
    archive(platform::encodeCookie(session));
    auto& storage = CookieStorage::shared();
    storage.deleteCookie(session);
    // The loss is written to disk before the storage is read back. Without the flush, the reload
    // could bring the deleted cookie back from the file.
    ASSERT_TRUE(storage.flush());
    storage.reloadFromDisk();
    ASSERT_FALSE(storedCookie("sessionid"));
    // The archive holds the session cookie alone. The account id, like the CSRF token, must still
    // come from the storage for the restored session to count as signed in.
    ASSERT_TRUE(storedCookie("ds_user_id"));

    LogInOutEvents events;
    InstagramClient& client = InstagramClient::shared();
    // Creation puts the archived cookie back before it decides on the state, so the client is
    // signed in at once and no tick is needed.
    EXPECT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_EQ(client._sessionId(), QString::fromUtf8(session.value()));
    ASSERT_TRUE(storedCookie("sessionid"));
    EXPECT_EQ(storedCookie("sessionid")->value(), session.value());

    // The service sees the restored session on the next request.
    HttpRequestOptions page;
    page.url = ServiceHosts::webUrl("/explore/");
    fetch(page);
    const auto seen = fake.lastRequest(FakeMatch::path("/explore/"));
    ASSERT_TRUE(seen);
    // Arrives only if the restored cookie kept a domain and path that fit the web host, so this
    // also covers what encoding and decoding preserve.
    EXPECT_EQ(seen->cookie("sessionid"), session.value().toStdString());

    runFor(700ms);
    // A restored session is the starting state, like one found in the storage, and so is not
    // announced.
    EXPECT_EQ(events.count, 0);
}

TEST_F(InstagramClientTest, ArchivedCookieNeverReplacesTheOneInTheStorage) {
    // The storage holds a newer session than the archive (rotated just before the last quit).
    signInDirectly(kViewerId, "sess-new");
    // A copy of the stored cookie with only its value changed. Domain and path fit, so nothing but
    // the newer cookie in the storage keeps this one from being used.
    QNetworkCookie old = *storedCookie("sessionid");
    old.setValue("sess-old");
    archive(platform::encodeCookie(old));

    EXPECT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_EQ(InstagramClient::shared()._sessionId(), QStringLiteral("sess-new"));
    EXPECT_EQ(storedCookie("sessionid")->value(), "sess-new");
    ASSERT_TRUE(archivedCookie());
    // The storage wins in both directions: "sess-old" is not restored, and the first read
    // overwrites it in the archive with "sess-new".
    EXPECT_EQ(archivedCookie()->value(), "sess-new");
}

TEST_F(InstagramClientTest, ExpiredArchiveIsNotRestored) {
    // Name, path and host are those of a usable session cookie, so the expiry date, a full day in
    // the past, is the only reason to refuse it.
    QNetworkCookie expired = makeCookie("sessionid", "sess-old", ServiceHosts::webBase().host());
    expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    archive(platform::encodeCookie(expired));
    signInDirectly();
    // The account id and the CSRF token stay behind. If the expired cookie were restored, all
    // three would be present and the client would count as signed in.
    CookieStorage::shared().deleteCookie(*storedCookie("sessionid"));

    EXPECT_FALSE(InstagramClient::isLoggedIn());
    EXPECT_FALSE(storedCookie("sessionid"));
    // An expired archive is removed as well as ignored, so the next creation does not meet it
    // again.
    EXPECT_FALSE(archiveIsStored());
}

// What may sit under "SessionIdCookie" without being a usable cookie: in the secret store, or in
// the plain user defaults of an older launch (moved out of them all the same).
struct DamagedArchive {
    // Shown in failure messages, and turned into the test's name where the suite is instantiated.
    const char* what;
    bool inDefaults;
    // A variant because the user defaults can hold text as well as bytes. For the secret store it
    // is converted to bytes first.
    QVariant stored;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DamagedArchive. Without it a failure would print the struct as raw bytes.
void PrintTo(const DamagedArchive& damaged, std::ostream* out) { *out << damaged.what; }

class InstagramClientDamagedArchiveTest : public InstagramClientTest, public ::testing::WithParamInterface<DamagedArchive> {};

TEST_P(InstagramClientDamagedArchiveTest, IsIgnoredAndClearedByTheFirstRead) {
    const DamagedArchive& damaged = GetParam();
    // The two places are filled one at a time, so each case shows that its own place is cleared.
    if (damaged.inDefaults)
        UserDefaults::standard().setValue(InstagramClient::sessionIdCookieKey, damaged.stored);
    else
        archive(damaged.stored.toByteArray());

    LogInOutEvents events;
    EXPECT_FALSE(InstagramClient::isLoggedIn());
    EXPECT_FALSE(InstagramClient::shared()._sessionIdCookie());
    EXPECT_FALSE(archiveIsStored());
    // Checked for every case: damaged data must be gone from the defaults without having been
    // moved into the secret store.
    EXPECT_FALSE(UserDefaults::standard().contains(InstagramClient::sessionIdCookieKey));
    // No cookie was set in this test, so anything in the storage would have come out of the
    // damaged data.
    EXPECT_TRUE(CookieStorage::shared().allCookies().isEmpty());
    runFor(600ms);
    EXPECT_EQ(events.count, 0);
}

// A well-formed archive that contains a string and no cookie. Reading it as an archive works, so
// the decoder has to notice that the cookie is missing.
QByteArray foreignArchive() {
    platform::KeyedArchiver other;
    other.encodeString(QStringLiteral("root"), QStringLiteral("no cookie here"));
    return other.encodedData();
}

// The garbage bytes start with a zero byte, so their length is given: 2 bytes plus the 14 of "not
// an archive" make 16. Without the length the array would end at the zero and be the same as the
// "empty" case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InstagramClientDamagedArchiveTest,
    ::testing::Values(DamagedArchive{"garbage", false, QByteArray("\x00\x01not an archive", 16)},
                      DamagedArchive{"another archive", false, foreignArchive()},
                      DamagedArchive{"cut short", false, platform::encodeCookie(QNetworkCookie("sessionid", "x")).left(5)},
                      DamagedArchive{"empty", false, QByteArray()},
                      DamagedArchive{"garbage in the defaults", true, QByteArray("\x00\x01not an archive", 16)},
                      DamagedArchive{"text in the defaults", true, QStringLiteral("sessionid=abc; path=/")}),
    [](const ::testing::TestParamInfo<DamagedArchive>& info) {
        // googletest accepts only letters, digits and underscores in these names, so "cut short"
        // becomes "cut_short". The cast is needed because isalnum is undefined for negative char
        // values.
        std::string name = info.param.what;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// An older launch archived the session cookie in the plain user defaults; it moves into the secret
// store once (unless the store already holds a newer one) and leaves the defaults file.
class InstagramClientPlainArchiveTest : public InstagramClientTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InstagramClientPlainArchiveTest, MovesOutOfTheUserDefaultsOnce) {
    const bool secretAlreadyStored = GetParam();
    signInOverHttp();
    QNetworkCookie plain = *storedCookie("sessionid");
    // Both test values end in "SESSION-VALUE", so one search of the defaults file finds either of
    // them.
    plain.setValue("PLAIN-SESSION-VALUE");
    UserDefaults::standard().setValue(InstagramClient::sessionIdCookieKey, platform::encodeCookie(plain));
    QNetworkCookie secret = plain;
    secret.setValue("SECRET-SESSION-VALUE");
    if (secretAlreadyStored)
        archive(platform::encodeCookie(secret));
    // A cookie already in the secret store wins over the one in the defaults; the plain one is
    // used only when the store is empty.
    const QByteArray expected = secretAlreadyStored ? secret.value() : plain.value();
    // The storage lost its session cookie: the archive brings it back.
    auto& storage = CookieStorage::shared();
    // With a session cookie in the storage the archive would not be consulted for the session id,
    // and the test could not tell which of the two was chosen.
    storage.deleteCookie(*storedCookie("sessionid"));

    LogInOutEvents events;
    EXPECT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_EQ(InstagramClient::shared()._sessionId(), QString::fromUtf8(expected));
    ASSERT_TRUE(archivedCookie());
    EXPECT_EQ(archivedCookie()->value(), expected);
    EXPECT_FALSE(UserDefaults::standard().contains(InstagramClient::sessionIdCookieKey));
    // The file itself is searched as well as the key, since a removed setting must not remain on
    // disk.
    EXPECT_FALSE(defaultsFileBytes().contains("SESSION-VALUE"));
    EXPECT_FALSE(defaultsFileBytes().contains("sessionid="));
    // Readable and writable by the owner only.
    EXPECT_EQ(fileMode(SecretStore::fallbackFilePath(InstagramClient::sessionIdCookieKey)), 0600);
    runFor(700ms);
    EXPECT_EQ(events.count, 0);
    // Asked again after some ticks: the poll must not write the cookie back into the defaults.
    EXPECT_FALSE(UserDefaults::standard().contains(InstagramClient::sessionIdCookieKey));
}

// Bool() yields false and then true, so the test runs once with an empty secret store and once
// with one that already holds a cookie.
INSTANTIATE_TEST_SUITE_P(SecretStore, InstagramClientPlainArchiveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AlreadyHoldingOne" : "Empty");
                         });

TEST_F(InstagramClientTest, SessionIdNeverReachesTheUserDefaults) {
    LogInOutEvents events;
    // Created before the sign-in so that an event is posted. The event writes its time to the
    // defaults, which gives the test a file to search.
    InstagramClient::shared();
    signInOverHttp();
    ASSERT_TRUE(runUntil([&] { return events.count > 0; }, 3s));
    const QByteArray sessionId = storedCookie("sessionid")->value();
    // A very short id could turn up in the file by chance or be missed as trivial; eight bytes
    // make the search below meaningful.
    ASSERT_GE(sessionId.size(), 8);
    ASSERT_TRUE(archivedCookie());
    EXPECT_EQ(archivedCookie()->value(), sessionId);

    // The event wrote the defaults file ("LastLogEvent"); it holds no session cookie.
    ASSERT_TRUE(UserDefaults::standard().contains(InstagramClient::lastLogEventKey));
    const QByteArray defaults = defaultsFileBytes();
    // Without this, the searches below would also pass on a file that could not be read.
    ASSERT_FALSE(defaults.isEmpty());
    EXPECT_FALSE(defaults.contains(sessionId));
    EXPECT_FALSE(defaults.contains("sessionid="));
    EXPECT_FALSE(UserDefaults::standard().contains(InstagramClient::sessionIdCookieKey));
    EXPECT_EQ(fileMode(SecretStore::fallbackFilePath(InstagramClient::sessionIdCookieKey)), 0600);

    // A rotated session id goes the same way.
    CookieStorage::shared().setCookie(makeCookie("sessionid", "ROTATED-SESSION-ID"), ServiceHosts::webBase());
    // A new session id posts no event, so the wait is on the archive itself. The first half of the
    // condition guards the dereference in the second.
    ASSERT_TRUE(runUntil([] { return archivedCookie() && archivedCookie()->value() == "ROTATED-SESSION-ID"; }, 3s));
    EXPECT_FALSE(defaultsFileBytes().contains("ROTATED-SESSION-ID"));
    EXPECT_FALSE(defaultsFileBytes().contains(sessionId));
}

TEST_F(InstagramClientTest, SessionValuesFollowTheCookiesOfTheWebHost) {
    struct Cookie {
        QByteArray name;
        QByteArray value;
        QString domain; // empty: the web host as origin
    };
    struct Case {
        const char* what;
        std::vector<Cookie> cookies;
        bool loggedIn;
        // Unset means the cookie is absent and the value must be empty too; an empty string means
        // the cookie is there with an empty value.
        std::optional<QString> userId, sessionId, csrf;
    };
    const QString host = ServiceHosts::webBase().host();
    const std::vector<Case> cases = {
        {"all three", {{"ds_user_id", "7", {}}, {"sessionid", "s", {}}, {"csrftoken", "c", {}}}, true, "7", "s", "c"},
        {"empty values count as present",
         {{"ds_user_id", "", {}}, {"sessionid", "", {}}, {"csrftoken", "", {}}}, true, "", "", ""},
        {"no CSRF token", {{"ds_user_id", "7", {}}, {"sessionid", "s", {}}}, false, "7", "s", std::nullopt},
        {"no account id", {{"sessionid", "s", {}}, {"csrftoken", "c", {}}}, false, std::nullopt, "s", "c"},
        {"no session id", {{"ds_user_id", "7", {}}, {"csrftoken", "c", {}}}, false, "7", std::nullopt, "c"},
        {"names are case-sensitive",
         {{"DS_USER_ID", "7", {}}, {"SessionID", "s", {}}, {"csrftoken", "c", {}}}, false, std::nullopt, std::nullopt, "c"},
        {"another domain's session",
         {{"ds_user_id", "7", "other.example"}, {"sessionid", "s", "other.example"}, {"csrftoken", "c", "other.example"}},
         false, std::nullopt, std::nullopt, std::nullopt},
        {"nothing", {}, false, std::nullopt, std::nullopt, std::nullopt},
    };

    InstagramClient& client = InstagramClient::shared();
    auto& storage = CookieStorage::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from an empty storage. The archive of the case before is left in place
        // on purpose of the checks below.
        storage.deleteAllCookies();
        for (const Cookie& k : c.cookies) {
            if (k.domain.isEmpty())
                storage.setCookie(makeCookie(k.name, k.value), ServiceHosts::webBase());
            else
                storage.setCookie(makeCookie(k.name, k.value, k.domain));
        }
        // Reads the cookies at once, so the table needs no waiting for ticks. It does not restore
        // from the archive: "no session id" follows a case that archived "s", and still expects
        // none.
        client.reloadFromCookies();
        EXPECT_EQ(InstagramClient::isLoggedIn(), c.loggedIn);
        EXPECT_EQ(client._userId(), c.userId);
        EXPECT_EQ(client._sessionId(), c.sessionId);
        EXPECT_EQ(client._csrfToken(), c.csrf);
        EXPECT_EQ(SessionState::isLoggedIn(), c.loggedIn);
        // The model gives an account id only while signed in. With "no CSRF token" the client
        // still answers "7", but SessionState answers nothing.
        EXPECT_EQ(SessionState::userId(), c.loggedIn ? c.userId : std::nullopt);
        // The archive holds exactly the session cookie that was read.
        const auto archived = archivedCookie();
        // Holds in both directions: a case without a session cookie must also clear what the
        // previous case archived.
        ASSERT_EQ(archived.has_value(), c.sessionId.has_value());
        if (archived) {
            EXPECT_EQ(QString::fromUtf8(archived->value()), *c.sessionId);
        }
        ASSERT_EQ(client._sessionIdCookie().has_value(), c.sessionId.has_value());
    }

    // Two "sessionid" cookies for the web host (host-only and domain-wide): the later one in the
    // storage's list wins and is the one archived.
    storage.deleteAllCookies();
    storage.setCookie(makeCookie("ds_user_id", "7"), ServiceHosts::webBase());
    storage.setCookie(makeCookie("csrftoken", "c"), ServiceHosts::webBase());
    storage.setCookie(makeCookie("sessionid", "first", host));
    // The leading dot makes this a different domain from the plain host, so the storage keeps both
    // cookies instead of replacing the first.
    storage.setCookie(makeCookie("sessionid", "second", QLatin1Char('.') + host));
    // The order is taken from the storage and not assumed, so the test holds whichever of the two
    // is listed last.
    QList<QByteArray> order;
    const QList<QNetworkCookie> listed = storage.cookiesForUrl(ServiceHosts::webBase()).value_or(QList<QNetworkCookie>{});
    for (const QNetworkCookie& k : listed)
        if (k.name() == "sessionid")
            order.append(k.value());
    ASSERT_EQ(order.size(), 2);
    client.reloadFromCookies();
    EXPECT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_EQ(client._sessionId(), QString::fromUtf8(order.last()));
    ASSERT_TRUE(client._sessionIdCookie());
    EXPECT_EQ(client._sessionIdCookie()->value(), order.last());
    ASSERT_TRUE(archivedCookie());
    EXPECT_EQ(archivedCookie()->value(), order.last());
    // The archive must hold that very cookie, domain included, and not just its value under the
    // other one's domain.
    EXPECT_EQ(archivedCookie()->domain(), client._sessionIdCookie()->domain());
}

TEST_F(InstagramClientTest, ArchiveIsRewrittenOnlyWhenTheSessionCookieChanges) {
    // Signed in before the client is made, so creation writes the archive and the ticks that
    // follow have nothing new to store.
    signInDirectly();
    LogInOutEvents events;
    InstagramClient::shared();
    ASSERT_TRUE(archivedCookie());

    // The secret's file is replaced on every write; several ticks must leave it alone.
    auto fileStamp = [] {
        struct stat st {};
        const QString path = SecretStore::fallbackFilePath(InstagramClient::sessionIdCookieKey);
        if (::stat(QFile::encodeName(path).constData(), &st) != 0)
            return std::pair<long long, long long>{-1, -1};
        // A replaced file normally shows in the inode and a rewritten one in the time. The time is
        // joined into nanoseconds: 2 s and 5 ns give 2000000005.
        return std::pair<long long, long long>{static_cast<long long>(st.st_ino),
                                               st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    };
    const auto stamp = fileStamp();
    // A missing file gives the same stamp each time, so without this check the comparison below
    // would pass with no archive at all.
    ASSERT_NE(stamp.first, -1);
    runFor(1300ms);
    EXPECT_EQ(fileStamp(), stamp);
    EXPECT_FALSE(QFileInfo::exists(UserDefaults::standardFilePath())) << "nothing went to the plain defaults";

    // A new session id (the service rotated it) is archived by the next tick, without an event.
    CookieStorage::shared().setCookie(makeCookie("sessionid", "sess-2"), ServiceHosts::webBase());
    ASSERT_TRUE(runUntil([] { return archivedCookie() && archivedCookie()->value() == "sess-2"; }, 3s));
    EXPECT_EQ(InstagramClient::shared()._sessionId(), QStringLiteral("sess-2"));
    // Being signed in did not change, only the id did, and events report the former.
    EXPECT_EQ(events.count, 0);
}

TEST_F(InstagramClientTest, MobileAppHeaders) {
    InstagramClient& client = InstagramClient::shared();
    auto& storage = CookieStorage::shared();
    // Collects every match instead of the first, so a list of one also proves that the header is
    // not sent twice. Header names are compared without regard to case, as HTTP does.
    auto headerValues = [](const InstagramClient::Headers& headers, const QByteArray& name) {
        QList<QByteArray> values;
        for (const auto& [n, v] : headers)
            if (n.compare(name, Qt::CaseInsensitive) == 0)
                values.append(v);
        return values;
    };
    const QByteArray agent = InstagramClient::mobileAppUserAgent.toUtf8();

    // No cookie for the web host: the user agent alone.
    storage.setCookie(makeCookie("sessionid", "elsewhere", QStringLiteral("other.example")));
    InstagramClient::Headers headers = client.mobileAppHeaders();
    // The storage is not empty, but its only cookie belongs to another domain. No Cookie header is
    // made, not even an empty one.
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headerValues(headers, "User-Agent"), QList<QByteArray>{agent});

    // Signed in: the web host's cookies as one Cookie header, and one user agent.
    signInOverHttp();
    headers = client.mobileAppHeaders();
    const QList<QByteArray> cookieHeader = headerValues(headers, "Cookie");
    ASSERT_EQ(cookieHeader.size(), 1);
    EXPECT_TRUE(cookieHeader[0].contains("sessionid=" + storedCookie("sessionid")->value()));
    EXPECT_TRUE(cookieHeader[0].contains("ds_user_id=" + QByteArray(kViewerId)));
    EXPECT_TRUE(cookieHeader[0].contains("csrftoken="));
    EXPECT_FALSE(cookieHeader[0].contains("elsewhere"));
    EXPECT_EQ(headerValues(headers, "User-Agent"), QList<QByteArray>{agent});

    // The mobile API host accepts them: it answers only the app's user agent.
    HttpRequestOptions info;
    info.url = ServiceHosts::apiUrl(QStringLiteral("/api/v1/users/%1/info/").arg(kViewerId));
    info.headers = headers;
    // Keeps the HTTP session from adding cookies of its own, so the ones the service receives can
    // only come from these headers.
    info.sendCookies = false;
    EXPECT_EQ(fetch(info).status, 200);
    const auto seen = fake.lastRequest(FakeMatch::named("userInfo"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header("User-Agent"), agent.toStdString());
    EXPECT_EQ(seen->cookie("sessionid"), storedCookie("sessionid")->value().toStdString());
    info.headers.clear();
    // The same request without the headers is refused, which shows that the 200 above was due to
    // them.
    EXPECT_EQ(fetch(info).status, 400);

    // A storage that gives no list: no headers at all.
    storage.setAnswersNoList(true);
    // No list is different from an empty list: with an empty one the user agent is still returned,
    // as at the start of this test.
    EXPECT_TRUE(client.mobileAppHeaders().isEmpty());
    // The storage is shared by the whole process, so the switch is set back.
    storage.setAnswersNoList(false);
}

TEST_F(InstagramClientTest, MakeRequestEncodesParametersByMethod) {
    signInDirectly();
    InstagramClient& client = InstagramClient::shared();

    // Written on the ms-queue, polled on the main thread: the lock orders the two. Once the poll has
    // seen the answer under it, the test reads the result freely.
    struct Result {
        std::mutex mutex;
        std::optional<HttpResponse> response;
        bool onMsQueue = false;
    };
    // The address is a template parameter so that the same helper covers both forms makeRequest
    // accepts, a URL and plain text.
    auto run = [&](auto url, InstagramClient::Method method, std::optional<InstagramClient::Parameters> parameters) {
        // Shared with the callback, which runs on another queue and holds its own reference, so
        // the result exists for as long as either side needs it.
        auto result = std::make_shared<Result>();
        auto request = client.makeRequest(url, method, parameters, msQueue(), [result](const HttpResponse& r) {
            std::lock_guard lock(result->mutex);
            // Has to be asked inside the callback; afterwards nothing tells which queue it ran on.
            result->onMsQueue = msQueue().isCurrent();
            result->response = r;
        });
        EXPECT_TRUE(request);
        EXPECT_TRUE(runUntil(
            [&] {
                std::lock_guard lock(result->mutex);
                return result->response.has_value();
            },
            10s));
        return result;
    };

    // GET, address as URL: the parameters go into the query; the session's cookies ride along.
    const QString variables = QStringLiteral(R"({"id":"1","first":12,"after":"a b&c=d/é"})");
    auto got = run(ServiceHosts::webUrl("/graphql/query/"), InstagramClient::Method::Get,
                   InstagramClient::Parameters{{"query_hash", testing_support::fake_query_hash::userPosts},
                                               {"variables", variables}});
    EXPECT_TRUE(got->onMsQueue);
    // The client's queue and the service's are one object, not two with the same label.
    EXPECT_EQ(&InstagramClient::msQueue(), &msQueue());
    EXPECT_EQ(msQueue().label(), "com.quennet.vistrel.ms-queue");
    auto seen = fake.lastRequest(FakeMatch::named("graphql"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "GET");
    EXPECT_EQ(seen->queryHash, testing_support::fake_query_hash::userPosts);
    EXPECT_EQ(seen->query.at("variables"), variables.toStdString());
    EXPECT_TRUE(seen->body.empty());
    // Comes from signInDirectly(): the request was given no cookies, so they were added from the
    // storage.
    EXPECT_EQ(seen->cookie("sessionid"), "sess-1");
    EXPECT_FALSE(seen->hasHeader("X-CSRFToken")) << "no header of its own";

    // POST, address as text: the parameters become a form body, the query stays empty.
    got = run(ServiceHosts::webUrl("/accounts/login/").toString(), InstagramClient::Method::Post,
              InstagramClient::Parameters{{"username", "ann & bob=1"}, {"password", "p ä/ss+%"}});
    ASSERT_FALSE(got->response->error) << got->response->error.message.toStdString();
    seen = fake.lastRequest(FakeMatch::named("login"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_TRUE(seen->query.empty());
    // In a form body a raw "&" would start a new field, "+" would read as a space and "%" would
    // begin an escape. Getting both values back unchanged shows that they were encoded.
    EXPECT_EQ(seen->form.at("username"), "ann & bob=1");
    EXPECT_EQ(seen->form.at("password"), "p ä/ss+%");
    EXPECT_NE(seen->header("Content-Type").find("application/x-www-form-urlencoded"), std::string::npos);

    // No parameters: nothing added.
    got = run(ServiceHosts::webUrl("/explore/").toString(), InstagramClient::Method::Get, std::nullopt);
    seen = fake.lastRequest(FakeMatch::path("/explore/"));
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->query.empty());

    // An address that does not parse fails without reaching anyone.
    const size_t before = fake.requestCount();
    got = run(QStringLiteral("http://[::1"), InstagramClient::Method::Get, std::nullopt);
    // The failure comes through the same callback as any answer, and run() has already checked
    // that a request object is returned even for this address.
    EXPECT_TRUE(got->response->error);
    EXPECT_FALSE(got->response->hasResponse());
    EXPECT_EQ(fake.requestCount(), before);
}
