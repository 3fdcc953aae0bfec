#pragma once

#include "platform/Json.h"
#include "platform/JsonElement.h"

#include <QString>

#include <optional>
#include <string>

// A post keeps its owner's JSON object, without the "id" (the post has it as ownerId), as text.
class OwnerDictTransform {
public:
    // An object without its "id" member as compact JSON text; no result for anything else.
    struct FromJSON {
        std::optional<QString> operator()(const platform::Json& value) const;
        // From a parsed tree: the text as UTF-8, for records that keep it so.
        std::optional<std::string> operator()(const platform::jsonmap::Element& value) const;
    };
    static constexpr FromJSON fromJSON{};
    // The stored text as a JSON object, or none.
    static std::optional<platform::Json> toJSON(const QString& text);
};
