// The schema builder's positions: each entry says its enum value and checked() refuses a list
// that disagrees with the enum.
#include "store/Schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// PropertyCount comes last, so its value, 3, is the number of properties before it.
enum Property { Title, Count, Tags, PropertyCount };
namespace P = store::props;

store::ClassSchema withProperties(std::vector<store::PropertySchema> properties) {
    store::ClassSchema c;
    c.name = "Thing";
    c.properties = std::move(properties);
    return c;
}

TEST(SchemaCheck, AcceptsEntriesInEnumOrderAndRefusesAnyOtherShape) {
    struct Case {
        const char* name;
        std::vector<store::PropertySchema> properties;
        const char* refusal; // a part of the message; none: accepted
    };
    // Entries count from 0. With the last two swapped, tags (2 in the enum) sits at index 1, and
    // that first mismatch is the one reported. An integer made without a position carries -1,
    // which matches no index.
    const std::vector<Case> cases = {
        {"in order", {P::text(Title, "title"), P::integer(Count, "count"), P::list(Tags, "tags", "Tag")}, nullptr},
        {"two swapped",
         {P::text(Title, "title"), P::list(Tags, "tags", "Tag"), P::integer(Count, "count")},
         "property \"tags\" is entry 1 but says position 2"},
        {"one missing", {P::text(Title, "title"), P::integer(Count, "count")}, "2 properties listed, 3 declared"},
        {"one without a position",
         {P::text(Title, "title"), P::integer("count"), P::list(Tags, "tags", "Tag")},
         "property \"count\" is entry 1 but says position -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted case ends here; the rest of the loop body expects a throw.
        if (!c.refusal) {
            const store::ClassSchema schema = store::checked(withProperties(c.properties), PropertyCount);
            EXPECT_EQ(schema.indexOf("tags"), Tags);
            EXPECT_EQ(schema.properties[Count].type, store::PropertyType::Integer);
            continue;
        }
        try {
            store::checked(withProperties(c.properties), PropertyCount);
            // Reached only when checked() returned instead of throwing.
            ADD_FAILURE() << "accepted";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            // rfind from position 0 can match only at the very start, so the message has to begin
            // with the class name.
            EXPECT_EQ(std::string(e.what()).rfind("Thing: ", 0), 0u) << e.what();
        }
    }
}

TEST(SchemaCheck, PositionedShorthandsBuildTheSameEntriesAsThePlainOnes) {
    // Same arguments apart from the leading position, so the two entries may differ in position
    // alone. Title is 0, so an unset position needs another value, -1, to be told from the first
    // entry.
    const store::PropertySchema plain = P::text("name", "x", true);
    const store::PropertySchema placed = P::text(Title, "name", "x", true);
    EXPECT_EQ(placed.name, plain.name);
    EXPECT_EQ(placed.type, plain.type);
    EXPECT_EQ(placed.defaultValue, plain.defaultValue);
    EXPECT_EQ(placed.indexed, plain.indexed);
    EXPECT_EQ(placed.position, Title);
    EXPECT_EQ(plain.position, -1);
}

} // namespace
