/*
 * Loads thumbnails and keeps reduced copies of them in memory. loadThumbnail hands a request to a
 * downloader created on first use, notes its receipt while it runs, passes the full image to the
 * caller and then stores a small copy under the request's identifier. The downloader has an image
 * cache of its own, separate from the one for small copies.
 */
#include "ImageCacheManager.h"

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <cmath>

using platform::ImageCache;
using platform::ImageDownloader;
using platform::ImageRequest;
using platform::ImageResponse;

ImageCacheManager::ImageCacheManager()
    : imagePreviewCache_(std::make_unique<ImageCache>(previewCacheCapacity, previewCacheSizeAfterPurge)),
      urlCache_{urlCacheMemoryCapacity, urlCacheDiskCapacity,
                platform::UrlCache::defaultDirectory(QStringLiteral("com.quennet.vistrel.thumbnails"))} {}

ImageCacheManager& ImageCacheManager::shared() {
    static ImageCacheManager* instance = new ImageCacheManager; // lives as long as the process
    return *instance;
}

ImageDownloader& ImageCacheManager::imageDownloader() {
    // The post routine is registered inside this branch, so it is added once and only when there
    // is a downloader to stop.
    if (!imageDownloader_) {
        ImageDownloader::Configuration c;
        c.name = QStringLiteral("com.quennet.vistrel.thumbnails");
        c.timeout = downloadTimeout;
        c.urlCache = urlCache_;
        c.prioritization = ImageDownloader::Prioritization::LIFO;
        c.maximumActiveDownloads = maximumActiveDownloads;
        c.imageCache = std::make_shared<ImageCache>(previewCacheCapacity, previewCacheSizeAfterPurge);
        imageDownloader_ = std::make_unique<ImageDownloader>(std::move(c));
        // The network thread stops with the application object, not after it.
        qAddPostRoutine([] { shared().imageDownloader_->shutdown(); });
    }
    return *imageDownloader_;
}

void ImageCacheManager::loadThumbnail(const ImageRequest& request, Completion completion) {
    // While the same request is running, a second call is dropped and its completion is not
    // called.
    if (requestReceipts_.contains(request))
        return;
    // Chosen before the download starts, so that the callback can compare it with the stored
    // receipt.
    const QString receiptId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto receipt = imageDownloader().download(request, receiptId, [this, request, receiptId, completion](const ImageResponse& response) {
        if (!response.succeeded()) {
            // True only for a 404 answer; a cancelled request does not count as not found.
            const bool notFound = !response.error.isCancelled() && response.status == 404;
            if (completion)
                completion(std::nullopt, notFound);
        } else {
            if (completion)
                completion(response.image, true);
            const QString key = request.identifier();
            // Scaling is skipped when a copy is already stored.
            if (!imagePreviewCache_->contains(key))
                imagePreviewCache_->add(smallCopy(*response.image), key);
        }
        // Only the entry of this download: a later call may already have put a fresh one there.
        auto it = requestReceipts_.find(request);
        if (it != requestReceipts_.end() && it->receiptId == receiptId)
            requestReceipts_.erase(it);
    });
    // Without a receipt no entry may stay behind, or the check at the top would drop later calls
    // for this request.
    if (receipt)
        requestReceipts_.insert(request, *receipt);
    else
        requestReceipts_.remove(request);
}

// The shorter side becomes the target and the longer one follows in proportion: with a target of
// 100, 400x200 gives 200x100 and 200x400 gives 100x200. Square sizes and those with a zero side
// give 100x100.
QSize ImageCacheManager::smallCopySize(const QSize& size, int target) {
    const double w = size.width(), h = size.height(), t = target;
    // Capped in double before the conversion, so no int overflows however extreme the shape.
    const auto side = [](double v) { return int(std::lround(std::min(v, double(smallCopyMaxSide)))); };
    if (w > h && h > 0)
        return QSize(side(w * t / h), side(t));
    if (w > 0 && w < h)
        return QSize(side(t), side(h * t / w));
    return QSize(side(t), side(t));
}

QImage ImageCacheManager::smallCopy(const QImage& image, int target) {
    const QSize size = smallCopySize(image.size(), target);
    // An empty image gives a transparent square instead of a null image.
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) {
        QImage blank(size, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        return blank;
    }
    // The ratio is ignored because smallCopySize has already worked out both sides.
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
