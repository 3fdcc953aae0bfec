// The secret store and the cookie storage against a real secret service (a throwaway gnome-keyring
// in a private D-Bus session, set up by run-with-keyring.sh), and the built application started
// twice under it with a session stored.
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QNetworkCookie>
#include <QProcess>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Answers the exit code, or nullopt when the program did not start within 10 seconds, did not end
// within 60, or crashed. A crash is thus not mistaken for an ordinary exit code.
std::optional<int> runApplication() {
    QProcess app;
    app.setProgram(QStringLiteral(VISTREL_APP_PATH));
    app.setArguments({QStringLiteral("--quit-after-launch")});
    // The program's output goes straight into the test's own, where a failed launch can be read.
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start();
    if (!app.waitForStarted(10000) || !app.waitForFinished(60000) || app.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return app.exitCode();
}

} // namespace

TEST(RealKeyring, SecretsAreStoredReadReplacedAndRemoved) {
    SecretStore store;
    const QString key = QStringLiteral("keyring-test");
    // The length is given because the value holds a zero byte: 5 + 1 + 5 = 11. Without it the
    // array would end after "first".
    ASSERT_TRUE(store.write(key, QByteArray("first\0value", 11)));
    // Reading the value back would also succeed from a fallback file, so the backend is checked
    // separately.
    EXPECT_EQ(store.backend(), SecretStore::Backend::Keyring) << "a real secret service answers";
    EXPECT_EQ(SecretStore().read(key), QByteArray("first\0value", 11)) << "a fresh store reads it back";
    ASSERT_TRUE(store.write(key, "second"));
    EXPECT_EQ(SecretStore().read(key), QByteArray("second"));
    ASSERT_TRUE(store.remove(key));
    EXPECT_FALSE(SecretStore().read(key).has_value());
    EXPECT_FALSE(QFile::exists(SecretStore::fallbackFilePath(key))) << "no owner-only file while the keyring answers";
}

TEST(RealKeyring, AStoredSessionSurvivesTwoLaunchesOfTheApplication) {
    auto& storage = CookieStorage::shared();
    QNetworkCookie session("sessionid", "keyring-session-value");
    session.setDomain(QStringLiteral(".instagram.com"));
    session.setPath(QStringLiteral("/"));
    // A cookie without an expiration date counts as a session cookie in Qt; this one is dated well
    // past both launches.
    session.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
    storage.setCookie(session);
    // The launched program is another process and can see the cookie only once it has left this
    // one's memory.
    ASSERT_TRUE(storage.flush());
    ASSERT_EQ(storage.backend(), CookieStorage::Backend::Keyring);

    for (int launch = 1; launch <= 2; ++launch) {
        SCOPED_TRACE(launch);
        ASSERT_EQ(runApplication(), 0);
        // Without the reload, the copy held in this process could answer and hide a cookie that
        // the launch had lost.
        storage.reloadFromDisk();
        const auto cookie = storage.cookie("sessionid", ".instagram.com", "/");
        ASSERT_TRUE(cookie);
        EXPECT_EQ(cookie->value(), "keyring-session-value");
        EXPECT_EQ(storage.backend(), CookieStorage::Backend::Keyring);
    }
    EXPECT_FALSE(QFile::exists(CookieStorage::fallbackFilePath()));
    EXPECT_FALSE(QFile::exists(SecretStore::fallbackFilePath(QStringLiteral("SessionIdCookie"))));
}

int main(int argc, char** argv) {
    // The environment (home, folders, bus, keyring) comes from run-with-keyring.sh.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setApplicationName("com.quennet.vistrel");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The queues are shut down after the last test but while the application object still exists.
    DispatchQueue::shutdownAll();
    return result;
}
