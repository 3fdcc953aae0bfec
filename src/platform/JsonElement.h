#pragma once

// The parsed tree of a service answer as simdjson leaves it, read the way the mappings read a
// nlohmann value: every reader here answers exactly what its nlohmann twin in JsonMap.h answers for
// the same JSON text, so a mapping gives the same record whichever parser read the answer.

#include <nlohmann/json.hpp>

#include <simdjson.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <type_traits>
#include <vector>
#include <string>
#include <string_view>

namespace platform::jsonmap {

using Element = simdjson::dom::element;

namespace detail {
template <class F> struct FirstArgument;
template <class C, class R, class A, class... Rest> struct FirstArgument<R (C::*)(A, Rest...) const> { using type = A; };
template <class C, class R, class A, class... Rest> struct FirstArgument<R (C::*)(A, Rest...)> { using type = A; };
template <class R, class A, class... Rest> struct FirstArgument<R (*)(A, Rest...)> { using type = A; };
template <class A> inline constexpr bool isElementArgument =
    std::is_same_v<std::decay_t<A>, simdjson::dom::element> || std::is_same_v<std::decay_t<A>, const simdjson::dom::element*>;
} // namespace detail

// Whether a callable reads a simdjson value itself: one of a single signature when its first
// parameter is one, a generic or overloaded one (which reads both kinds) always. (A nlohmann value
// can be made from a simdjson one, so invocability alone does not tell.)
template <class Fn> constexpr bool takesElement() {
    using F = std::decay_t<Fn>;
    if constexpr (std::is_pointer_v<F>)
        return detail::isElementArgument<typename detail::FirstArgument<F>::type>;
    else if constexpr (requires { &F::operator(); })
        return detail::isElementArgument<typename detail::FirstArgument<decltype(&F::operator())>::type>;
    else
        return true;
}

// The member of an object by key; with a key given twice, the last one (as nlohmann keeps it).
std::optional<Element> member(const Element& object, std::string_view key);

// The value at a dot-separated key path, as find() on a nlohmann value.
std::optional<Element> find(const Element& root, std::string_view keyPath);

// A key path split once, for a rule that reads it in every object it maps.
class KeyPath {
public:
    explicit KeyPath(std::string_view keyPath);
    std::optional<Element> find(const Element& root) const;
    // The first component's key (null for the empty path), and the path after it.
    const std::string* firstKey() const { return components_.empty() ? nullptr : &components_.front().key; }
    KeyPath afterFirst() const;

private:
    KeyPath() = default;
    struct Component {
        std::string key;
        std::optional<size_t> index; // the key read as an array index, when it is one
    };
    std::vector<Component> components_;
};

// The conversions both kinds of reader share: a number as an integer property takes it (a fraction
// cut toward zero, clamped to 64 bits, 0 for no finite number) and unix seconds as the milliseconds
// since 1970 of a date (none where a date has no value), and those as the date.
qint64 integerOfNumber(double value);
std::optional<qint64> msOfSeconds(double seconds);
std::optional<QDateTime> dateOfMs(std::optional<qint64> ms); // in UTC

std::optional<QString> readText(const Element& value);
std::optional<bool> readBoolean(const Element& value);
std::optional<double> readReal(const Element& value);
qint64 readInteger(const Element& value);
std::optional<QString> readOptionalText(const Element& value);
std::optional<std::string_view> readUtf8(const Element& value);
std::optional<QDateTime> readDate(const Element& value);
std::optional<qint64> readDateMs(const Element& value);

// The same value as nlohmann would have parsed it (non-negative integers unsigned, the last of a
// repeated key kept).
nlohmann::json toJson(const Element& value);

// Compact JSON text of the value exactly as JSON::serialize writes the same value (keys sorted,
// repeated keys once), leaving out the top-level member `skipKey` when given.
std::string compactText(const Element& value, std::string_view skipKey = {});

} // namespace platform::jsonmap

namespace platform {

// A parsed answer body; the tree lives as long as this object and must not outlive the body.
class ParsedJson {
public:
    enum class Outcome { Parsed, Empty, TooDeep, Refused };
    // Reads the body in place when it has simdjson's padding after it, else a padded copy of it.
    // Refused means simdjson could not read it; the caller then asks nlohmann, which accepts a few
    // texts simdjson does not (a byte order mark, integers beyond 64 bits).
    explicit ParsedJson(const QByteArray& body);
    ParsedJson(const ParsedJson&) = delete;
    ParsedJson& operator=(const ParsedJson&) = delete;
    ~ParsedJson();

    Outcome outcome() const { return outcome_; }
    const jsonmap::Element& root() const { return root_; }

    // What a body needs after its bytes to be read in place.
    static constexpr qsizetype padding = simdjson::SIMDJSON_PADDING;

private:
    simdjson::dom::parser* parser_ = nullptr;
    bool pooled_ = false;
    Outcome outcome_ = Outcome::Refused;
    jsonmap::Element root_;
};

} // namespace platform
