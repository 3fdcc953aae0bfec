/*
 * Checks that typed values put into a keyed archive come back equal from its bytes, and that
 * unusable bytes give no archive. Most tests start from sample, turn it into bytes with
 * encodedData and read them with fromData, whose result has to be tested before it is used.
 * Cookies take the same path, either alone through encodeCookie and decodeCookie or as one key
 * among others.
 */
#include "platform/KeyedArchive.h"

#include <gtest/gtest.h>

#include <QCborMap>
#include <QCborValue>
#include <QTimeZone>

#include <functional>

using namespace platform;

namespace {

// The tests rely on these exact keys and values; the key count and the table of contains tests
// have to follow when a key is added.
KeyedArchiver sample() {
    KeyedArchiver a;
    a.encodeBool("bool", true);
    // The magnitude is 2^53+1, the first whole number a double cannot hold. Stored as a double it
    // would come back as -9007199254740992.
    a.encodeInteger("int", -9007199254740993LL);
    a.encodeDouble("double", 2.0); // integral, still a double
    a.encodeString("string", QStringLiteral("caf\u00e9"));
    // The explicit length is needed because the data begins with a zero byte, where a C string
    // would end.
    a.encodeData("data", QByteArray("\x00\x01\xff", 3));
    // The odd 123 milliseconds would expose a format that keeps whole seconds only.
    a.encodeDate("date", QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc()));
    a.encodeIntegerList("list", {0, 5, 9});
    KeyedArchiver nested;
    nested.encodeInteger("ViewMode", 1);
    // An empty list is stored on purpose, to be read back as an empty list.
    nested.encodeIntegerList("Selection", {});
    a.encodeArchive("archive", nested);
    return a;
}

} // namespace

TEST(KeyedArchive, ValuesDecodeWithTheirTypes) {
    auto u = KeyedUnarchiver::fromData(sample().encodedData());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->decodeBool("bool"), true);
    EXPECT_EQ(u->decodeInteger("int"), -9007199254740993LL);
    EXPECT_EQ(u->decodeDouble("double"), 2.0);
    EXPECT_EQ(u->decodeString("string"), QStringLiteral("caf\u00e9"));
    EXPECT_EQ(u->decodeData("data"), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(u->decodeDate("date"), QDateTime::fromMSecsSinceEpoch(1700000000123LL, QTimeZone::utc()));
    EXPECT_EQ(u->decodeIntegerList("list"), (QList<qint64>{0, 5, 9}));
    auto nested = u->decodeArchive("archive");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->decodeInteger("ViewMode"), 1);
    EXPECT_EQ(nested->decodeIntegerList("Selection"), QList<qint64>{});
    // Only top-level keys are counted, so the two inside the nested archive do not add to the
    // eight.
    EXPECT_EQ(u->keys().size(), 8);
}

TEST(KeyedArchive, ContainsTestsAreTyped) {
    auto u = KeyedUnarchiver::fromData(sample().encodedData());
    ASSERT_TRUE(u);
    using Test = std::function<bool(const KeyedUnarchiver&, const QString&)>;
    // Each key of the sample stands beside the test for its own type, and the loops below cross
    // every test with every key, 64 pairs in all.
    const std::pair<const char*, Test> tests[] = {
        {"bool", &KeyedUnarchiver::containsBool},       {"int", &KeyedUnarchiver::containsInteger},
        {"double", &KeyedUnarchiver::containsDouble},   {"string", &KeyedUnarchiver::containsString},
        {"data", &KeyedUnarchiver::containsData},       {"date", &KeyedUnarchiver::containsDate},
        {"list", &KeyedUnarchiver::containsIntegerList}, {"archive", &KeyedUnarchiver::containsArchive},
    };
    for (const auto& [testName, test] : tests) {
        for (const auto& [key, unused] : tests) {
            // Each test holds for its own key only; an integer also reads as a double.
            const bool expected = QString(testName) == key || (QString(testName) == "double" && QString(key) == "int");
            // The exception goes one way: the integer under "int" passes as a double, but the 2.0
            // under "double" does not pass as an integer although it is whole.
            EXPECT_EQ(test(*u, key), expected) << "contains-" << testName << " of " << key;
        }
        EXPECT_FALSE(test(*u, "absent")) << testName;
    }
    EXPECT_TRUE(u->contains("bool"));
    EXPECT_FALSE(u->contains("absent"));
    // A cookie is held as data too, so being data is not enough: these three bytes do not make a
    // cookie.
    EXPECT_FALSE(u->containsCookie("data"));
}

TEST(KeyedArchive, DamagedOrForeignBytesFailCleanly) {
    const QByteArray good = sample().encodedData();
    // A well-formed map with header keys and a high version number, standing for a later format
    // that has to be refused as a whole.
    QCborMap future;
    future.insert(QStringLiteral("$archiver"), QStringLiteral("VistrelKeyedArchive"));
    future.insert(QStringLiteral("$version"), 99);
    future.insert(QStringLiteral("$top"), QCborMap());
    // The other inputs are no bytes, bytes that are not an archive, a good archive with one byte
    // too many, a map without the header keys and a lone integer.
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("garbage"), good + QByteArray("\x00", 1),
          QCborValue(QCborMap{{QStringLiteral("ViewMode"), 1}}).toCbor(), QCborValue(42).toCbor(),
          future.toCborValue().toCbor()}) {
        EXPECT_FALSE(KeyedUnarchiver::fromData(bad)) << bad.toHex().toStdString();
    }
    // Tries every proper prefix, from no bytes to all but the last, so no cut may pass for a
    // shorter archive.
    for (qsizetype n = 0; n < good.size(); ++n)
        EXPECT_FALSE(KeyedUnarchiver::fromData(good.left(n))) << "cut at " << n;
    // Flipped bytes never crash; they either fail or give some archive.
    for (qsizetype n = 0; n < good.size(); ++n) {
        QByteArray flipped = good;
        // XOR with a non-zero value changes the byte whatever it was, so no round repeats the good
        // input.
        flipped[n] = char(flipped[n] ^ 0x5a);
        // The decoded results are dropped, as the damage may have changed them; what counts is
        // that decoding returns.
        if (auto u = KeyedUnarchiver::fromData(flipped)) {
            u->decodeIntegerList("list");
            u->decodeDate("date");
            u->decodeArchive("archive");
        }
    }
}

TEST(KeyedArchive, CookieArchivesAsItsSetCookieForm) {
    // The percent signs check that the value is neither decoded nor encoded again on the way.
    QNetworkCookie cookie("sessionid", "abc%3A123%3Axyz");
    cookie.setDomain(".example.com");
    cookie.setPath("/");
    // Whole seconds, because the Set-Cookie date has no finer part.
    cookie.setExpirationDate(QDateTime::fromSecsSinceEpoch(2000000000, QTimeZone::utc()));
    cookie.setSecure(true);
    cookie.setHttpOnly(true);

    auto back = decodeCookie(encodeCookie(cookie));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name(), "sessionid");
    EXPECT_EQ(back->value(), "abc%3A123%3Axyz");
    EXPECT_EQ(back->domain(), ".example.com");
    EXPECT_EQ(back->path(), "/");
    EXPECT_EQ(back->expirationDate().toSecsSinceEpoch(), 2000000000);
    EXPECT_TRUE(back->isSecure());
    EXPECT_TRUE(back->isHttpOnly());

    // The archive holds exactly the raw form under its key.
    auto archive = KeyedUnarchiver::fromData(encodeCookie(cookie));
    ASSERT_TRUE(archive);
    // The full form carries domain, path, expiry and flags; the name and value alone would lose
    // them.
    EXPECT_EQ(archive->decodeData("cookie"), cookie.toRawForm(QNetworkCookie::Full));

    KeyedArchiver a;
    a.encodeCookie("c", cookie);
    a.encodeInteger("n", 1);
    auto u = KeyedUnarchiver::fromData(a.encodedData());
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->containsCookie("c"));
    EXPECT_FALSE(u->containsCookie("n"));
    // The first input is raw cookie text without an archive around it, the second a good archive
    // without the "cookie" key.
    EXPECT_FALSE(decodeCookie(QByteArray("sessionid=abc")));
    EXPECT_FALSE(decodeCookie(sample().encodedData()));
}
