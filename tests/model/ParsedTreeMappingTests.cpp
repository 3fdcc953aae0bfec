// Posts and pages mapped from the simdjson tree the service decoder reads are the same records as
// those mapped from nlohmann values: every stored property, owner and slides texts included.
#include "ModelTestSupport.h"

#include "model/Media.h"
#include "model/MediaNode.h"
#include "model/MediaResponse.h"

#include "platform/JsonElement.h"
#include "platform/JsonMap.h"

#include <QFile>

using namespace model_tests;

namespace {

// Returns the file unparsed, because both parsers have to start from the same bytes.
QByteArray fixtureBytes(const QString& name) {
    QFile file(QStringLiteral(VISTREL_TESTS_DIR "/model/fixtures/") + name);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture");
    return file.readAll();
}

// The properties come from the schema of the second record, so both records must be of the same
// type. A difference is reported under the property's name and the loop goes on, so one run shows
// every property that differs.
void expectSameRecord(const store::Object& fromTree, const store::Object& fromJson) {
    for (const auto& property : fromJson.objectSchema().properties) {
        SCOPED_TRACE(property.name.toStdString());
        EXPECT_EQ(fromTree.value(property.name), fromJson.value(property.name));
    }
}

} // namespace

TEST(ParsedTreeMapping, PostsMapAsFromNlohmannValues) {
    struct Case {
        const char* name;
        QByteArray body;
        const char* keyPath;
    };
    // An empty keyPath selects the whole body. The owner with odd members repeats id and a, has
    // its keys out of order and mixes escapes with several number forms, so both routes must agree
    // on which duplicate wins and on how the stored text is written.
    const std::vector<Case> cases = {
        {"a page of posts", fixtureBytes("user_media_page.json"), "data.user.edge_owner_to_timeline_media"},
        {"post details", fixtureBytes("post_details.json"), ""},
        {"owner with odd members", R"({"edges": [{"node": {"id": "1", "__typename": "GraphImage",
            "owner": {"username": "z\u0001\"q\u00e9", "id": "9", "b": [1.5, -2, 1e21, true, null], "a": {"y": 1, "x": 2},
                      "id": "10", "a": {"w": 0}}}}]})",
         ""},
        {"slides", R"({"edges": [{"node": {"id": "2", "__typename": "GraphSidecar",
            "edge_sidecar_to_children": {"edges": [{"node": {"__typename": "GraphImage", "id": "2a",
                "display_url": "https://h.example/a.jpg", "dimensions": {"height": 10, "width": 20}}}]}}}]})",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Elements of a simdjson tree point into the parsed document, so this object has to live
        // as long as tree is used.
        const platform::ParsedJson parsed(c.body);
        ASSERT_EQ(parsed.outcome(), platform::ParsedJson::Outcome::Parsed);
        const auto tree = platform::jsonmap::find(parsed.root(), c.keyPath);
        const auto json = JSON::parse(c.body);
        ASSERT_TRUE(tree && json);
        const platform::Json* object = platform::jsonmap::find(*json, c.keyPath);
        ASSERT_TRUE(object);
        // This body holds a single post and no page, so it goes through the post mapping, and the
        // page checks below are skipped.
        if (std::string(c.name) == "post details") {
            const auto post = platform::jsonmap::find(*tree, "graphql.shortcode_media");
            auto fromTree = Media::jsonMapping().map(*post);
            auto fromJson = Media::jsonMapping().map(*platform::jsonmap::find(*object, "graphql.shortcode_media"));
            ASSERT_TRUE(fromTree && fromJson);
            expectSameRecord(*fromTree, *fromJson);
            continue;
        }
        auto fromTree = MediaResponse::jsonMapping().map(*tree);
        auto fromJson = MediaResponse::jsonMapping().map(*object);
        ASSERT_TRUE(fromTree && fromJson);
        EXPECT_EQ(fromTree->totalCount(), fromJson->totalCount());
        EXPECT_EQ(fromTree->cursor(), fromJson->cursor());
        EXPECT_EQ(fromTree->hasNext(), fromJson->hasNext());
        ASSERT_EQ(fromTree->nodes().size(), fromJson->nodes().size());
        // Two empty pages would also be equal, and the loop below would then compare nothing.
        ASSERT_FALSE(fromJson->nodes().empty());
        for (size_t i = 0; i < fromJson->nodes().size(); ++i) {
            const auto& a = fromTree->nodes()[i]->media();
            const auto& b = fromJson->nodes()[i]->media();
            // Both sides must agree on whether the edge has a post. After this, checking a alone
            // is enough to dereference both.
            ASSERT_EQ(a != nullptr, b != nullptr);
            if (a)
                expectSameRecord(*a, *b);
        }
    }
}
