// The simdjson reading of answers: every reader answers what its nlohmann twin answers for the
// same text, the parse refuses what is too deep, and the answer decoder falls back to nlohmann
// for the texts only nlohmann reads.
#include "platform/HttpResponseSerializer.h"
#include "platform/Json.h"
#include "platform/JsonElement.h"
#include "platform/JsonMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using platform::Json;
using platform::ParsedJson;
using namespace platform::jsonmap;

namespace {

// The length is passed on explicitly, so the copy does not depend on a terminating zero byte.
QByteArray bytes(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

// Arrays inside one another with an empty one at the core: nested(3) is "[[[]]]", three levels
// deep.
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

} // namespace

TEST(JsonElement, ReadsEveryValueAsTheNlohmannReaders) {
    struct Case {
        const char* name;
        const char* json;
        std::vector<const char*> paths;
    };
    // More members than are sorted in place, out of order, one key twice: written as nlohmann writes it.
    std::string large = "{";
    // For i = 10 this writes "k3_10": 10, since 10 % 7 is 3. Each round ends in a comma, so the
    // text is valid only once the line after the loop adds its member, which repeats that key with
    // "again".
    for (int i = 40; i > 0; --i)
        large += "\"k" + std::to_string(i % 7) + "_" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    large += "\"k3_10\": \"again\"}";
    // The last case keeps a pointer into large, so large must stay alive and unchanged while the
    // table is used. The paths name absent values as well as present ones: "edges.2" is past the
    // end of a two-element array, and "o.p.q" tries to go below a null.
    const std::vector<Case> cases = {
        {"texts", R"({"a": "plain", "b": "\u00e9t\u00e9 \ud83d\ude00", "c": "tab\tquote\"slash\\ctl\u0001", "d": ""})",
         {"a", "b", "c", "d", "missing"}},
        {"numbers", R"({"i": 42, "n": -7, "big": 18446744073709551615, "max": 9223372036854775807,
                        "min": -9223372036854775808, "f": 2.75, "nf": -2.75, "e": 1e300, "z": -0, "zf": -0.0})",
         {"i", "n", "big", "max", "min", "f", "nf", "e", "z", "zf"}},
        {"dates", R"({"s": 1500000000, "t": "1500000000.5", "bad": "soon", "huge": 1e20, "b": true})",
         {"s", "t", "bad", "huge", "b"}},
        {"paths", R"({"edges": [{"node": {"text": "x"}}, null], "o": {"p": null}, "s": "str"})",
         {"edges.0.node.text", "edges.1.node", "edges.2", "edges.x", "edges.01.node.text", "o.p", "o.p.q", "s.0", ""}},
        {"repeated key: the last one counts", R"({"k": 1, "k": "two", "o": {"x": 1}, "o": {"y": 2}})",
         {"k", "o", "o.x", "o.y"}},
        {"kinds", R"({"t": true, "f": false, "n": null, "a": [1, "2", [3]], "o": {}})", {"t", "f", "n", "a", "o", "a.2.0"}},
        {"a large object", large.c_str(), {"", "k3_10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json json = Json::parse(c.json);
        // Elements are taken from this tree for the rest of the round, so it is a named local that
        // outlives them rather than a temporary.
        const ParsedJson parsed(QByteArray(c.json));
        ASSERT_EQ(parsed.outcome(), ParsedJson::Outcome::Parsed);
        EXPECT_EQ(toJson(parsed.root()), json);
        for (const char* path : c.paths) {
            SCOPED_TRACE(path);
            const Json* expected = find(json, path);
            const std::optional<Element> element = find(parsed.root(), path);
            // The same path is looked up a second time through a KeyPath object. Both lookups must
            // agree with nlohmann on whether a value is there.
            const std::optional<Element> split = KeyPath(path).find(parsed.root());
            // These are ASSERTs because the values are dereferenced below; an EXPECT would carry
            // on into an empty optional or a null pointer.
            ASSERT_EQ(element.has_value(), expected != nullptr);
            ASSERT_EQ(split.has_value(), expected != nullptr);
            if (!expected)
                continue;
            // The readers run on whatever kind the value has, so readBoolean also meets texts and
            // readDate meets objects. What a reader answers for an unsuitable kind is thereby
            // compared too.
            EXPECT_EQ(toJson(*element), *expected);
            EXPECT_EQ(readText(*element), readText(*expected));
            EXPECT_EQ(readBoolean(*element), readBoolean(*expected));
            EXPECT_EQ(readReal(*element), readReal(*expected));
            EXPECT_EQ(readInteger(*element), readInteger(*expected));
            EXPECT_EQ(readDate(*element), readDate(*expected));
            EXPECT_EQ(readDateMs(*element), readDateMs(*expected));
            // The date form and the millisecond form must describe the same moment, or both
            // describe no date, so changing one reader without the other shows here.
            EXPECT_EQ(readDate(*element), dateOfMs(readDateMs(*element)));
            EXPECT_EQ(statusOk(*element), statusOk(*expected));
            if (expected->is_object() || expected->is_array()) {
                const auto written = JSON::serialize(*expected);
                ASSERT_TRUE(written);
                // Comparing bytes is stricter than comparing values: member order, number spelling
                // and escapes must match as well.
                EXPECT_EQ(QByteArray::fromStdString(compactText(*element)), *written);
            }
        }
    }
}

TEST(JsonElement, ParseOutcomes) {
    struct Case {
        const char* name;
        std::string text;
        ParsedJson::Outcome outcome;
    };
    // The integer limit lies between 18446744073709551615, which the numbers case above parses,
    // and 18446744073709551616 here, which is 2^64 and refused. Depth has such a pair too:
    // maxNesting levels parse, one more does not.
    const std::vector<Case> cases = {
        {"nested as deep as allowed", nested(JSON::maxNesting), ParsedJson::Outcome::Parsed},
        {"one level deeper", nested(JSON::maxNesting + 1), ParsedJson::Outcome::TooDeep},
        {"a bare value", " 5 ", ParsedJson::Outcome::Parsed},
        {"empty", "", ParsedJson::Outcome::Empty},
        {"not JSON", "{\"a\":", ParsedJson::Outcome::Refused},
        {"a byte order mark", "\xEF\xBB\xBF{\"a\":1}", ParsedJson::Outcome::Refused},
        {"an integer beyond 64 bits", "[18446744073709551616]", ParsedJson::Outcome::Refused},
        {"not UTF-8", "[\"\xff\"]", ParsedJson::Outcome::Refused},
        {"a lone surrogate", R"(["\ud800"])", ParsedJson::Outcome::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParsedJson(bytes(c.text)).outcome(), c.outcome);
        // A body with room after it is read in place; the outcome is the same.
        QByteArray roomy = bytes(c.text);
        // Reserving enlarges the capacity and leaves the size alone, so the text is unchanged and
        // at least padding bytes lie free behind it.
        roomy.reserve(roomy.size() + ParsedJson::padding + 16);
        EXPECT_EQ(ParsedJson(roomy).outcome(), c.outcome);
    }
    // A parse while another tree of this thread is alive leaves that tree intact.
    const ParsedJson outer(QByteArray(R"({"a": "outer"})"));
    {
        // The inner tree is created and destroyed within this block. Reading outer afterwards
        // therefore covers both the second parse and the release of its result.
        const ParsedJson inner(QByteArray(R"({"a": "inner"})"));
        EXPECT_EQ(readText(*find(inner.root(), "a")), QStringLiteral("inner"));
    }
    EXPECT_EQ(readText(*find(outer.root(), "a")), QStringLiteral("outer"));
}

TEST(JsonElement, AnswersDecodeAsWithNlohmann) {
    // A mapping whose record is the JSON text of the object it was given.
    struct Record {
        QString text;
    };
    // The empty key path selects the object itself, so the rule receives the whole object and the
    // record's text shows exactly what the decoder handed over. The statusOk check makes the
    // "fail" case give no record.
    const auto mapping = Mapping<Record>().check(statusOk).value("", "text", [](Record& r, const Json& v) {
        r.text = QString::fromUtf8(*JSON::serialize(v));
        return true;
    });
    // This callback accepts an element as well as a Json, which lets the decoder use simdjson and
    // still fall back. The one below names Json as its parameter, which holds the decoding to
    // nlohmann.
    auto viaElement = [&](const auto& object) { return mapping.map(object); };
    auto viaJson = [&](const Json& object) { return mapping.map(object); };
    struct Case {
        const char* name;
        std::string body;
        const char* keyPath;
    };
    // In the too deep case the outer object adds a level to the maxNesting arrays, so the body is
    // one level over the limit.
    const std::vector<Case> cases = {
        {"an object at the key path", R"({"data": {"b": [1, 2.5, "x"], "a": null}})", "data"},
        {"a byte order mark, read by nlohmann", "\xEF\xBB\xBF{\"data\": {\"a\": 1}}", "data"},
        {"a big integer, read by nlohmann", R"({"data": {"n": 184467440737095516160}})", "data"},
        {"too deep", "{\"data\": " + nested(JSON::maxNesting) + "}", "data"},
        {"not JSON", "{\"data\": ", "data"},
        {"no value at the path", R"({"other": {}})", "data"},
        {"not an object", R"({"data": [1]})", "data"},
        {"refused by the check", R"({"data": {"status": "fail"}})", "data"},
        {"empty", "", "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HttpResponse response;
        response.status = 200;
        response.body = bytes(c.body);
        // Both calls get the same response and key path and differ in the callback alone, so any
        // difference in the results comes from the way the body was read.
        const auto fast = platform::decodeRecord<Record>(response, c.keyPath, viaElement);
        const auto slow = platform::decodeRecord<Record>(response, c.keyPath, viaJson);
        EXPECT_EQ(fast.error.code, slow.error.code);
        EXPECT_EQ(fast.error.message, slow.error.message);
        // Either both ways give a record or neither does. Stopping on a mismatch keeps the text
        // comparison below from dereferencing a null slow.value.
        ASSERT_EQ(fast.value != nullptr, slow.value != nullptr);
        if (fast.value) {
            EXPECT_EQ(fast.value->text, slow.value->text);
        }
    }
}
