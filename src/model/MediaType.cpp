/*
 * Translates the service's typename texts into post kinds, and kinds into the words shown to the
 * user. Matching is exact and case-sensitive.
 */
#include "MediaType.h"

std::optional<MediaType> mediaTypeFromTypename(const std::optional<QString>& typename_) {
    if (!typename_)
        return std::nullopt;
    if (*typename_ == QLatin1String("GraphImage"))
        return MediaType::Image;
    if (*typename_ == QLatin1String("GraphVideo"))
        return MediaType::Video;
    if (*typename_ == QLatin1String("GraphSidecar"))
        return MediaType::Sidecar;
    return std::nullopt;
}

// Must accept the same names as the QString version: MediaNode filters edges with this one, while
// Media derives its kind with the other.
std::optional<MediaType> mediaTypeFromTypenameUtf8(std::string_view typename_) {
    if (typename_ == "GraphImage")
        return MediaType::Image;
    if (typename_ == "GraphVideo")
        return MediaType::Video;
    if (typename_ == "GraphSidecar")
        return MediaType::Sidecar;
    return std::nullopt;
}

QString mediaTypeText(MediaType type) {
    switch (type) {
    case MediaType::Image:
        // Leaves the switch for the "Photo" return below.
        break;
    case MediaType::Video:
        return QStringLiteral("Video");
    case MediaType::Sidecar:
        return QStringLiteral("Slides");
    }
    return QStringLiteral("Photo");
}
