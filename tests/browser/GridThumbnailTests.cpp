// Thumbnails in the grid and the table: only visible posts are asked for, an arriving one shows in
// its own item, and a post the service no longer has leaves the list.
#include "CenterPaneFixture.h"

#include <QImage>

namespace browser_tests {
namespace {

using GridThumbnailTest = CenterPaneTest;

// Matches the thumbnail requests of all posts. The 404 test appends an id to the same path to hit
// a single post.
const FakeMatch thumbnails = FakeMatch::path("/media/s640x640/");

// The post id is the part of the file name before the first underscore: a path ending in
// "/123_a.jpg" gives "123". The set merges repeated requests for one post.
std::set<QString> requestedIds(const testing_support::FakeService& fake) {
    std::set<QString> ids;
    for (const auto& request : fake.requests(thumbnails)) {
        const std::string file = request.path.substr(request.path.rfind('/') + 1);
        ids.insert(QString::fromStdString(file.substr(0, file.find('_'))));
    }
    return ids;
}

TEST_F(GridThumbnailTest, OnlyVisiblePostsAreAskedForAndArrivingOnesShow) {
    auto user = storeUser("3901", {.count = 300, .thumbnails = true});
    show(user);
    const auto visible = pane->visibleIndexes();
    ASSERT_FALSE(visible.empty());
    // Far fewer than the 300 stored posts must be visible, or the test couldn't tell visible posts
    // from all posts.
    ASSERT_LT(visible.size(), 40u);
    std::set<QString> visibleIds;
    for (int i : visible)
        visibleIds.insert(user->media().at(static_cast<size_t>(i))->id());
    ASSERT_TRUE(runUntil([&] { return requestedIds(fake).size() >= visibleIds.size(); }));
    // Leaves time for surplus requests to turn up after the expected number is reached, as the
    // loop below looks for exactly those.
    runFor(50ms);
    for (const QString& id : requestedIds(fake))
        EXPECT_TRUE(visibleIds.count(id)) << id.toStdString() << " was asked for but is not visible";

    // Every visible item shows its image once it is there: the centre of item 0 turns from the
    // empty tile into the fake's picture.
    auto post = user->media().at(0);
    ASSERT_TRUE(runUntil([&] { return post->cachedThumbnail().has_value(); }));
    const QRect item = pane->flowView()->visualRect(pane->gridModel().index(0));
    // Polls because the repaint follows the arrival of the image. The vertical offset also uses
    // half the width: the picture is a square at the top of the item, so half the height would lie
    // too low.
    ASSERT_TRUE(runUntil([&] {
        const QImage grab = pane->flowView()->viewport()->grab().toImage();
        const QColor pixel = grab.pixelColor(item.left() + item.width() / 2, item.top() + item.width() / 2);
        return pixel != pane->palette().color(QPalette::Midlight);
    }));
    // Scaling to a single pixel gives an average colour. Comparing averages, with a tolerance of
    // 24, tolerates the different scaling of the drawn picture. The crop below leaves out a
    // 1-pixel edge.
    const QImage expected = post->cachedThumbnail()->scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage shown = pane->flowView()->viewport()->grab().toImage().copy(item.left() + 1, item.top() + 1,
                                                                            item.width() - 2, item.width() - 2);
    const QColor average = shown.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).pixelColor(0, 0);
    EXPECT_NEAR(average.red(), expected.pixelColor(0, 0).red(), 24);
    EXPECT_NEAR(average.green(), expected.pixelColor(0, 0).green(), 24);
}

TEST_F(GridThumbnailTest, TheTableAsksForItsVisibleRowsToo) {
    auto user = storeUser("3902", {.count = 300, .thumbnails = true});
    // The table is chosen before the source is shown, so the grid doesn't ask for its own visible
    // posts first.
    pane->setBrowserStyle(BrowserStyle::tableView);
    pane->changeView(ui().tableModeButton);
    show(user);
    const auto visible = pane->visibleIndexes();
    ASSERT_FALSE(visible.empty());
    ASSERT_LT(visible.size(), 20u);
    ASSERT_TRUE(runUntil([&] { return requestedIds(fake).size() >= visible.size(); }));
    runFor(50ms);
    for (const QString& id : requestedIds(fake)) {
        // Turns the requested id back into a row, since visibleIndexes holds rows and not ids.
        const auto row = user->media().indexWhere([&](const Media& m) { return m.id() == id; });
        ASSERT_TRUE(row);
        EXPECT_TRUE(visible.count(static_cast<int>(*row))) << id.toStdString();
    }
}

TEST_F(GridThumbnailTest, AThumbnailAnsweredWith404RemovesThePost) {
    auto user = storeUser("3903", {.count = 10, .thumbnails = true});
    const QString gone = user->media().at(2)->id();
    // Has to be set before show, which starts the thumbnail requests.
    fake.addOverride(FakeOverride::on(FakeMatch::path("/media/s640x640/" + gone.toStdString())).answerStatus(404));
    show(user);
    ASSERT_TRUE(runUntil([&] { return pane->gridModel().rowCount() == 9; }));
    // The post must leave the source's own list as well, not just the rows of the grid.
    EXPECT_FALSE(user->media().indexWhere([&](const Media& m) { return m.id() == gone; }));
}

} // namespace
} // namespace browser_tests
