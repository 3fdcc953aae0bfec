/*
 * Looks up and converts values of a nlohmann tree by the same rules the simdjson readers follow,
 * so a mapping can take either kind. A key path leads to a pointer into the tree, and a reader
 * then checks the type and converts, without throwing on a mismatch. Number clamping and date
 * conversion go through the shared integerOfNumber, msOfSeconds and dateOfMs, which keeps both
 * sides in step.
 */
#include "JsonMap.h"

#include <charconv>

namespace platform::jsonmap {

namespace {

// A component of digits only (no sign, no spaces) that fits a size; anything else is no index.
std::optional<size_t> arrayIndex(std::string_view component) {
    if (component.empty() || component.size() > 18)
        return std::nullopt;
    size_t index = 0;
    auto [end, error] = std::from_chars(component.data(), component.data() + component.size(), index);
    // The end must be reached as well: "1a" converts to 1 but stops early, so it is no index. "-1"
    // fails outright, since a minus sign is not accepted for an unsigned type.
    if (error != std::errc() || end != component.data() + component.size())
        return std::nullopt;
    return index;
}

} // namespace

// The pointer refers into root and is valid while root lives unchanged. Null means the path is
// absent; a JSON null at its end is returned as a pointer to that null value.
const Json* find(const Json& root, std::string_view keyPath) {
    if (keyPath.empty())
        return &root;
    const Json* current = &root;
    size_t start = 0;
    while (true) {
        const size_t dot = keyPath.find('.', start);
        const std::string_view component =
            keyPath.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (current->is_object()) {
            auto it = current->find(component);
            if (it == current->end())
                return nullptr;
            current = &*it;
        } else if (current->is_array()) {
            auto index = arrayIndex(component);
            // The bound is checked here because the const operator[] below does not check it.
            if (!index || *index >= current->size())
                return nullptr;
            current = &(*current)[*index];
        } else {
            return nullptr; // null or a scalar on the way: absent
        }
        if (dot == std::string_view::npos)
            return current;
        start = dot + 1;
    }
}

// Fails only for a status that is text other than "ok": {"status":"error"} gives false, while
// {"status":1}, {} and a value that is no object give true.
bool StatusCheck::operator()(const Json& object) const {
    if (!object.is_object())
        return true;
    auto it = object.find("status");
    // The order matters: the end iterator must not be dereferenced, and get_ref throws when the
    // value is not a string.
    return it == object.end() || !it->is_string() || it->get_ref<const std::string&>() == "ok";
}

bool StatusCheck::operator()(const Element& object) const {
    if (!object.is_object())
        return true;
    auto status = member(object, "status");
    // By the last test status is known to be a string, so readText holds a value; the comparison
    // is case-sensitive.
    return !status || !status->is_string() || readText(*status) == QStringLiteral("ok");
}

std::optional<QString> readText(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

std::optional<bool> readBoolean(const Json& value) {
    if (!value.is_boolean())
        return std::nullopt;
    return value.get<bool>();
}

std::optional<double> readReal(const Json& value) {
    if (!value.is_number())
        return std::nullopt;
    return value.get<double>();
}

qint64 readInteger(const Json& value) {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    // is_number_integer is also true for unsigned values, so they are excluded here; otherwise one
    // above 2^63 - 1 would come out negative instead of clamped.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<quint64>();
        return u > quint64(max) ? max : qint64(u);
    }
    if (value.is_number_float())
        return integerOfNumber(value.get<double>());
    return 0;
}

std::optional<QString> readOptionalText(const Json& value) { return readText(value); }

// The view points at the string inside value, so it must not outlive that value or a change to it.
std::optional<std::string_view> readUtf8(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    return std::string_view(value.get_ref<const std::string&>());
}

// Numeric text counts as seconds too: "12.5" gives 12500. Booleans, null and containers give none.
std::optional<qint64> readDateMs(const Json& value) {
    if (value.is_number())
        return msOfSeconds(value.get<double>());
    if (!value.is_string())
        return std::nullopt;
    bool ok = false;
    const double seconds = QString::fromStdString(value.get_ref<const std::string&>()).toDouble(&ok);
    return ok ? msOfSeconds(seconds) : std::nullopt;
}

std::optional<QDateTime> readDate(const Json& value) { return dateOfMs(readDateMs(value)); }

} // namespace platform::jsonmap
