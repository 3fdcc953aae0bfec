#pragma once

#include <QString>

#include <optional>
#include <string_view>

// A post's kind as the service names it in "__typename".
enum class MediaType { Image, Video, Sidecar };

// "GraphImage", "GraphVideo", "GraphSidecar"; any other text (or none) gives no kind.
std::optional<MediaType> mediaTypeFromTypename(const std::optional<QString>& typename_);
inline std::optional<MediaType> mediaTypeFromTypename(const QString& typename_) {
    return mediaTypeFromTypename(std::optional<QString>(typename_));
}
// The same of UTF-8 bytes (as a parsed answer holds them).
std::optional<MediaType> mediaTypeFromTypenameUtf8(std::string_view typename_);

// The kind as the user reads it (table column, CSV export): "Photo", "Video" or "Slides".
QString mediaTypeText(MediaType type);
