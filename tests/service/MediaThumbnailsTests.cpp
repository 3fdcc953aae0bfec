// A post's thumbnail (and the 404 rule), its local copy for previews, and the preview item,
// against the fake service.
#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "model/NotificationNames.h"
#include "platform/ImageDownloader.h"
#include "platform/NotificationCenter.h"
#include "service/DownloadManager.h"
#include "service/ImageCacheManager.h"
#include "support/EventLoop.h"
#include "support/FakeService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <ostream>
#include <string>

using namespace std::chrono_literals;
using platform::NotificationCenter;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// The tests start work on a post, run the event loop and compare the counters, which the two
// observers raise. A post "50" gets its local copy at anna/50.jpg under the temporary folder.
class MediaThumbnailsTest : public ::testing::Test {
protected:
    FakeService service;
    std::shared_ptr<store::Database> db;
    QTemporaryDir dir;
    int thumbnailsLoaded = 0;
    int sourceFilesLoaded = 0;
    int sourceFilesFailed = 0;
    platform::ObserverToken thumbnailObserver, sourceFileObserver;

    void SetUp() override {
        service.exportUrlsToEnvironment();
        QString error;
        // Opened before any post is made, since storedPost writes to it. The assertion stops the
        // test here if there is no database.
        db = DatabaseConfiguration::openDefault(&error);
        ASSERT_TRUE(db) << error.toStdString();
        DownloadManager::shared().setBasePath(dir.path());
        // The export name becomes the folder below the base path. A fixed one makes the expected
        // file addresses predictable.
        Media::setCurrentExportNameProvider([] { return std::optional<QString>(QStringLiteral("anna")); });
        thumbnailObserver = NotificationCenter::defaultCenter().addObserver(
            names::mediaDidLoadThumbnailNotification, [this](const platform::Notification& n) {
                EXPECT_TRUE(n.objectAs<Media>());
                ++thumbnailsLoaded;
            });
        sourceFileObserver = NotificationCenter::defaultCenter().addObserver(
            names::mediaDidLoadSourceFileNotification, [this](const platform::Notification& n) {
                EXPECT_TRUE(n.objectAs<Media>());
                // Success and failure share one notification, and only this flag in the user info
                // tells them apart.
                if (n.userInfo.value(names::failedKey).toBool())
                    ++sourceFilesFailed;
                else
                    ++sourceFilesLoaded;
            });
    }

    // The fields are set while the post is not yet in the database, so only the add needs a write.
    // Both addresses point to the fake service, which makes each request countable.
    std::shared_ptr<Media> storedPost(const QString& id) {
        auto m = std::make_shared<Media>();
        m->setId(id);
        m->setCode("c" + id);
        m->setCaption("caption " + id);
        m->setTypeName(QStringLiteral("GraphImage"));
        m->setDisplayUrl(QString::fromStdString(service.displayUrlFor(id.toStdString())));
        m->setThumbnailUrl(QString::fromStdString(service.thumbnailUrlFor(id.toStdString())));
        EXPECT_TRUE(db->write([&] { db->add(m); }));
        return m;
    }

    // The path carries no post id, so requests for all posts are counted together.
    size_t thumbnailRequests() const { return service.requestCount(FakeMatch::path("/media/s640x640/")); }
    size_t fileRequests() const { return service.requestCount(FakeMatch::path("/media/e35/")); }
};

TEST_F(MediaThumbnailsTest, ALoadedThumbnailIsAnnouncedAndThenServedFromMemory) {
    auto post = storedPost("10");
    ASSERT_TRUE(post->thumbnailRequest());
    EXPECT_EQ(post->thumbnailRequest()->url.toString(), QString::fromStdString(service.thumbnailUrlFor("10")));
    EXPECT_EQ(post->thumbnailRequest()->timeout, 60s);
    EXPECT_FALSE(post->cachedThumbnail());
    post->requestThumbnail();
    post->requestThumbnail(); // running: no second download
    ASSERT_TRUE(runUntil([&] { return thumbnailsLoaded == 1; }));
    // The full-size copy is served as long as it is in the image cache; the 80 by 80 one below
    // appears only once that is emptied.
    auto image = post->cachedThumbnail();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(640, 640));

    // Only the small copy left: still answered, still no request.
    ImageCacheManager::shared().imageDownloader().imageCache()->removeAll();
    image = post->cachedThumbnail();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(80, 80));
    // The small copy is enough for the post to count as loaded. The short run afterwards gives an
    // unwanted download the time to show up in the counters.
    post->requestThumbnail();
    runFor(100ms);
    EXPECT_EQ(thumbnailsLoaded, 1);
    EXPECT_EQ(thumbnailRequests(), 1u);
}

TEST_F(MediaThumbnailsTest, PrefetchAsksForEveryPostWithAThumbnailAddress) {
    auto a = storedPost("21"), b = storedPost("22"), c = storedPost("23");
    // This post is already stored, so it is changed inside a write. The ftp address is not
    // accepted and the display address is emptied, which leaves nothing to download.
    ASSERT_TRUE(db->write([&] {
        c->setThumbnailUrl(QStringLiteral("ftp://127.0.0.1/23.jpg"));
        c->setDisplayUrl(QString());
    }));
    EXPECT_FALSE(c->thumbnailRequest());
    Media::prefetchThumbnails({a, b, c});
    ASSERT_TRUE(runUntil([&] { return thumbnailsLoaded == 2; }));
    // The wait above ends at two, so a third announcement could still follow; this gives it time
    // to arrive.
    runFor(100ms);
    EXPECT_EQ(thumbnailsLoaded, 2);
    EXPECT_EQ(thumbnailRequests(), 2u);
    EXPECT_TRUE(a->cachedThumbnail());
    EXPECT_FALSE(c->cachedThumbnail());
}

struct GoneCase {
    const char* name;
    int status; // 0: the download is cancelled
    // Whether the stored post is expected to disappear with this answer.
    bool deleted;
};
void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailAnswerTest : public MediaThumbnailsTest, public ::testing::WithParamInterface<GoneCase> {};

// Only a thumbnail the service answers with 404 takes the stored post with it.
TEST_P(ThumbnailAnswerTest, OnlyANotFoundThumbnailDeletesThePost) {
    const GoneCase& c = GetParam();
    auto post = storedPost("30");
    auto latch = std::make_shared<FakeLatch>();
    // A status is answered at once. For the cancelled case the answer is held back, so that the
    // download is still running when it is cancelled.
    if (c.status)
        service.addOverride(FakeOverride::on(FakeMatch::path("/media/s640x640/30")).answerStatus(c.status));
    else
        service.addOverride(FakeOverride::on(FakeMatch::path("/media/s640x640/30")).holdUntil(latch));
    post->requestThumbnail();
    if (!c.status) {
        // The request must have reached the service first, or there would be no running download
        // to cancel.
        ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
        auto& cache = ImageCacheManager::shared();
        // The running downloads are listed by request, so the post's own request finds the receipt
        // to cancel.
        cache.imageDownloader().cancel(cache.requestReceipts().value(*post->thumbnailRequest()));
        ASSERT_TRUE(runUntil([&] { return cache.requestReceipts().isEmpty(); }));
        // Opened only after the receipt is gone, so the held answer cannot arrive as a success
        // before the cancellation.
        latch->open();
    }
    if (c.deleted) {
        // Deleting the record also invalidates the object the test still holds.
        ASSERT_TRUE(runUntil([&] { return post->isInvalidated(); }));
        EXPECT_FALSE(db->find<Media>(QStringLiteral("30")));
    } else {
        // Nothing is announced when a post is kept, so the test waits for the request and then
        // leaves time for the answer to be handled.
        ASSERT_TRUE(runUntil([&] { return service.requestCount(FakeMatch::path("/media/s640x640/30")) == 1; }));
        runFor(200ms);
        EXPECT_FALSE(post->isInvalidated());
    }
    EXPECT_EQ(thumbnailsLoaded, 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, ThumbnailAnswerTest,
                         ::testing::Values(GoneCase{"NotFound", 404, true}, GoneCase{"Forbidden", 403, false},
                                           GoneCase{"ServerError", 500, false}, GoneCase{"Cancelled", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The grid asks with records it lets go of at once; the answers still count.
TEST_F(MediaThumbnailsTest, AnswersCountAfterTheCallerLetGoOfThePost) {
    QString announced;
    auto token = NotificationCenter::defaultCenter().addObserver(
        names::mediaDidLoadThumbnailNotification, [&](const platform::Notification& n) {
            // The id is copied during the callback, because the test keeps no reference to the
            // post.
            if (auto media = n.objectAs<Media>())
                announced = media->id();
        });
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/s640x640/52")).answerStatus(404));
    // The list and its posts are temporaries, so the test's references end with this statement,
    // before the answers arrive.
    Media::prefetchThumbnails({storedPost("51"), storedPost("52")});
    // The two answers may come in either order, so the wait is for both effects: one announced,
    // one deleted.
    ASSERT_TRUE(runUntil([&] { return !announced.isEmpty() && !db->find<Media>(QStringLiteral("52")); }));
    EXPECT_EQ(announced, QStringLiteral("51"));
    EXPECT_TRUE(db->find<Media>(QStringLiteral("51")));
}

TEST_F(MediaThumbnailsTest, ADeletedPostAsksForNothing) {
    auto post = storedPost("40");
    post->requestThumbnail();
    ASSERT_TRUE(runUntil([&] { return thumbnailsLoaded == 1; }));
    Media::deleteStoredMedia(QStringLiteral("40"));
    ASSERT_TRUE(post->isInvalidated());
    // The image was loaded a moment ago, but a deleted post no longer answers with it.
    EXPECT_FALSE(post->cachedThumbnail());
    // Both caches are emptied so that a cached image cannot be the reason why the next call starts
    // no download.
    ImageCacheManager::shared().imageDownloader().imageCache()->removeAll();
    ImageCacheManager::shared().imagePreviewCache().removeAll();
    post->requestThumbnail();
    EXPECT_FALSE(post->sourceFileUrl());
    runFor(150ms);
    // The one request is the download from before the deletion.
    EXPECT_EQ(thumbnailRequests(), 1u);
    EXPECT_EQ(fileRequests(), 0u);
}

TEST_F(MediaThumbnailsTest, ALocalCopyIsFetchedOnceAndAnnouncedWhenItArrives) {
    auto latch = std::make_shared<FakeLatch>();
    // Holds only the first fetch; the one made after the file is removed runs through.
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/")).first(1).holdUntil(latch));
    auto post = storedPost("50");
    // Reading the address is what starts the fetch. It answers none until the file is there.
    EXPECT_FALSE(post->sourceFileUrl());
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    EXPECT_FALSE(post->sourceFileUrl()); // still on its way: no second fetch
    latch->open();
    ASSERT_TRUE(runUntil([&] { return sourceFilesLoaded == 1; }));
    const QUrl expected = QUrl::fromLocalFile(dir.path() + "/anna/50.jpg");
    EXPECT_EQ(post->sourceFileUrl(), expected);
    EXPECT_EQ(post->localFileURL(QStringLiteral("anna")), expected);
    EXPECT_EQ(fileRequests(), 1u);

    // Gone from the disk: fetched again at a read after the first fetch has wholly ended (its
    // completion may still be on its way; reads before it answer none and start nothing).
    ASSERT_TRUE(QFile::remove(dir.path() + "/anna/50.jpg"));
    EXPECT_FALSE(post->sourceFileUrl());
    // The condition reads the address on every pass, because a read made too early starts nothing
    // and has to be repeated.
    ASSERT_TRUE(runUntil([&] {
        post->sourceFileUrl();
        return sourceFilesLoaded == 2;
    }));
    EXPECT_EQ(post->sourceFileUrl(), expected);
    // However often the address was read, the two copies took one request each.
    EXPECT_EQ(fileRequests(), 2u);

    post->setSourceFileUrl(std::nullopt);
    post->setSourceFileUrl(QUrl::fromLocalFile(dir.path() + "/anna/50.jpg"));
    EXPECT_EQ(post->sourceFileUrl(), expected);
}

TEST_F(MediaThumbnailsTest, AFailedLocalCopyIsAnnouncedAsFailedAndFetchedAgainLater) {
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/55")).first(1).answerStatus(500));
    auto post = storedPost("55");
    EXPECT_FALSE(post->sourceFileUrl());
    ASSERT_TRUE(runUntil([&] { return sourceFilesFailed == 1; }));
    EXPECT_EQ(sourceFilesLoaded, 0);
    // A failed fetch must leave no file behind, since a later read could take it for the finished
    // copy.
    EXPECT_FALSE(QFile::exists(dir.path() + "/anna/55.jpg"));

    EXPECT_FALSE(post->sourceFileUrl()); // a new fetch, which now succeeds
    ASSERT_TRUE(runUntil([&] { return sourceFilesLoaded == 1; }));
    EXPECT_EQ(sourceFilesFailed, 1);
    EXPECT_EQ(post->sourceFileUrl(), QUrl::fromLocalFile(dir.path() + "/anna/55.jpg"));
}

TEST_F(MediaThumbnailsTest, ALocalCopyThatCannotStartIsAnnouncedAsFailedAfterTheAnswer) {
    // ".." would lead out of the base folder, so the fetch is refused before anything is
    // requested.
    Media::setCurrentExportNameProvider([] { return std::optional<QString>(QStringLiteral("..")); });
    auto post = storedPost("56");
    EXPECT_FALSE(post->sourceFileUrl());
    EXPECT_EQ(sourceFilesFailed, 0); // not while the caller still waits for its answer
    // The failure is announced from the event loop, after sourceFileUrl() has returned.
    ASSERT_TRUE(runUntil([&] { return sourceFilesFailed == 1; }));
    EXPECT_EQ(fileRequests(), 0u);
}

TEST_F(MediaThumbnailsTest, ALocalCopyNeverCancelsTheUsersDownload) {
    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/e35/61")).holdUntil(latch));
    // Unset means the download has not finished, which is different from a finished one with 0
    // failures.
    std::optional<int> failed;
    DownloadManager::shared().downloadMedia({storedPost("61")}, QStringLiteral("anna"), {}, [&](int n) { failed = n; });
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    auto preview = storedPost("62");
    // Started while the user's download of "61" is held at the service, so the two overlap.
    EXPECT_FALSE(preview->sourceFileUrl());
    ASSERT_TRUE(runUntil([&] { return sourceFilesLoaded == 1; }));
    EXPECT_FALSE(failed.has_value());
    latch->open();
    ASSERT_TRUE(runUntil([&] { return failed.has_value(); }));
    // The held download finishes without a failure, so the preview's fetch neither cancelled nor
    // replaced it.
    EXPECT_EQ(*failed, 0);
    EXPECT_TRUE(QFile::exists(dir.path() + "/anna/61.jpg"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/anna/62.jpg"));
}

TEST_F(MediaThumbnailsTest, ThePreviewItemAnswersOffTheMainThreadWithWhatItLastFound) {
    auto post = storedPost("70");
    Media::PreviewItem item(post);
    EXPECT_EQ(item.previewItemTitle(), QStringLiteral("caption 70"));
    EXPECT_FALSE(item.previewItemURL());
    ASSERT_TRUE(runUntil([&] { return sourceFilesLoaded == 1; }));
    const QUrl expected = QUrl::fromLocalFile(dir.path() + "/anna/70.jpg");
    // std::launch::async forces a separate thread; the default policy could run the call on this
    // one. get() blocks the main thread meanwhile, so the item does not change under the read.
    auto offMain = [&] {
        return std::async(std::launch::async, [&] { return std::make_pair(item.previewItemURL(), item.previewItemTitle()); }).get();
    };
    // The file has arrived by now, but the item has not been asked on the main thread since, so
    // its remembered answer is still none.
    EXPECT_EQ(offMain().first, std::nullopt); // the last main-thread answer
    EXPECT_EQ(item.previewItemURL(), expected);
    auto [url, title] = offMain();
    EXPECT_EQ(url, expected);
    // Only the address is remembered for other threads. The title is read from the post and is
    // given on the main thread alone.
    EXPECT_EQ(title, std::nullopt);

    // An item without a post is allowed and answers none to both questions.
    Media::PreviewItem empty(nullptr);
    EXPECT_EQ(empty.previewItemURL(), std::nullopt);
    EXPECT_EQ(empty.previewItemTitle(), std::nullopt);
}

} // namespace
