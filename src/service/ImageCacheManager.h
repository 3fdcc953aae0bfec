#pragma once

#include "platform/ImageDownloader.h"

#include <QHash>
#include <QImage>
#include <QSize>

#include <chrono>

#include <functional>
#include <memory>
#include <optional>

// Loads the thumbnails of posts: one download per distinct request at a time, the full images in
// the downloader's memory cache, the answers in a disk cache, and a small copy of every loaded
// thumbnail (80 on its shorter side) in a cache of its own that the grid reads first.
// Main thread only.
class ImageCacheManager {
public:
    // The image, or none; the flag is true on success and, on failure, only for an HTTP 404 answer.
    using Completion = std::function<void(const std::optional<QImage>& image, bool flag)>;

    static constexpr quint64 previewCacheCapacity = 100'000'000;
    static constexpr quint64 previewCacheSizeAfterPurge = 60'000'000;
    static constexpr quint64 urlCacheMemoryCapacity = 100'000'000;
    static constexpr quint64 urlCacheDiskCapacity = 1'000'000'000;
    static constexpr int maximumActiveDownloads = 8;
    static constexpr std::chrono::milliseconds downloadTimeout{30000};
    static constexpr int smallCopySide = 80;
    // No side of a small copy goes past this: a sliver such as 1 x 100000 would otherwise scale up
    // to gigabytes on the main thread.
    static constexpr int smallCopyMaxSide = 4096;

    static ImageCacheManager& shared();

    platform::ImageCache& imagePreviewCache() { return *imagePreviewCache_; }
    const platform::UrlCache& urlCache() const { return urlCache_; }
    // Made on first use: newest request first, 8 at a time, 30-second time-out, urlCache on disk.
    platform::ImageDownloader& imageDownloader();
    // The running download of each request.
    const QHash<platform::ImageRequest, platform::RequestReceipt>& requestReceipts() const { return requestReceipts_; }

    // Starts the download of the request unless one runs for it (then nothing happens and the
    // completion is not called). The completion runs later on the main thread.
    void loadThumbnail(const platform::ImageRequest& request, Completion completion);

    // The size that keeps the aspect ratio with the shorter side at `target`; a zero side gives
    // a square. Each side is capped at smallCopyMaxSide, so extreme shapes lose their ratio.
    static QSize smallCopySize(const QSize& size, int target = smallCopySide);
    static QImage smallCopy(const QImage& image, int target = smallCopySide);

    ImageCacheManager(const ImageCacheManager&) = delete;
    ImageCacheManager& operator=(const ImageCacheManager&) = delete;

private:
    ImageCacheManager();

    std::unique_ptr<platform::ImageCache> imagePreviewCache_;
    platform::UrlCache urlCache_;
    std::unique_ptr<platform::ImageDownloader> imageDownloader_;
    QHash<platform::ImageRequest, platform::RequestReceipt> requestReceipts_;
};
