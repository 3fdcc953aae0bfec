/*
 * Fetches images over HTTP and answers callers on their own dispatch queues, from memory when it
 * can. download() looks in the image cache, then joins or makes a task, and startNextLocked()
 * hands tasks to one network thread while slots are free. There start() sends the request and
 * answered() judges the reply; a global queue decodes the bytes, and finish() stores the image,
 * frees the slot and posts to the waiting callers. The mutex guards the task table, the queue, the
 * counters and the tasks' handlers, while managers, replies and the disk cache belong to the
 * network thread.
 */
#include "ImageDownloader.h"

#include "PrivateFiles.h"
#include "ReplyStatusError.h"
#include "ServiceHosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <vector>

namespace platform {

// ---- ImageCache ---------------------------------------------------------------------------------

ImageCache::ImageCache(quint64 memoryCapacity, quint64 preferredMemoryUsageAfterPurge)
    : capacity_(memoryCapacity), afterPurge_(std::min(preferredMemoryUsageAfterPurge, memoryCapacity)) {}

quint64 ImageCache::cost(const QImage& image) { return image.isNull() ? 0 : quint64(image.sizeInBytes()); }

void ImageCache::add(const QImage& image, const QString& identifier) {
    if (image.isNull())
        return;
    std::lock_guard lock(mutex_);
    auto existing = entries_.find(identifier);
    if (existing != entries_.end()) {
        usage_ -= existing->cost;
        entries_.erase(existing);
    }
    Entry entry{image, cost(image), ++clock_};
    usage_ += entry.cost;
    entries_.insert(identifier, std::move(entry));
    if (usage_ <= capacity_)
        return;
    // Least recently used first, until the total is down to the size after purge.
    std::vector<std::pair<std::uint64_t, QString>> byAge;
    // With capacity 100 and a purge size of 60, costs of 50, 40 and then 30 total 120: the 50
    // goes, 70 is still above 60, the 40 goes, and 30 is left. The new image comes last but is not
    // exempt: if it alone costs more than the purge size, a purge drops it too.
    byAge.reserve(size_t(entries_.size()));
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        byAge.emplace_back(it->lastUse, it.key());
    std::sort(byAge.begin(), byAge.end());
    for (const auto& [use, key] : byAge) {
        if (usage_ <= afterPurge_)
            break;
        auto it = entries_.find(key);
        usage_ -= it->cost;
        entries_.erase(it);
    }
}

bool ImageCache::remove(const QString& identifier) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(identifier);
    if (it == entries_.end())
        return false;
    usage_ -= it->cost;
    entries_.erase(it);
    return true;
}

void ImageCache::removeAll() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    usage_ = 0;
}

std::optional<QImage> ImageCache::image(const QString& identifier) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.constFind(identifier);
    if (it == entries_.cend())
        return std::nullopt;
    // lastUse and clock_ are mutable so that this const lookup can still make the image the last
    // to be purged; contains() leaves its age alone.
    it->lastUse = ++clock_;
    return it->image;
}

bool ImageCache::contains(const QString& identifier) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(identifier);
}

quint64 ImageCache::memoryUsage() const {
    std::lock_guard lock(mutex_);
    return usage_;
}

int ImageCache::count() const {
    std::lock_guard lock(mutex_);
    return int(entries_.size());
}

// ---- requests -----------------------------------------------------------------------------------

QString UrlCache::defaultDirectory(const QString& name) {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(name);
}

size_t qHash(const ImageRequest& request, size_t seed) {
    return ::qHash(request.url, seed) ^ ::qHash(qint64(request.timeout.count()), seed);
}

bool ImageDownloader::isFetchable(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() && ServiceHosts::isAllowedServiceUrl(url);
}

// ---- the downloader -----------------------------------------------------------------------------

namespace {

HttpError cancelledError() { return HttpError::transport(HttpError::Cancelled, QStringLiteral("The download was cancelled.")); }

// Called once answered() has ruled out a cancelled task, so an aborted reply can be read here as a
// time-out although cancel() aborts replies as well.
HttpError transportError(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::OperationCanceledError: // the transfer time-out aborts this way
    case QNetworkReply::TimeoutError:
        return HttpError::transport(HttpError::TimedOut, QStringLiteral("The download timed out."));
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return HttpError::transport(HttpError::CannotConnect, QStringLiteral("Could not connect to the image server."));
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
        return HttpError::transport(HttpError::BadServerResponse, QStringLiteral("The image server answered badly."));
    default:
        return HttpError::transport(HttpError::Unknown, QStringLiteral("The download failed."));
    }
}

// One disk cache for several managers on one thread: each manager owns a forwarder.
class SharedDiskCache : public QAbstractNetworkCache {
public:
    // A manager takes ownership of the cache it is given, so several managers sharing the disk
    // cache directly would each try to delete it. The forwarder is deleted in its place and leaves
    // cache_ alone.
    explicit SharedDiskCache(QNetworkDiskCache* cache) : cache_(cache) {}
    QNetworkCacheMetaData metaData(const QUrl& url) override { return cache_->metaData(url); }
    void updateMetaData(const QNetworkCacheMetaData& metaData) override { cache_->updateMetaData(metaData); }
    QIODevice* data(const QUrl& url) override { return cache_->data(url); }
    bool remove(const QUrl& url) override { return cache_->remove(url); }
    qint64 cacheSize() const override { return cache_->cacheSize(); }
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override { return cache_->prepare(metaData); }
    void insert(QIODevice* device) override { cache_->insert(device); }
    void clear() override { cache_->clear(); }

private:
    QNetworkDiskCache* cache_;
};

} // namespace

// Held by shared_ptr so that work posted to other threads can carry a weak_ptr: once Impl is gone,
// lock() fails and the late result is dropped.
struct ImageDownloader::Impl : std::enable_shared_from_this<ImageDownloader::Impl> {
    struct Handler {
        QString receiptId;
        Completion completion;
        DispatchQueue* queue = nullptr;
    };
    struct Task {
        ImageRequest request;
        QString key;
        std::vector<Handler> handlers; // under mutex
        bool started = false;          // under mutex
        // Set by cancel() under the mutex but read without it on the network thread and in
        // finish(), hence atomic.
        std::atomic<bool> cancelled{false};
        QPointer<QNetworkReply> reply; // network thread only
    };

    Configuration config;
    QThread thread;
    QObject* engine = nullptr; // lives on `thread`; so do the managers and the disk cache
    std::vector<QNetworkAccessManager*> managers; // made on first use
    std::vector<int> running;                     // replies per manager
    QNetworkDiskCache* diskCache = nullptr;

    mutable std::mutex mutex;
    QHash<QString, std::shared_ptr<Task>> tasks; // by address: one download per distinct address
    std::deque<std::shared_ptr<Task>> queued;    // front starts next
    // Counts tasks from startNextLocked() until finish(), so a started task must pass through
    // finish() exactly once or its slot is lost.
    int active = 0;
    bool stopped = false;

    explicit Impl(Configuration c) : config(std::move(c)) {
        if (config.maximumActiveDownloads < 1)
            config.maximumActiveDownloads = 1;
        thread.setObjectName(config.name);
        engine = new QObject;
        engine->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, engine, &QObject::deleteLater);
        thread.start();
    }

    ~Impl() { stop(); }

    void stop() {
        {
            // The flag is set under the lock, so from here download() refuses and no further start
            // is posted. The lock is released before the blocking call below, because abort() can
            // lead to finish(), which takes the same mutex.
            std::lock_guard lock(mutex);
            if (stopped)
                return;
            stopped = true;
            queued.clear();
            tasks.clear();
        }
        // A blocking call from the network thread to itself would deadlock, and a thread cannot
        // wait for its own end, so in that case it is only told to quit.
        if (QThread::currentThread() != &thread) {
            QMetaObject::invokeMethod(engine, [this] {
                for (QNetworkAccessManager* manager : managers)
                    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>())
                        if (reply->isRunning())
                            reply->abort();
                // The managers go before the disk cache, since their forwarders point to it.
                qDeleteAll(managers);
                managers.clear();
                delete diskCache;
                diskCache = nullptr;
            }, Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        } else {
            thread.quit();
        }
    }

    static void post(DispatchQueue& queue, const Completion& completion, ImageResponse response) {
        if (completion)
            queue.async([completion, response = std::move(response)] { completion(response); });
    }

    // mutex held
    void startNextLocked() {
        // The slot is taken here, not when the thread gets to the task, so several calls in a row
        // cannot exceed the limit. With a limit of 4 and 3 active, two queued tasks give one start
        // and leave one waiting.
        while (!stopped && active < config.maximumActiveDownloads && !queued.empty()) {
            std::shared_ptr<Task> task = queued.front();
            queued.pop_front();
            task->started = true;
            ++active;
            std::weak_ptr<Impl> weak = weak_from_this();
            QMetaObject::invokeMethod(engine, [weak, task] {
                if (auto self = weak.lock())
                    self->start(task);
            }, Qt::QueuedConnection);
        }
    }

    // Qt opens at most six connections to one host per network manager, so a limit above six
    // gets a manager per six downloads (all on the network thread, sharing one disk cache).
    static constexpr int kConnectionsPerManager = 6;

    // Network thread: the least busy manager.
    int pickManager() {
        // The managers and the disk cache are children of engine, and a QObject must be made in
        // its parent's thread, so this has to run on the network thread.
        if (managers.empty()) {
            if (!config.urlCache.directory.isEmpty() && config.urlCache.diskCapacity > 0) {
                makePrivateFolder(config.urlCache.directory); // what the user looked at
                diskCache = new QNetworkDiskCache(engine);
                diskCache->setCacheDirectory(config.urlCache.directory);
                diskCache->setMaximumCacheSize(qint64(std::min<quint64>(config.urlCache.diskCapacity,
                                                                        quint64(std::numeric_limits<qint64>::max()))));
            }
            // Division rounded up: a limit of 4 gives 9 / 6 = 1 manager, 6 gives 11 / 6 = 1, and 7
            // gives 12 / 6 = 2.
            const int count = (config.maximumActiveDownloads + kConnectionsPerManager - 1) / kConnectionsPerManager;
            for (int i = 0; i < count; ++i) {
                auto* manager = new QNetworkAccessManager(engine);
                if (diskCache)
                    manager->setCache(new SharedDiskCache(diskCache));
                managers.push_back(manager);
                running.push_back(0);
            }
        }
        return int(std::min_element(running.begin(), running.end()) - running.begin());
    }

    // Network thread.
    void start(const std::shared_ptr<Task>& task) {
        // cancel() may have come between the posting and this call. The task already holds a slot,
        // so it still has to go through finish().
        if (task->cancelled)
            return finish(task, ImageResponse{task->request.url, std::nullopt, 0, cancelledError(), false});
        QNetworkRequest request(task->request.url);
        // A request can shorten the configured time-out but not lengthen it: 60000 and 10000 give
        // 10000. The lower bound of 1 matters because Qt takes 0 as no time-out at all.
        const auto timeout = std::min(config.timeout, task->request.timeout);
        request.setTransferTimeout(int(std::clamp<qint64>(timeout.count(), 1, std::numeric_limits<int>::max())));
        request.setRawHeader("User-Agent", HttpSession::defaultUserAgent());
        request.setRawHeader("Accept", "image/*;q=0.9,*/*;q=0.5");
        // Image servers need no cookies; none go out and none are kept.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        const int index = pickManager();
        QNetworkReply* reply = managers[size_t(index)]->get(request);
        ++running[size_t(index)];
        task->reply = reply;
        std::weak_ptr<Impl> weak = weak_from_this();
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, task, reply, index] {
            // The reply is still emitting its signal here, so it may not be deleted directly.
            reply->deleteLater();
            if (auto self = weak.lock()) {
                --self->running[size_t(index)];
                self->answered(task, reply);
            }
        });
    }

    // Network thread: the reply is done.
    void answered(const std::shared_ptr<Task>& task, QNetworkReply* reply) {
        task->reply = nullptr;
        ImageResponse response;
        response.url = task->request.url;
        response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError e = reply->error();
        if (task->cancelled) {
            response.error = cancelledError();
            return finish(task, std::move(response));
        }
        // The address passed the test in download(), but redirects may have led to another host,
        // so the final address is tested before the body is used.
        if (!ServiceHosts::isAllowedServiceUrl(reply->url())) {
            response.error = HttpError::transport(HttpError::InsecureAddress, QStringLiteral("The image was redirected to an address that is not fetched."));
            return finish(task, std::move(response));
        }
        // Qt reports an HTTP failure such as 404 as a network error too. When a status came and
        // isStatusError() agrees, the reply falls through to the status test below, so the message
        // names the status.
        if (e != QNetworkReply::NoError && !(response.status != 0 && isStatusError(e))) {
            response.error = transportError(e);
            return finish(task, std::move(response));
        }
        if (response.status < 200 || response.status > 299) {
            response.error = HttpError::transport(HttpError::BadServerResponse,
                                                  QStringLiteral("The image server answered with status %1.").arg(response.status));
            return finish(task, std::move(response));
        }
        // Decoding is CPU work: off the network thread, so other answers keep flowing.
        QByteArray body = reply->readAll();
        std::weak_ptr<Impl> weak = weak_from_this();
        // The reply is soon deleted, so its bytes are moved into the job. The task counts as
        // active until the job calls finish(), so decoding is bounded by the download limit as
        // well.
        DispatchQueue::global().async([weak, task, body = std::move(body), response = std::move(response)]() mutable {
            QImage image = QImage::fromData(body);
            if (image.isNull())
                response.error = HttpError::serializer(HttpError::DecodingFailed, QStringLiteral("The answer is not an image."));
            else
                response.image = std::move(image);
            if (auto self = weak.lock())
                self->finish(task, std::move(response));
        });
    }

    // Any thread: the download is over; hand the answer to every caller still waiting.
    void finish(const std::shared_ptr<Task>& task, ImageResponse response) {
        // Stored before the task leaves the table, so a caller who arrives afterwards can find the
        // image instead of downloading it again. A task cancelled by now stores nothing.
        if (response.succeeded() && config.imageCache && !task->cancelled)
            config.imageCache->add(*response.image, task->key);
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(mutex);
            // After a cancel the same address may have been asked for again, and the key then
            // leads to a newer task. Comparing the pointers keeps the old task from removing it.
            auto it = tasks.find(task->key);
            if (it != tasks.end() && it.value() == task)
                tasks.erase(it);
            // Taken under the same lock as the removal: from here cancel() no longer finds these
            // callers, so one of them gets either this answer or the cancellation, not both.
            handlers = std::move(task->handlers);
            task->handlers.clear();
            --active;
            startNextLocked();
            if (stopped)
                return;
        }
        for (const Handler& handler : handlers)
            post(*handler.queue, handler.completion, response);
    }
};

ImageDownloader::ImageDownloader(Configuration configuration) : d_(std::make_shared<Impl>(std::move(configuration))) {}

ImageDownloader::~ImageDownloader() { d_->stop(); }

void ImageDownloader::shutdown() { d_->stop(); }

ImageDownloader::Configuration ImageDownloader::defaultConfiguration() {
    Configuration c;
    c.name = QStringLiteral("com.quennet.vistrel.avatars");
    c.timeout = std::chrono::seconds(60);
    c.urlCache = UrlCache{20'000'000, 150'000'000, UrlCache::defaultDirectory(QStringLiteral("com.quennet.vistrel.avatars"))};
    c.prioritization = Prioritization::FIFO;
    c.maximumActiveDownloads = 4;
    c.imageCache = std::make_shared<ImageCache>(100'000'000, 60'000'000);
    return c;
}

ImageDownloader& ImageDownloader::defaultInstance() {
    static ImageDownloader* instance = [] {
        auto* made = new ImageDownloader(defaultConfiguration());
        // The instance is never deleted, so its thread is ended by a post routine, which Qt runs
        // while the application object is being destroyed. By then the static is set, and the
        // routine's call to defaultInstance() just returns it.
        qAddPostRoutine([] { defaultInstance().shutdown(); });
        return made;
    }();
    return *instance;
}

std::optional<RequestReceipt> ImageDownloader::download(const ImageRequest& request, const QString& receiptId,
                                                        Completion completion, DispatchQueue& queue) {
    const QString id = receiptId.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : receiptId;
    ImageResponse early;
    early.url = request.url;
    if (!isFetchable(request.url)) {
        early.error = HttpError::transport(HttpError::InsecureAddress, QStringLiteral("Only https and http image addresses are fetched."));
        Impl::post(queue, completion, std::move(early));
        return std::nullopt;
    }
    const QString key = request.identifier();
    if (d_->config.imageCache) {
        if (auto image = d_->config.imageCache->image(key)) {
            early.image = std::move(*image);
            early.status = 200;
            early.fromMemoryCache = true;
            Impl::post(queue, completion, std::move(early));
            return std::nullopt;
        }
    }
    std::lock_guard lock(d_->mutex);
    if (d_->stopped) {
        early.error = HttpError::transport(HttpError::Unknown, QStringLiteral("The image downloader has stopped."));
        Impl::post(queue, completion, std::move(early));
        return std::nullopt;
    }
    // For a new address operator[] makes a null entry. task refers to that entry itself, so
    // nothing may be inserted into tasks while the reference is in use.
    std::shared_ptr<Impl::Task>& task = d_->tasks[key];
    if (!task) {
        task = std::make_shared<Impl::Task>();
        task->request = request;
        task->key = key;
        // If A, B and C are asked for in turn and all wait, FIFO starts them as A, B, C and LIFO
        // as C, B, A.
        if (d_->config.prioritization == Prioritization::LIFO)
            d_->queued.push_front(task);
        else
            d_->queued.push_back(task);
    }
    // A caller who joins an existing task gets that task's time-out and place in the queue,
    // whatever its own request says. Only the address of the dispatch queue is kept, so that queue
    // must outlive the download.
    task->handlers.push_back({id, std::move(completion), &queue});
    d_->startNextLocked();
    return RequestReceipt{id, request};
}

void ImageDownloader::cancel(const RequestReceipt& receipt) {
    Impl::Handler handler;
    {
        std::lock_guard lock(d_->mutex);
        auto it = d_->tasks.find(receipt.request.identifier());
        if (it == d_->tasks.end())
            return;
        std::shared_ptr<Impl::Task> task = it.value();
        auto h = std::find_if(task->handlers.begin(), task->handlers.end(),
                              [&](const Impl::Handler& x) { return x.receiptId == receipt.receiptId; });
        if (h == task->handlers.end())
            return;
        handler = std::move(*h);
        task->handlers.erase(h);
        if (task->handlers.empty()) {
            // Removed from the table at once, so a new request for the address makes a fresh task
            // instead of joining one that is being stopped.
            d_->tasks.erase(it);
            if (!task->started) {
                d_->queued.erase(std::remove(d_->queued.begin(), d_->queued.end(), task), d_->queued.end());
            } else {
                // Aborted on the network thread; posted under the lock so the thread is still there.
                task->cancelled = true;
                // This is posted after the call to start(), and the thread handles the two in
                // order. A null reply therefore means that start() saw the flag or that the answer
                // is already in; either way finish() frees the slot.
                QMetaObject::invokeMethod(d_->engine, [task] {
                    if (task->reply)
                        task->reply->abort();
                }, Qt::QueuedConnection);
            }
        }
    }
    Impl::post(*handler.queue, handler.completion, ImageResponse{receipt.request.url, std::nullopt, 0, cancelledError(), false});
}

ImageCache* ImageDownloader::imageCache() const { return d_->config.imageCache.get(); }

const ImageDownloader::Configuration& ImageDownloader::configuration() const { return d_->config; }

// Includes downloads whose bytes are being decoded, and cancelled ones that have not reached
// finish() yet.
int ImageDownloader::activeCount() const {
    std::lock_guard lock(d_->mutex);
    return d_->active;
}

int ImageDownloader::queuedCount() const {
    std::lock_guard lock(d_->mutex);
    return int(d_->queued.size());
}

} // namespace platform
