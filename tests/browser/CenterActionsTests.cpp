// The pane's actions on posts: the posts' context menu of the table and the grid, and downloads
// from the pane's buttons into a temporary folder, the real folder dialog answered the first time.
#include "CenterPaneFixture.h"

#include "browser/DownloadFolderControl.h"
#include "browser/PostActions.h"
#include "model/DataManager.h"
#include "service/DownloadManager.h"
#include "model/AlertPresenter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QTemporaryDir>

namespace browser_tests {
namespace {

// Collects messages and answers at once, so no alert blocks a test and each test can check what
// the user would have been told.
class RecordingAlerts : public AlertPresenter {
public:
    int runAlert(const QString& message, const QStringList&) override {
        messages.push_back(message);
        return firstButtonResponse + 1; // Cancel
    }
    QStringList messages;
};

// Adds to the pane fixture a temporary folder for downloaded files and a recorder for alerts. The
// folder is deleted with the fixture object, which happens after TearDown.
class CenterActionsTest : public CenterPaneTest {
protected:
    QTemporaryDir dir;
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();

    void SetUp() override {
        CenterPaneTest::SetUp();
        // Short display times keep the tests quick, and the recorder has to be in place before an
        // action can raise an alert.
        DownloadProgressView::setAnimationDuration(10ms);
        PostActions::setFailureLinger(10ms);
        DownloadManager::setFileWaits({5s, 5s});
        AlertPresenter::setShared(alerts);
    }
    void TearDown() override {
        // Cancelling only asks for the end, so the wait must follow: a download still running
        // would otherwise meet a pane that is being torn down, or write into a folder that is
        // about to go. The alerts are detached last, so that a late message is still recorded.
        pane->postActions().cancel();
        runUntil([&] { return !pane->postActions().isRunning(); }, 10s);
        AlertPresenter::setShared(nullptr);
        CenterPaneTest::TearDown();
    }

    std::shared_ptr<User> storeDownloadable(const QString& id, int count) {
        return storeUser(id, {.count = count, .thumbnails = true});
    }

    // Right-clicks the view at that point of its viewport, as a person does; the menu stays open.
    QMenu* openMenu(QAbstractItemView* view, QPoint point) {
        // The event goes straight to the viewport and is handled before sendEvent returns, so the
        // menu's visibility can be read right after it. A null result means that no menu came up.
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, view->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(view->viewport(), &event);
        return pane->contextMenu()->isVisible() ? pane->contextMenu() : nullptr;
    }
    QPoint rowPoint(int row) const {
        return pane->tableView()->visualRect(pane->tableModel().index(row, 1)).center();
    }

    // The folder dialog the download opened: the test chooses the folder, as a person would.
    bool chooseFolder(const QString& folder) {
        if (!runUntil([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; }))
            return false;
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        dialog->setDirectory(folder);
        // accept() is protected in QFileDialog but public in QDialog; the cast makes the call
        // possible, and being virtual it still runs the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
        return true;
    }
    // Both conditions are needed: the actions must be idle and the pane must have left its
    // downloading state, since the checks that follow look at files as well as controls.
    bool waitEnded() {
        return runUntil([&] { return !pane->postActions().isRunning() && pane->fetchState() != FetchState::downloading; }, 20s);
    }
    // Where a download is expected to land: the base folder, then the source's export name, then
    // the post's id. The index counts in user->media(), as the rows and selections of these tests
    // do.
    QString fileOf(const std::shared_ptr<User>& user, int i) const {
        return dir.path() + "/" + user->exportName() + "/" + user->media().at(i)->id() + ".jpg";
    }
    // The closing underscore ends the id: the path for id 12 is /media/e35/12_, which does not
    // occur in the path of id 123.
    QString mediaPath(const std::shared_ptr<User>& user, int i) const {
        return "/media/e35/" + user->media().at(i)->id() + "_";
    }
};

// A click inside a selection acts on all of it, a click on a row outside acts on that row alone,
// and a click on no row falls back to the selection. The items for a single post show only when
// exactly one post is meant.
TEST_F(CenterActionsTest, TheMenuShowsWhatTheClickedRowOrTheGridsSelectionAllows) {
    auto user = storeUser("6001", {.count = 5});
    show(user);
    pane->setZoom(0.0f); // 80-point rows: the table has room below its last row
    pane->zoomSlider(pane);
    // Five rows of 80 points take 400, so a window 1000 high leaves empty space at the bottom for
    // the cases that click below the rows. The events are processed so that the new layout is in
    // place before points are computed.
    window->resize(window->width(), 1000);
    QCoreApplication::processEvents();
    struct Case {
        const char* name;
        BrowserStyle mode;
        CenterViewController::IndexSet selection;
        int clickedRow; // table only; -1 clicks below the rows
        bool downloadShown;
        QString downloadTitle;
        bool postItemsShown;
        int contextIndex;
    };
    // The two views differ in contextIndex: a table click below the rows gives -1 even with posts
    // selected, while the grid names a selected post, the lowest index when there are several, so
    // {4, 1, 3} gives 1.
    const Case cases[] = {
        {"table, unselected row", BrowserStyle::tableView, {0, 1, 2}, 4, true, "Download", true, 4},
        {"table, row inside three", BrowserStyle::tableView, {0, 1, 2}, 1, true, "Download 3 Items", false, 1},
        {"table, the one selected row", BrowserStyle::tableView, {3}, 3, true, "Download", true, 3},
        {"table, no row, a selection", BrowserStyle::tableView, {0, 1}, -1, true, "Download 2 Items", false, -1},
        {"table, no row, no selection", BrowserStyle::tableView, {}, -1, false, "Download", false, -1},
        {"grid, one selected", BrowserStyle::flowView, {4}, -1, true, "Download", true, 4},
        {"grid, several selected", BrowserStyle::flowView, {4, 1, 3}, -1, true, "Download 3 Items", false, 1},
        {"grid, nothing selected", BrowserStyle::flowView, {}, -1, false, "Download", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAbstractItemView* view = showWith(c.mode, c.selection);
        // Grid cases and table cases with clickedRow -1 use a point 5 pixels above the bottom
        // edge.
        const QPoint point = c.mode == BrowserStyle::tableView && c.clickedRow >= 0
                                 ? rowPoint(c.clickedRow)
                                 : QPoint(20, view->viewport()->height() - 5);
        ASSERT_TRUE(view->viewport()->rect().contains(point));
        // Proves that the click hits what the case describes. An invalid index has row -1, so the
        // same comparison also covers the clicks below the rows.
        if (c.mode == BrowserStyle::tableView) {
            ASSERT_EQ(pane->tableView()->indexAt(point).row(), c.clickedRow);
        }
        QMenu* menu = openMenu(view, point);
        ASSERT_TRUE(menu);
        const auto& items = pane->menuActions();
        EXPECT_EQ(pane->contextIndex(), c.contextIndex);
        EXPECT_EQ(items.download->isVisible(), c.downloadShown);
        EXPECT_EQ(items.download->text(), c.downloadTitle);
        if (c.downloadShown) {
            EXPECT_TRUE(items.download->isEnabled());
        }
        for (QAction* item : {items.openInBrowser, items.showInFolder, items.copyLink, items.exportLikes, items.exportComments})
            EXPECT_EQ(item->isVisible(), c.postItemsShown) << item->text().toStdString();
        EXPECT_EQ(pane->selectedIndexes(), c.selection); // the menu selects nothing
        // openMenu judges by visibility, so a menu left open would make the next case pass without
        // a new one.
        menu->close();
    }
}

TEST_F(CenterActionsTest, ShowInFolderIsEnabledOnlyForAPostWhoseFileIsThere) {
    auto user = storeUser("6101", {.count = 4});
    show(user);
    DownloadManager::shared().setBasePath(dir.path());
    ASSERT_TRUE(QDir(dir.path()).mkpath(user->exportName()));
    // Only post 1 gets a file, so row 1 is the positive case and row 2 the negative one.
    QFile file(fileOf(user, 1));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("jpeg");
    file.close();
    showWith(BrowserStyle::tableView, {});
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        QMenu* menu = openMenu(pane->tableView(), rowPoint(row));
        ASSERT_TRUE(menu);
        EXPECT_EQ(pane->menuActions().showInFolder->isEnabled(), row == 1);
        // Copying a link needs no file, so it stays enabled for both rows; this shows that the
        // missing file disables one item and not the whole menu.
        EXPECT_TRUE(pane->menuActions().copyLink->isEnabled());
        menu->close();
    }
    // Asking never makes the source's folder.
    DownloadManager::shared().setBasePath(dir.path() + "/elsewhere");
    // Row 1 had its file under the previous base folder, so a disabled item shows that the current
    // folder is looked up anew each time the menu opens.
    QMenu* menu = openMenu(pane->tableView(), rowPoint(1));
    ASSERT_TRUE(menu);
    EXPECT_FALSE(pane->menuActions().showInFolder->isEnabled());
    menu->close();
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/elsewhere"));
}

TEST_F(CenterActionsTest, TheMenusDownloadTakesTheClickedRowOrTheSelection) {
    auto user = storeDownloadable("6201", 6);
    show(user);
    DownloadManager::shared().setBasePath(dir.path());
    showWith(BrowserStyle::tableView, {1, 2});
    // Row 4 lies outside the selection {1, 2}, so only post 4 may be downloaded.
    QMenu* menu = openMenu(pane->tableView(), rowPoint(4));
    ASSERT_TRUE(menu);
    pane->menuActions().download->trigger();
    menu->close();
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(QFile::exists(fileOf(user, 4)));
    // Has to be checked before the second half, which downloads post 1 on purpose.
    EXPECT_FALSE(QFile::exists(fileOf(user, 1)));

    // Row 2 belongs to the selection, so this time the download takes both posts.
    menu = openMenu(pane->tableView(), rowPoint(2));
    ASSERT_TRUE(menu);
    EXPECT_EQ(pane->menuActions().download->text(), QStringLiteral("Download 2 Items"));
    pane->menuActions().download->trigger();
    menu->close();
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(QFile::exists(fileOf(user, 1)));
    EXPECT_TRUE(QFile::exists(fileOf(user, 2)));
    EXPECT_TRUE(alerts->messages.isEmpty());
}

TEST_F(CenterActionsTest, TheMenusExportsRunOnTheContextPostAndTellAFailedFetch) {
    auto user = storeUser("6251", {.count = 3});
    show(user);
    showWith(BrowserStyle::tableView, {});
    // Answers the queries with status 500, so the export starts normally and then fails while
    // fetching.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/graphql/query/")).answerStatus(500));
    QMenu* menu = openMenu(pane->tableView(), rowPoint(1));
    ASSERT_TRUE(menu);
    pane->menuActions().exportComments->trigger();
    menu->close();
    // Nothing has been waited for yet, so the export must have changed the state and shown its
    // panel within trigger() itself.
    EXPECT_EQ(pane->fetchState(), FetchState::downloading);
    EXPECT_TRUE(pane->progressView()->isVisible());
    EXPECT_EQ(pane->progressView()->text(), QStringLiteral("Fetching: 0 of 0"));
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(pane->progressView()->isVisible());
    // Comparing the whole list also proves that the failure is told once and not repeated.
    EXPECT_EQ(alerts->messages, QStringList{QStringLiteral("The comments of the post could not be fetched.")});
}

TEST_F(CenterActionsTest, TheFirstDownloadAsksForTheFolderOnceAndThePanelFollowsIt) {
    // With a folder already set no dialog would open, and the test would check nothing.
    ASSERT_FALSE(DownloadManager::shared().basePath());
    auto user = storeDownloadable("6301", 5);
    show(user);
    // Holds back the file of post 2 alone, so that the download of three stops at 2 of 3 and the
    // controls can be examined in the middle of it.
    auto latch = hold(FakeMatch::path(mediaPath(user, 2).toStdString()));
    pane->applySelection(CenterViewController::IndexSet{2, 0, 1});
    QTest::mouseClick(ui().importButton, Qt::LeftButton);
    EXPECT_NE(pane->fetchState(), FetchState::downloading); // nothing before a folder is chosen
    ASSERT_TRUE(chooseFolder(dir.path()));
    EXPECT_EQ(DownloadManager::shared().basePath(), dir.path());
    EXPECT_EQ(ui().pathControl->path(), dir.path());
    EXPECT_EQ(pane->fetchState(), FetchState::downloading);
    EXPECT_TRUE(pane->progressView()->isVisible());
    EXPECT_TRUE(ui().cancelButton->isVisible());
    EXPECT_FALSE(ui().pathControl->isEnabled());
    EXPECT_EQ(pane->progressView()->maximum(), 3);
    // The text and the value shown by the bar are waited for separately, because the bar is
    // animated and need not arrive together with the text.
    ASSERT_TRUE(runUntil([&] { return pane->progressView()->text() == QStringLiteral("Downloading: 2 of 3"); }));
    ASSERT_TRUE(runUntil([&] { return pane->progressView()->shownValue() == 2; }));
    latch->open();
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(pane->progressView()->isVisible());
    EXPECT_FALSE(ui().cancelButton->isVisible());
    EXPECT_TRUE(ui().pathControl->isEnabled());
    for (int i : {0, 1, 2})
        EXPECT_TRUE(QFile::exists(fileOf(user, i))) << i;

    // Known now: Download All asks nothing.
    ASSERT_TRUE(ui().importAllButton->isVisible());
    // Takes all five posts, three of which already have their files. The folder is known now, so
    // no modal dialog may be open right after the click.
    QTest::mouseClick(ui().importAllButton, Qt::LeftButton);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(waitEnded());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(QFile::exists(fileOf(user, i))) << i;
    EXPECT_TRUE(alerts->messages.isEmpty());
}

TEST_F(CenterActionsTest, PostsChosenBeforeTheFolderDialogGoToTheirOwnSourcesFolder) {
    auto anna = storeDownloadable("6351", 3);
    auto bert = storeDownloadable("6352", 3);
    show(anna);
    pane->applySelection(CenterViewController::IndexSet{1});
    QTest::mouseClick(ui().importButton, Qt::LeftButton);
    // Index 1 was chosen while anna was shown. If the posts were looked up only after the dialog,
    // the same index would mean one of bert's posts.
    show(bert); // while the dialog is open
    ASSERT_TRUE(chooseFolder(dir.path()));
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(QFile::exists(fileOf(anna, 1)));
    // Even an empty folder for bert would show that the wrong source was used.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/" + bert->exportName()));
}

// Three stages share one user and work on different files, so a file found in one stage cannot
// come from another. Overrides are cleared after the first two, so that their held or failing
// paths do not reach the next stage.
TEST_F(CenterActionsTest, CancelASecondDownloadReplacingTheFirstAndFailuresCounted) {
    auto user = storeDownloadable("6401", 6);
    show(user);
    DownloadManager::shared().setBasePath(dir.path());

    // Cancel: the panel goes without a word, the controls come back.
    auto held = hold(FakeMatch::path("/media/e35/"));
    pane->applySelection(CenterViewController::IndexSet{0, 1});
    QTest::mouseClick(ui().importButton, Qt::LeftButton);
    // Cancelling is tested on running requests, so both must have reached the server before the
    // button is clicked.
    ASSERT_TRUE(runUntil([&] { return held->arrived() >= 2; }));
    EXPECT_EQ(pane->progressView()->text(), QStringLiteral("Downloading: 0 of 2"));
    QTest::mouseClick(ui().cancelButton, Qt::LeftButton);
    // The button goes dead at once, before the download has ended, so a second click has no
    // effect.
    EXPECT_FALSE(ui().cancelButton->isEnabled());
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(pane->progressView()->isVisible());
    EXPECT_EQ(pane->fetchState(), FetchState::allFetched);
    held->open();
    fake.clearOverrides();

    // A second download replaces the first: it counts from 0, the first's end changes nothing.
    auto first = hold(FakeMatch::path(mediaPath(user, 0).toStdString()));
    auto second = hold(FakeMatch::path(mediaPath(user, 5).toStdString()));
    pane->applySelection(CenterViewController::IndexSet{0});
    QTest::mouseClick(ui().importButton, Qt::LeftButton);
    // The first download must be under way and stuck, or there would be nothing left for the
    // second one to replace.
    ASSERT_TRUE(runUntil([&] { return first->arrived() == 1; }));
    pane->applySelection(CenterViewController::IndexSet{4, 5});
    QTest::mouseClick(ui().importButton, Qt::LeftButton);
    EXPECT_EQ(pane->progressView()->text(), QStringLiteral("Downloading: 0 of 2"));
    // Post 4 is free and post 5 is held, so the count stops at 1 of 2. Had the first download's
    // post been counted in, the total would be 3.
    ASSERT_TRUE(runUntil([&] { return pane->progressView()->text() == QStringLiteral("Downloading: 1 of 2"); }));
    // An absence cannot be waited for, so the test gives the late end of the first download a
    // fixed time to do harm, then checks that the second still counts as running.
    runFor(200ms); // the first's cancelled end arrives meanwhile
    EXPECT_EQ(pane->fetchState(), FetchState::downloading);
    EXPECT_TRUE(pane->progressView()->isVisible());
    second->open();
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(QFile::exists(fileOf(user, 5)));
    first->open();
    fake.clearOverrides();

    // Failures are counted before the panel closes.
    fake.addOverride(FakeOverride::on(FakeMatch::path(mediaPath(user, 3).toStdString())).answerStatus(500));
    pane->applySelection(CenterViewController::IndexSet{1, 2, 3});
    QTest::mouseClick(ui().importButton, Qt::LeftButton);
    // Posts 1 and 2 arrive and post 3 is answered with 500, which gives 2 of 3 and 1 failed. The
    // counts appear in the panel only; the check at the end confirms that no alert is raised as
    // well.
    ASSERT_TRUE(runUntil([&] { return pane->progressView()->text() == QStringLiteral("Downloaded 2 of 3, 1 failed"); }, 20s));
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(QFile::exists(fileOf(user, 3)));
    EXPECT_TRUE(alerts->messages.isEmpty());
}

// Covers a base folder that does not exist and one that is really a file. In both cases the click
// must end in one alert, without a download and without a panel.
TEST_F(CenterActionsTest, AFolderThatIsMissingOrAFileStartsNothing) {
    auto user = storeDownloadable("6501", 3);
    show(user);
    QFile plain(dir.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const QString& folder : {dir.path() + "/missing", dir.path() + "/plain"}) {
        SCOPED_TRACE(folder.toStdString());
        // Cleared for each folder, so that the count of 1 below belongs to this round alone.
        alerts->messages.clear();
        DownloadManager::shared().setBasePath(folder);
        pane->applySelection(CenterViewController::IndexSet{0});
        QTest::mouseClick(ui().importButton, Qt::LeftButton);
        // Checked right after the click without waiting, so the folder must be refused before any
        // download begins.
        EXPECT_NE(pane->fetchState(), FetchState::downloading);
        EXPECT_FALSE(pane->progressView()->isVisible());
        ASSERT_EQ(alerts->messages.size(), 1);
        // The alert has to name the folder, either by its full path in the platform's notation or
        // by its last part.
        EXPECT_TRUE(alerts->messages.front().contains(QDir::toNativeSeparators(folder)) ||
                    alerts->messages.front().contains(QFileInfo(folder).fileName()));
        // The source's folder must not appear, which for the missing path also means that the base
        // folder was not quietly created along with it.
        EXPECT_FALSE(QFileInfo::exists(folder + "/" + user->exportName()));
    }
}

} // namespace
} // namespace browser_tests
