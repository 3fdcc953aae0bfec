#include "OwnerDictTransform.h"

std::optional<QString> OwnerDictTransform::fromJSON(const platform::Json& value) {
    if (!value.is_object())
        return std::nullopt;
    platform::Json owner = value;
    owner.erase("id");
    auto data = JSON::serialize(owner);
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

std::optional<platform::Json> OwnerDictTransform::toJSON(const QString& text) { return JSON::parseDictionary(text); }
