#include "OwnerDictTransform.h"

std::optional<QString> OwnerDictTransform::FromJSON::operator()(const platform::Json& value) const {
    if (!value.is_object())
        return std::nullopt;
    platform::Json owner = value;
    owner.erase("id");
    auto data = JSON::serialize(owner);
    if (!data)
        return std::nullopt;
    return QString::fromUtf8(*data);
}

// A parsed tree holds only writable values (finite numbers, valid UTF-8), so it is written directly.
std::optional<std::string> OwnerDictTransform::FromJSON::operator()(const platform::jsonmap::Element& value) const {
    if (!value.is_object())
        return std::nullopt;
    return platform::jsonmap::compactText(value, "id");
}

std::optional<platform::Json> OwnerDictTransform::toJSON(const QString& text) { return JSON::parseDictionary(text); }
