// What the posts' context menu offers in the table and the grid, and the actions on one post.
#include "browser/PostActions.h"
#include "browser/PostMenuRules.h"

#include "platform/Desktop.h"
#include "service/DownloadManager.h"
#include "support/FakePostRecords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// In the table the clicked row decides: inside the selection it stands for the whole selection,
// outside it for itself alone, and -1 falls back to the selection. In the grid the row is ignored
// and the selection decides.
TEST(PostMenuRulesTest, TheMenuOffersWhatItsPlaceAllows) {
    struct Case {
        const char* name;
        PostMenuContext context;
        bool downloadVisible;
        QString downloadTitle;
        bool postItems;
        std::set<int> downloads;
    };
    // Most cases need a source and a list of 10 posts, so these are the defaults. Valid positions
    // are then 0 to 9, which puts row 50 past the end.
    auto ctx = [](BrowserStyle mode, int row, std::set<int> selected, bool source = true, qint64 count = 10) {
        return PostMenuContext{mode, row, std::move(selected), source, count};
    };
    const auto table = BrowserStyle::tableView, grid = BrowserStyle::flowView;
    std::set<int> many;
    // Positions 0 to 1233, a four-digit count to show that the title has no thousands separator.
    // Its case uses a list of 2000, so all of them are valid.
    for (int i = 0; i < 1234; ++i)
        many.insert(i);
    const Case cases[] = {
        {"table: unselected row", ctx(table, 4, {1, 2, 3}), true, "Download", true, {4}},
        {"table: row inside a selection of three", ctx(table, 2, {1, 2, 3}), true, "Download 3 Items", false, {1, 2, 3}},
        {"table: the one selected row", ctx(table, 2, {2}), true, "Download", true, {2}},
        {"table: no row, nothing selected", ctx(table, -1, {}), false, "Download", false, {}},
        {"table: no row, two selected", ctx(table, -1, {1, 2}), true, "Download 2 Items", false, {1, 2}},
        {"table: a row past the list", ctx(table, 50, {}), true, "Download", false, {}},
        {"grid: one selected", ctx(grid, 7, {5}), true, "Download", true, {5}},
        {"grid: several selected", ctx(grid, -1, {2, 7}), true, "Download 2 Items", false, {2, 7}},
        {"grid: nothing selected", ctx(grid, 3, {}), false, "Download", false, {}},
        {"grid: without a source", ctx(grid, -1, {0}, false, 0), true, "Download", false, {}},
        {"grid: 1,234 selected", ctx(grid, -1, many, true, 2000), true, "Download 1234 Items", false, many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = PostMenuItems::forContext(c.context);
        EXPECT_EQ(items.downloadVisible, c.downloadVisible);
        EXPECT_EQ(items.downloadTitle, c.downloadTitle);
        EXPECT_EQ(items.postItemsVisible, c.postItems);
        // Visibility and positions are checked separately, because they can differ: for a row past
        // the list, Download is visible and yet there is nothing to download.
        EXPECT_EQ(PostMenuItems::downloadPositions(c.context), c.downloads);
    }
    // The set is ordered, so the grid takes the smallest selected position, 2 and not 4. The table
    // keeps the clicked row 9 although it is not selected.
    EXPECT_EQ(ctx(grid, 9, {4, 2}).contextIndex(), 2);
    EXPECT_EQ(ctx(table, 9, {4, 2}).contextIndex(), 9);
}

// Revealed paths, opened pages and copied links go to a recording desktop, so no file manager or
// browser starts. The service is declared before the records that are built on it.
class OnePostActionsTest : public ::testing::Test {
protected:
    testing_support::FakeService service;
    testing_support::FakePostRecords records{service};
    std::shared_ptr<platform::RecordingDesktop> desktop = std::make_shared<platform::RecordingDesktop>();
    QTemporaryDir dir;

    void SetUp() override {
        service.exportUrlsToEnvironment();
        platform::Desktop::setShared(desktop);
    }
    // Takes the recorder out of the static slot, so that it does not stay in use after the test.
    void TearDown() override { platform::Desktop::setShared(nullptr); }
};

TEST_F(OnePostActionsTest, ShowInFolderOnlyForADownloadedFileAndOnlyByLooking) {
    auto post = records.image("81");
    EXPECT_FALSE(PostActions::canShowInFolder(post, QStringLiteral("anna"))); // no folder chosen yet
    DownloadManager::shared().setBasePath(dir.path());
    EXPECT_FALSE(PostActions::canShowInFolder(post, QStringLiteral("anna")));
    // A file that is not there gives false, and nothing is passed to the desktop.
    EXPECT_FALSE(PostActions::showInFolder(post, QStringLiteral("anna")));
    EXPECT_FALSE(QDir(dir.path() + "/anna").exists()) << "looking made the folder";
    EXPECT_TRUE(desktop->revealedPaths().empty());

    ASSERT_TRUE(QDir(dir.path()).mkpath("anna"));
    // An empty file will do, since the check looks for the expected name, id plus ".jpg" in the
    // folder of the given user, and not at the content.
    QFile file(dir.path() + "/anna/81.jpg");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_TRUE(PostActions::canShowInFolder(post, QStringLiteral("anna")));
    // The same post under another user name points to another folder, where no such file exists.
    EXPECT_FALSE(PostActions::canShowInFolder(post, QStringLiteral("bruno")));
    EXPECT_TRUE(PostActions::showInFolder(post, QStringLiteral("anna")));
    EXPECT_EQ(desktop->revealedPaths(), std::vector<QString>{dir.path() + "/anna/81.jpg"});
    EXPECT_FALSE(PostActions::canShowInFolder(nullptr, QStringLiteral("anna")));
}

TEST_F(OnePostActionsTest, OpenAndCopyUseThePostsPage) {
    auto post = records.image("82");
    ASSERT_TRUE(post->postUrl());
    EXPECT_TRUE(PostActions::openInBrowser(post));
    PostActions::copyLink(post);
    // Exactly one entry each: opening does not copy, and copying does not open.
    EXPECT_EQ(desktop->openedUrls(), std::vector<QUrl>{*post->postUrl()});
    EXPECT_EQ(desktop->copiedUrls(), std::vector<QUrl>{*post->postUrl()});

    auto withoutPage = records.image("83");
    // The page address depends on the code, so a post without one has no page to open.
    withoutPage->setCode(QString());
    EXPECT_FALSE(PostActions::openInBrowser(withoutPage));
    EXPECT_FALSE(PostActions::openInBrowser(nullptr));
    // Still the one page from above: neither the post without a code nor the null post got as far
    // as the desktop.
    EXPECT_EQ(desktop->openedUrls().size(), 1u);
}

} // namespace
