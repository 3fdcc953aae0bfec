#pragma once

#include "platform/Json.h"
#include "platform/JsonElement.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <string_view>

// Addresses built from service data. Identifiers go into a path as one percent-encoded segment each,
// so no name can add segments or climb out of the path; addresses the service sends are used only
// when they are plain web addresses.
class WebAddress {
public:
    // The text percent-encoded as one path segment (only letters, digits and "-._~" stay as they
    // are, so "/", "?", "#" and "%" are encoded). None for the empty text and for "." and "..",
    // which a path would read as a step rather than a name.
    static std::optional<QString> pathSegment(const QString& text);

    // The service's web host with the given already-encoded path; none when it is no valid address.
    static std::optional<QUrl> onWebHost(const QString& encodedPath);

    // A valid address with a host whose scheme is https or http.
    static bool isWebAddress(const QUrl& url);
    static bool isWebAddress(const QString& text);
    // The same for UTF-8 bytes. The usual address of the service (http or https, a plain host name,
    // only characters an address holds as they are) is told without QUrl; the rest asks QUrl.
    static bool isWebAddress(std::string_view utf8);

    // The JSON transform of address properties: a text that is a web address, or the empty text;
    // no result for anything else (another scheme, no valid address, not a text).
    struct FromJSON {
        std::optional<QString> operator()(const platform::Json& value) const;
        // From a parsed tree: the text's bytes in the tree.
        std::optional<std::string_view> operator()(const platform::jsonmap::Element& value) const;
    };
    static constexpr FromJSON fromJSON{};
};
