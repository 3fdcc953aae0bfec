#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace platform {

using Json = nlohmann::json;

// The JSON text helper: parsing with fragments allowed (a bare number, text, boolean or null is a
// value too) and compact serialisation. Integers keep all 64 bits. Stateless; any thread.
namespace JSON {

using Json = nlohmann::json;

enum class WriteOption { Compact, Pretty };

// Texts nested deeper than this are refused before parsing: copying or writing out such a value
// recurses once per level and could exhaust a thread's stack. Real answers nest about ten deep.
inline constexpr size_t maxNesting = 512;
// Whether the arrays and objects of a JSON text nest at most `limit` deep (brackets inside
// strings do not count). Linear and allocation-free.
bool nestingWithin(std::string_view utf8, size_t limit = maxNesting);

// Parse errors (a text nested too deep included) are written to standard output (one line) and give none.
std::optional<Json> parse(std::string_view utf8);
std::optional<Json> parse(const QByteArray& utf8);
std::optional<Json> parse(const QString& text);
inline std::optional<Json> parse(const char* utf8) { return parse(std::string_view(utf8 ? utf8 : "")); }

// None, silently, unless the value is an object or an array made only of writable values (no NaN or
// infinity). A writer error (text that is not UTF-8) is written to standard output and gives none.
std::optional<QByteArray> serialize(const Json& value, WriteOption option = WriteOption::Compact);

// parse, then none unless the value is an object (resp. an array).
std::optional<Json> parseDictionary(std::string_view utf8);
std::optional<Json> parseDictionary(const QByteArray& utf8);
std::optional<Json> parseDictionary(const QString& text);
inline std::optional<Json> parseDictionary(const char* utf8) { return parseDictionary(std::string_view(utf8 ? utf8 : "")); }
std::optional<Json> parseArray(std::string_view utf8);
std::optional<Json> parseArray(const QByteArray& utf8);
std::optional<Json> parseArray(const QString& text);
inline std::optional<Json> parseArray(const char* utf8) { return parseArray(std::string_view(utf8 ? utf8 : "")); }

// Whether serialize would accept the value (object or array of finite, writable values).
bool isWritable(const Json& value);

} // namespace JSON
} // namespace platform

// The records live in the global namespace and spell the helper as plain JSON::parse.
namespace JSON = platform::JSON;
