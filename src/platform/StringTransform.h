#pragma once

#include "Json.h"

#include <QString>

#include <optional>

namespace platform {

// The identifier transform of the JSON mappings: the service sends identifiers sometimes as
// numbers, sometimes as texts; records keep them as text. Stateless; any thread.
class StringTransform {
public:
    // None for an absent value or a JSON null. A number becomes plain decimal digits (an
    // integer-valued number without ".0"), a text stays as it is, any other value its JSON text.
    static std::optional<QString> fromJSON(const Json* value);
    // None for none; otherwise the text as a decimal integer with an optional leading "+" or "-"
    // and nothing else, none when it is empty, holds any other character or does not fit 64 bits.
    static std::optional<qint64> toJSON(const std::optional<QString>& text);
};

} // namespace platform

using platform::StringTransform;
