// A post's likes and comments collected page by page over HTTP against the fake service, with the
// position kept across the service's rate limit (status 429) and dropped on any other failure.
#include "SignedInServiceTest.h"

#include "model/Comment.h"
#include "model/Like.h"
#include "model/Media.h"
#include "model/User.h"

#include "platform/Http.h"

#include "support/EventLoop.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using service_tests::SignedInServiceTest;
using testing_support::FakeDataSet;
using testing_support::FakeLatch;
using testing_support::FakeMatch;
using testing_support::FakeOverride;
using testing_support::FakePost;
using testing_support::FakeRequest;
using testing_support::runFor;
using testing_support::runUntil;
namespace fake_query_hash = testing_support::fake_query_hash;

namespace {

// The defaulted comparison lets a whole sequence of reports be checked with one EXPECT_EQ on
// vectors, so a missing, extra or reordered report fails just as a wrong number does.
struct Progress {
    qint64 fetched;
    qint64 total;
    bool operator==(const Progress&) const = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Progress. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Progress& p, std::ostream* os) { *os << "(" << p.fetched << ", " << p.total << ")"; }

// Everything one call reported.
template <class Item> struct CallRecord {
    std::vector<Progress> progress;
    // The request handed over with the latest progress report. It is the handle for cancelling the
    // page that is being loaded at that moment.
    std::shared_ptr<platform::HttpRequest> lastRequest;
    int completions = 0;
    // Empty optional means the call failed. A call that succeeded with nothing to show gives a
    // list without elements instead, and the tests tell the two apart.
    std::optional<std::vector<std::shared_ptr<Item>>> items;
    // Starts at -1, which no test expects as an offset, so a completion that never came can't be
    // mistaken for one that reported 0.
    qint64 offset = -1;
};

// The first progress report of a call takes its total from the post's own count, before any page
// has answered. The number also fixes the paging: with 50 likes a page, 120 likes come as 50, 50
// and 20.
constexpr qint64 kNewestLikes = 120;
constexpr qint64 kNewestComments = 75;
const QString kNewestCaption = QStringLiteral("Golden hour over the river #sunset");

class ReactionsPagingTest : public SignedInServiceTest {
protected:
    // anna's newest post as a page of posts would have brought it, not stored.
    std::shared_ptr<Media> newestPost() const {
        auto post = std::make_shared<Media>();
        post->setId(QString::fromStdString(FakeDataSet::annaNewestPostId()));
        post->setCode(QString::fromStdString(fake.shortcodeOf(FakeDataSet::annaNewestPostId())));
        post->setCaption(kNewestCaption);
        post->setDate(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        post->setLikesCount(kNewestLikes);
        post->setCommentsCount(kNewestComments);
        post->setOwnerId(FakeDataSet::annaId);
        post->setOwnerJSON(R"({"username":"anna","profile_pic_url":"https://example.org/anna.jpg"})");
        return post;
    }

    // Turns the callback interface into a plain return value: start is given the two callbacks,
    // both write into the local record, and the event loop runs here until the completion has
    // come. Item has to be named by the caller, since it can't be deduced from start.
    template <class Item, class Start> CallRecord<Item> run(Start start, std::chrono::milliseconds timeout = 10s) {
        CallRecord<Item> record;
        start(
            [&record](qint64 fetched, qint64 total, const std::shared_ptr<platform::HttpRequest>& request) {
                record.progress.push_back({fetched, total});
                record.lastRequest = request;
            },
            [&record](std::optional<std::vector<std::shared_ptr<Item>>> items, qint64 offset) {
                ++record.completions;
                record.items = std::move(items);
                record.offset = offset;
            });
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so don't
        // compile in a function that returns a record.
        EXPECT_TRUE(runUntil([&] { return record.completions > 0; }, timeout));
        runFor(30ms); // a second completion would show here
        EXPECT_EQ(record.completions, 1);
        return record;
    }

    CallRecord<Like> likes(const Media& post, std::chrono::milliseconds timeout = 10s) {
        return run<Like>([&](auto progress, auto completion) { Like::fetchLikes(post, progress, completion); }, timeout);
    }
    CallRecord<Comment> comments(const Media& post) {
        return run<Comment>([&](auto progress, auto completion) { Comment::fetchComments(post, progress, completion); });
    }

    std::vector<FakeRequest> pages(const char* hash) const { return fake.requests(FakeMatch::graphql(hash)); }

    // A like without a user adds an empty string rather than being skipped, so the ids keep the
    // length and order of the list and such a like shows up as a mismatch.
    static std::vector<QString> likerIds(const std::vector<std::shared_ptr<Like>>& items) {
        std::vector<QString> ids;
        for (const auto& like : items)
            ids.push_back(like->user() ? like->user()->id() : QString());
        return ids;
    }
    // Both ends are included and fans are numbered from 1. So fanIds(101, 120) gives 20 ids, from
    // fanFirstId + 100 to fanFirstId + 119.
    static std::vector<QString> fanIds(int from, int to) {
        std::vector<QString> ids;
        for (int n = from; n <= to; ++n)
            ids.push_back(QString::number(FakeDataSet::fanFirstId + n - 1));
        return ids;
    }
};

} // namespace

TEST_F(ReactionsPagingTest, LikesArriveAsOneListAfterTheLastPage) {
    auto post = newestPost();
    const auto call = likes(*post);
    // One report comes before each page is asked for, none after the last. The three pages give 0,
    // 50 and 100, and the final 20 likes show only in the completed list.
    EXPECT_EQ(call.progress, (std::vector<Progress>{{0, kNewestLikes}, {50, 120}, {100, 120}}));
    ASSERT_TRUE(call.items);
    EXPECT_EQ(likerIds(*call.items), fanIds(1, 120));
    EXPECT_EQ(call.offset, 0);
    EXPECT_EQ(call.items->front()->user()->username(), QString("fan001"));

    const auto requests = pages(fake_query_hash::likes);
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.variables["shortcode"], post->code().toStdString());
        EXPECT_EQ(r.variables["first"], 50);
    }
    // The first page is asked without a cursor. The presence of "after" is therefore what tells a
    // continued listing from a fresh one in all these tests.
    EXPECT_FALSE(requests[0].variables.contains("after"));
    EXPECT_TRUE(requests[1].variables.contains("after"));

    // Nothing was kept: the next call starts again from the first page.
    const auto again = likes(*post);
    EXPECT_EQ(again.items->size(), 120u);
    // Index 3 is the first request of the second call, as the three requests of the first call are
    // still in the fake's log.
    EXPECT_FALSE(pages(fake_query_hash::likes)[3].variables.contains("after"));
    EXPECT_TRUE(db->objects<User>().empty()) << "likes are not stored";
}

TEST_F(ReactionsPagingTest, ARateLimitedPageHandsOverWhatWasCollectedAndTheNextCallGoesOn) {
    auto post = newestPost();
    // The third request is the one for likes 101 to 120. The two pages before it have brought 100
    // likes, which are handed over as a success, while the cursor of the refused page is kept for
    // the next call.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).nth(3).answerStatus(429));
    const auto first = likes(*post);
    EXPECT_EQ(first.progress, (std::vector<Progress>{{0, kNewestLikes}, {50, 120}, {100, 120}}));
    ASSERT_TRUE(first.items);
    EXPECT_EQ(likerIds(*first.items), fanIds(1, 100));
    EXPECT_EQ(first.offset, 0);

    const auto second = likes(*post);
    // The opening report says 0 even though this call resumes after 100 likes. What was handed
    // over earlier is told by the offset, which gives the place of the first item in the whole
    // list.
    EXPECT_EQ(second.progress, (std::vector<Progress>{{0, kNewestLikes}}));
    ASSERT_TRUE(second.items);
    EXPECT_EQ(likerIds(*second.items), fanIds(101, 120));
    EXPECT_EQ(second.offset, 100);

    const auto requests = pages(fake_query_hash::likes);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].status, 429);
    EXPECT_EQ(requests[3].variables["after"], requests[2].variables["after"]) << "the kept cursor is asked again";
}

TEST_F(ReactionsPagingTest, RateLimitedCallsOneAfterAnotherAddUpTheirOffsets) {
    auto post = newestPost();
    const auto limit = FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).answerStatus(429);
    // Both counts run over the requests of all three calls. Request 1 brings likes 1 to 50,
    // request 2 is refused, 3 brings 51 to 100, 4 is refused and 5 brings 101 to 120. Each refused
    // page is thus asked twice, which makes five requests for three pages.
    fake.addOverride(FakeOverride(limit).nth(2));
    fake.addOverride(FakeOverride(limit).nth(4));
    const std::vector<std::pair<std::vector<int>, qint64>> expected{{{1, 50}, 0}, {{51, 100}, 50}, {{101, 120}, 100}};
    for (const auto& [range, offset] : expected) {
        const auto call = likes(*post);
        ASSERT_TRUE(call.items);
        EXPECT_EQ(likerIds(*call.items), fanIds(range[0], range[1]));
        EXPECT_EQ(call.offset, offset);
    }
    const auto requests = pages(fake_query_hash::likes);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[2].variables["after"], requests[1].variables["after"]);
    EXPECT_EQ(requests[4].variables["after"], requests[3].variables["after"]);
}

TEST_F(ReactionsPagingTest, APageEndingAtTheCursorItWasAskedWithIsTheLast) {
    // Every page names the same next cursor: the first page moves on to it, the second, asked with
    // it, does not move on.
    const std::string page = R"({"data":{"shortcode_media":{"edge_liked_by":{"count":120,
        "page_info":{"has_next_page":true,"end_cursor":"same-cursor"},
        "edges":[{"node":{"id":"2001","username":"fan001"}}]}}},"status":"ok"})";
    // Without nth the override answers every likes request until it is removed, so its id is
    // needed below to get the normal pages back.
    const int id = fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).answerBody(page));
    auto post = newestPost();
    // The shorter timeout bounds the wait if paging went round in circles on the repeated cursor.
    const auto call = likes(*post, 3s);
    ASSERT_TRUE(call.items);
    // The same like is listed twice because pages are joined as they come, with no check for
    // duplicates.
    EXPECT_EQ(likerIds(*call.items), (std::vector<QString>{"2001", "2001"}));
    EXPECT_EQ(call.offset, 0);
    EXPECT_EQ(call.progress, (std::vector<Progress>{{0, kNewestLikes}, {1, 120}}));
    const auto requests = pages(fake_query_hash::likes);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].variables.contains("after"));
    EXPECT_EQ(requests[1].variables["after"], "same-cursor");

    // No position is kept: the next call starts again from the first page.
    fake.removeOverride(id);
    const auto again = likes(*post);
    ASSERT_TRUE(again.items);
    EXPECT_EQ(again.items->size(), 120u);
    EXPECT_FALSE(pages(fake_query_hash::likes)[2].variables.contains("after"));
}

TEST_F(ReactionsPagingTest, CommentsBeginWithTheCaptionAndARateLimitedFirstPageKeepsNoPosition) {
    auto post = newestPost();
    // The caption is built from the post itself and needs no page, so a refused first page still
    // yields a list of one. As no cursor was reached, there is nothing to resume from and the
    // offset stays 0 for the next call.
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::comments)).nth(1).answerStatus(429));
    const auto first = comments(*post);
    ASSERT_TRUE(first.items);
    ASSERT_EQ(first.items->size(), 1u);
    const auto& caption = first.items->front();
    // The empty id is what marks the caption among the comments, which carry the ids the service
    // gave them.
    EXPECT_TRUE(caption->id().isEmpty());
    EXPECT_EQ(caption->text(), kNewestCaption);
    EXPECT_EQ(caption->date(), post->date());
    ASSERT_TRUE(caption->owner());
    EXPECT_EQ(caption->owner()->id(), QString(FakeDataSet::annaId));
    EXPECT_EQ(caption->owner()->username(), QString("anna"));
    EXPECT_TRUE(caption->owner()->isStored()) << "the owner is stored by the get-or-create";
    EXPECT_EQ(first.offset, 0);
    EXPECT_EQ(first.progress, (std::vector<Progress>{{0, kNewestComments}}));

    const auto second = comments(*post);
    ASSERT_TRUE(second.items);
    ASSERT_EQ(second.items->size(), 76u);
    EXPECT_EQ(second.offset, 0);
    // The caption counts as fetched but not in the total. After the first page that makes 1 + 50 =
    // 51 of 75, and the finished list has 76 items.
    EXPECT_EQ(second.progress, (std::vector<Progress>{{0, kNewestComments}, {51, 75}}));
    EXPECT_TRUE(second.items->at(0)->id().isEmpty());
    // The second call finds the user stored by the first one instead of creating another with the
    // same id.
    EXPECT_TRUE(second.items->at(0)->owner()->isSameObject(*caption->owner()));
    const auto& comment = second.items->at(1);
    EXPECT_EQ(comment->id().toStdString(), FakeDataSet::annaNewestPostId() + "0001");
    EXPECT_EQ(comment->text(), QString("Lovely light, number 1"));
    EXPECT_EQ(comment->date(), QDateTime::fromSecsSinceEpoch(1700000000 + 45, Qt::UTC));
    EXPECT_EQ(comment->owner()->id(), QString("2002"));
    EXPECT_FALSE(pages(fake_query_hash::comments)[1].variables.contains("after"));
}

TEST_F(ReactionsPagingTest, ResumedCommentsCountTheCaptionOfTheEarlierCall) {
    // A stored post: the caption's owner is the stored user whose posts list it.
    auto post = newestPost();
    auto anna = std::make_shared<User>();
    anna->setId(FakeDataSet::annaId);
    // Differs from the name in the post's owner JSON, so the stored user and one made from that
    // JSON would be distinguishable.
    anna->setUsername("anna-as-stored");
    // Adding the user and linking the post to her happen in one write, so the post is reachable
    // through its owner before comments are fetched.
    ASSERT_TRUE(db->write([&] {
        db->add(anna);
        anna->media().append(post);
    }));
    fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::comments)).nth(2).answerStatus(429));

    const auto first = comments(*post);
    ASSERT_TRUE(first.items);
    EXPECT_EQ(first.items->size(), 51u);
    EXPECT_EQ(first.offset, 0);
    EXPECT_TRUE(first.items->front()->owner()->isSameObject(*anna));

    const auto second = comments(*post);
    ASSERT_TRUE(second.items);
    // The caption leads the resumed list too, followed by comments 51 to 75, hence 1 + 25 = 26.
    // The offset of 51 is the size of the first list, its caption included.
    ASSERT_EQ(second.items->size(), 26u);
    EXPECT_EQ(second.items->front()->text(), kNewestCaption);
    EXPECT_EQ(second.items->at(1)->text(), QString("Lovely light, number 51"));
    EXPECT_EQ(second.offset, 51);
    EXPECT_EQ(second.progress, (std::vector<Progress>{{0, kNewestComments}}));
    EXPECT_EQ(db->objects<User>().size(), 1u) << "no other user was stored";
}

TEST_F(ReactionsPagingTest, APostWithoutCaptionOrCommentsGivesAnEmptyList) {
    // The post has neither caption nor counts set. Nothing is put ahead of the comments, the
    // opening report is 0 of 0, and no owner needs to be looked up or stored for a caption.
    FakePost quiet;
    quiet.id = "3100500000000001";
    quiet.ownerId = FakeDataSet::emmaId;
    quiet.takenAt = 1700000000;
    fake.addPost(quiet);
    auto post = std::make_shared<Media>();
    post->setId(QString::fromStdString(quiet.id));
    post->setCode(QString::fromStdString(fake.shortcodeOf(quiet.id)));
    post->setOwnerId(FakeDataSet::emmaId);

    const auto call = comments(*post);
    ASSERT_TRUE(call.items);
    EXPECT_TRUE(call.items->empty());
    EXPECT_EQ(call.offset, 0);
    EXPECT_EQ(call.progress, (std::vector<Progress>{{0, 0}}));
    EXPECT_TRUE(db->objects<User>().empty());
}

TEST_F(ReactionsPagingTest, AnyOtherFailureDropsThePosition) {
    struct Case {
        const char* name;
        std::optional<FakeOverride> secondPage; // none: the call is cancelled on its second page
    };
    // Builds a fresh override on each use, so the cases differ just in the answer they add to it.
    const auto onSecond = [] { return FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).nth(2); };
    const std::vector<Case> cases{
        {"cancelled", std::nullopt},
        {"status not ok", onSecond().answerStatusFail()},
        {"status 500", onSecond().answerStatus(500)},
        {"no JSON", onSecond().answerNonJson()},
    };
    auto post = newestPost();
    for (const Case& c : cases) {
        // Leaves a kept position behind first, so that dropping it shows.
        const int limit = fake.addOverride(FakeOverride::on(FakeMatch::graphql(fake_query_hash::likes)).nth(2).answerStatus(429));
        // Offset 0 also proves that the round before left no position behind. This call collects
        // likes 1 to 50 and keeps the cursor of the second page.
        ASSERT_EQ(likes(*post).offset, 0) << c.name;
        fake.removeOverride(limit);

        auto latch = std::make_shared<FakeLatch>();
        const int id = fake.addOverride(c.secondPage ? *c.secondPage : onSecond().holdUntil(latch));
        CallRecord<Like> call;
        // Called directly rather than through likes(), which returns after the completion, because
        // one case has to cancel while the call is still running.
        Like::fetchLikes(
            *post,
            [&](qint64 fetched, qint64 total, const std::shared_ptr<platform::HttpRequest>& request) {
                call.progress.push_back({fetched, total});
                call.lastRequest = request;
            },
            [&](std::optional<std::vector<std::shared_ptr<Like>>> items, qint64 offset) {
                ++call.completions;
                call.items = std::move(items);
                call.offset = offset;
            });
        if (!c.secondPage) {
            // Once the fake holds the request, the page before it has been collected and
            // lastRequest is the second page's request. Cancelling earlier could hit the first
            // page and change the expected progress.
            ASSERT_TRUE(runUntil([&] { return latch->waiting() == 1; }, 5s)) << c.name;
            call.lastRequest->cancel();
        }
        ASSERT_TRUE(runUntil([&] { return call.completions > 0; }, 10s)) << c.name;
        EXPECT_FALSE(call.items) << c.name;
        EXPECT_EQ(call.offset, 50) << c.name << ": the offset of the kept position it started from";
        // Later reports include the kept position: it started after 50 likes and the first page of
        // this call brought 50 more, so the second report says 100.
        EXPECT_EQ(call.progress, (std::vector<Progress>{{0, kNewestLikes}, {100, 120}})) << c.name;
        // Lets the fake finish the request it still holds for the cancelled case. Waiting until
        // nothing is in flight keeps that request from mixing with the log and the overrides of
        // the next steps.
        latch->open();
        fake.removeOverride(id);
        ASSERT_TRUE(runUntil([&] { return fake.inFlight() == 0; }, 5s));

        // The position is gone: the next call starts from the first page with offset 0.
        fake.clearRequests();
        // Runs through to the last page, which leaves no position, so the next case starts from a
        // clean state.
        const auto next = likes(*post);
        ASSERT_TRUE(next.items) << c.name;
        EXPECT_EQ(next.items->size(), 120u) << c.name;
        EXPECT_EQ(next.offset, 0) << c.name;
        EXPECT_FALSE(pages(fake_query_hash::likes).front().variables.contains("after")) << c.name;
    }
}
