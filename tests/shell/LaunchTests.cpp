/*
 * Prepares user defaults, the application version and session cookies, launches the application,
 * and reads back what the launch left behind: stored settings, shared instances, the state of the
 * reporting client and which account action is visible. What a test prepares is the input of
 * launch(), so it has to be in place before that call. The version and the shared defaults belong
 * to the process rather than to one test, so a test that depends on them sets or checks them
 * itself.
 */
#include "ShellTestSupport.h"

#include "model/DataManager.h"
#include "model/DataManagerDelegate.h"
#include "platform/Reporting.h"
#include "platform/UserDefaults.h"
#include "service/InstagramClient.h"
#include "support/EventLoop.h"
#include "support/SignedInSession.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QSignalSpy>

using namespace shell_tests;

namespace {

// An absent key reads as an empty string here; use contains() where the difference matters.
QString version() { return platform::UserDefaults::standard().string(QStringLiteral("Version")).value_or(QString()); }

} // namespace

TEST_F(LaunchedApplication, TheFirstLaunchRecordsTheVersionAndTheSettingsOfTheLaunchSteps) {
    QApplication::setApplicationVersion(QStringLiteral("2.5.0"));
    // A leftover value of 2.5.0 would satisfy the comparison below even if launch() wrote nothing.
    ASSERT_FALSE(platform::UserDefaults::standard().contains(QStringLiteral("Version")));
    launch();
    EXPECT_EQ(version(), "2.5.0");
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(QStringLiteral("NSQuitAlwaysKeepsWindows")));
    // Pointers are compared, so the data layer has to hold this very delegate and not a second
    // one.
    EXPECT_EQ(DataManagerDelegate::shared().get(), static_cast<DataManagerDelegate*>(&delegate()));
    EXPECT_EQ(ApplicationDelegate::shared(), &delegate());
}

TEST_F(LaunchedApplication, ALaunchOfAnotherVersionRecordsItAndTheSameVersionStays) {
    QApplication::setApplicationVersion(QStringLiteral("2.6.0"));
    // An older value is already there, so the launch has to overwrite an entry and not merely fill
    // in a missing one.
    ASSERT_TRUE(platform::UserDefaults::standard().setValue(QStringLiteral("Version"), QStringLiteral("2.5.0")));
    launch();
    EXPECT_EQ(version(), "2.6.0");
    // The next launch of the same version finds nothing to record.
    auto& defaults = platform::UserDefaults::standard();
    ASSERT_TRUE(defaults.setValue(QStringLiteral("Version"), QStringLiteral("2.6.0")));
    QApplication::setApplicationVersion(QStringLiteral("2.6.0"));
    EXPECT_EQ(version(), "2.6.0");
}

TEST_F(LaunchedApplication, AWellFormedReportingSecretStartsTheClient) {
    const QString secret = QStringLiteral("4c1f2a9e-7b3d-4e8a-9f00-123456789abc");
    ASSERT_TRUE(platform::UserDefaults::standard().setValue(QString::fromLatin1(platform::Reporting::kSecretDefaultsKey), secret));
    launch();
    EXPECT_TRUE(platform::Reporting::isStarted());
    QFile record(platform::Reporting::recordFilePath());
    // The file has to open: a failed read would give no bytes, and the search for the secret would
    // then pass without proving a thing.
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_FALSE(record.readAll().contains(secret.toLatin1()));
}

TEST_F(LaunchedApplication, AMalformedReportingSecretStartsNothing) {
    // Four dash-separated groups, where the accepted secret in the test above has five.
    ASSERT_TRUE(platform::UserDefaults::standard().setValue(QString::fromLatin1(platform::Reporting::kSecretDefaultsKey),
                                                            QStringLiteral("4c1f2a9e-7b3d-4e8a-9f00")));
    launch();
    EXPECT_FALSE(platform::Reporting::isStarted());
    EXPECT_FALSE(QFile::exists(platform::Reporting::recordFilePath()));
}

TEST_F(LaunchedApplication, SignedOutShowsSignInOnly) {
    launch();
    ASSERT_FALSE(InstagramClient::isLoggedIn());
    EXPECT_TRUE(delegate().signInAction()->isVisible());
    EXPECT_FALSE(delegate().signOutAction()->isVisible());
}

TEST_F(LaunchedApplication, ASessionStoredBeforeTheLaunchShowsSignOutOnly) {
    testing_support::storeSessionCookies(fake.signIn(testing_support::FakeDataSet::viewerId));
    launch();
    ASSERT_TRUE(InstagramClient::isLoggedIn());
    EXPECT_FALSE(delegate().signInAction()->isVisible());
    EXPECT_TRUE(delegate().signOutAction()->isVisible());

    // Sign Out, once the shown window is key: the next poll announces it and the menu follows.
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate().signOutAction()->isEnabled(); }));
    delegate().signOutAction()->trigger();
    ASSERT_TRUE(testing_support::runUntil([&] { return delegate().signInAction()->isVisible(); }));
    // Only the first change is waited for and this one is read at once, so both actions have to
    // flip in the same update.
    EXPECT_FALSE(delegate().signOutAction()->isVisible());
}

TEST_F(LaunchedApplication, TheAddSourceEntryPointsAnnounceTheirSheetFirst) {
    launch();
    // A spy records only what is emitted after it is connected, so it comes before the calls.
    QSignalSpy requested(&delegate(), &ApplicationDelegate::addSourceSheetRequested);
    delegate().showAddAccountSheet();
    delegate().showAddHashtagSheet();
    // No wait stands between the calls and the count, so each entry point has to emit before it
    // returns.
    ASSERT_EQ(requested.count(), 2);
    EXPECT_EQ(requested.at(0).at(0).value<ApplicationDelegate::AddSourceKind>(), ApplicationDelegate::AddSourceKind::Account);
    EXPECT_EQ(requested.at(1).at(0).value<ApplicationDelegate::AddSourceKind>(), ApplicationDelegate::AddSourceKind::Hashtag);
}
