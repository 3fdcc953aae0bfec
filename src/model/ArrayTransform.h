#pragma once

#include "platform/Json.h"

#include <QString>

#include <optional>

// A post keeps the JSON array of its slide edges as text.
class ArrayTransform {
public:
    // An array as compact JSON text; no result for anything else.
    static std::optional<QString> fromJSON(const platform::Json& value);
    // The stored text as a JSON array, or none.
    static std::optional<platform::Json> toJSON(const QString& text);
};
