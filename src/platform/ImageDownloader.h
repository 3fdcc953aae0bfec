#pragma once

// Image downloads with an in-memory cache: a session of its own (time-out, HTTP cache on disk),
// a limit of active downloads started first-in-first-out or last-in-first-out, one download per
// distinct address shared by every caller that asks for it while it runs, a receipt per caller to
// cancel that caller's interest, and completions always posted to the caller's queue (main by
// default), never run inside the call that asked.

#include "DispatchQueue.h"
#include "Http.h"

#include <QHash>
#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// Images kept in memory by identifier, their cost counted in bytes. When an addition takes the
// total above the capacity, the least recently used images go until the total is at or below
// the size after purge. Thread-safe.
class ImageCache {
public:
    ImageCache(quint64 memoryCapacity = 100'000'000, quint64 preferredMemoryUsageAfterPurge = 60'000'000);
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // Replaces an image kept under the same identifier. A null image is not kept.
    void add(const QImage& image, const QString& identifier);
    bool remove(const QString& identifier);
    void removeAll();
    // The image (and marks it as used now), or none.
    std::optional<QImage> image(const QString& identifier) const;
    bool contains(const QString& identifier) const;

    quint64 memoryUsage() const;
    quint64 memoryCapacity() const { return capacity_; }
    quint64 preferredMemoryUsageAfterPurge() const { return afterPurge_; }
    int count() const;

    static quint64 cost(const QImage& image);

private:
    struct Entry {
        QImage image;
        quint64 cost = 0;
        mutable std::uint64_t lastUse = 0;
    };
    const quint64 capacity_;
    const quint64 afterPurge_;
    mutable std::mutex mutex_;
    QHash<QString, Entry> entries_;
    quint64 usage_ = 0;
    mutable std::uint64_t clock_ = 0;
};

// Where answers are cached on disk (and how much may be kept). The memory part is kept for
// callers that size their caches from it; in memory the downloader keeps decoded images instead.
struct UrlCache {
    quint64 memoryCapacity = 20'000'000;
    quint64 diskCapacity = 150'000'000;
    QString directory; // empty: no disk cache
    // <the user's cache folder>/<name>
    static QString defaultDirectory(const QString& name);
};

// What to load. Equal requests (same address, same time-out) are one request to the caches and
// to the downloader.
struct ImageRequest {
    QUrl url;
    std::chrono::milliseconds timeout{60000};

    ImageRequest() = default;
    explicit ImageRequest(QUrl u, std::chrono::milliseconds t = std::chrono::milliseconds(60000)) : url(std::move(u)), timeout(t) {}
    // The key of the request's image in the image caches: its address.
    QString identifier() const { return url.toString(QUrl::FullyEncoded); }
    bool operator==(const ImageRequest& other) const { return url == other.url && timeout == other.timeout; }
};
size_t qHash(const ImageRequest& request, size_t seed = 0);

struct ImageResponse {
    QUrl url;
    std::optional<QImage> image; // the decoded image on success
    int status = 0;              // the HTTP status; 0 when no answer came
    HttpError error;             // code 0 on success; -999 when this caller's interest was cancelled
    bool fromMemoryCache = false;
    bool succeeded() const { return !error && image.has_value(); }
};

// A caller's claim on a running download.
struct RequestReceipt {
    QString receiptId;
    ImageRequest request;
};

class ImageDownloader {
public:
    enum class Prioritization { FIFO, LIFO };
    using Completion = std::function<void(const ImageResponse&)>;

    struct Configuration {
        QString name = QStringLiteral("com.quennet.vistrel.images"); // labels the network thread
        std::chrono::milliseconds timeout{60000}; // the session's longest wait; a request may ask for less
        UrlCache urlCache;
        Prioritization prioritization = Prioritization::FIFO;
        int maximumActiveDownloads = 4;
        std::shared_ptr<ImageCache> imageCache; // null: decoded images are not kept
    };

    explicit ImageDownloader(Configuration configuration);
    ~ImageDownloader(); // stops the network thread; queued and running downloads get no answer
    ImageDownloader(const ImageDownloader&) = delete;
    ImageDownloader& operator=(const ImageDownloader&) = delete;

    // The instance for avatars and other small pictures: four at a time, first in first out,
    // 60-second time-out, an image cache of 100 MB purging to 60 MB, a disk cache of 150 MB.
    static ImageDownloader& defaultInstance();
    static Configuration defaultConfiguration();

    // Any thread. Answers the receipt of the caller's claim when a download runs or was queued
    // for it; none when the answer is already known (an image in memory, an address that is not
    // fetched). The completion always runs later on `queue`, exactly once per call (with -999
    // when the receipt is cancelled first). An empty receipt id gets a fresh UUID.
    std::optional<RequestReceipt> download(const ImageRequest& request, const QString& receiptId, Completion completion,
                                           DispatchQueue& queue = DispatchQueue::main());
    std::optional<RequestReceipt> download(const ImageRequest& request, Completion completion) {
        return download(request, QString(), std::move(completion));
    }

    // Withdraws one caller: its completion gets -999 at once (posted). The download itself stops
    // when no caller is left.
    void cancel(const RequestReceipt& receipt);

    ImageCache* imageCache() const;
    const Configuration& configuration() const;
    int activeCount() const; // downloads on the wire
    int queuedCount() const; // waiting for a free slot

    // Stops the network thread (also done by the destructor and, for the shared instances, when
    // the application object goes away); later downloads fail at once.
    void shutdown();

    // Only https and http addresses are ever fetched; plain http only to a loopback host, as
    // everywhere else in the application.
    static bool isFetchable(const QUrl& url);

    struct Impl;

private:
    std::shared_ptr<Impl> d_;
};

} // namespace platform
