/*
 * Pins down how JSON text becomes a Json value and back, and how single values turn into strings
 * and integers. The JSON tests send text through parse, its nesting check and the variants that
 * demand an object or an array, then send values through serialize, capturing standard output
 * where a message or its absence matters. The StringTransform tests are tables of input and
 * expected result, with an empty optional meaning no value. A capture has to be ended by
 * GetCapturedStdout before the next one starts, as gtest allows one at a time.
 */
#include "platform/Json.h"
#include "platform/StringTransform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

using namespace platform;

TEST(JSON, ParseAcceptsFragmentsAndKeepsIntegersExact) {
    // QString, a plain literal and QByteArray all go into parse in this test, so a bare scalar is
    // accepted whichever way the text arrives.
    auto number = JSON::parse(QStringLiteral("42"));
    ASSERT_TRUE(number);
    EXPECT_EQ(*number, Json(42));
    EXPECT_EQ(JSON::parse("\"text\""), Json("text"));
    EXPECT_EQ(JSON::parse("true"), Json(true));
    auto null = JSON::parse(QByteArray("null"));
    // The optional holds a value which is itself JSON null, so a parsed null stays distinct from a
    // failed parse, which leaves the optional empty.
    ASSERT_TRUE(null);
    EXPECT_TRUE(null->is_null());

    // These are the ends of the 64-bit ranges: 2^63-1, -2^63 and 2^64-1. A detour through double
    // would round 9223372036854775807 up to 9223372036854775808, so the exact comparisons show
    // that integers stay integers.
    auto big = JSON::parse("{\"id\": 9223372036854775807, \"neg\": -9223372036854775808, \"u\": 18446744073709551615}");
    ASSERT_TRUE(big);
    EXPECT_EQ((*big)["id"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ((*big)["neg"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ((*big)["u"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    // Non-ASCII text survives the QString round trip.
    EXPECT_EQ(JSON::parse(QString::fromUtf8("\"caf\xc3\xa9 \xf0\x9f\x98\x80\"")), Json("caf\xc3\xa9 \xf0\x9f\x98\x80"));
}

TEST(JSON, ParseErrorsGiveNoneAndAreWrittenToStandardOutput) {
    // In turn: an unclosed object, no text, only blanks, a trailing comma, text after a complete
    // value, a byte that UTF-8 does not allow, a cut-off literal and single quotes.
    for (const char* bad : {"{", "", "   ", "[1,]", "{\"a\":1} trailing", "\"\xff\"", "nul", "{'a':1}"}) {
        testing::internal::CaptureStdout();
        auto result = JSON::parse(bad);
        // The capture ends before the expectations, because gtest prints its own failures to
        // standard output and they would be swallowed by it.
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(result) << bad;
        EXPECT_FALSE(out.empty()) << "no message for " << bad;
    }
}

TEST(JSON, TextsNestedTooDeepAreRefusedBeforeParsing) {
    // Wraps inner in depth pairs of brackets: nested(2) gives [[1]].
    auto nested = [](size_t depth, const std::string& inner = "1") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // Taken from the class, so the cases stay on the edge if the limit changes.
    const size_t limit = JSON::maxNesting;
    struct Case {
        const char* name;
        std::string text;
        bool within;
    };
    // The scan looks at depth alone, not at whether the text is valid JSON: the object case closes
    // one brace of many, and the last case is two arrays joined by a comma. In the string cases
    // the outer bracket is the only level that counts, however many brackets stand between the
    // quotes.
    const std::vector<Case> cases{
        {"at the limit", nested(limit), true},
        {"one level more", nested(limit + 1), false},
        {"objects count too", std::string(limit + 1, '{').append("}"), false},
        {"brackets inside a string do not count", "[\"" + std::string(limit + 1, '[') + "\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + std::string(limit + 1, '{') + "\"]", true},
        {"closing brackets give the depth back", nested(limit) + "," + nested(limit), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSON::nestingWithin(c.text), c.within);
    }
    // Parsing agrees with the scan at the limit itself. The text of 100000 levels is well formed,
    // so the message has to name the depth and not a syntax error.
    EXPECT_TRUE(JSON::parse(nested(limit)));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(JSON::parse(nested(100000)));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("nested too deep"), std::string::npos);
}

TEST(JSON, SerializeIsCompactAndOnlyForObjectsAndArrays) {
    // Json::parse is the value type's own parser, so serialize is tested without leaning on
    // JSON::parse. Keys come out sorted: b is given first but written after a.
    EXPECT_EQ(JSON::serialize(Json::parse(R"({"b": [1, 2.5, "x"], "a": {"n": null}})")),
              QByteArray(R"({"a":{"n":null},"b":[1,2.5,"x"]})"));
    EXPECT_EQ(JSON::serialize(Json::array()), QByteArray("[]"));
    EXPECT_EQ(JSON::serialize(Json::parse("[9223372036854775807]")), QByteArray("[9223372036854775807]"));

    // Values that are not a top-level object or array, or hold a number JSON cannot write: none,
    // without a message.
    for (const Json& value : {Json("plain text"), Json(42), Json(nullptr), Json(true),
                              Json::array({std::numeric_limits<double>::quiet_NaN()}),
                              Json{{"inf", std::numeric_limits<double>::infinity()}}}) {
        // The capture is there to prove silence: an unsupported value is an ordinary empty result,
        // unlike the invalid text in the next test, which is reported.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(JSON::serialize(value)) << value.dump();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(JSON, SerializeReportsTextThatIsNotUtf8) {
    // The array is an accepted top-level kind, so only the bytes 0xff and 0xfe, which UTF-8 does
    // not allow, can make this fail.
    Json value = Json::array({std::string("\xff\xfe")});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(JSON::serialize(value));
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}

TEST(JSON, ParseDictionaryAndArrayCheckTheKind) {
    EXPECT_TRUE(JSON::parseDictionary(QStringLiteral("{\"a\":1}")));
    // The text is valid JSON of another kind, so a caller gets none and needs no check of its own.
    EXPECT_FALSE(JSON::parseDictionary(QStringLiteral("[1]")));
    EXPECT_FALSE(JSON::parseDictionary(QStringLiteral("42")));
    EXPECT_TRUE(JSON::parseArray(QByteArray("[]")));
    EXPECT_FALSE(JSON::parseArray(QByteArray("{}")));
    // Broken text still leaves a message when it comes in through a kind-checked variant.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(JSON::parseArray(QStringLiteral("[")));
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}

TEST(StringTransform, FromJSON) {
    struct Case {
        const char* json;
        std::optional<QString> expected;
    };
    // Numbers are written in plain decimal: 12.0 loses its empty fraction and 1e20, beyond 64
    // bits, is spelled out without an exponent. Strings pass unchanged, so "0042" keeps its zeros.
    // Arrays and objects become compact JSON text. Null gives none, while an empty string gives a
    // present but empty text.
    const Case cases[] = {
        {"12345", QStringLiteral("12345")},
        {"-7", QStringLiteral("-7")},
        {"9223372036854775807", QStringLiteral("9223372036854775807")},
        {"18446744073709551615", QStringLiteral("18446744073709551615")},
        {"12.0", QStringLiteral("12")},
        {"1e20", QStringLiteral("100000000000000000000")},
        {"4.25", QStringLiteral("4.25")},
        {"\"abc\"", QStringLiteral("abc")},
        {"\"\"", QStringLiteral("")},
        {"\"0042\"", QStringLiteral("0042")},
        {"null", std::nullopt},
        {"true", QStringLiteral("true")},
        {"[1,2]", QStringLiteral("[1,2]")},
        {"{\"a\":1}", QStringLiteral("{\"a\":1}")},
    };
    for (const auto& c : cases) {
        const Json value = Json::parse(c.json);
        EXPECT_EQ(StringTransform::fromJSON(&value), c.expected) << c.json;
    }
    // No value at all is treated like a JSON null.
    EXPECT_EQ(StringTransform::fromJSON(nullptr), std::nullopt);
}

TEST(StringTransform, ToJSON) {
    struct Case {
        std::optional<QString> text;
        std::optional<qint64> expected;
    };
    // Accepted is one optional sign followed by ASCII digits, with nothing before or after. A
    // number past either end gives none and is not clamped or wrapped: 9223372036854775807 passes,
    // one more does not. Leading zeros are dropped, so "0042" becomes 42 and the original text
    // cannot be recovered from the number.
    const Case cases[] = {
        {QStringLiteral("0042"), 42},
        {QStringLiteral("-7"), -7},
        {QStringLiteral("+15"), 15},
        {QStringLiteral("0"), 0},
        {QStringLiteral("9223372036854775807"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("9223372036854775808"), std::nullopt},
        {QStringLiteral("-9223372036854775809"), std::nullopt},
        {QStringLiteral("99999999999999999999999"), std::nullopt},
        {QStringLiteral("4.2"), std::nullopt},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("+"), std::nullopt},
        {QStringLiteral("-"), std::nullopt},
        {QStringLiteral(" 42"), std::nullopt},
        {QStringLiteral("42 "), std::nullopt},
        {QStringLiteral("1e3"), std::nullopt},
        {QStringLiteral("0x10"), std::nullopt},
        {QStringLiteral("+-1"), std::nullopt},
        {QString::fromUtf8("\xd9\xa4\xd9\xa2"), std::nullopt}, // Arabic-Indic digits
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringTransform::toJSON(c.text), c.expected) << (c.text ? c.text->toStdString() : "none");
}
