// The menu's commands on the real window against the fake, read from what the widgets show.
#include "MainWindowFixture.h"
#include "WindowTestActions.h"

#include "browser/BrowserStyle.h"
#include "browser/CenterViewController.h"
#include "browser/CollectionView.h"
#include "browser/TableView.h"
#include "model/AlertPresenter.h"
#include "model/NotificationNames.h"
#include "platform/Desktop.h"
#include "platform/UserDefaults.h"
#include "shell/LeftViewController.h"
#include "shell/SplitViewController.h"
#include "support/FakeDataSet.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <unistd.h>

using namespace shell_tests;
using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::runUntil;

namespace {

// Adds up both info endpoints, so a caller need not know which of the two the application asks for
// a given user.
size_t infoRequests(const testing_support::FakeService& fake) {
    return fake.requests(FakeMatch::named("usernameInfo")).size() + fake.requests(FakeMatch::named("userInfo")).size();
}

// Keeps the opened addresses instead of handing them to the system, so a test starts no browser.
// Each method reports success, and only openUrl() leaves a trace to check.
class RecordingDesktop : public platform::Desktop {
public:
    bool openUrl(const QUrl& url) override {
        opened.push_back(url);
        return true;
    }
    bool revealFile(const QString&) override { return true; }
    bool copyUrlToClipboard(const QUrl&) override { return true; }
    std::vector<QUrl> opened;
};

// Answers an alert at once with the response after the first button, so no test waits for a person
// and the question counts as declined. The texts are kept in the order they were asked.
class ScriptedAlert : public AlertPresenter {
public:
    int runAlert(const QString& message, const QStringList&) override {
        messages.push_back(message);
        return firstButtonResponse + 1; // Cancel
    }
    std::vector<QString> messages;
};

// Text that ends in a line feed splits into one empty piece too many, which is dropped: "a\nb\n"
// gives two lines, not three. A file that can't be opened and an empty file both give an empty
// list. Quoting is not understood, so a line break inside a CSV field would count as a further
// line.
QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

TEST_F(MainWindowTest, TabCommandsAddCloseAndWrapAndOneTabIsNeverClosed) {
    launchShown();
    auto* tabs = shell::TabController::shared();
    // launchShown() waits for at least one tab, but the indices below hold only when the start is
    // exactly one.
    ASSERT_EQ(tabs->tabCount(), 1);

    // Close Tab with one tab is disabled, and the command refuses when a shortcut skips validation.
    emit menu().menu(QStringLiteral("fileMenu"))->aboutToShow();
    EXPECT_FALSE(action("closeTab")->isEnabled());
    // Enabled by hand so that the trigger reaches the command itself; the unchanged count then
    // comes from the command's own check and not from a disabled item.
    action("closeTab")->setEnabled(true);
    action("closeTab")->trigger();
    EXPECT_EQ(tabs->tabCount(), 1);

    // New Tab by its standard key.
    QTest::keySequence(window, QKeySequence::AddTab);
    ASSERT_TRUE(runUntil([&] { return tabs->tabCount() == 2; }));
    run("newTab");
    ASSERT_EQ(tabs->tabCount(), 3);
    EXPECT_EQ(tabs->selectedIndex(), 2);

    // Three tabs have the indices 0 to 2 and the new one, 2, is selected. Next goes from 2 to 0,
    // and Previous then goes from 0 back to 2.
    run("nextTab");
    EXPECT_EQ(tabs->selectedIndex(), 0) << "past the last tab comes the first";
    run("previousTab");
    EXPECT_EQ(tabs->selectedIndex(), 2) << "before the first tab comes the last";
    run("closeTab");
    EXPECT_EQ(tabs->tabCount(), 2);
}

TEST_F(MainWindowTest, StarCurrentListsAnUnlistedSourceAndKeepsItCurrent) {
    launchSignedIn();
    // Stored with "selected" false, so the source can be current without being in the list, which
    // is the state that offers "Star Current".
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName, false);
    DataManager::shared().setMediaSource(bruno);
    emit menu().menu(QStringLiteral("sourceMenu"))->aboutToShow();
    EXPECT_EQ(action("toggleStar")->text(), "Star Current");
    EXPECT_TRUE(action("toggleStar")->isEnabled());

    run("toggleStar");
    ASSERT_TRUE(runUntil([&] { return bruno->selected(); }));
    EXPECT_EQ(DataManager::shared().mediaSource(), bruno);
    // run() opens the menu before it triggers, not after, so the new title has to come from a
    // validation that the change itself sets off.
    ASSERT_TRUE(runUntil([&] { return action("toggleStar")->text() == "Unstar Current"; }));

    run("toggleStar");
    ASSERT_TRUE(runUntil([&] { return !bruno->selected(); }));
}

TEST_F(MainWindowTest, ViewCommandsHideThePanesSwitchTheViewAndTheTitles) {
    launchSignedIn();
    auto* split = SplitViewController::shared();
    auto* center = CenterViewController::shared();
    auto* left = LeftViewController::shared();
    ASSERT_TRUE(split && center && left);
    // Forty is the least number of posts to wait for, so the views switched below have content to
    // show.
    showUser(storeUser(FakeDataSet::dmitriId, FakeDataSet::dmitriName, true), 40);

    emit menu().menu(QStringLiteral("viewMenu"))->aboutToShow();
    EXPECT_EQ(action("toggleSidebar")->text(), "Hide Sidebar");
    run("toggleSidebar");
    ASSERT_TRUE(runUntil([&] { return !left->isVisible(); }));
    ASSERT_TRUE(runUntil([&] { return action("toggleSidebar")->text() == "Show Sidebar"; }));
    run("toggleSidebar");
    ASSERT_TRUE(runUntil([&] { return left->isVisible(); }));

    run("toggleComments");
    ASSERT_TRUE(runUntil([&] { return split->rightItem()->isCollapsed(); }));
    // Unlike the sidebar's title above, this one is read after the menu was opened, so opening it
    // may be what brings the title up to date.
    emit menu().menu(QStringLiteral("viewMenu"))->aboutToShow();
    EXPECT_EQ(action("toggleComments")->text(), "Show Details");

    run("listView");
    EXPECT_EQ(center->browserStyle(), BrowserStyle::tableView);
    ASSERT_TRUE(runUntil([&] { return center->tableView()->isVisible(); }));
    run("browserView");
    EXPECT_EQ(center->browserStyle(), BrowserStyle::flowView);
    ASSERT_TRUE(runUntil([&] { return center->flowView()->isVisible(); }));
    EXPECT_FALSE(center->tableView()->isVisible());

    // The starting value is not assumed, only that the command inverts it. If titles were shown,
    // they are now hidden and the item offers "Show Titles"; otherwise it is the other way round.
    const bool titles = center->showTitles();
    run("toggleTitles");
    EXPECT_EQ(center->showTitles(), !titles);
    EXPECT_FALSE(center->ignoreScroll) << "put back";
    emit menu().menu(QStringLiteral("viewMenu"))->aboutToShow();
    EXPECT_EQ(action("toggleTitles")->text(), titles ? "Show Titles" : "Hide Titles");
}

TEST_F(MainWindowTest, RefreshAsksForTheInfoAndThePageButNoPageWhileAFetchRuns) {
    launchSignedIn();
    auto dmitri = storeUser(FakeDataSet::dmitriId, FakeDataSet::dmitriName, true);
    showUser(dmitri, 40);
    // Showing the user refreshed it already; a refresh while that runs would be refused.
    ASSERT_TRUE(runUntil([&] { return !dmitri->isUpdating() && !dmitri->isFetching(); }, std::chrono::seconds(30)));

    // Forgets the requests of the launch and of the first page, which would otherwise satisfy the
    // wait below before Refresh had asked for anything.
    fake.clearRequests();
    run("refresh");
    ASSERT_TRUE(runUntil([&] {
        // isFetching() is also false before a fetch has begun, so the recorded requests are needed
        // to show that Refresh really ran.
        return infoRequests(fake) > 0 &&
               !fake.requests(FakeMatch::path("/graphql/query/")).empty() && !dmitri->isFetching();
    }, std::chrono::seconds(30)));

    // A page fetch held at the fake: Refresh asks for no second page.
    auto latch = std::make_shared<FakeLatch>();
    // The fake keeps back its answer until the latch opens, which holds the user in the fetching
    // state for as long as the test needs.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).holdUntil(latch));
    fake.clearRequests();
    dmitri->fetchLatest();
    // Waits until the request has reached the fake, so that Refresh meets a fetch that is under
    // way and not one about to start.
    ASSERT_TRUE(runUntil([&] { return fake.requests(FakeMatch::path("/graphql/query/")).size() == 1; }));
    ASSERT_TRUE(dmitri->isFetching());
    run("refresh");
    // Opened only after Refresh has run. Opened earlier, the fetch could end first, and a second
    // page request would then be legitimate.
    latch->open();
    ASSERT_TRUE(runUntil([&] { return !dmitri->isFetching(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fake.requests(FakeMatch::path("/graphql/query/")).size(), 1u);
}

TEST_F(MainWindowTest, RefreshAllOverSixteenListedSourcesAsksFirst) {
    launchSignedIn();
    auto alert = std::make_shared<ScriptedAlert>();
    AlertPresenter::setShared(alert);
    for (int i = 0; i < 16; ++i) {
        // The ids run from fanFirstId to fanFirstId + 15, so no two rounds name the same user and
        // each one adds a listed source.
        const std::string id = std::to_string(FakeDataSet::fanFirstId + i);
        const std::string name = "listed" + std::to_string(i);
        storeUser(id.c_str(), name.c_str(), true);
    }
    fake.clearRequests();
    run("refreshAll");
    // Read without waiting, so the question has to be asked before the command returns, and
    // exactly once.
    ASSERT_EQ(alert->messages.size(), 1u);
    EXPECT_EQ(alert->messages.front(), DataManager::tooManySourcesMessage);
}

TEST_F(MainWindowTest, ExportWritesTheSourceOfTheCommandThroughTheSaveDialog) {
    launchSignedIn();
    auto dmitri = storeUser(FakeDataSet::dmitriId, FakeDataSet::dmitriName, true);
    auto bruno = storeUser(FakeDataSet::brunoId, FakeDataSet::brunoName, true);
    // Both sources get their posts, so exporting the wrong one would write a wrong file and not
    // just an empty one. The order matters: the last call leaves dmitri as the current source.
    showUser(bruno, 50);
    showUser(dmitri, 40);
    QTemporaryDir folder;
    const QString header = "Filename,Caption,Date,URL,Kind,Width,Height,Views,Likes,Comments,ID";

    // Cancel writes nothing.
    run("exportCSV");
    QFileDialog* dialog = awaitFileDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // The dialog may be hidden or deleted when it closes. The guarded pointer turns null on
    // deletion, so the wait can accept either outcome without touching a dead object.
    QPointer<QFileDialog> cancelled = dialog;
    dialog->reject();
    ASSERT_TRUE(runUntil([&] { return !cancelled || !cancelled->isVisible(); }));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());

    // Another source made current while the dialog is open: the first one's posts are written.
    run("exportCSV");
    dialog = awaitFileDialog();
    ASSERT_NE(dialog, nullptr);
    DataManager::shared().setMediaSource(bruno);
    const QString path = folder.filePath("dmitri.csv");
    confirmInDialog(dialog, path);
    // Ends on success or on an alert, so a failed export is reported with its text on the next
    // line and not as a bare timeout.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(path) || menu().alert(); }));
    ASSERT_FALSE(menu().alert()) << menu().alert()->text().toStdString();
    const QStringList lines = fileLines(path);
    // One header and forty posts make 41 lines.
    ASSERT_EQ(lines.size(), 41);
    EXPECT_EQ(lines.front(), header);
    // The first column starts with the post's id and a dot. The dot matters: without it the id 12
    // would also match a file name that begins with 123.
    EXPECT_TRUE(lines.at(1).startsWith(dmitri->media().at(0)->id() + "."));
    // The exact list also shows that the export left no second or temporary file in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"dmitri.csv"});
}

TEST_F(MainWindowTest, AFailedExportIsToldWithTheFileAndTheReason) {
    launchSignedIn();
    showUser(storeUser(FakeDataSet::dmitriId, FakeDataSet::dmitriName, true), 40);
    QTemporaryDir folder;
    QString target = folder.filePath("locked");
    // Permission bits do not stop the superuser, so removing write access from a folder would not
    // make the export fail there.
    if (::geteuid() == 0) {
        target = QStringLiteral("/sys/kernel"); // not writable even for the superuser
    } else {
        QDir().mkpath(target);
        // Reading and entering stay allowed, so the dialog can still go into the folder and only
        // creating the file fails.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    run("exportCSV");
    QFileDialog* dialog = awaitFileDialog();
    ASSERT_NE(dialog, nullptr);
    confirmInDialog(dialog, target + "/posts.csv");
    ASSERT_TRUE(runUntil([&] { return menu().alert() && menu().alert()->isVisible(); }));
    EXPECT_TRUE(menu().alert()->text().contains("posts.csv")) << menu().alert()->text().toStdString();
    EXPECT_FALSE(QFile::exists(target + "/posts.csv"));
    menu().alert()->accept();
}

TEST_F(MainWindowTest, FeedbackOpensOnlyAWebAddressAndTellsWhenNoneIsSet) {
    auto desktop = std::make_shared<RecordingDesktop>();
    launchShown();
    platform::Desktop::setShared(desktop);
    struct Case {
        const char* name;
        // nullopt removes the key, which is a different case from storing a text that is not a web
        // address.
        std::optional<QString> setting;
        bool opens;
    };
    const Case cases[] = {
        {"no setting", std::nullopt, false},
        {"a web address", QString("https://example.com/feedback"), true},
        {"another scheme", QString("file:///etc/passwd"), false},
        {"not an address", QString("feedback please"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder serves all the cases. Uncleared, the address opened by the web case would
        // still be there when the file case expects none.
        desktop->opened.clear();
        auto& defaults = platform::UserDefaults::standard();
        // The application is launched once for all the cases, so the command has to read the
        // setting each time it runs and not keep the value found at launch.
        if (c.setting)
            defaults.setValue(MainMenu::kFeedbackUrlKey, *c.setting);
        else
            defaults.remove(MainMenu::kFeedbackUrlKey);
        run("feedback");
        if (c.opens) {
            ASSERT_EQ(desktop->opened.size(), 1u);
            EXPECT_EQ(desktop->opened.front(), QUrl(*c.setting));
        } else {
            EXPECT_TRUE(desktop->opened.empty());
            ASSERT_TRUE(menu().alert());
            EXPECT_EQ(menu().alert()->text(), "No feedback address is set.");
            menu().alert()->accept();
            // The closed message has to be gone before the next round, or menu().alert() could
            // return this one and let the next case pass on it.
            ASSERT_TRUE(runUntil([&] { return !menu().alert(); }));
        }
    }
}

TEST_F(MainWindowTest, SearchFocusesTheSourceListsFieldWithItsTextSelected) {
    launchShown();
    QLineEdit* field = LeftViewController::shared()->searchField();
    ASSERT_NE(field, nullptr);
    field->setText("someone");
    // Starts without a selection, so the text selected at the end has to be the work of the
    // command.
    field->deselect();
    QTest::keySequence(window, QKeySequence::Find);
    ASSERT_TRUE(runUntil([&] { return field->hasFocus(); }));
    EXPECT_EQ(field->selectedText(), "someone");
}

TEST_F(MainWindowTest, AnotherKeyWindowDisablesEveryCommandButKeepsTheTitles) {
    launchShown();
    QWidget other;
    other.setObjectName("otherWindow");
    other.show();
    other.activateWindow();
    ASSERT_TRUE(runUntil([&] { return QApplication::activeWindow() == &other; }));
    ASSERT_TRUE(runUntil([&] { return !action("newTab")->isEnabled(); })) << "state changes validate by themselves";
    for (const QString& name : menuActionNames()) {
        if (name != "showMainWindow") {
            EXPECT_FALSE(menu().action(name)->isEnabled()) << name.toStdString();
        }
    }
    // The title follows the sidebar's state and not the key window, so disabling the command must
    // not blank or change it.
    EXPECT_EQ(action("toggleSidebar")->text(), "Hide Sidebar");
    // Quit has to work from whichever window is key, so it can't be one of the menuActionNames()
    // that the loop above expects to be disabled.
    EXPECT_TRUE(action("quit")->isEnabled());
}
