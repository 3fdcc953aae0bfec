#pragma once

#include "platform/Json.h"
#include "platform/JsonElement.h"

#include <QString>

#include <optional>
#include <string>

// A post keeps the JSON array of its slide edges as text.
class ArrayTransform {
public:
    // An array as compact JSON text; no result for anything else.
    struct FromJSON {
        std::optional<QString> operator()(const platform::Json& value) const;
        // From a parsed tree: the text as UTF-8, for records that keep it so.
        std::optional<std::string> operator()(const platform::jsonmap::Element& value) const;
    };
    static constexpr FromJSON fromJSON{};
    // The stored text as a JSON array, or none.
    static std::optional<platform::Json> toJSON(const QString& text);
};
