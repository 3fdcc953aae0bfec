// The post record: its mapping from the page and details answers, its owner and slides, and the
// addresses, file extension and labels it derives.
#include "ModelTestSupport.h"
#include "RecordExpectations.h"

#include "model/Hashtag.h"
#include "model/Media.h"
#include "model/MediaNode.h"
#include "model/MediaResponse.h"
#include "model/User.h"

#include "platform/Desktop.h"
#include "platform/JsonMap.h"

#include <QLocale>

#include <thread>

using namespace model_tests;

namespace {

// Throws on a null result, since a helper that returns a value cannot use ASSERT and its callers
// dereference the post at once.
std::shared_ptr<Media> mapPost(const char* text) {
    auto post = Media::jsonMapping().map(json(text));
    if (!post)
        throw std::runtime_error("post did not map");
    return post;
}

QDateTime utc(qint64 seconds) { return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC); }

// Builds a post that is not stored, with every property at its default except those that set
// changes. Each case therefore states only what matters to it.
std::shared_ptr<Media> postWith(const std::function<void(Media&)>& set) {
    auto post = std::make_shared<Media>();
    set(*post);
    return post;
}

} // namespace

TEST(Media, MapsAPageOfPosts) {
    const platform::Json root = fixture("user_media_page.json");
    // Walks the dotted path and gives a pointer into root, so root has to stay alive while the
    // page is mapped. A null result means that the path was not found.
    const platform::Json* page = platform::jsonmap::find(root, "data.user.edge_owner_to_timeline_media");
    ASSERT_TRUE(page);
    auto response = MediaResponse::jsonMapping().map(*page);
    ASSERT_TRUE(response);
    // The total is the number the answer states, not the number of posts on this page, which is
    // three.
    EXPECT_EQ(response->totalCount(), 42);
    EXPECT_EQ(response->cursor(), QString("QVFDcursor2"));
    EXPECT_TRUE(response->hasNext());

    // The story is of no known kind and the last edge has no id: neither reaches the page.
    std::vector<QString> ids;
    // A node can exist without a post, so a placeholder stands in for a null. A wrong page then
    // fails the comparison below instead of crashing.
    for (const auto& node : response->nodes())
        ids.push_back(node->media() ? node->media()->id() : QString("none"));
    ASSERT_EQ(ids, (std::vector<QString>{"2001", "2002", "2004"}));

    const auto& image = *response->nodes()[0]->media();
    // The owner is split in two: the id goes to ownerId, and the rest stays as JSON text without
    // the id. Together they are enough for owner() to rebuild the user.
    expectProperties(image,
                     {{"id", T("2001")},
                      {"caption", T("First light")},
                      {"code", T("BaBcD1")},
                      {"width", I(1080)},
                      {"height", I(1080)},
                      {"isVideo", B(false)},
                      {"displayUrl", T("https://cdn.example.net/v/t51.2885-15/e35/2001_n.jpg?_nc_ht=cdn&oh=1")},
                      {"thumbnailUrl", T("https://cdn.example.net/v/t51.2885-15/s640x640/2001_n.jpg")},
                      {"typename", T("GraphImage")},
                      {"videoUrl", None()},
                      {"likesCount", I(121)},
                      {"commentsCount", I(4)},
                      {"ownerId", T("1001")},
                      {"ownerJSON", T(R"({"username":"anna"})")},
                      {"slidesJSON", T("[]")}},
                     "image");
    EXPECT_EQ(image.date(), utc(1500000000));

    const auto& video = *response->nodes()[1]->media();
    // Only the listed properties are compared. This post has no caption and no further owner
    // details, which gives an empty text and an empty object rather than nulls.
    expectProperties(video,
                     {{"caption", T("")},
                      {"isVideo", B(true)},
                      {"videoUrl", T("https://cdn.example.net/v/2002_n.mp4?x=1")},
                      {"videoViews", I(999)},
                      {"likesCount", I(5)},
                      {"ownerJSON", T("{}")}},
                     "video");
    EXPECT_EQ(video.date(), utc(1500000100)) << "a time stamp given as text";

    const auto& sidecar = *response->nodes()[2]->media();
    // Slides are not records of their own. Each call builds new posts from the JSON text of the
    // parent, so they are not stored.
    const auto slides = sidecar.slides();
    ASSERT_EQ(slides.size(), 2u);
    EXPECT_EQ(slides[0]->id(), "20041");
    EXPECT_EQ(slides[1]->id(), "20042");
    EXPECT_TRUE(slides[1]->isVideo());
    EXPECT_FALSE(slides[0]->isStored());
}

TEST(Media, MapsThePostDetailsAnswer) {
    const platform::Json root = fixture("post_details.json");
    // The same mapping serves the page and the details answer; only the path to the post differs.
    // The details carry newer values, such as 130 likes where the page has 121.
    auto post = Media::jsonMapping().map(*platform::jsonmap::find(root, "graphql.shortcode_media"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->caption(), "First light, edited");
    EXPECT_EQ(post->likesCount(), 130);
    EXPECT_EQ(post->height(), 1350);
    // The user is put together from ownerId and ownerJSON on request and does not come from a
    // database.
    auto owner = post->owner();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->id(), "1001");
    EXPECT_EQ(owner->username(), "anna");
    EXPECT_EQ(owner->name(), "Anna Berg");
    EXPECT_FALSE(owner->isStored());
}

TEST(Media, MappingRules) {
    struct Case {
        const char* name;
        // The case about addresses uses a raw string with its own delimiter, because its text
        // contains a closing bracket followed by a quote, which would end a plain one.
        const char* json;
        // Holds just the properties the case is about; the others go unchecked.
        Expected expected;
    };
    // The preview count wins whenever its key is there, even when it is null: 5 and 7 give 7, but
    // 5 and null give 0 and not 5. Numbers are read strictly, so the text "1080" gives 0, while
    // 1080.9 is cut to 1080.
    const std::vector<Case> cases{
        {"likes from the first count", R"({"edge_liked_by": {"count": 5}})", {{"likesCount", I(5)}}},
        {"likes from the preview count", R"({"edge_liked_by": {"count": 5}, "edge_media_preview_like": {"count": 7}})",
         {{"likesCount", I(7)}}},
        {"null preview count is 0", R"({"edge_liked_by": {"count": 5}, "edge_media_preview_like": {"count": null}})",
         {{"likesCount", I(0)}}},
        {"owner without its id", R"({"owner": {"id": "1", "username": "a"}})",
         {{"ownerId", T("1")}, {"ownerJSON", T(R"({"username":"a"})")}}},
        {"owner that is no object", R"({"owner": "anna"})", {{"ownerJSON", T("{}")}, {"ownerId", T("")}}},
        {"slides that are no array", R"({"edge_sidecar_to_children": {"edges": {"a": 1}}})",
         {{"slidesJSON", T("[]")}}},
        {"typename that is no text", R"({"__typename": 5})", {{"typename", None()}}},
        {"caption path through a null", R"({"edge_media_to_caption": null})", {{"caption", T("")}}},
        {"numeric id not taken", R"({"id": 7})", {{"id", T("")}}},
        {"addresses must be web addresses",
         R"js({"display_url": "javascript:alert(1)", "thumbnail_src": "file:///etc/passwd", "video_url": "ftp://h/v.mp4"})js",
         {{"displayUrl", T("")}, {"thumbnailUrl", T("")}, {"videoUrl", None()}}},
        {"dimensions as text are 0", R"({"dimensions": {"width": "1080", "height": 1080.9}})",
         {{"width", I(0)}, {"height", I(1080)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectProperties(*mapPost(c.json), c.expected, c.name);
    }

    // The margin of five seconds allows for small differences between the clock readings, so the
    // comparison does not depend on exact timing.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    auto undated = mapPost(R"({"taken_at_timestamp": null})");
    EXPECT_GE(undated->date(), before) << "no usable time stamp keeps the moment the post was made";
    // Time stamps count seconds, so 60 is one minute after the start of 1970. Read as milliseconds
    // it would be off by a factor of a thousand.
    EXPECT_EQ(mapPost(R"({"taken_at_timestamp": 60})")->date(), utc(60));
}

TEST(Media, OwnerTakesTheIdOfThePost) {
    auto post = mapPost(R"({"owner": {"id": "1", "username": "a", "profile_pic_url": "https://x.example/p.jpg"}})");
    auto owner = post->owner();
    ASSERT_TRUE(owner);
    // The id is not in the stored JSON, so it can only have come from ownerId.
    EXPECT_EQ(owner->id(), "1");
    EXPECT_EQ(owner->username(), "a");
    EXPECT_EQ(owner->avatarUrl(), "https://x.example/p.jpg");

    // From here on ownerId still holds "1", which shows that an id alone does not make an owner.
    // The three texts fail in different ways: not JSON at all, an object that describes no user,
    // and JSON that is no object.
    post->setOwnerJSON("not json");
    EXPECT_EQ(post->owner(), nullptr);
    post->setOwnerJSON(R"({"status": "fail"})");
    EXPECT_EQ(post->owner(), nullptr);
    post->setOwnerJSON("[1]");
    EXPECT_EQ(post->owner(), nullptr);
}

TEST(Media, SlidesLeaveOutWhatDoesNotMap) {
    auto post = std::make_shared<Media>();
    // Of the five entries the story has an unknown kind, the number is no object and the fourth
    // has no node. The first and the last remain, in their original order.
    post->setSlidesJSON(R"([{"node": {"id": "a"}}, {"node": {"__typename": "GraphStory", "id": "b"}}, 3,
                            {"other": 1}, {"node": {"__typename": "GraphVideo", "id": "c"}}])");
    std::vector<QString> ids;
    for (const auto& slide : post->slides())
        ids.push_back(slide->id());
    EXPECT_EQ(ids, (std::vector<QString>{"a", "c"}));
    // Valid JSON that is not an array counts as no slides, just as broken JSON does below.
    post->setSlidesJSON("{}");
    EXPECT_TRUE(post->slides().empty());
    post->setSlidesJSON("[");
    // Output is captured so that anything printed about the broken text stays out of the test log.
    // What is printed is not checked.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(post->slides().empty());
    // Ends the capture. Without this call the next CaptureStdout() would fail, as only one capture
    // can be active at a time.
    testing::internal::GetCapturedStdout();
}

TEST(Media, EdgeCheck) {
    struct Case {
        const char* json;
        bool maps;
    };
    // An empty typename is refused like an unknown one, but a missing one is accepted. The number
    // 4 is not text, so it counts as missing and the edge maps.
    for (const Case& c : std::vector<Case>{{R"({"node": {"__typename": "GraphVideo", "id": "1"}})", true},
                                           {R"({"node": {"__typename": "GraphImage", "id": "1"}})", true},
                                           {R"({"node": {"__typename": "GraphSidecar", "id": "1"}})", true},
                                           {R"({"node": {"__typename": "GraphStory", "id": "1"}})", false},
                                           {R"({"node": {"__typename": "", "id": "1"}})", false},
                                           {R"({"node": {"id": "1"}})", true},
                                           {R"({"node": {"__typename": 4, "id": "1"}})", true}}) {
        SCOPED_TRACE(c.json);
        auto node = MediaNode::jsonMapping().map(json(c.json));
        EXPECT_EQ(node != nullptr, c.maps);
        if (node) {
            ASSERT_TRUE(node->media());
            EXPECT_EQ(node->media()->id(), "1");
        }
    }
    // An edge can fail in two ways. An unwanted kind gives no node at all, while a node that is no
    // object gives a node without a post, so callers have to check media() too.
    auto noPost = MediaNode::jsonMapping().map(json(R"({"node": 5})"));
    ASSERT_TRUE(noPost);
    EXPECT_EQ(noPost->media(), nullptr);
}

TEST(Media, ThumbnailAddressForSize) {
    auto withThumbnail = postWith([](Media& m) {
        m.setThumbnailUrl("https://h/own/thumb.jpg");
        m.setDisplayUrl("https://h/a/b/c.jpg");
    });
    // A thumbnail address of its own is returned unchanged for every size, however small or large;
    // the display address is not looked at.
    for (int size : {10, 640, 704, 5000})
        EXPECT_EQ(withThumbnail->thumbnailUrlForSize(size), "https://h/own/thumb.jpg") << size;

    auto post = postWith([](Media& m) { m.setDisplayUrl("https://h/a/b/c.jpg"); });
    struct SizeCase {
        int size;
        const char* expected;
    };
    // Each pair of sizes sits on the two sides of a limit, and each limit is 1.1 times a folder
    // size. A size of 351 is below 352, which is 320 times 1.1, so the 320 folder still does; 352
    // needs the 480 one. From 704 on the display address is used as it is.
    for (const SizeCase& c : std::vector<SizeCase>{{5000, "https://h/a/b/c.jpg"},
                                                   {704, "https://h/a/b/c.jpg"},
                                                   {703, "https://h/a/s640x640/c.jpg"},
                                                   {528, "https://h/a/s640x640/c.jpg"},
                                                   {527, "https://h/a/s480x480/c.jpg"},
                                                   {352, "https://h/a/s480x480/c.jpg"},
                                                   {351, "https://h/a/s320x320/c.jpg"},
                                                   {264, "https://h/a/s320x320/c.jpg"},
                                                   {263, "https://h/a/s240x240/c.jpg"},
                                                   {176, "https://h/a/s240x240/c.jpg"},
                                                   {175, "https://h/a/s160x160/c.jpg"},
                                                   {132, "https://h/a/s160x160/c.jpg"},
                                                   {131, "https://h/a/s120x120/c.jpg"},
                                                   {88, "https://h/a/s120x120/c.jpg"},
                                                   {87, "https://h/a/s80x80/c.jpg"},
                                                   {44, "https://h/a/s80x80/c.jpg"},
                                                   {43, "https://h/a/s40x40/c.jpg"},
                                                   {0, "https://h/a/s40x40/c.jpg"}})
        EXPECT_EQ(post->thumbnailUrlForSize(c.size), c.expected) << c.size;

    struct PatternCase {
        const char* display;
        const char* expected;
    };
    // The size folder takes the place of the folder before the file name, and of an e35 folder
    // together with an older size folder, as in the first case. Addresses that do not fit the
    // pattern come back unchanged, but one that is no web address gives an empty text. The query
    // stays in place.
    for (const PatternCase& c : std::vector<PatternCase>{
             {"https://h/t51/e35/s150x150/12_n.jpg?ig=1", "https://h/t51/s640x640/12_n.jpg?ig=1"},
             {"https://h/v/t51.2885-15/e35/12_n.jpg", "https://h/v/t51.2885-15/e35/12_n.jpg"},
             {"https://h/a/b/c.png", "https://h/a/b/c.png"},
             {"https://h/c.jpg", "https://h/c.jpg"},
             {"http://h/a/b/c.jpg", "http://h/a/b/c.jpg"},
             {"file:///a/b/c.jpg", ""},
             {"", ""}}) {
        // The size 640 lies between 528 and 703, so a rewritten address always has the s640x640
        // folder here.
        auto p = postWith([&](Media& m) { m.setDisplayUrl(c.display); });
        EXPECT_EQ(p->thumbnailUrlForSize(640), c.expected) << c.display;
    }
    const QRegularExpression& pattern = Media::thumbnailUrlPattern();
    // The addresses of the two results are compared, not their contents, which proves that both
    // calls return the same object.
    EXPECT_EQ(&pattern, &Media::thumbnailUrlPattern()) << "compiled once";
    // QRegularExpression does not throw on a faulty pattern; it simply never matches. Every
    // address would then come back unchanged, so validity is checked by itself.
    EXPECT_TRUE(pattern.isValid());
}

TEST(Media, PageAddresses) {
    auto post = postWith([](Media& m) { m.setCode("BaBcD1"); });
    EXPECT_EQ(post->postUrl(), QUrl("https://www.instagram.com/p/BaBcD1/"));
    EXPECT_EQ(post->commentsUrl(), QUrl("https://www.instagram.com/p/BaBcD1/comments/"));
    // The code has to stay one segment of the path. Its slashes, question mark and hash are
    // escaped, so it can neither climb out of the post folder nor start a query or a fragment.
    post->setCode("../../accounts/x?y#z");
    ASSERT_TRUE(post->postUrl());
    // Compared in fully encoded form, because the other formats may show some of the escapes
    // decoded and hide the difference.
    EXPECT_EQ(post->postUrl()->toString(QUrl::FullyEncoded),
              "https://www.instagram.com/p/..%2F..%2Faccounts%2Fx%3Fy%23z/");
    // Without a code there is no page to point to, so both functions give no address instead of
    // one with an empty segment.
    post->setCode("");
    EXPECT_FALSE(post->postUrl());
    EXPECT_FALSE(post->commentsUrl());
}

TEST(Media, FileExtension) {
    struct Case {
        const char* name;
        bool isVideo;
        std::optional<QString> typeName, videoUrl;
        QString displayUrl;
        const char* expected;
    };
    // Here isVideo is asked before the typename, so the first case gives mov although its kind is
    // a set of slides. A video without a usable web address falls back to mp4. For images the
    // extension comes from the path alone, so the query ending in .png is ignored and webp is
    // found.
    const std::vector<Case> cases{
        {"video address decides", true, QString("GraphSidecar"), QString("https://h/v/a.mov?x=1"), "", "mov"},
        {"video without address", true, QString("GraphVideo"), std::nullopt, "", "mp4"},
        {"video with bad address", true, std::nullopt, QString("not an address"), "", "mp4"},
        {"video of another scheme", true, std::nullopt, QString("file:///tmp/a.sh"), "", "mp4"},
        {"slides", false, QString("GraphSidecar"), std::nullopt, "https://h/a.jpg", "html"},
        {"image", false, QString("GraphImage"), std::nullopt, "https://h/a/c.webp?x=1.png", "webp"},
        {"image without extension", false, std::nullopt, std::nullopt, "https://h/a/c", ""},
        {"image with odd extension", false, std::nullopt, std::nullopt, "https://h/a/c.j%2Fpg", ""},
        {"image without address", false, std::nullopt, std::nullopt, "", "jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto post = postWith([&](Media& m) {
            m.setIsVideo(c.isVideo);
            m.setTypeName(c.typeName);
            m.setVideoUrl(c.videoUrl);
            m.setDisplayUrl(c.displayUrl);
        });
        EXPECT_EQ(post->fileExtension(), c.expected);
    }
}

TEST(Media, SourceAddresses) {
    struct Case {
        const char* name;
        std::function<void(Media&)> set;
        // Failure is an absent list, never an empty one, so a caller can tell that there is
        // nothing to fetch.
        std::optional<QStringList> expected;
        // A missing address is silent; one that is present but unusable prints a line naming the
        // post by its code.
        const char* printed;
    };
    const std::vector<Case> cases{
        {"image", [](Media& m) { m.setDisplayUrl("https://h/a.jpg"); }, QStringList{"https://h/a.jpg"}, ""},
        {"image without address", [](Media&) {}, std::nullopt, ""},
        {"video", [](Media& m) {
             // isVideo is left false here, so the typename alone has to lead to the video address.
             m.setTypeName(QString("GraphVideo"));
             m.setVideoUrl(QString("https://h/v.mp4"));
             m.setDisplayUrl("https://h/a.jpg");
         },
         QStringList{"https://h/v.mp4"}, ""},
        {"unknown kind that is a video", [](Media& m) {
             // An unknown kind decides nothing, so isVideo is asked instead.
             m.setTypeName(QString("GraphStory"));
             m.setIsVideo(true);
             m.setVideoUrl(QString("https://h/v.mp4"));
         },
         QStringList{"https://h/v.mp4"}, ""},
        {"the typename wins over isVideo", [](Media& m) {
             // A known kind settles the matter before isVideo is looked at. fileExtension() asks
             // in the opposite order.
             m.setTypeName(QString("GraphImage"));
             m.setIsVideo(true);
             m.setDisplayUrl("https://h/a.jpg");
             m.setVideoUrl(QString("https://h/v.mp4"));
         },
         QStringList{"https://h/a.jpg"}, ""},
        {"video without address", [](Media& m) { m.setIsVideo(true); }, std::nullopt, ""},
        {"video with bad address", [](Media& m) {
             m.setCode("C1");
             m.setIsVideo(true);
             // The setter takes any text. Unlike the mapping, which drops such an address, it
             // leaves the check to sourceUrls(), and so the message can quote it.
             m.setVideoUrl(QString("ftp://h/v.mp4"));
         },
         std::nullopt, "Media C1 has invalid video url ftp://h/v.mp4\n"},
        {"slides", [](Media& m) {
             m.setTypeName(QString("GraphSidecar"));
             // A slide that has a video address is fetched from there and not from its picture,
             // even though the second slide names no kind. The result keeps the order of the
             // slides.
             m.setSlidesJSON(R"([{"node": {"id": "1", "display_url": "https://h/1.jpg"}},
                                 {"node": {"id": "2", "display_url": "https://h/2.jpg", "video_url": "https://h/2.mp4"}}])");
         },
         QStringList{"https://h/1.jpg", "https://h/2.mp4"}, ""},
        {"slides, none stored", [](Media& m) { m.setTypeName(QString("GraphSidecar")); }, std::nullopt, ""},
        {"slides with a bad address", [](Media& m) {
             m.setCode("C2");
             m.setTypeName(QString("GraphSidecar"));
             // One bad slide makes the whole post fail, although the first has a good address. The
             // printed address is empty because mapping the slide has already dropped the text
             // that was no web address.
             m.setSlidesJSON(R"([{"node": {"id": "1", "display_url": "https://h/1.jpg"}},
                                 {"node": {"id": "2", "display_url": "javascript:x"}}])");
         },
         std::nullopt, "Media C2 has invalid slide url \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto post = postWith(c.set);
        testing::internal::CaptureStdout();
        const auto urls = post->sourceUrls();
        // The capture ends before the checks, so a failure message reaches the log and not the
        // captured text.
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(urls, c.expected);
        EXPECT_EQ(printed, c.printed);
    }
}

TEST(Media, DateLabelMarksTheKind) {
    const QDateTime when = utc(1500000000);
    // The expected text is built with the locale and time zone of the machine running the test, so
    // only the mark after it is under test.
    const QString base = QLocale().toString(when.toLocalTime(), QLocale::ShortFormat);
    struct Case {
        std::optional<QString> typeName;
        bool isVideo;
        QString mark;
    };
    // The kind comes first and isVideo only helps when the kind is unknown: slides flagged as
    // video get the film mark, while a story flagged as video gets the play mark. Each mark brings
    // its own leading space.
    for (const Case& c : std::vector<Case>{{QString("GraphImage"), false, ""},
                                           {QString("GraphVideo"), false, QString::fromUtf8(" \u25B6\uFE0F")},
                                           {QString("GraphSidecar"), true, QString::fromUtf8(" \U0001F39E")},
                                           {QString("GraphStory"), true, QString::fromUtf8(" \u25B6\uFE0F")},
                                           {std::nullopt, false, ""}}) {
        auto post = postWith([&](Media& m) {
            m.setDate(when);
            m.setTypeName(c.typeName);
            m.setIsVideo(c.isVideo);
        });
        EXPECT_EQ(post->dateLabel(), base + c.mark);
    }
}

TEST(Media, CopiesItsLink) {
    auto desktop = std::make_shared<platform::RecordingDesktop>();
    platform::Desktop::setShared(desktop);
    // A post without a code has no page address, so the desktop must not be called at all, not
    // even with an empty link.
    postWith([](Media&) {})->copyLink();
    EXPECT_TRUE(desktop->calls().empty());
    postWith([](Media& m) { m.setCode("X1"); })->copyLink();
    EXPECT_EQ(desktop->copiedUrls(), (std::vector<QUrl>{QUrl("https://www.instagram.com/p/X1/")}));
    // The shared desktop outlasts a test, so the recording one is taken out again before the next
    // test runs.
    platform::Desktop::setShared(nullptr);
}

// For cases that need real storage; they write through the db handle of the base fixture.
class StoredMediaTest : public DatabaseTest {};

TEST_F(StoredMediaTest, KnowsTheSourcesThatListIt) {
    auto post = std::make_shared<Media>();
    post->setId("p1");
    auto user = std::make_shared<User>();
    user->setId("u1");
    auto tag = std::make_shared<Hashtag>();
    tag->setName("t");
    // Only the two sources are added. The post is stored because it is appended to lists of
    // records that are already stored.
    ASSERT_TRUE(db->write([&] {
        db->add(user);
        db->add(tag);
        user->media().append(post);
        tag->media().append(post);
    }));
    ASSERT_TRUE(post->isStored());
    // Nothing was set on the post itself. These lists are read backwards from the media lists of
    // the sources, so they hold the sources that contain it and are empty for the other kinds.
    ASSERT_EQ(post->user().size(), 1u);
    EXPECT_EQ(post->user().first()->id(), "u1");
    ASSERT_EQ(post->hashtags().size(), 1u);
    EXPECT_TRUE(post->location().empty());
    EXPECT_TRUE(post->feed().empty());

    // A stored post keeps its defaults and round-trips its JSON texts.
    auto reread = db->find<Media>("p1");
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->ownerJSON(), "{}");
    EXPECT_EQ(reread->slidesJSON(), "[]");
}

// Texts go from the parsed answer into the post and the database as UTF-8 bytes, and addresses as
// text: what reads back, from the record and from the file through another handle, is the text of
// the answer, whichever parser read it.
TEST_F(StoredMediaTest, TextsAndAddressesReadBackAsTheAnswerHasThem) {
    // In a raw string the compiler leaves the backslash escapes alone, so it is the JSON parser
    // that has to decode them. The emoji is written as a surrogate pair, two escapes that must
    // become one character.
    const QByteArray body = R"({"id": "t\u00e9xt-1", "shortcode": "C\"o'de\\",
        "__typename": "GraphVideo",
        "edge_media_to_caption": {"edges": [{"node": {"text": "caf\u00e9 \u2014 \"quoted\" \ud83d\ude00\nline 2\t\\ end"}}]},
        "display_url": "https://scontent.cdninstagram.com/v/t51.2885-15/e35/1_n.jpg?stp=dst-jpg&_nc_ht=x%20y&oh=00_AfB#f",
        "thumbnail_src": "http://[::1]/a.jpg",
        "video_url": "https://xn--caf-dma.example/v.mp4",
        "owner": {"id": "9", "username": "zo\u00eb \"z\""}})";
    const QString caption = QString::fromUtf8("café — \"quoted\" 😀\nline 2\t\\ end");
    // The same text as in the answer, with its %20, its ampersands and its fragment. Passing it
    // through an address type and back could normalise some of that.
    const QString displayUrl =
        "https://scontent.cdninstagram.com/v/t51.2885-15/e35/1_n.jpg?stp=dst-jpg&_nc_ht=x%20y&oh=00_AfB#f";
    // One set of expectations for four readings: the post from each parser, the first of them
    // again once stored, and the record found through another handle.
    auto expectTexts = [&](const Media& post) {
        EXPECT_EQ(post.id(), QString::fromUtf8("téxt-1"));
        EXPECT_EQ(post.code(), "C\"o'de\\");
        EXPECT_EQ(post.caption(), caption);
        EXPECT_EQ(post.typeName(), QString("GraphVideo"));
        EXPECT_EQ(post.displayUrl(), displayUrl);
        EXPECT_EQ(post.thumbnailUrl(), "http://[::1]/a.jpg"); // asked of QUrl: a host in brackets
        EXPECT_EQ(post.videoUrl(), QString("https://xn--caf-dma.example/v.mp4"));
        EXPECT_EQ(post.ownerId(), "9");
        // The owner is written out anew and not copied from the answer: the id is gone, the
        // accented letter stands as itself instead of as an escape, and the quotes are escaped
        // again.
        EXPECT_EQ(post.ownerJSON(), QString::fromUtf8(R"({"username":"zoë \"z\""})"));
    };
    // The mapping reads from the root this object holds, so it has to stay alive until the post is
    // mapped.
    const platform::ParsedJson parsed(body);
    ASSERT_EQ(parsed.outcome(), platform::ParsedJson::Outcome::Parsed);
    auto fromTree = Media::jsonMapping().map(parsed.root());
    auto fromJson = Media::jsonMapping().map(json(body.constData()));
    ASSERT_TRUE(fromTree && fromJson);
    expectTexts(*fromTree);
    expectTexts(*fromJson);

    ASSERT_TRUE(db->write([&] { db->add(fromTree, store::UpdatePolicy::All); }));
    // The same object is a stored record now, so these checks read what the database gives back.
    expectTexts(*fromTree);
    std::shared_ptr<Media> reread;
    // Another thread gets a handle of its own, so the values have to come from the file and not
    // from the object above. The thread is joined at once, since it uses local variables by
    // reference.
    std::thread([&] {
        auto other = DatabaseConfiguration::openDefault();
        ASSERT_TRUE(other);
        auto found = other->find<Media>(QString::fromUtf8("téxt-1"));
        ASSERT_TRUE(found);
        expectTexts(*found);
    }).join();
}
