#include "ArrayTransform.h"

std::optional<QString> ArrayTransform::fromJSON(const platform::Json& value) {
    if (!value.is_array())
        return std::nullopt;
    auto data = JSON::serialize(value);
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

std::optional<platform::Json> ArrayTransform::toJSON(const QString& text) { return JSON::parseArray(text); }
