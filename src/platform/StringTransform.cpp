/*
 * Converts identifiers between JSON values and text without losing digits. fromJSON() picks the
 * text form by the JSON type, and toJSON() parses strictly and answers none rather than a rounded
 * or clipped number. The two are not exact inverses: the text "+007" becomes 7.
 */
#include "StringTransform.h"

#include <cmath>
#include <limits>

namespace platform {

std::optional<QString> StringTransform::fromJSON(const Json* value) {
    if (!value || value->is_null() || value->is_discarded())
        return std::nullopt;
    if (value->is_string())
        return QString::fromStdString(value->get_ref<const std::string&>());
    if (value->is_number_integer()) // signed and unsigned, all 64 bits exact
        return QString::fromStdString(value->dump());
    if (value->is_number_float()) {
        const double d = value->get<double>();
        if (std::isfinite(d) && d == std::trunc(d))
            return QString::number(d, 'f', 0); // 1.0e20 -> "100000000000000000000", 12.0 -> "12"
        // A fraction such as 1.5 stays "1.5". NaN and infinity answer none, since dump() would
        // write them as "null".
        if (std::isfinite(d))
            return QString::fromStdString(value->dump()); // shortest text that reads back the same
        return std::nullopt;
    }
    // Booleans, arrays and objects end here: true becomes "true". Invalid UTF-8 inside them is
    // replaced instead of making dump() throw.
    try {
        return QString::fromStdString(value->dump(-1, ' ', false, Json::error_handler_t::replace));
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<qint64> StringTransform::toJSON(const std::optional<QString>& text) {
    if (!text || text->isEmpty())
        return std::nullopt;
    const QString& s = *text;
    qsizetype i = 0;
    bool negative = false;
    if (s[0] == u'+' || s[0] == u'-') {
        negative = s[0] == u'-';
        i = 1;
    }
    // A sign alone is not a number.
    if (i == s.size())
        return std::nullopt;
    // Accumulate toward the sign so that the most negative value fits too.
    qint64 result = 0;
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        if (negative) {
            // Tested before multiplying, as signed overflow is undefined. With result at
            // -922337203685477580 a further 8 still fits and gives the minimum, while a 9 moves
            // the bound to -922337203685477579 and is refused.
            if (result < (min + digit) / 10)
                return std::nullopt;
            result = result * 10 - digit;
        } else {
            if (result > (max - digit) / 10)
                return std::nullopt;
            result = result * 10 + digit;
        }
    }
    return result;
}

} // namespace platform
