/*
 * Turns UTF-8 text into nlohmann values and back, giving an empty optional for failure instead of
 * letting nlohmann's exceptions out. On the way in, a bracket scan runs ahead of the recursive
 * value handling, then the parser, then for the dictionary and array variants a check of the
 * root's type. On the way out, the whole value is walked for things JSON cannot express before it
 * is dumped.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace platform::JSON {

namespace {

void report(const char* what) {
    // The design's failure path is a line on standard output, not the log.
    std::fprintf(stdout, "JSON: %s\n", what);
    std::fflush(stdout);
}

// Recurses through the containers and stops at the first value that cannot be written, so one bad
// leaf refuses the whole tree.
bool writableValue(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object:
        for (const auto& item : value.items())
            if (!writableValue(item.value()))
                return false;
        return true;
    case Json::value_t::array:
        for (const auto& element : value)
            if (!writableValue(element))
                return false;
        return true;
    case Json::value_t::number_float:
        // The writer would turn NaN or infinity into null without an error, so the loss has to be
        // caught here.
        return std::isfinite(value.get<double>());
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::string:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return true;
    case Json::value_t::binary:
    case Json::value_t::discarded:
        return false;
    }
    return false;
}

// A root of the wrong type is dropped without a report: "[1]" read as a dictionary gives none and
// prints nothing, while a syntax error was already printed by parse.
std::optional<Json> ofType(std::optional<Json> parsed, Json::value_t type) {
    if (!parsed || parsed->type() != type)
        return std::nullopt;
    return parsed;
}

} // namespace

// Counts brackets without matching their kinds; malformed text is left for the parser to reject.
// With limit 1, "[[1]]" fails at its second bracket, where depth becomes 2.
bool nestingWithin(std::string_view utf8, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (inString) {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closer at depth 0 is passed over, because the unsigned count would wrap.
            --depth;
        }
    }
    return true;
}

std::optional<Json> parse(std::string_view utf8) {
    if (!nestingWithin(utf8)) {
        report("the text is nested too deep");
        return std::nullopt;
    }
    try {
        return Json::parse(utf8.begin(), utf8.end());
    } catch (const Json::exception& e) {
        report(e.what());
        return std::nullopt;
    }
}

std::optional<Json> parse(const QByteArray& utf8) { return parse(std::string_view(utf8.constData(), size_t(utf8.size()))); }

std::optional<Json> parse(const QString& text) { return parse(text.toUtf8()); }

// The root must be a container although parse accepts fragments: "5" parses but cannot be
// serialized.
bool isWritable(const Json& value) { return (value.is_object() || value.is_array()) && writableValue(value); }

std::optional<QByteArray> serialize(const Json& value, WriteOption option) {
    if (!isWritable(value))
        return std::nullopt;
    try {
        const std::string text = value.dump(option == WriteOption::Pretty ? 2 : -1, ' ', false,
                                            Json::error_handler_t::strict);
        return QByteArray(text.data(), qsizetype(text.size()));
    } catch (const Json::exception& e) {
        report(e.what());
        return std::nullopt;
    }
}

std::optional<Json> parseDictionary(std::string_view utf8) { return ofType(parse(utf8), Json::value_t::object); }
std::optional<Json> parseDictionary(const QByteArray& utf8) { return ofType(parse(utf8), Json::value_t::object); }
std::optional<Json> parseDictionary(const QString& text) { return ofType(parse(text), Json::value_t::object); }
std::optional<Json> parseArray(std::string_view utf8) { return ofType(parse(utf8), Json::value_t::array); }
std::optional<Json> parseArray(const QByteArray& utf8) { return ofType(parse(utf8), Json::value_t::array); }
std::optional<Json> parseArray(const QString& text) { return ofType(parse(text), Json::value_t::array); }

} // namespace platform::JSON
