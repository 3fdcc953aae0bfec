// The post details refresh against the fake service's post page, and the deletion of stored posts.
#include "model/DatabaseConfiguration.h"
#include "model/Media.h"
#include "platform/Http.h"
#include "service/ServiceQueues.h"
#include "support/EventLoop.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <ostream>
#include <string>

using namespace std::chrono_literals;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeMediaKind;
using testing_support::FakeOverride;
using testing_support::FakePost;
using testing_support::FakeService;
using testing_support::runFor;
using testing_support::runUntil;

namespace {

// Collects what the two handlers of one refresh deliver: success fills post, failure fills
// cancelled, and both raise calls. refresh hands the handlers a reference to the caller's Outcome,
// so that object has to stay alive until the last handler has run.
struct Outcome {
    std::shared_ptr<Media> post; // success
    // Empty until the failure handler runs. Comparing it with false therefore fails on an empty
    // value, which keeps "failed, not cancelled" apart from "no failure reported".
    std::optional<bool> cancelled; // failure
    int calls = 0;
};

// Gives a test a fake service holding post 500 and an open database. A test stores its own older
// copy with storedPost, starts a refresh and then runs the event loop, because the handlers are
// expected on the main thread. The parameterized fixtures below derive from it and share this
// setup.
class PostDetailsTest : public ::testing::Test {
protected:
    // Declared before db, so it is destroyed after it.
    FakeService service;
    std::shared_ptr<store::Database> db;

    void SetUp() override {
        service.exportUrlsToEnvironment();
        QString error;
        db = DatabaseConfiguration::openDefault(&error);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no body runs with a
        // null db.
        ASSERT_TRUE(db) << error.toStdString();
        FakePost fake;
        fake.id = "500";
        fake.ownerId = "1";
        fake.kind = FakeMediaKind::image;
        // The counts differ from those storedPost writes (42 likes here, 1 there), so a test can
        // tell an answer that was written from one that was not. No caption is set on this post.
        fake.likeCount = 42;
        fake.commentCount = 7;
        fake.takenAt = 1'600'000'000;
        fake.width = 1080;
        fake.height = 720;
        service.addPost(fake);
    }

    // A stored post with values the answer will change or must keep.
    std::shared_ptr<Media> storedPost(const QString& id = QStringLiteral("500")) {
        auto m = std::make_shared<Media>();
        m->setId(id);
        // The code must be the fake's own for this id, since the details request names the post by
        // its code in the path and not by its id.
        m->setCode(QString::fromStdString(service.shortcodeOf(id.toStdString())));
        m->setCaption(QStringLiteral("old caption"));
        m->setLikesCount(1);
        m->setVideoUrl(QStringLiteral("https://cdn.example/kept.mp4"));
        m->setThumbnailUrl(QStringLiteral("https://cdn.example/kept.jpg"));
        // EXPECT rather than ASSERT, because an ASSERT macro returns without a value and does not
        // compile in a function that returns one.
        EXPECT_TRUE(db->write([&] { db->add(m); }));
        return m;
    }

    // Starts the refresh without waiting and returns the request, so that a test can cancel it.
    // The handlers capture by reference, but outcome is itself a reference parameter, so they
    // still reach the caller's object after this function has returned.
    std::shared_ptr<platform::HttpRequest> refresh(Media& media, Outcome& outcome) {
        return media.refreshDetails(
            [&](const std::shared_ptr<Media>& post) {
                EXPECT_TRUE(platform::DispatchQueue::isMainThread());
                outcome.post = post;
                ++outcome.calls;
            },
            [&](bool cancelled) {
                EXPECT_TRUE(platform::DispatchQueue::isMainThread());
                outcome.cancelled = cancelled;
                ++outcome.calls;
            });
    }

    // For refreshes that end by themselves. It returns after the first handler call plus a short
    // grace time, and checks that there was exactly one call.
    Outcome refreshAndWait(Media& media) {
        Outcome outcome;
        refresh(media, outcome);
        EXPECT_TRUE(runUntil([&] { return outcome.calls > 0; }));
        // Keeps the loop running after the first call, so that a second one would be counted
        // before the check below.
        runFor(50ms);
        EXPECT_EQ(outcome.calls, 1);
        return outcome;
    }
};

TEST_F(PostDetailsTest, WritesTheDetailPropertiesIntoTheStoredPost) {
    auto post = storedPost();
    Outcome outcome = refreshAndWait(*post);
    ASSERT_TRUE(outcome.post);
    EXPECT_TRUE(outcome.post->isSameObject(*post));
    // Read through the handle taken before the refresh, so these checks also show that a handle
    // already held sees the new values.
    EXPECT_EQ(post->likesCount(), 42);
    EXPECT_EQ(post->commentsCount(), 7);
    EXPECT_EQ(post->width(), 1080);
    EXPECT_EQ(post->date(), QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
    EXPECT_EQ(post->typeName(), QStringLiteral("GraphImage"));
    EXPECT_EQ(post->caption(), QString());                              // absent: the mapping's default
    EXPECT_EQ(post->videoUrl(), QStringLiteral("https://cdn.example/kept.mp4")); // absent optional: kept
    EXPECT_EQ(post->thumbnailUrl(), QStringLiteral("https://cdn.example/kept.jpg")); // not a detail
    EXPECT_EQ(post->displayUrl(), QString::fromStdString(service.displayUrlFor("500")));

    // The comparison of the whole query map also fails on an extra parameter.
    auto asked = service.lastRequest(FakeMatch::named("postDetails"));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->method, "GET");
    EXPECT_EQ(asked->path, "/p/" + service.shortcodeOf("500") + "/");
    EXPECT_EQ(asked->query, (std::map<std::string, std::string>{{"__a", "1"}}));
}

TEST_F(PostDetailsTest, DetailsKeysAreTheSixteenDetailProperties) {
    // List equality includes the order, so moving a key fails this as much as adding or dropping
    // one.
    EXPECT_EQ(Media::detailsKeys(),
              (QStringList{"id", "caption", "code", "date", "width", "height", "isVideo", "displayUrl", "typename", "videoUrl",
                           "videoViews", "likesCount", "commentsCount", "ownerId", "ownerJSON", "slidesJSON"}));
    for (const QString& key : Media::detailsKeys())
        EXPECT_GE(Media::schema().indexOf(key), 0) << key.toStdString();
}

// One set of comment edges and the count expected from it. The counts text is spliced in behind
// the likes edge, so it must be empty or begin with a comma.
struct CommentCountCase {
    const char* name;
    const char* counts; // the comment edges of the post page, as JSON members
    qint64 expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing case is printed as raw bytes.
void PrintTo(const CommentCountCase& c, std::ostream* os) { *os << c.name; }

class PostDetailsCommentCountTest : public PostDetailsTest, public ::testing::WithParamInterface<CommentCountCase> {};

// Post pages carry the count under either edge; one that carries neither keeps the stored count,
// while the other detail keys still take the answer (the likes count here).
TEST_P(PostDetailsCommentCountTest, TheCountComesFromEitherEdgeAndStaysWhenBothAreAbsent) {
    auto post = storedPost();
    // 33 appears in no answer, so finding it afterwards means the stored count was kept and
    // neither read from the page nor reset to zero.
    ASSERT_TRUE(db->write([&] { post->setCommentsCount(33); }));
    // The three closing braces end shortcode_media, graphql and the outer object. For ToComment
    // the post becomes
    // {"id":"500","edge_liked_by":{"count":9},"edge_media_to_comment":{"count":5}}.
    const std::string page = std::string(R"({"graphql":{"shortcode_media":{"id":"500","edge_liked_by":{"count":9})") +
                             GetParam().counts + "}}}";
    service.addOverride(FakeOverride::on(FakeMatch::named("postDetails")).answerBody(page));
    Outcome outcome = refreshAndWait(*post);
    ASSERT_TRUE(outcome.post);
    EXPECT_EQ(post->commentsCount(), GetParam().expected);
    EXPECT_EQ(post->likesCount(), 9);
    EXPECT_EQ(post->caption(), QString()); // absent: written with the mapping's default as before
}

// BothTheDirectEdgeWins puts the parent edge with 12 first and still expects 5. The names become
// part of the test names, where GoogleTest allows no spaces and no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Counts, PostDetailsCommentCountTest,
    ::testing::Values(CommentCountCase{"ToComment", R"(,"edge_media_to_comment":{"count":5})", 5},
                      CommentCountCase{"OnlyToParentComment", R"(,"edge_media_to_parent_comment":{"count":12})", 12},
                      CommentCountCase{"BothTheDirectEdgeWins",
                                       R"(,"edge_media_to_parent_comment":{"count":12},"edge_media_to_comment":{"count":5})", 5},
                      CommentCountCase{"Neither", "", 33}),
    [](const auto& info) { return std::string(info.param.name); });

// A way to make the service fail. misbehave runs after the post was stored, so PostGone removes it
// from the service only once its code has been looked up.
struct FailureCase {
    const char* name;
    std::function<void(FakeService&)> misbehave;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PostDetailsFailureTest : public PostDetailsTest, public ::testing::WithParamInterface<FailureCase> {};

// Nothing is written and the failure handler learns "not cancelled".
TEST_P(PostDetailsFailureTest, AnAnswerThatGivesNoPostFails) {
    auto post = storedPost();
    GetParam().misbehave(service);
    Outcome outcome = refreshAndWait(*post);
    EXPECT_FALSE(outcome.post);
    EXPECT_EQ(outcome.cancelled, false);
    EXPECT_EQ(post->likesCount(), 1);
    EXPECT_EQ(post->caption(), QStringLiteral("old caption"));
    // Would show a stray object stored beside the old one, such as a post with the empty id of the
    // EmptyId case.
    EXPECT_EQ(db->objects<Media>().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PostDetailsFailureTest,
    ::testing::Values(
        FailureCase{"PostGone", [](FakeService& s) { s.removePost("500"); }},
        FailureCase{"NotJson", [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::named("postDetails")).answerNonJson()); }},
        FailureCase{"NoPostInAnswer",
                    [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::named("postDetails")).answerBody(R"({"graphql":{}})")); }},
        FailureCase{"EmptyId",
                    [](FakeService& s) {
                        // The answer is well formed and has a likes count; just the id is
                        // unusable. The stored count staying at 1 shows that the 9 was not merged.
                        s.addOverride(FakeOverride::on(FakeMatch::named("postDetails"))
                                          .answerBody(R"({"graphql":{"shortcode_media":{"id":"","edge_liked_by":{"count":9}}}})"));
                    }},
        FailureCase{"ServerError",
                    [](FakeService& s) { s.addOverride(FakeOverride::on(FakeMatch::named("postDetails")).answerStatus(500)); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PostDetailsTest, ACancelledRefreshReportsCancelled) {
    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::named("postDetails")).holdUntil(latch));
    auto post = storedPost();
    Outcome outcome;
    auto request = refresh(*post, outcome);
    ASSERT_TRUE(request);
    // Cancelling only after the request has reached the service makes this a cancel in flight, not
    // one before sending.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    request->cancel();
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    // Opened after the failure was reported, so the report cannot stem from the answer. The wait
    // that follows gives a late answer the chance to cause a second call or a write, which the
    // checks below would catch.
    latch->open();
    runFor(50ms);
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.cancelled, true);
    EXPECT_EQ(post->likesCount(), 1);
}

TEST_F(PostDetailsTest, AnUnstoredPostUpdatesTheStoredOneButReportsFailure) {
    auto stored = storedPost();
    // Shares id and code with the stored post but is never added to the database. The answer
    // therefore finds the stored object by its key, while the caller, whose own object is not the
    // stored one, is told of a failure.
    auto unstored = std::make_shared<Media>();
    unstored->setId(QStringLiteral("500"));
    unstored->setCode(stored->code());
    Outcome outcome = refreshAndWait(*unstored);
    EXPECT_EQ(outcome.cancelled, false);
    // Waits instead of checking at once, so the test does not assume that the new value is already
    // visible when the failure is reported.
    ASSERT_TRUE(runUntil([&] { return stored->likesCount() == 42; }));
}

TEST_F(PostDetailsTest, APostDeletedMeanwhileIsFoundAgainByItsKey) {
    auto latch = std::make_shared<FakeLatch>();
    service.addOverride(FakeOverride::on(FakeMatch::named("postDetails")).holdUntil(latch));
    auto post = storedPost();
    Outcome outcome;
    refresh(*post, outcome);
    // The deletion comes after the request has arrived, so the request was still made from a valid
    // post.
    ASSERT_TRUE(runUntil([&] { return latch->arrived() == 1; }));
    Media::deleteStoredMedia(QStringLiteral("500"));
    // Checked without running the event loop in between: the deletion has taken effect when
    // deleteStoredMedia returns.
    ASSERT_TRUE(post->isInvalidated());
    latch->open();
    ASSERT_TRUE(runUntil([&] { return outcome.calls > 0; }));
    ASSERT_TRUE(outcome.post);
    // The handle in post is dead by now, so the result is read through the object the handler
    // delivered.
    EXPECT_FALSE(outcome.post->isInvalidated());
    EXPECT_EQ(outcome.post->id(), QStringLiteral("500"));
    EXPECT_EQ(outcome.post->likesCount(), 42);
}

TEST_F(PostDetailsTest, DeletingRemovesTheStoredPostOnceAndThenDoesNothing) {
    auto post = storedPost();
    auto other = storedPost(QStringLiteral("501"));
    Media::deleteStoredMediaAsync(QStringLiteral("500"));
    ASSERT_TRUE(runUntil([&] { return post->isInvalidated(); }));
    EXPECT_FALSE(other->isInvalidated());
    // One id that is already gone and one that never existed; neither may disturb post 501.
    Media::deleteStoredMediaAsync(QStringLiteral("500"));
    Media::deleteStoredMediaAsync(QStringLiteral("no such post"));
    std::atomic<bool> drained{false};
    // Relies on the deletions going through the ms-queue and on its running blocks in order: once
    // this marker is set, both calls above have been dealt with. The flag is atomic because the
    // block sets it away from the main thread.
    msQueue().async([&] { drained = true; });
    ASSERT_TRUE(runUntil([&] { return drained.load(); }));
    db->refresh();
    EXPECT_EQ(db->objects<Media>().size(), 1u);
    EXPECT_FALSE(other->isInvalidated());
}

} // namespace
