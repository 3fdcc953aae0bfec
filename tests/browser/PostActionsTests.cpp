// Downloads and CSV exports of posts, followed on the progress panel, against the fake service into
// temporary folders: the folder dialog (the real one, window-modal), progress texts, cancel, a run
// replacing another, failures counted, unusable folders refused, and the export alerts.
#include "browser/DownloadFolderControl.h"
#include "browser/DownloadProgressView.h"
#include "browser/PostActions.h"

#include "model/CsvFileChooser.h"
#include "model/DataManager.h"
#include "model/Media.h"
#include "service/DownloadManager.h"
#include "service/SignedInServiceTest.h"
#include "shell/ShownText.h"
#include "support/EventLoop.h"
#include "support/FakePostRecords.h"
#include "model/AlertPresenter.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakePostRecords;
using testing_support::runFor;
using testing_support::runUntil;
namespace fake_query_hash = testing_support::fake_query_hash;

namespace {

// Answers alerts with a chosen button and keeps what they said.
class RecordingAlerts : public AlertPresenter {
public:
    // The answer is returned before the call ends, with no event loop in between, so code that
    // asks through the shared presenter gets its reply synchronously and a test can check the
    // messages right after the action.
    int runAlert(const QString& message, const QStringList& buttons) override {
        messages.push_back(message);
        lastButtons = buttons;
        // The index is clamped to the last button: with the default answer 1, a two-button alert
        // gets firstButtonResponse + 1, while a one-button notice gets firstButtonResponse + 0, so
        // plain notices need no setting of their own.
        return firstButtonResponse + std::min<int>(answer, int(buttons.size()) - 1);
    }
    std::vector<QString> messages;
    QStringList lastButtons;
    int answer = 1; // the second button (Cancel) unless told
};

// Answers the CSV save panel with a file in a folder, keeping the proposed names.
class RecordingChooser : public CsvFileChooser {
public:
    explicit RecordingChooser(QString folder) : folder_(std::move(folder)) {}
    // The name is recorded first, then the callback runs inside this call, so the chosen path is
    // known to the export before chooseCsvFile returns. The ".csv" is added here, which is why the
    // recorded names carry no suffix.
    void chooseCsvFile(const QString& defaultName, std::function<void(const QString&)> chosen) override {
        names.push_back(defaultName);
        chosen(folder_ + "/" + defaultName + ".csv");
    }
    std::vector<QString> names;

private:
    // Not checked for existence, which lets a test pass a missing folder to make the writing of
    // the file fail.
    QString folder_;
};

// Member order matters here: records refers to the inherited fake, and actions is built from panel
// and window. Members are destroyed in reverse order, so actions goes before the window, which
// takes the panel with it.
class PostActionsTest : public service_tests::SignedInServiceTest {
protected:
    QTemporaryDir dir;
    FakePostRecords records{fake};
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<RecordingChooser> chooser;
    QWidget window;
    // Owned by the window through Qt's parent link, so the fixture must not delete it.
    DownloadProgressView* panel = new DownloadProgressView(&window);
    PostActions actions{panel, &window};
    // Each runningChanged value in the order it came. A run that replaces another adds a second
    // true with no false between them, and the tests compare the whole list to see that.
    std::vector<bool> running;

    // The base sets up first. The waits and shared objects set afterwards are static, so they are
    // set anew for each test; that also undoes the long linger one of the tests chooses.
    void SetUp() override {
        SignedInServiceTest::SetUp();
        DownloadProgressView::setAnimationDuration(10ms);
        PostActions::setFailureLinger(10ms);
        DownloadManager::setFileWaits({5s, 5s});
        AlertPresenter::setShared(alerts);
        chooser = std::make_shared<RecordingChooser>(dir.path());
        CsvFileChooser::setShared(chooser);
        window.resize(600, 400);
        panel->setGeometry(150, 300, 300, 60);
        window.show();
        QObject::connect(&actions, &PostActions::runningChanged, [this](bool on) { running.push_back(on); });
    }
    // Takes the recorders out of the static slots, so that a later test in the same process does
    // not talk to this one's.
    void TearDown() override {
        AlertPresenter::setShared(nullptr);
        CsvFileChooser::setShared(nullptr);
    }

    // An id shows up twice later: in the media path the fake serves, where id 13 is matched by
    // "/media/e35/13_", and in the name of the saved file, 13.jpg.
    std::vector<std::shared_ptr<Media>> images(std::initializer_list<const char*> ids) const {
        std::vector<std::shared_ptr<Media>> posts;
        for (const char* id : ids)
            posts.push_back(records.image(QString::fromLatin1(id)));
        return posts;
    }

    // The search goes through all descendants of the window, so it also finds a dialog opened by a
    // control inside it. Hidden dialogs are passed over, because one that was closed may still
    // exist as a child.
    QFileDialog* openFolderDialog() const {
        for (auto* dialog : window.findChildren<QFileDialog*>())
            if (dialog->isVisible())
                return dialog;
        return nullptr;
    }
    // Chooses the folder in the open folder dialog, as a person would.
    void chooseInDialog(const QString& folder) {
        // A failed ASSERT leaves just this helper, not the calling test, so callers check the
        // effect of the choice themselves.
        ASSERT_TRUE(runUntil([&] { return openFolderDialog() != nullptr; }));
        QFileDialog* dialog = openFolderDialog();
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        // Nothing is selected inside the folder, so in Directory mode the folder the dialog stands
        // in becomes the choice.
        dialog->setDirectory(folder);
        // QFileDialog makes accept protected while QDialog has it public, hence the cast. The call
        // is virtual and still reaches QFileDialog's version.
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own accept, as its button does
    }

    // Gives false when the time runs out, so callers assert it. It is also satisfied when no run
    // was started, which is why some tests check isRunning first.
    bool waitEnded() { return runUntil([&] { return !actions.isRunning(); }, 20s); }

    // The two counts are the totals the exports show, "0 of 120" and "0 of 75", before any answer
    // has come. Id and shortcode are those of a post the fake knows, so its likes and comments can
    // be fetched.
    std::shared_ptr<Media> newestPost() const {
        auto post = std::make_shared<Media>();
        post->setId(QString::fromStdString(FakeDataSet::annaNewestPostId()));
        post->setCode(QString::fromStdString(fake.shortcodeOf(FakeDataSet::annaNewestPostId())));
        post->setLikesCount(120);
        post->setCommentsCount(75);
        post->setOwnerId(FakeDataSet::annaId);
        return post;
    }
    // Counts newlines, and gives -1 for a file that cannot be opened, so a file not yet written
    // differs from an empty one with 0. An export has one line more than its rows: 50 likes make
    // 51.
    static int lines(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : -1;
    }
};

TEST_F(PostActionsTest, TheFirstDownloadAsksForTheFolderOnceAndTheProgressFollows) {
    // The dialog is expected only while no folder is set, so a path left over from elsewhere would
    // void the test.
    ASSERT_FALSE(DownloadManager::shared().basePath());
    QSignalSpy folderChanged(&actions, &PostActions::downloadFolderChanged);
    auto latch = std::make_shared<FakeLatch>();
    // Holding back 13 alone lets 11 and 12 finish, which turns "2 of 3" into a state that stays
    // until the latch opens instead of one that might pass unseen.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/13_")).holdUntil(latch));

    actions.download(images({"11", "12", "13"}), QStringLiteral("anna"));
    EXPECT_FALSE(actions.isRunning()); // nothing before a folder is chosen
    chooseInDialog(dir.path());
    // No event loop runs between the dialog's accept and these checks: the folder is stored and
    // announced, and the waiting download started, within accept itself.
    ASSERT_EQ(folderChanged.count(), 1);
    EXPECT_EQ(folderChanged.at(0).at(0).toString(), dir.path());
    EXPECT_EQ(DownloadManager::shared().basePath(), dir.path());
    EXPECT_TRUE(actions.isRunning());
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->maximum(), 3);

    ASSERT_TRUE(runUntil([&] { return panel->text() == QStringLiteral("Downloading: 2 of 3"); }));
    EXPECT_EQ(panel->value(), 2);
    latch->open();
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(panel->isVisible());
    // shownValue is what the bar has glided to, value the target it was given. The bar must have
    // reached 3 before the panel went away, not just have been told to.
    EXPECT_EQ(panel->shownValue(), 3);
    for (const char* name : {"11.jpg", "12.jpg", "13.jpg"})
        EXPECT_TRUE(QFile::exists(dir.path() + "/anna/" + name)) << name;
    // One start and one end. The wait for the folder dialog counts as neither.
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    EXPECT_TRUE(alerts->messages.empty());

    // The folder is known now: no dialog.
    actions.download(images({"14"}), QStringLiteral("anna"));
    EXPECT_TRUE(actions.isRunning());
    EXPECT_FALSE(openFolderDialog());
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(QFile::exists(dir.path() + "/anna/14.jpg"));
    EXPECT_EQ(folderChanged.count(), 1);
}

TEST_F(PostActionsTest, ASecondDownloadReplacesTheFirstWhoseEndChangesNothing) {
    DownloadManager::shared().setBasePath(dir.path());
    auto first = std::make_shared<FakeLatch>(), second = std::make_shared<FakeLatch>();
    // The shortened paths catch whole groups: "/2" holds 21, 22 and 23, "/3" holds 31 and 32. With
    // a latch for each run, the second can finish while the first is still held.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/2")).holdUntil(first));
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/3")).holdUntil(second));
    actions.download(images({"21", "22", "23"}), QStringLiteral("a"));
    // All three requests must be under way, or the second download would replace a run that had
    // hardly begun.
    ASSERT_TRUE(runUntil([&] { return first->arrived() == 3; }));

    actions.download(images({"31", "32"}), QStringLiteral("b"));
    // Read with no event loop turn since the call, so the panel is restarted inside download()
    // itself.
    EXPECT_EQ(panel->text(), QStringLiteral("Downloading: 0 of 2"));
    EXPECT_EQ(panel->maximum(), 2);
    EXPECT_EQ(panel->value(), 0);
    // With both of its requests held, the second run cannot move on from 0 of 2. A change seen
    // during the following wait could come from the first run alone.
    ASSERT_TRUE(runUntil([&] { return second->arrived() == 2; }));
    runFor(300ms); // the first run's cancelled end arrives meanwhile
    EXPECT_TRUE(actions.isRunning());
    EXPECT_EQ(panel->text(), QStringLiteral("Downloading: 0 of 2"));
    // The replaced run reports no end of its own, so observers see running stay on.
    EXPECT_EQ(running, (std::vector<bool>{true, true}));

    second->open();
    ASSERT_TRUE(waitEnded());
    EXPECT_TRUE(QFile::exists(dir.path() + "/b/31.jpg"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/b/32.jpg"));
    EXPECT_EQ(running, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(alerts->messages.empty());
    first->open();
}

TEST_F(PostActionsTest, ACancelledDownloadEndsQuietly) {
    DownloadManager::shared().setBasePath(dir.path());
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/")).holdUntil(latch));
    QSignalSpy focus(&actions, &PostActions::cancelFocusRequested);
    actions.download(images({"41", "42"}), QStringLiteral("c"));
    // Waits for a request in flight, so that cancel interrupts real work and not a run that has
    // yet to ask for anything.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() >= 1; }));
    actions.cancel();
    ASSERT_TRUE(waitEnded());
    EXPECT_FALSE(panel->isVisible());
    // Posts stopped by cancel are not failures; counting them as such would give this text and
    // keep the panel for the failure linger.
    EXPECT_NE(panel->text(), QStringLiteral("Downloaded 0 of 2, 2 failed"));
    EXPECT_EQ(running, (std::vector<bool>{true, false}));
    // Focus for the cancel button is asked for once with true and given back once with false over
    // the whole run.
    ASSERT_EQ(focus.count(), 2);
    EXPECT_TRUE(focus.at(0).at(0).toBool());
    EXPECT_FALSE(focus.at(1).at(0).toBool());
    EXPECT_TRUE(alerts->messages.empty());
    latch->open();
}

TEST_F(PostActionsTest, FailedPostsAreCountedBeforeThePanelCloses) {
    DownloadManager::shared().setBasePath(dir.path());
    PostActions::setFailureLinger(60s); // read it while it stays
    // One failure among three: 51 and 53 are saved, 52 gets a 500, which makes "2 of 3, 1 failed".
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/52_")).answerStatus(500));
    actions.download(images({"51", "52", "53"}), QStringLiteral("d"));
    ASSERT_TRUE(runUntil([&] { return panel->text() == QStringLiteral("Downloaded 2 of 3, 1 failed"); }, 20s));
    EXPECT_TRUE(panel->isVisible());
    // The run counts as running while the failure text stays, so its end comes after the linger
    // and not with the last file.
    EXPECT_TRUE(actions.isRunning());
    EXPECT_FALSE(QFile::exists(dir.path() + "/d/52.jpg"));

    // A new download takes over from the lingering one at once.
    PostActions::setFailureLinger(10ms);
    actions.download(images({"54"}), QStringLiteral("d"));
    EXPECT_EQ(panel->text(), QStringLiteral("Downloading: 0 of 1"));
    // The first run was given 60 s to linger and waitEnded allows 20 s, so this passes only if the
    // new run does not wait for the old one.
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(running, (std::vector<bool>{true, true, false}));
}

TEST_F(PostActionsTest, AFolderThatCannotBeUsedStartsNothingAndAnotherCanBeChosen) {
    QFile plainFile(dir.path() + "/a-file");
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    struct Case {
        const char* name;
        QString folder;
    };
    // A path that does not exist and a path that exists but is a plain file; both have to be
    // refused the same way.
    const Case cases[] = {{"missing", dir.path() + "/gone"}, {"not a folder", dir.path() + "/a-file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts->messages.clear();
        DownloadManager::shared().setBasePath(c.folder);
        alerts->answer = 1; // Cancel
        // The fake's count runs on through the cases, so each compares with the number it started
        // from.
        const size_t before = fake.requestCount(FakeMatch::path("/media/"));
        actions.download(images({"61"}), QStringLiteral("e"));
        EXPECT_FALSE(actions.isRunning());
        ASSERT_EQ(alerts->messages.size(), 1u);
        EXPECT_TRUE(alerts->messages[0].contains(c.folder));
        EXPECT_EQ(alerts->lastButtons.size(), 2);
        // Refusing must not create the missing folder or put a folder in place of the file.
        EXPECT_FALSE(QFileInfo(c.folder).isDir());
        // Lets the event loop turn, so that a request or a dialog started late would show up in
        // the two checks below.
        runFor(100ms);
        EXPECT_EQ(fake.requestCount(FakeMatch::path("/media/")), before);
        EXPECT_FALSE(openFolderDialog());
    }

    // Choosing another: the dialog, then the download into the chosen folder.
    alerts->answer = 0;
    alerts->messages.clear();
    // The base path is still the plain file from the last case, so the alert comes again; answer 0
    // now picks its first button, which leads to the dialog.
    actions.download(images({"62"}), QStringLiteral("e"));
    EXPECT_EQ(alerts->messages.size(), 1u);
    chooseInDialog(dir.path());
    ASSERT_TRUE(actions.isRunning());
    ASSERT_TRUE(waitEnded());
    EXPECT_EQ(alerts->messages.size(), 1u);
    EXPECT_EQ(DownloadManager::shared().basePath(), dir.path());
    EXPECT_TRUE(QFile::exists(dir.path() + "/e/62.jpg"));
}

TEST_F(PostActionsTest, ThePathControlKeepsOnlyAUsableFolder) {
    DownloadManager::shared().setBasePath(dir.path());
    // A child of the window but living on the stack: it is destroyed at the end of the test body,
    // which detaches it before the window could try to delete it.
    DownloadFolderControl control(&window);
    control.setGeometry(0, 0, 400, 30);
    control.show();
    EXPECT_EQ(control.path(), dir.path());
    QSignalSpy changed(&control, &DownloadFolderControl::pathChanged);

    ASSERT_TRUE(QDir(dir.path()).mkpath("deep/er"));
    EXPECT_TRUE(control.takeFolder(dir.path() + "/deep/er"));
    EXPECT_EQ(DownloadManager::shared().basePath(), dir.path() + "/deep/er");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(alerts->messages.empty());

    // A refused folder changes nothing: the stored path and the shown one stay at "deep/er", no
    // pathChanged is sent, and one alert names the folder.
    EXPECT_FALSE(control.takeFolder(dir.path() + "/missing"));
    EXPECT_EQ(DownloadManager::shared().basePath(), dir.path() + "/deep/er");
    EXPECT_EQ(control.path(), dir.path() + "/deep/er");
    ASSERT_EQ(alerts->messages.size(), 1u);
    EXPECT_TRUE(alerts->messages[0].contains(dir.path() + "/missing"));
    EXPECT_EQ(changed.count(), 1);

    // The button asks through the folder dialog; a long path is shortened in the middle.
    control.chooseButton()->click();
    // Works for the control's dialog as well, since the control sits inside the window that is
    // searched.
    chooseInDialog(dir.path());
    ASSERT_TRUE(runUntil([&] { return changed.count() == 2; }));
    EXPECT_EQ(control.path(), dir.path());
    control.resize(120, 30);
    // This folder was never created. setPath shows it all the same, whereas takeFolder turns a
    // missing folder down.
    const QString longPath = dir.path() + "/a/very/long/path/that/does/not/fit/into/the/control";
    control.setPath(longPath);
    // U+2026 is the ellipsis. Exactly two parts mean exactly one cut, and the checks below tie the
    // first part to the start of the path and the second to its end.
    const QStringList parts = control.shownText().split(QChar(0x2026));
    ASSERT_EQ(parts.size(), 2) << control.shownText().toStdString();
    EXPECT_TRUE(longPath.startsWith(parts[0]));
    EXPECT_TRUE(longPath.endsWith(parts[1]));
    // endsWith is also true for an empty string, so this is the check that rules out a path simply
    // cut off at its end.
    EXPECT_FALSE(parts[1].isEmpty());
    // The tooltip holds the whole path, markup-like names included, as text.
    const QString oddPath = dir.path() + "/<b>bold</b> & <i>co</i>";
    control.setPath(oddPath);
    ASSERT_TRUE(control.findChild<QLabel*>());
    EXPECT_EQ(testing_support::shownToolTip(control.findChild<QLabel*>()->toolTip()), oddPath);
}

TEST_F(PostActionsTest, ExportsProposeTheRangeTheyCollected) {
    // The first page of likes arrives and the second is refused with 429, so the export stops with
    // 50 of 120 collected.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).nth(2).answerStatus(429));
    auto post = newestPost();
    actions.exportLikes(post);
    EXPECT_EQ(panel->text(), QStringLiteral("Fetching: 0 of 120"));
    EXPECT_EQ(panel->maximum(), 120);
    EXPECT_TRUE(panel->isVisible());
    ASSERT_TRUE(waitEnded());
    const QString id = post->id();
    // What was collected before the rate limit is still offered for saving, and the limit raises
    // no alert, as the empty message list at the end confirms.
    ASSERT_EQ(chooser->names.size(), 1u);
    EXPECT_EQ(chooser->names[0], "likes_" + id + "_1-50");
    // The file may be written after the run has ended, so its lines are waited for and not read at
    // once.
    ASSERT_TRUE(runUntil([&] { return lines(dir.path() + "/likes_" + id + "_1-50.csv") == 51; }));

    actions.exportLikes(post); // goes on after the rate limit
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(chooser->names.size(), 2u);
    // The second export starts where the first stopped: likes 51 to 120 are 70 rows, hence 71
    // lines in a file of their own.
    EXPECT_EQ(chooser->names[1], "likes_" + id + "_51-120");
    ASSERT_TRUE(runUntil([&] { return lines(dir.path() + "/likes_" + id + "_51-120.csv") == 71; }));

    actions.exportComments(post);
    EXPECT_EQ(panel->text(), QStringLiteral("Fetching: 0 of 75"));
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(chooser->names.size(), 3u);
    EXPECT_EQ(chooser->names[2], "comments_" + id + "_1-75");
    EXPECT_TRUE(alerts->messages.empty());
    EXPECT_FALSE(panel->isVisible());
}

TEST_F(PostActionsTest, AnExportOfNothingEndsQuietlyAndFailuresAreTold) {
    testing_support::FakePost quiet;
    quiet.id = "990001";
    quiet.ownerId = FakeDataSet::emmaId;
    fake.addPost(quiet);
    auto empty = std::make_shared<Media>();
    empty->setId(QString::fromStdString(quiet.id));
    empty->setCode(QString::fromStdString(fake.shortcodeOf(quiet.id)));
    actions.exportComments(empty);
    // The post has no counts set, so the total is 0. The panel still has to start and end with
    // that.
    EXPECT_EQ(panel->text(), QStringLiteral("Fetching: 0 of 0"));
    EXPECT_EQ(panel->shownValue(), 0);
    ASSERT_TRUE(waitEnded());
    // With no rows there is nothing to save, so the save panel is not asked for at all.
    EXPECT_TRUE(chooser->names.empty());
    EXPECT_TRUE(alerts->messages.empty());

    // The fetch fails: told.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).first(1).answerStatus(500));
    // Here the very first page fails, so unlike a limit met on a later page there is nothing to
    // save, and an alert takes the place of the save panel.
    actions.exportLikes(newestPost());
    ASSERT_TRUE(waitEnded());
    ASSERT_EQ(alerts->messages.size(), 1u);
    EXPECT_EQ(alerts->messages[0], QStringLiteral("The likes of the post could not be fetched."));
    EXPECT_TRUE(chooser->names.empty());

    // The file cannot be written: told, naming it.
    chooser = std::make_shared<RecordingChooser>(dir.path() + "/no/such/folder");
    CsvFileChooser::setShared(chooser);
    actions.exportComments(newestPost());
    ASSERT_TRUE(waitEnded());
    // Two, because the alert about the failed fetch is still in the list. The write error can come
    // after the run has ended, hence a wait of its own.
    ASSERT_TRUE(runUntil([&] { return alerts->messages.size() == 2; }));
    EXPECT_TRUE(alerts->messages[1].contains(dir.path() + "/no/such/folder/comments_"));
}

TEST_F(PostActionsTest, AReplacedOrCancelledExportOffersNothing) {
    auto latch = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).first(1).holdUntil(latch));
    actions.exportLikes(newestPost());
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    actions.exportComments(newestPost()); // replaces it; the likes' cancelled end counts for nothing
    EXPECT_EQ(panel->text(), QStringLiteral("Fetching: 0 of 75"));
    ASSERT_TRUE(waitEnded());
    // One name, from the comments: the likes export was replaced before its first page came and
    // must not reach the save panel.
    ASSERT_EQ(chooser->names.size(), 1u);
    EXPECT_TRUE(chooser->names[0].startsWith("comments_"));
    EXPECT_TRUE(alerts->messages.empty());
    latch->open();

    auto held = std::make_shared<FakeLatch>();
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).first(1).holdUntil(held));
    actions.exportLikes(newestPost());
    ASSERT_TRUE(runUntil([&] { return held->arrived() == 1; }));
    actions.cancel();
    ASSERT_TRUE(waitEnded());
    // Still the one name from the first half, so the cancelled export proposed no file.
    EXPECT_EQ(chooser->names.size(), 1u);
    EXPECT_TRUE(alerts->messages.empty());
    EXPECT_EQ(running.back(), false);
    held->open();
}

TEST(DownloadProgressViewTest, GlidesToItsValuesAndAnEmptyRangeStaysEmpty) {
    // This test has no fixture, so it sets the static animation time itself.
    DownloadProgressView::setAnimationDuration(10ms);
    DownloadProgressView panel;
    panel.resize(300, 60);
    panel.show();
    auto* bar = panel.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);

    panel.start(QStringLiteral("Fetching: 0 of 0"), 0);
    // A QProgressBar whose minimum and maximum are both 0 shows a busy indicator, so a total of 0
    // has to be given to the bar as some other maximum.
    EXPECT_NE(bar->maximum(), 0) << "a busy bar";
    EXPECT_EQ(bar->value(), 0);
    bool finished = false;
    panel.finish([&] { finished = true; });
    ASSERT_TRUE(runUntil([&] { return finished; }));
    // Finishing must not fill the bar when there was nothing to count.
    EXPECT_EQ(bar->value(), 0);

    panel.start(QStringLiteral("Downloading: 0 of 4"), 4);
    panel.setValue(3);
    // The target is set at once, while shownValue gets to 3 after the glide, so one is checked
    // directly and the other waited for.
    EXPECT_EQ(panel.value(), 3);
    ASSERT_TRUE(runUntil([&] { return panel.shownValue() == 3; }));
    panel.setValue(9);
    // Values past the total are held at it: 9 of 4 becomes 4.
    EXPECT_EQ(panel.value(), 4);
    // A finish overtaken by a new run never calls back.
    finished = false;
    panel.finish([&] { finished = true; });
    panel.start(QStringLiteral("again"), 2);
    // Six times the animation time, enough for a finish that was still pending to call back.
    runFor(60ms);
    EXPECT_FALSE(finished);
    EXPECT_EQ(panel.shownValue(), 0);
    // The corners are cut round.
    EXPECT_FALSE(panel.mask().contains(QPoint(0, 0)));
    // The middle of the 300 by 60 panel, to show that the mask cuts the corners and not the
    // content.
    EXPECT_TRUE(panel.mask().contains(QPoint(150, 30)));
    if (qEnvironmentVariableIsSet("VISTREL_GRAB_DIR"))
        panel.grab().save(qEnvironmentVariable("VISTREL_GRAB_DIR") + "/progress.png");
}

} // namespace
