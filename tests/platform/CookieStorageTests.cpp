/*
 * Checks the shared cookie storage, from the choice of cookies for an address to what it leaves on
 * disk. Cookies go in through setCookie and come back through cookiesForUrl or allCookies, while
 * reloadFromDisk replaces the copy in memory with what was saved. None of the tests empties the
 * store at its start although many compare its whole contents, so they rely on beginning with an
 * empty one. The last test also changes the environment before it first asks for the storage, so
 * the storage must not have been opened earlier in its process.
 */
#include "platform/CookieStorage.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

QNetworkCookie makeCookie(const char* name, const char* value, const QString& domain, const QString& path = QStringLiteral("/")) {
    QNetworkCookie c(name, value);
    c.setDomain(domain);
    c.setPath(path);
    return c;
}

// The names of the cookies a request to this address would carry. An answer of "no list" is folded
// into an empty set here, so the test of that difference calls cookiesForUrl itself.
std::set<std::string> namesFor(const QUrl& url) {
    std::set<std::string> names;
    for (const auto& c : CookieStorage::shared().cookiesForUrl(url).value_or(QList<QNetworkCookie>{}))
        names.insert(c.name().toStdString());
    return names;
}

// Covers the store whatever the address. Cookies that share a name but differ in domain or path
// appear once, so tests that count cookies use allCookies().size().
std::set<std::string> allNames() {
    std::set<std::string> names;
    for (const auto& c : CookieStorage::shared().allCookies())
        names.insert(c.name().toStdString());
    return names;
}

// The permission bits alone, or -1 when the file cannot be examined, which equals no expected
// mode.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 0777);
}

// Replaces the stored file behind the storage's back; only reloadFromDisk makes it notice. The
// folder is created first because a test may call this before anything was saved. A failed
// ASSERT_TRUE leaves only this function, not the calling test.
void writeRaw(const QByteArray& data) {
    QDir().mkpath(QFileInfo(CookieStorage::fallbackFilePath()).absolutePath());
    QFile f(CookieStorage::fallbackFilePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

TEST(CookieStorage, MatchesByDomainPathSchemeAndExpiry) {
    auto& storage = CookieStorage::shared();
    storage.setCookie(makeCookie("host", "1", QStringLiteral("www.example.com")));
    storage.setCookie(makeCookie("dom", "2", QStringLiteral(".example.com")));
    storage.setCookie(makeCookie("deep", "3", QStringLiteral(".example.com"), QStringLiteral("/p")));
    QNetworkCookie secure = makeCookie("sec", "4", QStringLiteral(".example.com"));
    secure.setSecure(true);
    storage.setCookie(secure);
    // Expired a minute ago when it is set, so it must be missing both from the answers below and
    // from the list of all cookies.
    QNetworkCookie old = makeCookie("old", "5", QStringLiteral(".example.com"));
    old.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-60));
    storage.setCookie(old);

    struct Case {
        const char* url;
        std::set<std::string> names;
    };
    // The path "/p" covers "/p/x" but not "/pp", since a match has to end at a slash or at the end
    // of the path. "sec" drops out over http, and "host" stays off sub.example.com. The domain
    // must match at a dot, so notexample.com gets nothing, and an address without a path counts as
    // "/".
    const std::vector<Case> cases = {
        {"https://www.example.com/", {"host", "dom", "sec"}},
        {"https://www.example.com", {"host", "dom", "sec"}},
        {"https://sub.example.com/", {"dom", "sec"}},
        {"https://example.com/", {"dom", "sec"}},
        {"http://www.example.com/p/x", {"host", "dom", "deep"}},
        {"https://www.example.com/pp", {"host", "dom", "sec"}},
        {"https://notexample.com/", {}},
        {"https://www.example.com.evil.org/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(namesFor(QUrl(QString::fromLatin1(c.url))), c.names);
    }
    EXPECT_EQ(allNames(), (std::set<std::string>{"host", "dom", "deep", "sec"}));
}

TEST(CookieStorage, ACookieFromAnOriginGetsItsHostAndNoForeignDomain) {
    auto& storage = CookieStorage::shared();
    const QUrl origin(QStringLiteral("https://www.example.com/"));
    // Without a domain the cookie gets the host of the origin and stays bound to that host. The
    // one for .other.org is dropped, because the origin does not belong to that domain.
    storage.setCookie(QNetworkCookie("csrftoken", "t"), origin);
    storage.setCookie(makeCookie("foreign", "f", QStringLiteral(".other.org")), origin);
    storage.setCookie(QNetworkCookie("nodomain", "n")); // no origin, no domain: nowhere to go
    // Without a path the cookie belongs to the folder of the address that set it.
    storage.setCookie(QNetworkCookie("pathless", "p"), QUrl(QStringLiteral("https://www.example.com/accounts/login/page")));

    EXPECT_EQ(allNames(), (std::set<std::string>{"csrftoken", "pathless"}));
    for (const auto& c : storage.allCookies())
        EXPECT_EQ(c.domain(), QStringLiteral("www.example.com"));
    // The folder of /accounts/login/page is /accounts/login. The pathless cookie is therefore
    // absent at the root and present for /accounts/login/x.
    EXPECT_EQ(namesFor(QUrl(QStringLiteral("https://www.example.com/"))), std::set<std::string>{"csrftoken"});
    EXPECT_EQ(namesFor(QUrl(QStringLiteral("https://www.example.com/accounts/login/x"))),
              (std::set<std::string>{"csrftoken", "pathless"}));
    EXPECT_TRUE(namesFor(QUrl(QStringLiteral("https://i.example.com/"))).empty()) << "a host-only cookie";
}

TEST(CookieStorage, SameNameDomainAndPathReplacesAndAnExpiredCookieDeletes) {
    auto& storage = CookieStorage::shared();
    const QString domain = QStringLiteral(".example.com");
    // Four calls leave three cookies: the second replaces the first, and the other two differ in
    // path or in domain.
    storage.setCookie(makeCookie("x", "1", domain));
    storage.setCookie(makeCookie("x", "2", domain));
    storage.setCookie(makeCookie("x", "3", domain, QStringLiteral("/other")));
    storage.setCookie(makeCookie("x", "4", QStringLiteral("www.example.com")));
    ASSERT_EQ(storage.allCookies().size(), 3);
    // Picks the one cookie with domain .example.com and path "/", as the name x alone does not say
    // which is meant. The result is an empty array when that cookie is gone.
    auto valueAt = [&](const char* url) {
        QByteArray v;
        const auto list = storage.cookiesForUrl(QUrl(QString::fromLatin1(url))).value_or(QList<QNetworkCookie>{});
        for (const auto& c : list)
            if (c.domain() == domain && c.path() == QLatin1String("/"))
                v = c.value();
        return v;
    };
    EXPECT_EQ(valueAt("https://a.example.com/"), QByteArray("2"));

    QNetworkCookie expired = makeCookie("x", "", domain);
    expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    storage.setCookie(expired);
    EXPECT_EQ(valueAt("https://a.example.com/"), QByteArray());
    // The count settles the matter: a cookie kept with an empty value would pass the comparison
    // above as well.
    ASSERT_EQ(storage.allCookies().size(), 2);

    // Deleting goes by name, domain and path; the value does not matter.
    storage.deleteCookie(makeCookie("x", "whatever", domain, QStringLiteral("/other")));
    const auto left = storage.allCookies();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].domain(), QStringLiteral("www.example.com"));
    EXPECT_EQ(left[0].value(), QByteArray("4"));
}

// No cookies means no header at all, not an empty one. A cookie with an empty value keeps its
// equals sign, as in "csrftoken=".
TEST(CookieStorage, RequestHeaderFieldsJoinNameValuePairs) {
    EXPECT_TRUE(CookieStorage::requestHeaderFields({}).isEmpty());
    const auto fields = CookieStorage::requestHeaderFields(
        {makeCookie("sessionid", "abc", QStringLiteral("x")), makeCookie("csrftoken", "", QStringLiteral("x"))});
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].first, QByteArray("Cookie"));
    EXPECT_EQ(fields[0].second, QByteArray("sessionid=abc; csrftoken="));
}

// An optional list separates "cannot answer" from "no cookies". An address without a host gets no
// list, while a web address with nothing stored gets an empty one.
TEST(CookieStorage, AnAddressWithoutHostGivesNoList) {
    auto& storage = CookieStorage::shared();
    EXPECT_FALSE(storage.cookiesForUrl(QUrl()).has_value());
    EXPECT_FALSE(storage.cookiesForUrl(QUrl(QStringLiteral("file:///tmp/x"))).has_value());
    const QUrl web(QStringLiteral("https://www.example.com"));
    ASSERT_TRUE(storage.cookiesForUrl(web).has_value());
    EXPECT_TRUE(storage.cookiesForUrl(web)->isEmpty()); // a list, just empty
    // A switch that makes the storage give no list even for an ordinary address. It belongs to the
    // shared object and is turned off again below.
    storage.setAnswersNoList(true);
    EXPECT_FALSE(storage.cookiesForUrl(web).has_value());
    storage.setAnswersNoList(false);
    EXPECT_TRUE(storage.cookiesForUrl(web).has_value());
}

// ---- persistence ----

TEST(CookieStorage, CookiesSurviveARestartSessionCookiesIncluded) {
    auto& storage = CookieStorage::shared();
    const QString domain = QStringLiteral(".example.com");
    storage.setCookie(makeCookie("ds_user_id", "42", domain)); // session cookies: no expiry
    storage.setCookie(makeCookie("csrftoken", "tok", domain));
    // The escapes %3A and %3B belong to the value and must come back as they are, not decoded.
    QNetworkCookie session = makeCookie("sessionid", "42%3Aabc%3B", domain);
    session.setSecure(true);
    session.setHttpOnly(true);
    session.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
    const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(365);
    session.setExpirationDate(expiry);
    storage.setCookie(session);
    storage.setCookie(makeCookie("gone", "x", domain));
    // The deletion has to reach the disk too, or the cookie would return with the reload.
    storage.deleteCookie(makeCookie("gone", "", domain));
    storage.setCookie(makeCookie("host", "h", QStringLiteral("www.example.com"), QStringLiteral("/p")));

    // There is no flush before this call, so the reload must not lose changes that were made just
    // before it.
    storage.reloadFromDisk();

    EXPECT_EQ(allNames(), (std::set<std::string>{"ds_user_id", "csrftoken", "sessionid", "host"}));
    for (const auto& c : storage.allCookies()) {
        SCOPED_TRACE(c.name().toStdString());
        if (c.name() == "ds_user_id") {
            EXPECT_TRUE(c.isSessionCookie());
            EXPECT_EQ(c.value(), QByteArray("42"));
        } else if (c.name() == "sessionid") {
            EXPECT_EQ(c.value(), QByteArray("42%3Aabc%3B"));
            EXPECT_TRUE(c.isSecure());
            EXPECT_TRUE(c.isHttpOnly());
            EXPECT_EQ(c.sameSitePolicy(), QNetworkCookie::SameSite::Lax);
            // Compared in whole seconds, so a stored form with less precision than QDateTime still
            // passes.
            EXPECT_EQ(c.expirationDate().toSecsSinceEpoch(), expiry.toSecsSinceEpoch());
            EXPECT_EQ(c.domain(), domain);
        } else if (c.name() == "host") {
            EXPECT_EQ(c.domain(), QStringLiteral("www.example.com"));
            EXPECT_EQ(c.path(), QStringLiteral("/p"));
        }
    }
    // "host" is left out although it came back, because its path "/p" does not cover the root.
    EXPECT_EQ(namesFor(QUrl(QStringLiteral("https://www.example.com/"))),
              (std::set<std::string>{"ds_user_id", "csrftoken", "sessionid"}));

    // What comes back is what was on disk, not what stayed in memory.
    ASSERT_TRUE(QFile::remove(CookieStorage::fallbackFilePath()));
    storage.reloadFromDisk();
    EXPECT_TRUE(storage.allCookies().isEmpty());
}

TEST(CookieStorage, TheFallbackFileIsOwnerOnlyWhateverTheUmask) {
    // With the umask at 0 nothing is taken away from the mode a file is created with, so 0600 can
    // only come from the storage itself. The umask applies to the whole process and is put back at
    // the end.
    const mode_t previous = ::umask(0);
    auto& storage = CookieStorage::shared();
    EXPECT_EQ(storage.backend(), CookieStorage::Backend::File);
    storage.setCookie(makeCookie("sessionid", "s", QStringLiteral(".example.com")));
    // The mode is examined only after flush reports that the file was written.
    ASSERT_TRUE(storage.flush());
    const QString path = CookieStorage::fallbackFilePath();
    EXPECT_EQ(fileMode(path), 0600);

    // A copy made readable by others is closed again on the next read.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    storage.reloadFromDisk();
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_EQ(allNames(), std::set<std::string>{"sessionid"});
    // A later save must not bring wider permissions back, whether it rewrites the file or replaces
    // it.
    storage.setCookie(makeCookie("csrftoken", "t", QStringLiteral(".example.com")));
    ASSERT_TRUE(storage.flush());
    EXPECT_EQ(fileMode(path), 0600);
    ::umask(previous);
}

TEST(CookieStorage, AnUnreadableStoreStartsEmptyAndIsWrittenAnew) {
    // Each of these two maps has one thing wrong: here a proper list under version 99, below the
    // accepted version 1 with text where the list belongs.
    QCborMap wrongVersion;
    wrongVersion.insert(QStringLiteral("version"), 99);
    wrongVersion.insert(QStringLiteral("cookies"), QCborArray());
    QCborMap notAList;
    notAList.insert(QStringLiteral("version"), 1);
    notAList.insert(QStringLiteral("cookies"), QStringLiteral("x"));
    // The garbage has its length given, 16 characters of text and two more bytes. The truncated
    // one keeps three bytes of a CBOR map, which ends inside the key "version".
    const std::vector<std::pair<const char*, QByteArray>> payloads = {
        {"garbage", QByteArray("not cbor at all \xff\xfe", 18)},
        {"truncated", QCborValue(QCborMap{{QStringLiteral("version"), 1}}).toCbor().left(3)},
        {"a list at the top", QCborValue(QCborArray{1, 2}).toCbor()},
        {"another version", QCborValue(wrongVersion).toCbor()},
        {"cookies not a list", QCborValue(notAList).toCbor()},
    };
    auto& storage = CookieStorage::shared();
    for (const auto& [name, payload] : payloads) {
        SCOPED_TRACE(name);
        // Saved first so that memory holds a cookie: if the failed read kept the old contents,
        // "before" would still be there after the reload.
        storage.setCookie(makeCookie("before", "b", QStringLiteral(".example.com")));
        ASSERT_TRUE(storage.flush());
        writeRaw(payload);
        storage.reloadFromDisk();
        EXPECT_TRUE(storage.allCookies().isEmpty());
        // The next save must overwrite the bad payload with a readable one, which the second
        // reload proves.
        storage.setCookie(makeCookie("after", "a", QStringLiteral(".example.com")));
        storage.reloadFromDisk();
        EXPECT_EQ(allNames(), std::set<std::string>{"after"});
        // Empties the store for the next round, which otherwise would begin with "after" still in
        // it.
        storage.deleteAllCookies();
    }
}

TEST(CookieStorage, BadEntriesAreLeftOutAndTheRestIsKept) {
    // The complete entry from which the others are copied, so each bad one differs from it only in
    // its name and the one field under test.
    QCborMap good;
    good.insert(QStringLiteral("name"), QCborValue(QByteArray("ok")));
    good.insert(QStringLiteral("value"), QCborValue(QByteArray("1")));
    good.insert(QStringLiteral("domain"), QStringLiteral(".example.com"));
    good.insert(QStringLiteral("path"), QStringLiteral("/"));
    QCborMap noDomain = good;
    noDomain.insert(QStringLiteral("name"), QCborValue(QByteArray("nodomain")));
    noDomain.remove(QStringLiteral("domain"));
    QCborMap expired = good;
    expired.insert(QStringLiteral("name"), QCborValue(QByteArray("expired")));
    // Expiry is stored as milliseconds since the epoch; this one lies a day back, so the entry is
    // dropped on reading.
    expired.insert(QStringLiteral("expires"), QDateTime::currentDateTimeUtc().addDays(-1).toMSecsSinceEpoch());
    QCborMap badSameSite = good;
    badSameSite.insert(QStringLiteral("name"), QCborValue(QByteArray("odd")));
    // An unknown number here does not cost the cookie its place: "odd" is among the names expected
    // at the end.
    badSameSite.insert(QStringLiteral("sameSite"), 77);
    QCborMap root;
    root.insert(QStringLiteral("version"), 1);
    // The text and the number 5 are not maps and are passed over one by one, without giving up the
    // list: "odd" comes after them and is still read.
    root.insert(QStringLiteral("cookies"), QCborArray{good, noDomain, expired, QStringLiteral("text"), 5, badSameSite});
    writeRaw(QCborValue(root).toCbor());
    CookieStorage::shared().reloadFromDisk();
    EXPECT_EQ(allNames(), (std::set<std::string>{"ok", "odd"}));
}

// Eight threads add, read and delete at the same time. Each writes its own names, c0_0 to c7_99,
// so nothing is replaced and exactly 8 × 100 = 800 cookies must remain.
TEST(CookieStorage, ManyThreadsAtOnce) {
    auto& storage = CookieStorage::shared();
    const QUrl url(QStringLiteral("https://www.example.com/"));
    std::vector<std::thread> threads;
    // Counted atomically across the threads and checked once they are joined.
    std::atomic<int> readFailures{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                storage.setCookie(makeCookie(QStringLiteral("c%1_%2").arg(t).arg(i).toLatin1().constData(), "v",
                                             QStringLiteral(".example.com")));
                if (!storage.cookiesForUrl(url))
                    ++readFailures;
                storage.allCookies();
                // Every tenth round deletes a cookie that was never stored, which runs the
                // deletion alongside the other calls without changing the final count.
                if (i % 10 == 0)
                    storage.deleteCookie(makeCookie("nothing", "", QStringLiteral(".example.com")));
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(readFailures, 0);
    EXPECT_EQ(storage.allCookies().size(), 800);
    // The file must hold the final state too: a save of an older state landing after a newer one
    // would show up as fewer cookies here.
    storage.reloadFromDisk();
    EXPECT_EQ(storage.allCookies().size(), 800);
}

// ---- where the secrets go ----

TEST(CookieStorage, KeyringTurnedOffUsesTheFileAndSaysSoOnce) {
    // Starts before the storage is first asked for, so a message written on opening is caught as
    // well.
    testing_support::LogCapture capture;
    auto& storage = CookieStorage::shared();
    storage.setCookie(makeCookie("sessionid", "VALUE-NEVER-LOGGED", QStringLiteral(".example.com")));
    // Two more reads of the store: the note about where cookies are kept must still appear just
    // once.
    storage.reloadFromDisk();
    storage.reloadFromDisk();
    EXPECT_EQ(storage.backend(), CookieStorage::Backend::File);
    EXPECT_TRUE(QFileInfo::exists(CookieStorage::fallbackFilePath()));
    const QString messages = capture.text();
    // The note has to name the reason, here the setting VISTREL_KEYRING=off, and must not contain
    // the cookie's value.
    EXPECT_EQ(messages.count(QLatin1String("owner-only file")), 1) << messages.toStdString();
    EXPECT_TRUE(messages.contains(QLatin1String("VISTREL_KEYRING=off"))) << messages.toStdString();
    EXPECT_FALSE(messages.contains(QLatin1String("VALUE-NEVER-LOGGED")));
}

TEST(CookieStorage, FallsBackToTheFileWhenNoKeyringAnswers) {
    // A keyring that cannot be reached: no session bus at that address.
    qunsetenv("VISTREL_KEYRING");
    // Set before the first call to shared() below, which is when the storage looks for a keyring;
    // the line above lifts the setting that would skip the search.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vistrel-test-bus");
    testing_support::LogCapture capture;
    const auto started = std::chrono::steady_clock::now();
    auto& storage = CookieStorage::shared();
    // Only that the unreachable keyring is given up on rather than waited for without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, CookieStorage::kKeyringTimeout + 20s);
    EXPECT_EQ(storage.backend(), CookieStorage::Backend::File);
    storage.setCookie(makeCookie("csrftoken", "KEYRING-TEST-SECRET", QStringLiteral(".example.com")));
    ASSERT_TRUE(storage.flush());
    EXPECT_EQ(fileMode(CookieStorage::fallbackFilePath()), 0600);
    // The file takes over in full: the cookie is read back from it, just as when the keyring is
    // turned off.
    storage.reloadFromDisk();
    EXPECT_EQ(allNames(), std::set<std::string>{"csrftoken"});
    const QString messages = capture.text();
    EXPECT_EQ(messages.count(QLatin1String("owner-only file")), 1) << messages.toStdString();
    EXPECT_TRUE(messages.contains(QLatin1String("no keyring answered"))) << messages.toStdString();
    EXPECT_FALSE(messages.contains(QLatin1String("KEYRING-TEST-SECRET")));
}
