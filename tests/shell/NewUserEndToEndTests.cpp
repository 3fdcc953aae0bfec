// The road a new user takes, through menus, clicks and typing only, in the whole application
// against the fake: sign in on the service's page, add a user by name, fetch all its posts, download
// two of them, export the list, and what the fake saw on the way.
#include "MainWindowFixture.h"
#include "WindowTestActions.h"

#include "browser/CenterViewController.h"
#include "browser/CollectionView.h"
#include "browser/PostGridModel.h"
#include "browser/RightViewController.h"
#include "browser/TabBox.h"
#include "model/Media.h"
#include "service/InstagramClient.h"
#include "shell/AddSourceController.h"
#include "shell/LeftViewController.h"
#include "shell/LogInController.h"
#include "shell/SourceListModel.h"
#include "support/FakeDataSet.h"
#include "ui_CenterView.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWebEngineView>

using namespace shell_tests;
using testing_support::FakeDataSet;
using testing_support::FakeMatch;
using testing_support::runUntil;

namespace {

// The bytes the fake serves at a post's address, to compare a downloaded file with.
QByteArray servedBytes(const QString& address) {
    const QUrl url(address);
    httplib::Client client(url.host().toStdString(), url.port());
    auto answer = client.Get(url.path(QUrl::FullyEncoded).toStdString());
    return answer && answer->status == 200 ? QByteArray::fromStdString(answer->body) : QByteArray();
}

bool sessionCookiesOn(const testing_support::FakeRequest& r, const testing_support::FakeSession& s) {
    return r.cookie("sessionid") == s.sessionId && r.cookie("ds_user_id") == s.userId;
}

// Grabs the main window into the folder named by the environment, for a look at each step.
void grabStep(QWidget* window, const char* name) {
    const QString dir = qEnvironmentVariable("VISTREL_GRAB_DIR");
    if (!dir.isEmpty())
        window->grab().save(dir + "/" + name + ".png");
}

} // namespace

TEST_F(MainWindowTest, ANewUserSignsInAddsAUserFetchesDownloadsAndExports) {
    launchShown();
    const std::string viewerName = FakeDataSet::viewerName;
    const QString username = QString::fromLatin1(FakeDataSet::brunoName);
    const int postCount = FakeDataSet::brunoPostCount;
    grabStep(window, "1-launched");

    // 1. Sign in through the service's page in the real web view.
    QPointer<LogInController> logInWindow;
    ASSERT_NO_FATAL_FAILURE(signInOnServicePage(window->menuBar(), delegate().signInAction(),
                                                QString::fromStdString(viewerName), logInWindow));
    ASSERT_TRUE(runUntil([&] { return logInWindow.isNull(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(InstagramClient::isLoggedIn());
    const auto session = fake.lastLoginSession();
    ASSERT_TRUE(session);
    makeKey();

    // 2. File ▸ Add Account…, type the name, OK.
    ASSERT_TRUE(runUntil([&] { return menu().action("addAccount")->isEnabled(); }));
    clickMenuItem(window->menuBar(), QStringLiteral("fileMenu"), menu().action("addAccount"));
    auto* sheet = qobject_cast<AddSourceController*>(testing_support::awaitWindow(QStringLiteral("AddSourceWindow")));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), window);
    EXPECT_FALSE(delegate().dataManagerCanCleanup()) << "no clean-up while the sheet is open";
    QTest::keyClicks(sheet->usernameField(), username);
    ASSERT_TRUE(runUntil([&] { return sheet->okButton()->isEnabled(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(sheet->successLabel()->isVisible());
    grabStep(sheet, "2-sheet");
    QPointer<AddSourceController> openSheet = sheet;
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return openSheet.isNull() || !openSheet->isVisible(); }));
    EXPECT_TRUE(runUntil([&] { return delegate().dataManagerCanCleanup(); }));

    // 3. The user is listed under Users and current; Fetch All brings every post.
    auto* left = LeftViewController::shared();
    auto* center = CenterViewController::shared();
    ASSERT_TRUE(left && center);
    std::shared_ptr<User> user;
    ASSERT_TRUE(runUntil([&] {
        user = std::dynamic_pointer_cast<User>(DataManager::shared().mediaSource());
        return user && user->username() == username && user->selected();
    }));
    SourceListModel* sources = left->model();
    QModelIndex row = sources->indexOfSource(user);
    ASSERT_TRUE(row.isValid());
    EXPECT_EQ(row.parent().data().toString().toUpper(), "USERS");
    EXPECT_EQ(row.data().toString(), username);
    EXPECT_EQ(left->outline()->currentIndex(), row);
    ASSERT_TRUE(runUntil([&] { return center->ui().fetchButton->isVisible() && center->ui().fetchButton->isEnabled() && !user->isFetching(); },
                         std::chrono::seconds(30)));
    EXPECT_EQ(center->ui().fetchButton->text(), "Fetch All");
    QTest::mouseClick(center->ui().fetchButton, Qt::LeftButton);
    const QString expectedLabel = QStringLiteral("%1 items  |  %1 total").arg(postCount);
    ASSERT_TRUE(runUntil([&] { return center->ui().itemsLabel->text() == expectedLabel && !user->isFetching(); },
                         std::chrono::seconds(60)))
        << center->ui().itemsLabel->text().toStdString();
    EXPECT_EQ(center->gridModel().rowCount(), postCount);
    grabStep(window, "3-fetched");
    if (qEnvironmentVariableIsSet("VISTREL_SCREENSHOT")) {
        // The picture for the README: one post chosen, its owner's profile beside the grid.
        CollectionView* grid = center->flowView();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->visualRect(center->gridModel().index(6, 0)).center());
        auto* details = browser::RightViewController::shared();
        ASSERT_NE(details, nullptr);
        ASSERT_GE(details->tabBox()->buttons().size(), 2);
        QTest::mouseClick(details->tabBox()->buttons().at(1), Qt::LeftButton);
        // The thumbnails and the profile's picture come in from the fake; there is no event to wait on.
        runUntil([&] { return false; }, std::chrono::seconds(4));
        ASSERT_TRUE(window->grab().save(qEnvironmentVariable("VISTREL_SCREENSHOT")));
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // 4. Click one post, Ctrl-click another, Download into the folder typed in the dialog.
    CollectionView* grid = center->flowView();
    const QModelIndex first = center->gridModel().index(0, 0);
    const QModelIndex second = center->gridModel().index(2, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualRect(first).center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, grid->visualRect(second).center());
    ASSERT_TRUE(runUntil([&] { return center->selectedIndexes() == CenterViewController::IndexSet{0, 2}; }));
    {
        const auto posts = user->media();
        const std::shared_ptr<Media> chosen[] = {posts.at(0), posts.at(2)};
        QTest::mouseClick(center->ui().importButton, Qt::LeftButton);
        QFileDialog* folderDialog = awaitFileDialog();
        ASSERT_NE(folderDialog, nullptr);
        ASSERT_EQ(folderDialog->fileMode(), QFileDialog::Directory);
        // Typing a folder's path into a folder dialog opens that folder; choosing takes the open one.
        folderDialog->setDirectory(folder.path());
        static_cast<QDialog*>(folderDialog)->accept();
        const QDir userFolder(folder.filePath(username));
        auto fileOf = [&](const std::shared_ptr<Media>& post) { return post->id() + "." + post->fileExtension(); };
        ASSERT_TRUE(runUntil([&] { return userFolder.exists(fileOf(chosen[0])) && userFolder.exists(fileOf(chosen[1])); },
                             std::chrono::seconds(60)));
        for (const auto& post : chosen) {
            QFile file(userFolder.filePath(fileOf(post)));
            ASSERT_TRUE(runUntil([&] { return file.size() > 0; }));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // A video's file is its video, any other post's its picture.
            const QString address = post->videoUrl() && !post->videoUrl()->isEmpty() ? *post->videoUrl() : post->displayUrl();
            const QByteArray served = servedBytes(address);
            ASSERT_FALSE(served.isEmpty()) << address.toStdString();
            EXPECT_EQ(file.readAll(), served) << fileOf(post).toStdString() << " is the fake's file, byte for byte";
        }
        makeKey();
    }

    // 5. Export CSV into the folder: the header and a line per post.
    makeKey();
    ASSERT_TRUE(runUntil([&] { return menu().action("exportCSV")->isEnabled(); }));
    clickMenuItem(window->menuBar(), QStringLiteral("fileMenu"), menu().action("exportCSV"));
    QFileDialog* saveDialog = awaitFileDialog();
    ASSERT_NE(saveDialog, nullptr);
    const QString csv = folder.filePath(username + ".csv");
    confirmInDialog(saveDialog, csv);
    ASSERT_TRUE(runUntil([&] { return QFile::exists(csv); }));
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
    ASSERT_EQ(lines.takeLast(), "") << "every line ends with a line feed";
    ASSERT_EQ(lines.size(), postCount + 1);
    EXPECT_EQ(lines.front(), "Filename,Caption,Date,URL,Kind,Width,Height,Views,Likes,Comments,ID");

    // 6. What the fake saw: the sign-in, the name lookup, the pages and the media, signed in.
    const auto logins = fake.requests(FakeMatch::named("login").withMethod("POST"));
    ASSERT_FALSE(logins.empty());
    const auto lookups = fake.requests(FakeMatch::named("usernameInfo"));
    ASSERT_FALSE(lookups.empty());
    EXPECT_NE(lookups.back().path.find("/" + username.toStdString() + "/"), std::string::npos);
    EXPECT_TRUE(sessionCookiesOn(lookups.back(), *session));
    const auto pages = fake.requests(FakeMatch::path("/graphql/query/"));
    ASSERT_GE(pages.size(), size_t(3)) << "three pages of fifty for " << postCount << " posts";
    for (const auto& page : pages)
        EXPECT_TRUE(sessionCookiesOn(page, *session)) << page.path;
    const auto media = fake.requests(FakeMatch::named("media"));
    ASSERT_FALSE(media.empty()) << "thumbnails at least";
}
