/*
 * Checks the notices the shared cookie storage sends when its contents change. Cookies are set and
 * deleted through CookieStorage, and a Recorder turns what arrives into short texts whose order
 * can be compared. Delivery happens later on the main thread, so the tests have to run the event
 * loop before they look. The storage is one object for the whole process, so each test empties it
 * before registering.
 */
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"

#include "support/EventLoop.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>

using namespace platform;
using testing_support::runUntil;

namespace {

QNetworkCookie makeCookie(const char* name, const char* value, const char* domain = ".example.com") {
    QNetworkCookie c(name, value);
    c.setDomain(QString::fromLatin1(domain));
    c.setPath(QStringLiteral("/"));
    return c;
}

// Every delivery as text ("+a=1", "-b=2"), and on which thread it came.
struct Recorder {
    // Within one delivery the added cookies are noted before the removed ones; across deliveries
    // the order is that of arrival.
    QStringList seen;
    // Turns false at the first delivery on another thread and stays so.
    bool allOnMain = true;
    // The callback holds this, so a Recorder must stay where it was made. The token is declared
    // last: the fields it writes to exist before it registers, and it is destroyed before they
    // are.
    ObserverToken token = CookieStorage::shared().addChangeObserver([this](const CookieChanges& changes) {
        allOnMain = allOnMain && DispatchQueue::isMainThread();
        for (const auto& c : changes.added)
            seen << QStringLiteral("+") + QString::fromLatin1(c.name() + "=" + c.value());
        for (const auto& c : changes.removed)
            seen << QStringLiteral("-") + QString::fromLatin1(c.name() + "=" + c.value());
    });
};

} // namespace

TEST(CookieStorageObserver, DeliversAddsReplacementsAndRemovalsOnMainInOrder) {
    auto& storage = CookieStorage::shared();
    storage.deleteAllCookies();
    Recorder recorder;
    storage.setCookie(makeCookie("a", "1"));
    storage.setCookie(makeCookie("a", "2"));  // replaced: the new form only
    storage.setCookie(makeCookie("a", "2"));  // no change: nothing
    QNetworkCookie hostOnly("h", "3");
    hostOnly.setPath(QStringLiteral("/x"));
    storage.setCookiesFromUrl({hostOnly}, QUrl(QStringLiteral("http://127.0.0.1:8/x/y")));
    ASSERT_TRUE(storage.cookie("h", "127.0.0.1", "/x"));
    // Name, domain and path pick the cookie to delete. The notice carries the stored value, hence
    // "-a=2" and not "ignored".
    storage.deleteCookie(makeCookie("a", "ignored"));
    // Needs the domain that the first "h" was given and the same path, or it would be a different
    // cookie. Its own value "0" does not appear in the notice, which reports the removed "h=3".
    QNetworkCookie expired = makeCookie("h", "0", "127.0.0.1");
    expired.setPath(QStringLiteral("/x"));
    expired.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(-1));
    storage.setCookie(expired);  // an expired cookie deletes its namesake
    const QStringList expected{"+a=1", "+a=2", "+h=3", "-a=2", "-h=3"};
    // Waits for the number of entries first, and the comparison below then checks content and
    // order.
    ASSERT_TRUE(runUntil([&] { return recorder.seen.size() >= expected.size(); })) << recorder.seen.join(" ").toStdString();
    EXPECT_EQ(recorder.seen, expected);
    EXPECT_TRUE(recorder.allOnMain);

    // Set and deleted before the loop runs again, yet both steps are reported: notices are not
    // merged into their net effect.
    storage.setCookie(makeCookie("b", "1"));
    storage.deleteAllCookies();
    ASSERT_TRUE(runUntil([&] { return recorder.seen.size() >= expected.size() + 2; }));
    EXPECT_EQ(recorder.seen.mid(expected.size()), (QStringList{"+b=1", "-b=1"}));
}

TEST(CookieStorageObserver, ChangesFromOtherThreadsArriveOnMainAndAGoneTokenHearsNothing) {
    auto& storage = CookieStorage::shared();
    storage.deleteAllCookies();
    Recorder recorder;
    // The worker is joined before the event loop runs, so the changes wait in a queue. They must
    // all come out, from "+w=0" to "+w=19", in the order they were made.
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i)
            storage.setCookie(makeCookie("w", QByteArray::number(i).constData()));
    });
    worker.join();
    ASSERT_TRUE(runUntil([&] { return recorder.seen.size() >= 20; }));
    EXPECT_EQ(recorder.seen.first(), "+w=0");
    EXPECT_EQ(recorder.seen.last(), "+w=19");
    EXPECT_TRUE(recorder.allOnMain);

    // A change made before the token went, but delivered after, does not reach it.
    storage.setCookie(makeCookie("late", "1"));
    // The notice for "late" is still waiting, as no event loop has run since the change. Running
    // the loop afterwards gives it the chance to arrive if dropping the token did not stop it.
    recorder.token.reset();
    testing_support::runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(recorder.seen.contains("+late=1"));

    // And one registered after a change does not hear that change.
    storage.setCookie(makeCookie("before", "1"));
    // Registered while the notice for "before" is still waiting, so being present at delivery is
    // not enough to receive it.
    Recorder later;
    storage.setCookie(makeCookie("after", "1"));
    ASSERT_TRUE(runUntil([&] { return !later.seen.isEmpty(); }));
    // A little more time after the first entry, so that a surplus notice would show up in the
    // comparison.
    testing_support::runFor(std::chrono::milliseconds(50));
    EXPECT_EQ(later.seen, QStringList{"+after=1"});
}

// The lookup compares the domain as stored, dot included: "example.com" does not find
// ".example.com". A null path leaves the path out of the comparison, while a given path must be
// equal.
TEST(CookieStorageObserver, LooksUpOneCookieByNameDomainAndPath) {
    auto& storage = CookieStorage::shared();
    storage.deleteAllCookies();
    storage.setCookie(makeCookie("k", "v"));
    ASSERT_TRUE(storage.cookie("k", ".example.com", "/"));
    EXPECT_EQ(storage.cookie("k", ".example.com", QString())->value(), "v");
    EXPECT_FALSE(storage.cookie("k", "example.com", "/"));
    EXPECT_FALSE(storage.cookie("k", ".example.com", "/other"));
}
