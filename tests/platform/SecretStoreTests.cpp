/*
 * Writes, reads and removes secrets by key, then looks past the store at the file behind each key,
 * its mode and the messages logged. Most tests use the process-wide shared store; extra stores are
 * built to show that entries live on disk and not in one object. With the file backend,
 * fallbackFilePath gives each valid key its own file, which the tests open up, delete or look for
 * directly. The tests that count log messages start their capture before they touch the store,
 * since the message about the file backend comes once.
 */
#include "platform/SecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "support/FileMode.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using testing_support::fileMode;

namespace {

// Two leading bytes, six of text, two more bytes and four of text make 14. The length is given
// because a plain C string would end at the first byte, a NUL.
const QByteArray kBinary("\x00\x01secret\xff\x00tail", 14);

} // namespace

TEST(SecretStore, WritesReadsAndRemovesEachKeyOnItsOwn) {
    auto& store = SecretStore::shared();
    EXPECT_FALSE(store.read(QStringLiteral("SessionIdCookie")));
    EXPECT_TRUE(store.remove(QStringLiteral("SessionIdCookie"))) << "nothing there is nothing left";

    ASSERT_TRUE(store.write(QStringLiteral("SessionIdCookie"), kBinary));
    ASSERT_TRUE(store.write(QStringLiteral("other"), QByteArray("second")));
    EXPECT_EQ(store.read(QStringLiteral("SessionIdCookie")), kBinary) << "bytes come back as written, NULs included";
    EXPECT_EQ(store.read(QStringLiteral("other")), QByteArray("second"));

    ASSERT_TRUE(store.write(QStringLiteral("SessionIdCookie"), QByteArray("replaced")));
    EXPECT_EQ(store.read(QStringLiteral("SessionIdCookie")), QByteArray("replaced"));

    // An empty secret is still a secret: present, unlike a removed one.
    ASSERT_TRUE(store.write(QStringLiteral("empty"), QByteArray()));
    // The read gives an optional, and one without a value never equals a QByteArray, so this also
    // proves that the entry is present.
    EXPECT_EQ(store.read(QStringLiteral("empty")), QByteArray());

    ASSERT_TRUE(store.remove(QStringLiteral("SessionIdCookie")));
    EXPECT_FALSE(store.read(QStringLiteral("SessionIdCookie")));
    EXPECT_FALSE(QFileInfo::exists(SecretStore::fallbackFilePath(QStringLiteral("SessionIdCookie"))));
    EXPECT_EQ(store.read(QStringLiteral("other")), QByteArray("second")) << "the other key is untouched";
}

TEST(SecretStore, SecretsSurviveARestart) {
    {
        // The inner block destroys this store before the next one is made, so nothing can pass
        // between them in memory.
        SecretStore before;
        ASSERT_TRUE(before.write(QStringLiteral("SessionIdCookie"), kBinary));
        ASSERT_TRUE(before.write(QStringLiteral("gone"), QByteArray("x")));
        ASSERT_TRUE(before.remove(QStringLiteral("gone")));
    }
    SecretStore after;
    EXPECT_EQ(after.read(QStringLiteral("SessionIdCookie")), kBinary);
    EXPECT_FALSE(after.read(QStringLiteral("gone")));
    // And the shared store sees the same entries.
    EXPECT_EQ(SecretStore::shared().read(QStringLiteral("SessionIdCookie")), kBinary);

    // What comes back is what is on disk, not what a store remembers.
    ASSERT_TRUE(QFile::remove(SecretStore::fallbackFilePath(QStringLiteral("SessionIdCookie"))));
    // This store read the same key successfully a moment ago, so a cached copy would show up here.
    EXPECT_FALSE(after.read(QStringLiteral("SessionIdCookie")));
}

TEST(SecretStore, TheFallbackFileIsOwnerOnlyWhateverTheUmask) {
    // With a mask of 0 the file gets exactly the mode the store asks for: a careless 0666 would
    // stay 0666 instead of being trimmed to 0644 by a common mask of 022. The mask belongs to the
    // whole process, so it is put back at the end.
    const mode_t previous = ::umask(0);
    auto& store = SecretStore::shared();
    ASSERT_TRUE(store.write(QStringLiteral("SessionIdCookie"), QByteArray("s")));
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    const QString path = SecretStore::fallbackFilePath(QStringLiteral("SessionIdCookie"));
    EXPECT_EQ(QFileInfo(path).absolutePath(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    EXPECT_EQ(fileMode(path), 0600);

    // Rewriting a copy made readable by others closes it again; so does reading it.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    ASSERT_TRUE(store.write(QStringLiteral("SessionIdCookie"), QByteArray("t")));
    EXPECT_EQ(fileMode(path), 0600);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    // The read has to do two things: return the value although the mode was wrong, and tighten the
    // mode, which the next line checks.
    EXPECT_EQ(store.read(QStringLiteral("SessionIdCookie")), QByteArray("t"));
    EXPECT_EQ(fileMode(path), 0600);
    ::umask(previous);
}

TEST(SecretStore, KeysThatWouldLeaveTheDataFolderAreRefused) {
    auto& store = SecretStore::shared();
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The NUL case passes its length of 5, or the string would end after "nul". The last key has
    // 65 characters, one more than the longest key accepted further down.
    const QStringList bad = {QString(),
                             QStringLiteral("../escape"),
                             QStringLiteral("a/b"),
                             QStringLiteral(".hidden"),
                             QStringLiteral("/abs"),
                             QStringLiteral("sp ace"),
                             QString::fromUtf8("nul\0x", 5),
                             QStringLiteral("é"),
                             QString(65, QLatin1Char('k'))};
    for (const QString& key : bad) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(SecretStore::isValidKey(key));
        EXPECT_TRUE(SecretStore::fallbackFilePath(key).isEmpty());
        EXPECT_FALSE(store.write(key, QByteArray("x")));
        EXPECT_FALSE(store.read(key));
        // A refused key gives false here, while removing a valid key that has no entry gives true.
        EXPECT_FALSE(store.remove(key));
    }
    // Were "../escape" used as it is, its file would land one level above the data folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(data).absolutePath() + QStringLiteral("/escape.secret")));
    // Hidden files are listed too, so a file for ".hidden" would be found. The check needs a data
    // folder that held no files when the test began.
    EXPECT_TRUE(QDir(data).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Owned strings: a temporary's buffer in the braced list would be freed before the loop body.
    for (const QString& key : {QStringLiteral("cookies"), QStringLiteral("SessionIdCookie"), QStringLiteral("a.b-c_9"),
                               QString(64, QLatin1Char('k'))})
        EXPECT_TRUE(SecretStore::isValidKey(key)) << key.toStdString();
}

TEST(SecretStore, ManyThreadsAtOnce) {
    // Six threads share one store, but each has a key of its own. A read right after a write must
    // therefore give that thread's value, and anything else means that the threads disturb each
    // other.
    auto& store = SecretStore::shared();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // The thread captures t by value, because the loop goes on changing it while the
            // thread runs.
            const QString key = QStringLiteral("k%1").arg(t);
            for (int i = 0; i < 30; ++i) {
                const QByteArray value = QByteArray::number(i);
                if (!store.write(key, value) || store.read(key) != value)
                    ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    // The counter runs from 0 to 29, so 29 is the last value each thread wrote.
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(store.read(QStringLiteral("k%1").arg(t)), QByteArray("29"));
}

// ---- where the secrets go ----

TEST(SecretStore, KeyringTurnedOffUsesTheFilesAndSaysSoOnce) {
    testing_support::LogCapture capture;
    auto& store = SecretStore::shared();
    ASSERT_TRUE(store.write(QStringLiteral("SessionIdCookie"), QByteArray("VALUE-NEVER-LOGGED")));
    ASSERT_TRUE(store.write(QStringLiteral("other"), QByteArray("OTHER-NEVER-LOGGED")));
    EXPECT_TRUE(store.read(QStringLiteral("SessionIdCookie")));
    // A second store on the same backend must not log the message again.
    SecretStore().read(QStringLiteral("other"));
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);
    EXPECT_TRUE(QFileInfo::exists(SecretStore::fallbackFilePath(QStringLiteral("SessionIdCookie"))));
    const QString messages = capture.text();
    EXPECT_EQ(messages.count(QLatin1String("owner-only file")), 1) << messages.toStdString();
    // The test never sets this variable itself: it expects the process to have been started with
    // the keyring turned off.
    EXPECT_TRUE(messages.contains(QLatin1String("VISTREL_KEYRING=off"))) << messages.toStdString();
    EXPECT_FALSE(messages.contains(QLatin1String("NEVER-LOGGED"))) << messages.toStdString();
}

TEST(SecretStore, FallsBackToTheFileWhenNoKeyringAnswers) {
    // A keyring that cannot be reached: no session bus at that address.
    qunsetenv("VISTREL_KEYRING");
    // Both variables are changed before this test first asks for the store, so that its first read
    // meets the unreachable bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vistrel-test-bus");
    testing_support::LogCapture capture;
    auto& store = SecretStore::shared();
    const auto started = std::chrono::steady_clock::now();
    // The first read is the timed one, since it is where the store has to try the keyring and
    // settle on a backend.
    EXPECT_FALSE(store.read(QStringLiteral("SessionIdCookie")));
    // Only that the unreachable keyring is given up on rather than waited for without end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, SecretStore::kKeyringTimeout + 20s);
    EXPECT_EQ(store.backend(), SecretStore::Backend::File);

    ASSERT_TRUE(store.write(QStringLiteral("SessionIdCookie"), QByteArray("KEYRING-TEST-SECRET")));
    EXPECT_EQ(fileMode(SecretStore::fallbackFilePath(QStringLiteral("SessionIdCookie"))), 0600);
    // A fresh store has to reach the same file by the same fallback.
    EXPECT_EQ(SecretStore().read(QStringLiteral("SessionIdCookie")), QByteArray("KEYRING-TEST-SECRET"));
    ASSERT_TRUE(store.remove(QStringLiteral("SessionIdCookie")));
    EXPECT_FALSE(store.read(QStringLiteral("SessionIdCookie")));

    const QString messages = capture.text();
    EXPECT_EQ(messages.count(QLatin1String("owner-only file")), 1) << messages.toStdString();
    EXPECT_TRUE(messages.contains(QLatin1String("no keyring answered"))) << messages.toStdString();
    EXPECT_FALSE(messages.contains(QLatin1String("KEYRING-TEST-SECRET")));
}
