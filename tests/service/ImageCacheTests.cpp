// The thumbnail cache against the fake service: one download per request, the small copies, and
// the flag that tells a 404 from every other failure.
#include "service/ImageCacheManager.h"
#include "support/EventLoop.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <limits>
#include <optional>
#include <ostream>
#include <string>

using namespace platform;
using namespace std::chrono_literals;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakePost;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// What one completion handler was given. The flag is true with an image and also on a 404, so it
// has a meaning of its own only when the image is missing: true is "gone", false is another
// failure or a cancel.
struct Result {
    std::optional<QImage> image;
    bool flag = false;
};

class ImageCacheTest : public ::testing::Test {
protected:
    FakeService service;
    // A reference to the one shared object, which this fixture does not empty. A test that counts
    // downloads or expects a failure needs its key to be uncached when it starts, because a key in
    // memory is answered without asking the service.
    ImageCacheManager& cache = ImageCacheManager::shared();

    // Builds a new request at each call. The tests rely on two requests for the same id being
    // equal and having the same identifier(), since they look up receipts and copies with a fresh
    // one instead of keeping the first.
    ImageRequest thumbnail(const std::string& id) const {
        return ImageRequest(QUrl(QString::fromStdString(service.thumbnailUrlFor(id))), 60s);
    }
    ImageRequest display(const std::string& id) const {
        return ImageRequest(QUrl(QString::fromStdString(service.displayUrlFor(id))), 60s);
    }

    // Turns the callback into a return value by running the event loop until the handler has been
    // called. There are two levels of "nothing": an empty return means no answer came in time,
    // while a Result without image means the load ended in failure.
    std::optional<Result> load(const ImageRequest& request) {
        std::optional<Result> result;
        cache.loadThumbnail(request, [&](const std::optional<QImage>& image, bool flag) { result = Result{image, flag}; });
        if (!runUntil([&] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }
};

TEST_F(ImageCacheTest, IsMadeWithTheDocumentedLimits) {
    EXPECT_EQ(cache.imagePreviewCache().memoryCapacity(), 100'000'000u);
    EXPECT_EQ(cache.imagePreviewCache().preferredMemoryUsageAfterPurge(), 60'000'000u);
    EXPECT_EQ(cache.urlCache().memoryCapacity, 100'000'000u);
    EXPECT_EQ(cache.urlCache().diskCapacity, 1'000'000'000u);
    EXPECT_TRUE(cache.urlCache().directory.startsWith(qEnvironmentVariable("XDG_CACHE_HOME")));
    const auto& c = cache.imageDownloader().configuration();
    EXPECT_EQ(c.maximumActiveDownloads, 8);
    EXPECT_EQ(c.prioritization, ImageDownloader::Prioritization::LIFO);
    EXPECT_EQ(c.timeout, 30s);
    ASSERT_NE(cache.imageDownloader().imageCache(), nullptr);
    // The tests below use the same identifier as key in both caches, so these must be two objects:
    // in one cache the full image and its small copy would replace each other.
    EXPECT_NE(cache.imageDownloader().imageCache(), &cache.imagePreviewCache());
    EXPECT_EQ(cache.imageDownloader().imageCache()->memoryCapacity(), 100'000'000u);
}

TEST_F(ImageCacheTest, EqualRequestsWhileOneRunsMakeOneDownloadAndOnlyTheFirstCallLearnsTheResult) {
    // Holds the answer back so that the second call surely comes while the first is still running.
    // Without it the first could finish early and the second would be a plain memory hit.
    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).holdUntil(latch));
    int first = 0, second = 0;
    std::optional<Result> result;
    cache.loadThumbnail(thumbnail("42"), [&](const std::optional<QImage>& image, bool flag) {
        ++first;
        result = Result{image, flag};
    });
    cache.loadThumbnail(thumbnail("42"), [&](const std::optional<QImage>&, bool) { ++second; });
    // Checked before the event loop runs: the receipt is entered inside loadThumbnail itself, and
    // the equal second call adds none.
    EXPECT_EQ(cache.requestReceipts().size(), 1);
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    latch->open();
    ASSERT_TRUE(runUntil([&] { return first == 1; }));
    // Gives a late or repeated handler call time to show up; without this wait the two counts
    // below could pass too early.
    runFor(100ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 1u);
    ASSERT_TRUE(result->image);
    EXPECT_TRUE(result->flag);
    EXPECT_EQ(result->image->size(), QSize(640, 640));
    EXPECT_TRUE(cache.requestReceipts().isEmpty());
    // The small copy must be there by the time the handler has run. The 640x640 image is scaled by
    // 80/640, which gives 80x80.
    auto copy = cache.imagePreviewCache().image(thumbnail("42").identifier());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), QSize(80, 80));

    // Now in memory: answered later, without a download or a receipt left behind.
    bool again = false;
    cache.loadThumbnail(thumbnail("42"), [&](const std::optional<QImage>& image, bool flag) { again = image && flag; });
    // Still false right after the call: even a memory hit reaches the handler through the event
    // loop and not from inside loadThumbnail, so callers see one order of events in both cases.
    EXPECT_FALSE(again);
    EXPECT_TRUE(cache.requestReceipts().isEmpty());
    ASSERT_TRUE(runUntil([&] { return again; }));
    EXPECT_EQ(service.requestCount(FakeMatch::path("/media/")), 1u);
}

struct CopyCase {
    int width, height;
    QSize expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CopyCase; otherwise failures print the raw bytes of the parameter.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class SmallCopyTest : public ImageCacheTest, public ::testing::WithParamInterface<CopyCase> {};

// The shorter side becomes 80 and the aspect ratio stays, for the image the service really sends.
TEST_P(SmallCopyTest, LoadedImagesGetACopyWithTheShorterSideAt80) {
    const CopyCase& c = GetParam();
    FakePost post;
    post.id = "77";
    post.ownerId = "1";
    post.width = c.width;
    post.height = c.height;
    service.addPost(post);
    auto result = load(display("77"));
    ASSERT_TRUE(result && result->image);
    EXPECT_EQ(result->image->size(), QSize(c.width, c.height));
    auto copy = cache.imagePreviewCache().image(display("77").identifier());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), c.expected);
    // Asks the size function directly for the same shape. If this passes while the check above
    // fails, the fault lies in making or storing the copy and not in the arithmetic.
    EXPECT_EQ(ImageCacheManager::smallCopySize(QSize(c.width, c.height)), c.expected);
}

// 1080x720 is scaled by 80/720 to 120x80, and 1000x333 gives 240.2, stored as 240. 2048x1 would
// become 163840 wide and is cut to 4096.
INSTANTIATE_TEST_SUITE_P(Shapes, SmallCopyTest,
                         ::testing::Values(CopyCase{1080, 720, QSize(120, 80)}, CopyCase{720, 1080, QSize(80, 120)},
                                           CopyCase{500, 500, QSize(80, 80)}, CopyCase{1000, 333, QSize(240, 80)},
                                           CopyCase{2048, 1, QSize(4096, 80)}));

class SmallCopySizeTableTest : public ::testing::TestWithParam<CopyCase> {};

// Slivers keep the shorter side at 80 but the longer one stops at the cap, even near the int limit.
TEST_P(SmallCopySizeTableTest, ExtremeShapesAreCapped) {
    const CopyCase& c = GetParam();
    EXPECT_EQ(ImageCacheManager::smallCopySize(QSize(c.width, c.height)), c.expected);
}

// The cap is met from both sides: 1x51 gives 51 * 80 = 4080 and stays, 1x52 gives 4160 and is cut.
// 5120x100 lands on 4096 exactly. The largest int times 80 does not fit an int, so the calculation
// needs a wider type.
INSTANTIATE_TEST_SUITE_P(Extremes, SmallCopySizeTableTest,
                         ::testing::Values(CopyCase{1, 51, QSize(80, 4080)}, CopyCase{1, 52, QSize(80, 4096)},
                                           CopyCase{5120, 100, QSize(4096, 80)}, CopyCase{1, 100000, QSize(80, 4096)},
                                           CopyCase{100000, 1, QSize(4096, 80)},
                                           CopyCase{std::numeric_limits<int>::max(), 1, QSize(4096, 80)},
                                           CopyCase{1, std::numeric_limits<int>::max(), QSize(80, 4096)},
                                           CopyCase{std::numeric_limits<int>::max(), std::numeric_limits<int>::max() - 1,
                                                    QSize(80, 80)}));

// A sliver the service really sends, larger than the fake's own images go.
TEST_F(ImageCacheTest, ASliverFromTheServiceGetsACappedCopy) {
    // Scaled to 80 wide without a cap, this image would be 1,600,000 pixels high, about 512 MB at
    // four bytes a pixel.
    QImage sliver(1, 20000, QImage::Format_RGB32);
    sliver.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(sliver.save(&buffer, "PNG"));
    service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).answerBody(png.toStdString(), "image/png"));
    auto result = load(thumbnail("3"));
    ASSERT_TRUE(result && result->image);
    EXPECT_EQ(result->image->size(), QSize(1, 20000));
    auto copy = cache.imagePreviewCache().image(thumbnail("3").identifier());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->size(), QSize(80, 4096));
}

// With a zero side there is no ratio to keep and nothing to divide by. Even a null image yields an
// 80x80 copy and not another null image.
TEST(SmallCopySizeTest, AnImageWithAZeroSideGetsASquare) {
    EXPECT_EQ(ImageCacheManager::smallCopySize(QSize(0, 0)), QSize(80, 80));
    EXPECT_EQ(ImageCacheManager::smallCopySize(QSize(100, 0)), QSize(80, 80));
    EXPECT_EQ(ImageCacheManager::smallCopySize(QSize(0, 100)), QSize(80, 80));
    EXPECT_EQ(ImageCacheManager::smallCopy(QImage()).size(), QSize(80, 80));
}

struct FailureCase {
    const char* name;
    int status; // 0: cancelled
    bool flag;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ThumbnailFailureTest : public ImageCacheTest, public ::testing::WithParamInterface<FailureCase> {};

// Only a 404 answer says "gone"; the request can be asked again afterwards.
TEST_P(ThumbnailFailureTest, ReportsNoImageAndTheNotFoundFlag) {
    const FailureCase& c = GetParam();
    std::shared_ptr<FakeLatch> latch;
    // Both overrides cover one request, so the retry at the end gets the service's normal answer.
    if (c.status)
        service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).first(1).answerStatus(c.status));
    else {
        latch = std::make_shared<FakeLatch>();
        service.addOverride(FakeOverride::on(FakeMatch::path("/media/")).first(1).holdUntil(latch));
    }
    std::optional<Result> result;
    cache.loadThumbnail(thumbnail("9"), [&](const std::optional<QImage>& image, bool flag) { result = Result{image, flag}; });
    if (latch) {
        ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
        ASSERT_TRUE(cache.requestReceipts().contains(thumbnail("9")));
        // The held request is surely under way here, so there is a receipt to cancel by.
        cache.imageDownloader().cancel(cache.requestReceipts().value(thumbnail("9")));
    }
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    // Opened only once the result is in, so the failure can come from the cancel alone and not
    // from an answer that slipped through.
    if (latch)
        latch->open();
    EXPECT_FALSE(result->image);
    EXPECT_EQ(result->flag, c.flag);
    // A receipt left behind would make the retry below look like a repeat of a running request,
    // and its handler would not be called.
    EXPECT_TRUE(cache.requestReceipts().isEmpty());
    EXPECT_FALSE(cache.imagePreviewCache().contains(thumbnail("9").identifier()));

    auto retry = load(thumbnail("9"));
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->image);
    EXPECT_TRUE(retry->flag);
}

INSTANTIATE_TEST_SUITE_P(Failures, ThumbnailFailureTest,
                         ::testing::Values(FailureCase{"NotFound", 404, true}, FailureCase{"Forbidden", 403, false},
                                           FailureCase{"ServerError", 500, false}, FailureCase{"Cancelled", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageCacheTest, ASecondSuccessLeavesTheExistingSmallCopy) {
    ASSERT_TRUE(load(thumbnail("5")));
    const QString key = thumbnail("5").identifier();
    // No small copy can be 7x7, since their shorter side is 80. If this size is still there after
    // the second download, the entry was left alone.
    QImage marker(7, 7, QImage::Format_ARGB32);
    marker.fill(Qt::green);
    cache.imagePreviewCache().add(marker, key);
    cache.imageDownloader().imageCache()->remove(key); // so the next call downloads again
    auto second = load(thumbnail("5"));
    ASSERT_TRUE(second && second->image);
    EXPECT_EQ(cache.imagePreviewCache().image(key)->size(), QSize(7, 7));
}

} // namespace
