/*
 * Reads simdjson's tree with the results nlohmann would give, and manages the parser that holds
 * that tree. ParsedJson borrows the thread's parser or makes its own, and its root is then
 * searched by key path and passed to the readers, to toJson or to compactText. Elements and string
 * views point into the parser's buffers, so they are valid while the ParsedJson lives; toJson,
 * compactText and the QString readers return copies. Because the borrowed parser is marked busy
 * per thread, a ParsedJson must be destroyed on the thread that built it.
 */
#include "JsonElement.h"

#include "Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace platform::jsonmap {

namespace {

using simdjson::dom::element_type;

// As the nlohmann reader: a component of digits only that fits a size, else no index.
std::optional<size_t> arrayIndex(std::string_view component) {
    // At most 18 digits keeps the value below 10^18, so the sum below cannot overflow a 64-bit
    // size. Leading zeros are accepted: "007" is index 7.
    if (component.empty() || component.size() > 18)
        return std::nullopt;
    size_t index = 0;
    for (char c : component) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // For "42" the index goes from 0 to 4, then to 4 * 10 + 2 = 42.
        index = index * 10 + size_t(c - '0');
    }
    return index;
}

// The typed views of a value whose type was checked before.
simdjson::dom::object objectOf(const Element& value) {
    simdjson::dom::object object;
    if (value.get(object) != simdjson::SUCCESS)
        return {};
    return object;
}

simdjson::dom::array arrayOf(const Element& value) {
    simdjson::dom::array array;
    if (value.get(array) != simdjson::SUCCESS)
        return {};
    return array;
}

// The view points into the parser's string buffer and carries its length, so a zero byte inside
// the text does not cut it.
std::string_view stringOf(const Element& value) {
    std::string_view text;
    if (value.get(text) != simdjson::SUCCESS)
        return {};
    return text;
}

// Callers check is_number first, as the default branch converts whatever is left to a double.
// Integers beyond 2^53 may lose their lowest digits.
double numberOf(const Element& value) {
    switch (value.type()) {
    case element_type::INT64:
        return double(int64_t(value));
    case element_type::UINT64:
        return double(uint64_t(value));
    default:
        return double(value);
    }
}

QString textOf(const Element& value) {
    const std::string_view s = stringOf(value);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// The members of an object in key order, a repeated key once with its last value.
std::vector<std::pair<std::string_view, Element>> sortedMembers(const Element& object) {
    const simdjson::dom::object fields = objectOf(object);
    std::vector<std::pair<std::string_view, Element>> members;
    members.reserve(fields.size());
    for (auto field : fields)
        members.emplace_back(field.key, field.value);
    // Insertion sort keeps equal keys in order and needs no buffer; an object of the service has a
    // few dozen members at most, and a larger one is sorted by merging.
    if (members.size() <= 32) {
        // The strict comparison does not swap equal keys, which the removal of repeats below
        // relies on.
        for (size_t i = 1; i < members.size(); ++i)
            for (size_t j = i; j > 0 && members[j].first < members[j - 1].first; --j)
                std::swap(members[j], members[j - 1]);
    } else {
        // The sort must be stable: otherwise repeated keys could change places and an earlier
        // value would win.
        std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    // A repeated key once, with its last value: in place, each kept member the last of its run.
    size_t kept = 0;
    // With a=1, a=2, b=3, the first a is skipped because its neighbour has the same key, a=2 goes
    // to slot 0 and b=3 to slot 1, leaving kept at 2. Writing in place works because kept does not
    // pass i.
    for (size_t i = 0; i < members.size(); ++i)
        if (i + 1 == members.size() || members[i + 1].first != members[i].first)
            members[kept++] = members[i];
    members.resize(kept);
    return members;
}

void writeString(std::string_view s, std::string& out) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    // Runs of characters that need no escape go in at once.
    size_t run = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and
        // pass for control characters.
        if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20)
            continue;
        // For a"b the quote at index 1 first flushes "a", run moves to 2, the escape is written,
        // and the append after the loop adds "b".
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            }
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

// Recurses once per nesting level, which the depth limit given to the parser bounds. Nested calls
// pass an empty skipKey, so a member of that name deeper down is still written.
void writeValue(const Element& value, std::string& out, std::string_view skipKey) {
    switch (value.type()) {
    case element_type::OBJECT: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : sortedMembers(value)) {
            // An empty skipKey means nothing is left out, so a member whose key is the empty
            // string cannot be skipped.
            if (!skipKey.empty() && key == skipKey)
                continue;
            // The comma hangs on what was written, not on the position: skipping "a" in
            // {"a":1,"b":2} gives {"b":2} with no leading comma.
            if (!first)
                out += ',';
            first = false;
            writeString(key, out);
            out += ':';
            writeValue(member, out, {});
        }
        out += '}';
        return;
    }
    case element_type::ARRAY: {
        out += '[';
        bool first = true;
        for (auto item : arrayOf(value)) {
            if (!first)
                out += ',';
            first = false;
            writeValue(item, out, {});
        }
        out += ']';
        return;
    }
    case element_type::STRING:
        writeString(stringOf(value), out);
        return;
    case element_type::INT64:
        out += std::to_string(int64_t(value));
        return;
    case element_type::UINT64:
        out += std::to_string(uint64_t(value));
        return;
    case element_type::DOUBLE:
        // Keeps a whole double recognisable as one: 1.0 is written as 1.0, not as 1.
        out += nlohmann::json(double(value)).dump(); // nlohmann's own number format
        return;
    case element_type::BOOL:
        out += bool(value) ? "true" : "false";
        return;
    case element_type::NULL_VALUE:
        out += "null";
        return;
    }
}

} // namespace

// Scans to the end instead of stopping at the first match, so {"a":1,"a":2} gives 2 for "a".
std::optional<Element> member(const Element& object, std::string_view key) {
    std::optional<Element> found;
    for (auto field : objectOf(object))
        if (field.key == key)
            found = field.value;
    return found;
}

// The type of the current value decides how a component is read: "items.0.id" takes the member
// items, its element 0 if items is an array or its member "0" if it is an object, then id. An
// empty path is the root itself, and a scalar with components still to go gives none.
std::optional<Element> find(const Element& root, std::string_view keyPath) {
    if (keyPath.empty())
        return root;
    Element current = root;
    size_t start = 0;
    while (true) {
        // Two dots in a row or a trailing dot produce an empty component, which is looked up as
        // the key "" in an object and is no index in an array.
        const size_t dot = keyPath.find('.', start);
        const std::string_view component =
            keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (current.is_object()) {
            auto next = member(current, component);
            if (!next)
                return std::nullopt;
            current = *next;
        } else if (current.is_array()) {
            auto index = arrayIndex(component);
            if (!index)
                return std::nullopt;
            Element next;
            // An index past the end comes back as an error code, and a non-zero code counts as
            // true here.
            if (arrayOf(current).at(*index).get(next))
                return std::nullopt;
            current = next;
        } else {
            return std::nullopt;
        }
        if (dot == std::string_view::npos)
            return current;
        start = dot + 1;
    }
}

// Splits as find does, but stores both readings of a component, since whether it meets an object
// or an array is known only when a value is read. "a.0" becomes a without an index and "0" with
// index 0. The keys are copied, so the argument need not outlive the path.
KeyPath::KeyPath(std::string_view keyPath) {
    if (keyPath.empty())
        return;
    size_t start = 0;
    while (true) {
        const size_t dot = keyPath.find('.', start);
        const std::string_view component =
            keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        components_.push_back(Component{std::string(component), arrayIndex(component)});
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
}

// A path of one component, like the empty path, gives an empty rest, and find on that returns the
// value it was given.
KeyPath KeyPath::afterFirst() const {
    KeyPath rest;
    if (!components_.empty())
        rest.components_.assign(components_.begin() + 1, components_.end());
    return rest;
}

// The stored index saves parsing digits again for each value; otherwise the walk and its absent
// cases match the free find.
std::optional<Element> KeyPath::find(const Element& root) const {
    Element current = root;
    for (const Component& component : components_) {
        if (current.is_object()) {
            auto next = member(current, component.key);
            if (!next)
                return std::nullopt;
            current = *next;
        } else if (current.is_array()) {
            Element next;
            if (!component.index || arrayOf(current).at(*component.index).get(next))
                return std::nullopt;
            current = next;
        } else {
            return std::nullopt;
        }
    }
    return current;
}

std::optional<QString> readText(const Element& value) {
    if (!value.is_string())
        return std::nullopt;
    return textOf(value);
}

std::optional<bool> readBoolean(const Element& value) {
    if (!value.is_bool())
        return std::nullopt;
    return bool(value);
}

std::optional<double> readReal(const Element& value) {
    if (!value.is_number())
        return std::nullopt;
    return numberOf(value);
}

// The range is checked before the cast because converting an out-of-range double to an integer is
// undefined. For example, -2.7 gives -2 and 1e30 the largest qint64, but infinity gives 0 like NaN
// and is not clamped.
qint64 integerOfNumber(double value) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    const double d = std::trunc(value);
    if (!std::isfinite(d))
        return 0;
    // This is 2^63, one above the largest qint64, which a double cannot hold exactly; hence >=
    // here. The lower bound -2^63 is itself valid, hence the strict < below.
    if (d >= 9223372036854775808.0)
        return max;
    if (d < -9223372036854775808.0)
        return min;
    return qint64(d);
}

std::optional<qint64> msOfSeconds(double seconds) {
    // Beyond a few million years QDateTime has no value; such an answer is not a time stamp.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1.0e14)
        return std::nullopt;
    // The bound above keeps the product within 1e17, well inside 64 bits. Rounding instead of
    // truncating stops a product just under a whole millisecond from losing one: 1700000000.123
    // gives 1700000000123.
    return qint64(std::llround(seconds * 1000.0));
}

std::optional<QDateTime> dateOfMs(std::optional<qint64> ms) {
    if (!ms)
        return std::nullopt;
    static const QTimeZone utc = QTimeZone::utc(); // made once: each QTimeZone::utc() builds a zone anew
    return QDateTime::fromMSecsSinceEpoch(*ms, utc);
}

// A value that is not a number gives 0, including numeric text such as "5", so the result does not
// tell absence from zero.
qint64 readInteger(const Element& value) {
    switch (value.type()) {
    case element_type::INT64:
        return int64_t(value);
    case element_type::UINT64: {
        const uint64_t u = uint64_t(value);
        // Clamped because a plain cast would turn 18446744073709551615 into -1.
        return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
    }
    case element_type::DOUBLE:
        return integerOfNumber(double(value));
    default:
        return 0;
    }
}

std::optional<QString> readOptionalText(const Element& value) { return readText(value); }

// No copy is made: the view ends with the parsed tree, unlike the QString from readText.
std::optional<std::string_view> readUtf8(const Element& value) {
    if (!value.is_string())
        return std::nullopt;
    return stringOf(value);
}

// Takes unix seconds as a number or as numeric text, so 12.5 and "12.5" both give 12500. Text that
// does not convert gives none, and text that converts to a non-finite number is refused by
// msOfSeconds.
std::optional<qint64> readDateMs(const Element& value) {
    if (value.is_number())
        return msOfSeconds(numberOf(value));
    if (!value.is_string())
        return std::nullopt;
    bool ok = false;
    const double seconds = textOf(value).toDouble(&ok);
    return ok ? msOfSeconds(seconds) : std::nullopt;
}

std::optional<QDateTime> readDate(const Element& value) { return dateOfMs(readDateMs(value)); }

// Builds a value that owns its strings, so it may outlive the parser. Recurses once per nesting
// level.
nlohmann::json toJson(const Element& value) {
    switch (value.type()) {
    case element_type::OBJECT: {
        nlohmann::json object = nlohmann::json::object();
        // Assigning through the key overwrites an earlier value, which is how the last of a
        // repeated key wins.
        for (auto field : objectOf(value))
            object[std::string(field.key)] = toJson(field.value);
        return object;
    }
    case element_type::ARRAY: {
        nlohmann::json array = nlohmann::json::array();
        for (auto item : arrayOf(value))
            array.push_back(toJson(item));
        return array;
    }
    case element_type::STRING:
        return std::string(stringOf(value));
    case element_type::INT64: {
        const int64_t i = int64_t(value);
        // simdjson reports 5 as a signed integer while nlohmann parses it as unsigned; without
        // this step type checks on the result would differ from a parsed one.
        if (i >= 0)
            return uint64_t(i);
        return i;
    }
    case element_type::UINT64:
        return uint64_t(value);
    case element_type::DOUBLE:
        return double(value);
    case element_type::BOOL:
        return bool(value);
    case element_type::NULL_VALUE:
        return nullptr;
    }
    return nullptr;
}

std::string compactText(const Element& value, std::string_view skipKey) {
    std::string out;
    out.reserve(256);
    writeValue(value, out, skipKey);
    return out;
}

} // namespace platform::jsonmap

namespace platform {

namespace {

// One parser per thread, reused so that its buffers are allocated once; a parse while it holds a
// tree (a mapping that parses again) gets a parser of its own.
struct ThreadParser {
    simdjson::dom::parser parser;
    // True while a ParsedJson on this thread holds the tree in these buffers; another parse with
    // the same parser would overwrite that tree.
    bool busy = false;
};

// Being thread-local, the parser and its flag need no lock.
ThreadParser& threadParser() {
    thread_local ThreadParser parser;
    return parser;
}

} // namespace

// Sets one outcome on each path; root is meaningful for Parsed alone. An empty body returns before
// a parser is taken, leaving a null pointer that the destructor may delete without effect.
ParsedJson::ParsedJson(const QByteArray& body) {
    if (body.isEmpty()) {
        outcome_ = Outcome::Empty;
        return;
    }
    ThreadParser& shared = threadParser();
    if (!shared.busy) {
        // Claimed before the early returns below, so the destructor frees the flag even when
        // allocation or parsing failed.
        shared.busy = true;
        pooled_ = true;
        parser_ = &shared.parser;
    } else {
        parser_ = new simdjson::dom::parser();
    }
    const size_t size = size_t(body.size());
    // The parser refuses deeper texts itself; its depth counts as nestingWithin does.
    if (parser_->capacity() < size || parser_->max_depth() != JSON::maxNesting) {
        // Asking for the larger of the two sizes keeps a big buffer from shrinking when only the
        // depth has to change. Later bodies that fit then parse without a new allocation.
        if (parser_->allocate(std::max(size, parser_->capacity()), JSON::maxNesting)) {
            outcome_ = Outcome::Refused;
            return;
        }
    }
    // simdjson reads in blocks that may run past the last byte, so spare capacity must exist after
    // the body; without it the last argument below asks for a padded copy. The difference is
    // signed, so a capacity smaller than the size also leads to the copy.
    const bool padded = body.capacity() - body.size() >= padding;
    auto result = parser_->parse(body.constData(), size, !padded);
    // Tested before the general error so that a depth refusal is not taken for a text worth trying
    // with nlohmann.
    if (result.error() == simdjson::DEPTH_ERROR)
        outcome_ = Outcome::TooDeep;
    else if (result.error())
        outcome_ = Outcome::Refused;
    else {
        outcome_ = Outcome::Parsed;
        // The unchecked access relies on the error tests above having ruled out failure.
        root_ = result.value_unsafe();
    }
}

// Clearing the flag keeps the buffers for the next parse, which may overwrite the tree, so
// elements and views taken from it end here.
ParsedJson::~ParsedJson() {
    if (pooled_)
        threadParser().busy = false;
    else
        delete parser_;
}

} // namespace platform
