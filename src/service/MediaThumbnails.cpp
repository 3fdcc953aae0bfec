// A post's thumbnail, its local copy for previews, and the preview item.
#include "model/DataManager.h"
#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/WebAddress.h"
#include "model/NotificationNames.h"
#include "platform/DispatchQueue.h"
#include "platform/ImageDownloader.h"
#include "platform/NotificationCenter.h"
#include "service/DownloadManager.h"
#include "service/ImageCacheManager.h"
#include "store/RecordHelpers.h"

#include <QCache>
#include <QFileInfo>
#include <QHash>
#include <QSet>

using platform::DispatchQueue;

namespace {

constexpr int kThumbnailSize = 640;
constexpr std::chrono::milliseconds kThumbnailTimeout{60000};

// Main thread only: the files of the local copies by post key, and the keys being fetched.
QHash<QString, QUrl>& sourceFileUrlCache() {
    static QHash<QString, QUrl> cache;
    return cache;
}

// A key stays here from just before its download starts until the finishing handler runs; in
// between, sourceFileUrl() starts no second download for it.
QSet<QString>& sourceFileDownloads() {
    static QSet<QString> keys;
    return keys;
}

// Empty until a provider is set; sourceFileUrl() tests for that before it falls back on the
// current source's export name.
std::function<std::optional<QString>()>& currentExportName() {
    static std::function<std::optional<QString>()> provider;
    return provider;
}

QString keyOf(const Media& media) { return store::primaryKeyValue(media).value_or(QString()); }

// Null when no shared_ptr owns the post, where shared_from_this() would throw; callers then give
// up, as their handlers need a share to keep the post alive.
std::shared_ptr<Media> sharedMedia(Media& media) {
    return std::dynamic_pointer_cast<Media>(media.weak_from_this().lock());
}

} // namespace

void Media::setCurrentExportNameProvider(std::function<std::optional<QString>()> provider) {
    currentExportName() = std::move(provider);
}

// ---- local copy ---------------------------------------------------------------------------------

std::optional<QUrl> Media::sourceFileUrl() {
    // Answers from the cache while the file is still on disk. Otherwise it starts a download and
    // returns none, unless the file handler has already run by the time the download call returns.
    const QString key = keyOf(*this);
    auto& cache = sourceFileUrlCache();
    auto cached = cache.find(key);
    if (cached != cache.end()) {
        if (QFileInfo::exists(cached->toLocalFile()))
            return *cached;
        // The file has gone from disk. Dropping the entry also matters to the finishing handler
        // below, which takes a cached key as proof that a copy came.
        cache.erase(cached);
    }
    if (sourceFileDownloads().contains(key) || isInvalidated())
        return std::nullopt;
    auto self = sharedMedia(*this);
    if (!self)
        return std::nullopt;

    // Must come before the download call: if the handlers ran inside it, a key inserted afterwards
    // would never be removed and would block every later attempt.
    sourceFileDownloads().insert(key);
    // Shared by both handlers, and false while this call is still running. A file that arrives in
    // that time is handed over as the return value, with no notification; a later one is
    // announced.
    auto returned = std::make_shared<bool>(false);
    std::optional<QString> subfolder;
    if (const auto& provider = currentExportName()) {
        // A provider that returns none leaves the subfolder unset; the source's export name is not
        // tried then.
        subfolder = provider();
    } else if (auto source = DataManager::shared().mediaSource()) {
        subfolder = source->exportName();
    }
    // Held until the answer, like a thumbnail request: the copy counts once the caller let go.
    DownloadManager::shared().downloadLocalCopies(
        {self}, subfolder,
        [media = self, key, returned](int, const std::shared_ptr<Media>&, const std::optional<QUrl>& file) {
            if (media->isInvalidated() || !file)
                return;
            sourceFileUrlCache().insert(key, *file);
            if (*returned)
                platform::NotificationCenter::defaultCenter().post(names::mediaDidLoadSourceFileNotification, media);
        },
        [media = self, key, returned](int) {
            // Done before the early return, so a failed or invalidated post does not keep its key
            // marked as being fetched.
            sourceFileDownloads().remove(key);
            if (media->isInvalidated() || sourceFileUrlCache().contains(key))
                return;
            // No copy came: whoever waits for it (the preview) is told, or it would wait forever.
            auto tellFailed = [media] {
                platform::NotificationCenter::defaultCenter().post(names::mediaDidLoadSourceFileNotification,
                                                                   media, {{names::failedKey, true}});
            };
            if (*returned)
                tellFailed();
            else
                DispatchQueue::main().async(tellFailed); // after the caller has its answer
        });
    *returned = true;
    // Looks again because the file handler may have filled the entry during the download call.
    auto now = cache.constFind(key);
    return now == cache.cend() ? std::nullopt : std::optional<QUrl>(*now);
}

// Only changes the cache and posts nothing; sourceFileUrl() still checks that the file exists
// before it returns the address.
void Media::setSourceFileUrl(const std::optional<QUrl>& url) {
    const QString key = keyOf(*this);
    if (url)
        sourceFileUrlCache().insert(key, *url);
    else
        sourceFileUrlCache().remove(key);
}

// ---- thumbnails ---------------------------------------------------------------------------------

std::optional<platform::ImageRequest> Media::thumbnailRequest() const {
    // Strict parsing turns a malformed address into an invalid URL instead of repairing it. Lookup
    // and loading both build their request here, so they agree on its identifier.
    const QUrl url(thumbnailUrlForSize(kThumbnailSize), QUrl::StrictMode);
    if (!WebAddress::isWebAddress(url))
        return std::nullopt;
    return platform::ImageRequest(url, kThumbnailTimeout);
}

std::optional<QImage> Media::cachedThumbnail() const {
    if (isInvalidated())
        return std::nullopt;
    const auto request = thumbnailRequest();
    if (!request)
        return std::nullopt;
    ImageCacheManager& images = ImageCacheManager::shared();
    const QString identifier = request->identifier();
    // The full image is preferred; the downloader may have no memory cache, hence the null check.
    if (auto* full = images.imageDownloader().imageCache())
        if (auto image = full->image(identifier))
            return image;
    // This may be just the small copy, 80 on its shorter side. It still counts as cached, so
    // requestThumbnail() starts no download for such a post.
    return images.imagePreviewCache().image(identifier);
}

void Media::requestThumbnail() {
    if (isInvalidated() || cachedThumbnail())
        return;
    const auto request = thumbnailRequest();
    auto self = sharedMedia(*this);
    if (!request || !self)
        return;
    // Held until the answer: the grid asks with records it soon lets go of, and the answer must
    // still announce the post (or delete it on a 404) once nothing else holds it.
    const QString key = keyOf(*this);
    // If a download of the same request is already running, loadThumbnail() drops this completion,
    // and the post passed by the first caller is the one announced.
    ImageCacheManager::shared().loadThumbnail(*request, [media = self, key](const std::optional<QImage>& image, bool flag) {
        if (media->isInvalidated())
            return;
        // A failure other than a 404 has neither image nor flag: nothing is posted or deleted, and
        // a later request can try again.
        if (image)
            platform::NotificationCenter::defaultCenter().post(names::mediaDidLoadThumbnailNotification, media);
        else if (flag)
            deleteStoredMediaAsync(key); // the service no longer has the post
    });
}

void Media::prefetchThumbnails(const std::vector<std::shared_ptr<Media>>& medias) {
    // Null entries are skipped, and posts with a cached thumbnail cost only the lookup.
    for (const auto& media : medias)
        if (media)
            media->requestThumbnail();
}

// ---- preview item -------------------------------------------------------------------------------

std::optional<QUrl> Media::PreviewItem::previewItemURL() {
    if (DispatchQueue::isMainThread()) {
        // Asked before the lock is taken, so that starting a download, or whatever it triggers,
        // does not run with the mutex held.
        std::optional<QUrl> url = media_ ? media_->sourceFileUrl() : std::nullopt;
        std::lock_guard lock(mutex_);
        lastURL_ = url;
        return url;
    }
    // The file caches belong to the main thread, so other threads get the answer last stored by a
    // main-thread call.
    std::lock_guard lock(mutex_);
    return lastURL_;
}

std::optional<QString> Media::PreviewItem::previewItemTitle() const {
    // Unlike the URL, the title has no stored copy, so other threads get none.
    if (!DispatchQueue::isMainThread() || !media_ || media_->isInvalidated())
        return std::nullopt;
    return media_->caption();
}
