/*
 * Turns a JSON array into compact text and back, giving no result for other kinds of value.
 */
#include "ArrayTransform.h"

std::optional<QString> ArrayTransform::FromJSON::operator()(const platform::Json& value) const {
    // An empty array still counts: it gives the text "[]", not none.
    if (!value.is_array())
        return std::nullopt;
    auto data = JSON::serialize(value);
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

std::optional<std::string> ArrayTransform::FromJSON::operator()(const platform::jsonmap::Element& value) const {
    if (!value.is_array())
        return std::nullopt;
    return platform::jsonmap::compactText(value);
}

std::optional<platform::Json> ArrayTransform::toJSON(const QString& text) { return JSON::parseArray(text); }
