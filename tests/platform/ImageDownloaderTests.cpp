// The image downloader against the fake service on loopback: start order and the active limit,
// shared downloads, receipts, failures, and the in-memory cache's purge.
#include "platform/DispatchQueue.h"
#include "platform/ImageDownloader.h"
#include "support/EventLoop.h"
#include "support/FakeService.h"
#include "support/FileMode.h"

#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// gtest builds a fresh fixture for each test, so request counts, overrides and latches never carry
// over. Each test declares its downloader as a local, so the downloader is destroyed before the
// service it talks to.
class ImageDownloaderTest : public ::testing::Test {
protected:
    FakeService service;

    // Tests rebuild a request from its id instead of keeping it, so the same id must give the same
    // address each time. Sharing, cache hits and the contains checks all depend on that.
    ImageRequest request(const std::string& mediaId, std::chrono::milliseconds timeout = 60s) const {
        return ImageRequest(QUrl(QString::fromStdString(service.displayUrlFor(mediaId))), timeout);
    }

    // Each call makes its own image cache, so an answer from memory can only come from an earlier
    // download under the same configuration. A 320 by 320 image at four bytes a pixel takes about
    // 410 kB, far below the capacity, so no purge disturbs these tests.
    static ImageDownloader::Configuration configuration(int limit, ImageDownloader::Prioritization order) {
        ImageDownloader::Configuration c;
        c.name = QStringLiteral("test.images");
        c.timeout = 30s;
        c.urlCache.directory.clear(); // every download reaches the fake
        c.prioritization = order;
        c.maximumActiveDownloads = limit;
        c.imageCache = std::make_shared<ImageCache>(100'000'000, 60'000'000);
        return c;
    }

    // Call this before the first download. Requests under /media/ then reach the fake and are
    // counted by the latch, but get no answer until open(). The override and the test share
    // ownership of the latch.
    std::shared_ptr<FakeLatch> holdMedia() {
        auto latch = std::make_shared<FakeLatch>();
        service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).holdUntil(latch));
        return latch;
    }

    // The media files the fake was asked for, in arrival order.
    std::vector<std::string> requestedFiles() const {
        // The name is the text between the last slash and the next underscore: for /media/b_1.jpg
        // the slash is at 6 and the underscore at 8, so one character from 7 is taken, "b".
        // Without an underscore the length is clamped and the whole file name is returned.
        // Repeated requests stay in the list.
        std::vector<std::string> files;
        for (const auto& r : service.requests(FakeMatch::path("/media/")))
            files.push_back(r.path.substr(r.path.rfind('/') + 1, r.path.find('_', r.path.rfind('/')) - r.path.rfind('/') - 1));
        return files;
    }
};

struct OrderCase {
    const char* name;
    ImageDownloader::Prioritization order;
    std::vector<std::string> expected;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the same namespace as the
// struct. Failures then show the case's name instead of its raw bytes.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class ImageDownloaderOrderTest : public ImageDownloaderTest, public ::testing::WithParamInterface<OrderCase> {};

// With one slot taken, the queued downloads start newest first (LIFO) or oldest first (FIFO).
TEST_P(ImageDownloaderOrderTest, QueuedDownloadsStartInTheConfiguredOrder) {
    ImageDownloader downloader(configuration(1, GetParam().order));
    auto latch = holdMedia();
    int done = 0;
    auto count = [&](const ImageResponse& r) {
        EXPECT_TRUE(r.succeeded()) << r.error.message.toStdString();
        ++done;
    };
    downloader.download(request("a"), count);
    // Waiting for a to arrive settles who holds the only slot before the others are queued, which
    // is why a comes first under both orders.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    for (const char* id : {"b", "c", "d"})
        downloader.download(request(id), count);
    // Time for a download started beyond the limit to show up; without it the next check could
    // pass too early.
    runFor(100ms);
    EXPECT_EQ(latch->arrived(), 1);
    EXPECT_EQ(downloader.activeCount(), 1);
    EXPECT_EQ(downloader.queuedCount(), 3);
    latch->open();
    ASSERT_TRUE(runUntil([&] { return done == 4; }));
    // With a single slot, each download starts only after the previous one has given it up, so
    // arrival order at the fake is start order.
    EXPECT_EQ(requestedFiles(), GetParam().expected);
    EXPECT_EQ(downloader.activeCount(), 0);
}

// The third argument turns each case into a test name suffix, which gtest requires to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Orders, ImageDownloaderOrderTest,
                         ::testing::Values(OrderCase{"LIFO", ImageDownloader::Prioritization::LIFO, {"a", "d", "c", "b"}},
                                           OrderCase{"FIFO", ImageDownloader::Prioritization::FIFO, {"a", "b", "c", "d"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// downloads has to exceed limit, or nothing would be left in the queue to check.
struct LimitCase {
    int limit;
    int downloads;
};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.limit; }

class ImageDownloaderLimitTest : public ImageDownloaderTest, public ::testing::WithParamInterface<LimitCase> {};

// Exactly the limit reaches the server at once: never more, and never fewer (one host gets more
// connections than a single network manager would open).
TEST_P(ImageDownloaderLimitTest, RunsExactlyItsLimitOfDownloadsAtOnce) {
    const auto [limit, downloads] = GetParam();
    ImageDownloader downloader(configuration(limit, ImageDownloader::Prioritization::LIFO));
    auto latch = holdMedia();
    int done = 0;
    // Every id is different, because equal addresses would share one download and the limit would
    // never be reached.
    for (int i = 0; i < downloads; ++i)
        downloader.download(request("p" + std::to_string(i)), [&](const ImageResponse& r) {
            EXPECT_TRUE(r.succeeded());
            ++done;
        });
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == limit; }));
    // Reaching the limit is only half the claim. This pause gives one download too many the chance
    // to arrive.
    runFor(150ms);
    EXPECT_EQ(latch->arrived(), limit);
    EXPECT_EQ(downloader.activeCount(), limit);
    // For the three cases this is 8 - 3 = 5, 12 - 8 = 4 and 16 - 13 = 3.
    EXPECT_EQ(downloader.queuedCount(), downloads - limit);
    latch->open();
    ASSERT_TRUE(runUntil([&] { return done == downloads; }));
    // The peak covers the whole run, so it also catches an overshoot while the queue drains after
    // the latch opens.
    EXPECT_EQ(service.maxConcurrent(FakeMatch::path("/media/")), limit);
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), size_t(downloads));
}

// A QNetworkAccessManager opens at most six HTTP/1.1 connections to one host. Limit 3 fits in one
// manager, 8 needs more than one and 13 more than two.
INSTANTIATE_TEST_SUITE_P(Limits, ImageDownloaderLimitTest,
                         ::testing::Values(LimitCase{3, 8}, LimitCase{8, 12}, LimitCase{13, 16}),
                         [](const auto& info) { return "Limit" + std::to_string(info.param.limit); });

TEST_F(ImageDownloaderTest, CallersOfOneAddressShareOneDownloadAndLaterOnesAreAnsweredFromMemory) {
    ImageDownloader downloader(configuration(4, ImageDownloader::Prioritization::LIFO));
    auto latch = holdMedia();
    std::vector<ImageResponse> answers;
    auto first = downloader.download(request("x"), [&](const ImageResponse& r) { answers.push_back(r); });
    auto second = downloader.download(request("x"), [&](const ImageResponse& r) { answers.push_back(r); });
    ASSERT_TRUE(first && second);
    // The download is shared but the receipts are not, so each caller can withdraw alone.
    EXPECT_NE(first->receiptId, second->receiptId);
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    latch->open();
    ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }));
    for (const auto& a : answers) {
        ASSERT_TRUE(a.succeeded());
        EXPECT_EQ(a.image->size(), QSize(320, 320));
        EXPECT_EQ(a.status, 200);
        // The second caller joined the download in flight, so neither answer counts as a memory
        // hit.
        EXPECT_FALSE(a.fromMemoryCache);
    }
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 1u);
    EXPECT_TRUE(downloader.imageCache()->contains(request("x").identifier()));

    // From memory: no receipt, no request, and still never answered inside the call.
    bool called = false;
    auto third = downloader.download(request("x"), [&](const ImageResponse& r) {
        EXPECT_TRUE(r.fromMemoryCache);
        EXPECT_TRUE(r.succeeded());
        called = true;
    });
    // No receipt, as there is no download left to cancel.
    EXPECT_FALSE(third.has_value());
    EXPECT_FALSE(called);
    ASSERT_TRUE(runUntil([&] { return called; }));
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 1u);
}

TEST_F(ImageDownloaderTest, CancellingOneReceiptLeavesTheOtherCallers) {
    ImageDownloader downloader(configuration(4, ImageDownloader::Prioritization::LIFO));
    auto latch = holdMedia();
    // 1 marks a caller not answered yet. Success gives 0 and cancellation gives
    // HttpError::Cancelled, so any change from 1 means the callback ran.
    std::vector<int> codes(3, 1);
    std::vector<std::optional<RequestReceipt>> receipts;
    for (int i = 0; i < 3; ++i)
        receipts.push_back(downloader.download(request("y"), [&, i](const ImageResponse& r) { codes[size_t(i)] = r.error.code; }));
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    downloader.cancel(*receipts[1]);
    ASSERT_TRUE(runUntil([&] { return codes[1] != 1; }));
    EXPECT_EQ(codes[1], HttpError::Cancelled);
    // The shared download is still held by the latch, so the remaining callers must not have heard
    // anything yet.
    EXPECT_EQ(codes[0], 1);
    latch->open();
    ASSERT_TRUE(runUntil([&] { return codes[0] != 1 && codes[2] != 1; }));
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[2], 0);
    downloader.cancel(*receipts[0]); // after the answer: nothing to withdraw
    // Leaves time for a second, late callback, which would overwrite the 0 with another code.
    runFor(50ms);
    EXPECT_EQ(codes[0], 0);
}

TEST_F(ImageDownloaderTest, CancellingTheLastCallerStopsTheDownload) {
    // The limit of 1 keeps the second download in the queue for as long as the first one runs.
    ImageDownloader downloader(configuration(1, ImageDownloader::Prioritization::FIFO));
    auto latch = holdMedia();
    int running = 1, queued = 1;
    auto r1 = downloader.download(request("run"), [&](const ImageResponse& r) { running = r.error.code; });
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    auto r2 = downloader.download(request("wait"), [&](const ImageResponse& r) { queued = r.error.code; });
    // The queued download is cancelled first. Cancelling the running one first could free the slot
    // and let this one start, adding "wait" to the requests checked at the end.
    downloader.cancel(*r2); // never started: leaves the queue
    downloader.cancel(*r1); // on the wire: aborted
    ASSERT_TRUE(runUntil([&] { return running != 1 && queued != 1; }));
    EXPECT_EQ(running, HttpError::Cancelled);
    EXPECT_EQ(queued, HttpError::Cancelled);
    // The slot may be given back after the cancelled answer is delivered, so this waits instead of
    // checking at once.
    ASSERT_TRUE(runUntil([&] { return downloader.activeCount() == 0; }));
    EXPECT_EQ(downloader.queuedCount(), 0);
    latch->open();

    // The address can be asked again: a fresh download.
    bool again = false;
    downloader.download(request("run"), [&](const ImageResponse& r) { again = r.succeeded(); });
    ASSERT_TRUE(runUntil([&] { return again; }));
    runFor(50ms);
    // The aborted request had already arrived, so "run" appears twice. "wait" must not appear at
    // all.
    EXPECT_EQ(requestedFiles(), (std::vector<std::string>{"run", "run"}));
}

// misbehave installs the fake's override before the download starts. status and code are the
// values expected in the answer, with status 0 when no response came in time.
struct FailureCase {
    const char* name;
    std::function<void(FakeService&)> misbehave;
    std::chrono::milliseconds timeout;
    int status;
    int code;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ImageDownloaderFailureTest : public ImageDownloaderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ImageDownloaderFailureTest, ReportsTheFailureWithoutAnImage) {
    const FailureCase& c = GetParam();
    c.misbehave(service);
    ImageDownloader downloader(configuration(2, ImageDownloader::Prioritization::LIFO));
    std::optional<ImageResponse> answer;
    downloader.download(request("f", c.timeout), [&](const ImageResponse& r) { answer = r; });
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->image.has_value());
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->error.code, c.code);
    // A failed download must leave nothing in memory, or the next request for the address would be
    // answered without trying again.
    EXPECT_FALSE(downloader.imageCache()->contains(request("f").identifier()));
}

// NotAnImage shows that status and error are independent: the 200 is reported even though decoding
// fails. TimedOut allows 200 ms against a 3 s delay, so no status line arrives and status stays 0.
INSTANTIATE_TEST_SUITE_P(
    Failures, ImageDownloaderFailureTest,
    ::testing::Values(
        FailureCase{"NotFound", [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::path("/media/")).answerStatus(404)); }, 60s,
                    404, HttpError::BadServerResponse},
        FailureCase{"ServerError", [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::path("/media/")).answerStatus(500)); },
                    60s, 500, HttpError::BadServerResponse},
        FailureCase{"NotAnImage",
                    [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::path("/media/")).answerBody("hello", "image/jpeg")); },
                    60s, 200, HttpError::DecodingFailed},
        FailureCase{"TimedOut",
                    [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::path("/media/")).delayBy(3s)); }, 200ms, 0,
                    HttpError::TimedOut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageDownloaderTest, RefusesAddressesOtherThanHttpsAndLoopbackHttp) {
    ImageDownloader downloader(configuration(2, ImageDownloader::Prioritization::LIFO));
    int answered = 0;
    // Each address breaks the rule differently: a wrong scheme even on loopback, a local file,
    // plain http to a remote host, and text without a scheme.
    const std::vector<const char*> addresses{"ftp://127.0.0.1/a.jpg", "file:///etc/passwd", "http://example.com/a.jpg", "not a url"};
    // Outlives the loop: the answers come later, after each pass has ended.
    std::vector<char> returned(addresses.size(), 0);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const char* address = addresses[i];
        auto receipt = downloader.download(ImageRequest(QUrl(QString::fromLatin1(address))), [&, i, address](const ImageResponse& r) {
            EXPECT_TRUE(returned[i]) << "answered inline: " << address;
            EXPECT_TRUE(r.error) << address;
            EXPECT_FALSE(r.image.has_value());
            ++answered;
        });
        // Set only once download() has returned, so a callback run inside the call would still
        // read 0 and fail the check.
        returned[i] = 1;
        EXPECT_FALSE(receipt.has_value()) << address;
    }
    // The 4 is the number of addresses in the list above; change both together.
    ASSERT_TRUE(runUntil([&] { return answered == 4; }));
    EXPECT_EQ(service.requestCount(), 0u);
}

// The disk cache holds what the user looked at: its folder is owner-only, and so are its files.
TEST_F(ImageDownloaderTest, TheDiskCacheFolderAndItsFilesAreOwnerOnly) {
    QTemporaryDir home;
    const QString folder = home.path() + "/cache/images";
    // Under this mask, default permissions would be 0755 for folders and 0644 for files, so
    // owner-only modes cannot come from the environment. The mask applies to the whole process,
    // hence the restore below.
    const mode_t previous = ::umask(022);
    auto c = configuration(2, ImageDownloader::Prioritization::LIFO);
    c.urlCache.directory = folder;
    c.urlCache.diskCapacity = 10'000'000;
    {
        // The inner scope destroys the downloader before the folder is inspected.
        ImageDownloader downloader(c);
        bool done = false;
        downloader.download(request("cached"), [&](const ImageResponse& r) { done = r.succeeded(); });
        ASSERT_TRUE(runUntil([&] { return done; }));
    }
    ::umask(previous);
    EXPECT_EQ(testing_support::fileMode(folder), 0700);
    int files = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const int mode = testing_support::fileMode(file);
        // 077 selects the group and other bits: 0600 leaves 0 and passes, 0644 leaves 044 and
        // fails.
        EXPECT_TRUE(mode >= 0 && (mode & 077) == 0) << file.toStdString();
        ++files;
    }
    // With no files the loop above would check nothing and still pass.
    EXPECT_GT(files, 0);
}

TEST(ImageCacheTest, PurgesLeastRecentlyUsedImagesDownToTheLowerSize) {
    QImage tile(100, 100, QImage::Format_ARGB32); // 40,000 bytes
    tile.fill(Qt::red);
    const quint64 cost = ImageCache::cost(tile);
    ASSERT_EQ(cost, 40'000u);
    // Capacity is 160,000 bytes and a purge goes down to 80,000, which is room for two tiles.
    ImageCache cache(4 * cost, 2 * cost);
    for (const char* id : {"a", "b", "c", "d"})
        cache.add(tile, QString::fromLatin1(id));
    EXPECT_EQ(cache.memoryUsage(), 4 * cost); // at capacity is not over it
    // Adding b again also makes it the most recent, so the order from oldest is now a, c, d, b.
    cache.add(tile, QStringLiteral("b"));     // replacing does not count twice
    EXPECT_EQ(cache.memoryUsage(), 4 * cost);
    // Reading counts as use and moves a to the end: c, d, b, a.
    ASSERT_TRUE(cache.image(QStringLiteral("a"))); // a is now the most recently used after b

    // The fifth tile brings the total to 200,000. Dropping c, d and b, oldest first, reaches
    // 80,000 and leaves a and e.
    cache.add(tile, QStringLiteral("e")); // over capacity: purge to two images
    EXPECT_EQ(cache.memoryUsage(), 2 * cost);
    EXPECT_EQ(cache.count(), 2);
    EXPECT_TRUE(cache.contains(QStringLiteral("a")));
    EXPECT_TRUE(cache.contains(QStringLiteral("e")));
    for (const char* gone : {"b", "c", "d"})
        EXPECT_FALSE(cache.image(QString::fromLatin1(gone))) << gone;

    cache.add(QImage(), QStringLiteral("null"));
    EXPECT_FALSE(cache.contains(QStringLiteral("null")));
    EXPECT_TRUE(cache.remove(QStringLiteral("a")));
    // Only e is left. The refused null image added nothing to the total.
    EXPECT_EQ(cache.memoryUsage(), cost);
}

} // namespace
