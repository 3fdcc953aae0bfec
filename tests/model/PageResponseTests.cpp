// The page records of posts, likes, comments and followers, and their edge and reaction records.
#include "ModelTestSupport.h"

#include "model/CommentsResponse.h"
#include "model/LikesResponse.h"
#include "model/Media.h"
#include "model/MediaResponse.h"
#include "model/RelationsResponse.h"
#include "model/User.h"

#include "support/LogCapture.h"

using namespace model_tests;

// Each row is mapped on its own, and what a body leaves out or sets to null must come back as a
// default: a count of 0, no cursor, no next page and no nodes.
TEST(PageResponse, PagingInformation) {
    struct Case {
        const char* name;
        const char* json;
        qint64 totalCount;
        std::optional<QString> cursor;
        bool hasNext;
        size_t nodes;
    };
    // In the second row has_next_page stays true although the cursor is null, so the two are read
    // independently of each other. The fifth row has an object where the list of edges belongs,
    // which gives an empty page and not a refused one.
    const std::vector<Case> cases{
        {"full page", R"({"count": 7, "page_info": {"has_next_page": true, "end_cursor": "c2"},
                          "edges": [{"node": {"id": "1"}}, {"node": {"id": "2"}}]})",
         7, QString("c2"), true, 2},
        {"null cursor with a next page", R"({"count": 7, "page_info": {"has_next_page": true, "end_cursor": null}})", 7,
         std::nullopt, true, 0},
        {"null count", R"({"count": null, "edges": []})", 0, std::nullopt, false, 0},
        {"no edges, no page info", R"({"count": 3})", 3, std::nullopt, false, 0},
        {"edges that are no array", R"({"edges": {"node": {"id": "1"}}})", 0, std::nullopt, false, 0},
        {"status ok", R"({"status": "ok", "edges": [{"node": {"id": "1"}}]})", 0, std::nullopt, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = MediaResponse::jsonMapping().map(json(c.json));
        // A refused page is null, so this has to stop the test before the reads below. It also
        // ends the loop, and the rows after it are not run.
        ASSERT_TRUE(page);
        EXPECT_EQ(page->totalCount(), c.totalCount);
        EXPECT_EQ(page->cursor(), c.cursor);
        EXPECT_EQ(page->hasNext(), c.hasNext);
        EXPECT_EQ(page->nodes().size(), c.nodes);
    }
}

TEST(PageResponse, StatusCheckPerPageKind) {
    // One body goes through all four mappings. The count of 1 is there so that the followers page
    // can be shown to be read and not just created.
    const platform::Json failed = json(R"({"status": "fail", "count": 1, "edges": []})");
    EXPECT_EQ(MediaResponse::jsonMapping().map(failed), nullptr);
    EXPECT_EQ(LikesResponse::jsonMapping().map(failed), nullptr);
    EXPECT_EQ(CommentsResponse::jsonMapping().map(failed), nullptr);
    auto followers = RelationsResponse::jsonMapping().map(failed);
    ASSERT_TRUE(followers) << "a followers page is never refused for its status";
    EXPECT_EQ(followers->totalCount(), 1);
}

TEST(PageResponse, KeepsPostsOfKnownKinds) {
    // The node of kind GraphReel is dropped and the one after it moves up, so c is found at index
    // 1. A node without __typename is kept.
    auto page = MediaResponse::jsonMapping().map(json(R"({"edges": [
        {"node": {"__typename": "GraphImage", "id": "a"}},
        {"node": {"__typename": "GraphReel", "id": "b"}},
        {"node": {"id": "c"}}]})"));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->nodes().size(), 2u);
    EXPECT_EQ(page->nodes()[0]->media()->id(), "a");
    EXPECT_EQ(page->nodes()[1]->media()->id(), "c");
}

TEST(PageResponse, LeavesOutPostsAndUsersWithoutId) {
    // The capture has to exist before the first mapping, because the messages checked at the end
    // are logged while the pages are mapped.
    testing_support::LogCapture log;
    auto posts = MediaResponse::jsonMapping().map(json(R"({"edges": [
        {"node": {"id": "a"}}, {"node": {"id": ""}}, {"node": {"id": 12}}, {"node": {"shortcode": "x"}}, {"node": 3}]})"));
    ASSERT_TRUE(posts);
    // Five edges leave two. A post object without a usable id loses its whole edge, and a number
    // such as 12 is not usable as a post's id.
    ASSERT_EQ(posts->nodes().size(), 2u);
    EXPECT_EQ(posts->nodes()[0]->media()->id(), "a");
    EXPECT_EQ(posts->nodes()[1]->media(), nullptr) << "an edge without a post stays for the caller to skip";

    auto users = RelationsResponse::jsonMapping().map(json(R"({"count": 4, "edges": [
        {"node": {"id": "1", "username": "a"}}, {"node": {"username": "noid"}},
        {"node": {"pk": 3, "username": "c"}}, {"node": {"status": "fail", "id": "4"}}]})"));
    ASSERT_TRUE(users);
    std::vector<QString> names;
    for (const auto& node : users->nodes())
        names.push_back(node->user() ? node->user()->username() : QString("none"));
    // The user without id or pk is gone, while pk 3 stands in for a missing id. The user with a
    // failed status keeps its edge but has no user, hence "none" in last place.
    EXPECT_EQ(names, (std::vector<QString>{"a", "c", "none"}));
    EXPECT_TRUE(log.contains("A page's post without an id is left out")) << log.text().toStdString();
    EXPECT_TRUE(log.contains("A page's user without an id is left out")) << log.text().toStdString();
}

TEST(PageResponse, Likes) {
    auto page = LikesResponse::jsonMapping().map(json(R"({"count": 2, "edges": [
        {"node": {"id": "1", "username": "a", "profile_pic_url": "https://h/a.jpg"}}, {"node": "x"}]})"));
    ASSERT_TRUE(page);
    // A node that is a plain string still counts as an edge, only without a user.
    ASSERT_EQ(page->nodes().size(), 2u);
    ASSERT_TRUE(page->nodes()[0]->user());
    EXPECT_EQ(page->nodes()[0]->user()->username(), "a");
    EXPECT_EQ(page->nodes()[1]->user(), nullptr);
}

TEST(PageResponse, Comments) {
    // Taken before the mapping as the lower bound for the second comment's date. The five seconds
    // of slack keep a small clock step from failing the test.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    auto page = CommentsResponse::jsonMapping().map(json(R"({"count": 2, "edges": [
        {"node": {"id": "c1", "created_at": 60, "text": "nice", "owner": {"id": "7", "username": "bo"}}},
        {"node": {"id": "c2", "created_at": null, "owner": []}}]})"));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->nodes().size(), 2u);
    const auto& first = *page->nodes()[0];
    EXPECT_EQ(first.id(), "c1");
    // The value 60 is read as seconds since 1970 in UTC, which gives 00:01:00. Read as
    // milliseconds it would still be 00:00.
    EXPECT_EQ(first.date(), QDateTime(QDate(1970, 1, 1), QTime(0, 1), Qt::UTC));
    EXPECT_EQ(first.text(), "nice");
    ASSERT_TRUE(first.owner());
    EXPECT_EQ(first.owner()->id(), "7");
    const auto& second = *page->nodes()[1];
    EXPECT_GE(second.date(), before) << "no usable date keeps the moment the comment was made";
    // An owner that is an array gives no user, and a missing text gives an empty string, but the
    // comment itself stays on the page.
    EXPECT_EQ(second.owner(), nullptr);
    EXPECT_EQ(second.text(), "");
}
