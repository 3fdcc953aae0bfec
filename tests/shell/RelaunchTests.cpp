// The real program keeps the window's tabs across a restart: it restores "Tabs" at launch and writes
// them back when it quits.
#include "shell/SavedTabs.h"
#include "shell/TabItem.h"

#include "model/DatabaseConfiguration.h"
#include "model/Hashtag.h"
#include "model/SourceKind.h"
#include "model/User.h"
#include "platform/UserDefaults.h"
#include "store/Database.h"
#include "support/FakeDataSet.h"
#include "support/FakeService.h"

#include <QProcess>

#include <gtest/gtest.h>

using testing_support::FakeDataSet;

// Writes three tabs to the defaults, lets the real program start and quit, then reads the tabs it
// stored. The second tab is the selected one, so falling back to the first tab would be noticed.
TEST(Relaunch, TheProgramGivesBackTheSameTabsInTheSameOrderWithTheSameOneSelected) {
    testing_support::FakeService fake; // the program's refresh at launch talks to it, not to the service
    // The child process inherits this environment, so the addresses must be set before it starts.
    fake.exportUrlsToEnvironment();
    QString error;
    auto db = DatabaseConfiguration::openDefault(&error);
    ASSERT_TRUE(db) << error.toStdString();
    std::vector<std::shared_ptr<MediaSource>> sources;
    // The records are written to the default database first, because a saved tab holds only a type
    // and a key for its source, not the source itself.
    db->write([&] {
        sources.push_back(User::sourceKind().createOrUpdate(*db, {{"id", FakeDataSet::annaId}, {"username", FakeDataSet::annaName}}));
        sources.push_back(Hashtag::sourceKind().createOrUpdate(*db, {{"name", FakeDataSet::hashtagName}}));
        sources.push_back(User::sourceKind().createOrUpdate(*db, {{"id", FakeDataSet::brunoId}, {"username", FakeDataSet::brunoName}}));
    });
    std::vector<QVariantMap> saved;
    for (const auto& source : sources) {
        TabItem tab;
        tab.setSource(source);
        tab.tabState().mode = BrowserStyle::tableView;
        QVariantMap dictionary = tab.toDictionary();
        // Without this extra key a program that never wrote its tabs would pass too, since the
        // test would read back its own values.
        dictionary.insert(QStringLiteral("Unread"), true); // gone once the program has written the tabs
        saved.push_back(dictionary);
    }
    auto& defaults = platform::UserDefaults::standard();
    defaults.setValue(shell::savedTabsKey, shell::makeSavedTabs(saved, 1));
    // The program is another process, so the values have to leave this one's memory before it
    // starts.
    ASSERT_TRUE(defaults.synchronize());

    QProcess program;
    program.setProgram(QStringLiteral(VISTREL_APP_PATH));
    program.setArguments({QStringLiteral("--quit-after-launch")});
    // The program's own output appears in the test's output, which helps when a start fails.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start();
    // Up to 10 seconds to start and 60 to finish, so a program that hangs fails the test rather
    // than blocking it.
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(program.waitForFinished(60000));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(program.exitCode(), 0);

    const auto tabs = shell::readSavedTabs(defaults.value(shell::savedTabsKey));
    ASSERT_EQ(tabs.size(), 3u);
    // Type and key for each position, in the order the sources were created; a swapped pair fails
    // even though all three tabs are there.
    const QString expected[][2] = {{"Vistrel.User", FakeDataSet::annaId},
                                   {"Vistrel.Hashtag", FakeDataSet::hashtagName},
                                   {"Vistrel.User", FakeDataSet::brunoId}};
    for (size_t i = 0; i < tabs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs[i].dictionary.value(TabItem::typeKey).toString(), expected[i][0]);
        EXPECT_EQ(tabs[i].dictionary.value(TabItem::pkKey).toString(), expected[i][1]);
        EXPECT_EQ(tabs[i].selected, i == 1);
        EXPECT_FALSE(tabs[i].dictionary.contains(QStringLiteral("Unread"))) << "written by the program";
        // The view mode travels inside the archived state, so it is decoded rather than compared
        // as bytes.
        const auto state = TabState::fromArchive(tabs[i].dictionary.value(TabItem::stateKey).toByteArray());
        ASSERT_TRUE(state);
        EXPECT_EQ(state->mode, BrowserStyle::tableView);
    }
}
