/*
 * Builds a post's file URL step by step from the download base, the subfolder and the post's id,
 * giving none as soon as a step yields nothing or the post is invalidated.
 */
#include "DownloadManager.h"

#include "model/Media.h"

#include <QUrl>

std::optional<QUrl> Media::localFileURL(const std::optional<QString>& subfolder) const {
    const auto base = DownloadManager::shared().basePath();
    if (!base || isInvalidated())
        return std::nullopt;
    const auto folder = DownloadManager::targetFolder(*base, subfolder);
    const auto safeId = DownloadManager::safeComponent(id());
    if (!folder || !safeId)
        return std::nullopt;
    const auto path = DownloadManager::pathInside(*folder, {DownloadManager::fileName(*safeId, 0, fileExtension())});
    if (!path)
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}
