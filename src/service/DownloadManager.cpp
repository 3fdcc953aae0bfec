/*
 * Downloads the media files of posts and reports progress per post and a failure count per call.
 * start() picks the folder and queues one operation per post; its worker only waits in runPost
 * while the main thread goes through lookUpAddresses, fileList, startFiles, startFile, endFile and
 * finishPost. Signalling the post's semaphore releases the worker, which ends the operation and
 * lets the call's group reach the completion. Post and file state needs no lock because it changes
 * on the main thread only, while an operation's request list is shared between threads and has a
 * mutex.
 */
#include "DownloadManager.h"

#include "platform/ConsoleOutput.h"

#include "model/Media.h"
#include "model/WebAddress.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/ServiceHosts.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using platform::DispatchQueue;
using platform::OperationQueue;
using platform::Semaphore;

namespace {

// Atomic because setFileWaits and fileWaits do not demand a particular thread. startFile reads
// them for each file, so a change affects only files started later.
std::atomic<qint64> gVideoWaitMs{60000};
std::atomic<qint64> gOtherWaitMs{12000};

// toHtmlEscaped covers <, >, & and the double quote but not the single quote, which is added here.
QString escapeHtml(const QString& text) { return text.toHtmlEscaped().replace(QLatin1Char('\''), QLatin1String("&#39;")); }

// A file name as a relative address inside the page, then as attribute text.
QString pageReference(const QString& fileName) {
    // Percent-encoding comes first, so that "#" or "?" in a name is not read as a fragment or
    // query: "a#1.jpg" becomes "a%231.jpg".
    return escapeHtml(QString::fromLatin1(QUrl::toPercentEncoding(fileName)));
}

// A temporary file in the same folder renamed over the page: readers see the old page or the new
// one, never half of one. No sync to disk: the page is cheap to write again.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    const QString temporary = target.absoluteDir().filePath(
        QStringLiteral(".%1.%2.tmp").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    QFile file(temporary);
    // NewOnly refuses a file that already exists, so nothing else is ever overwritten under the
    // temporary name.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // The flush belongs to the check: a write may only fill the buffer, and a full disk would show
    // up here, before the rename.
    const bool ok = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    std::error_code error;
    // std::filesystem::rename replaces an existing page, which QFile::rename would refuse to do.
    if (ok)
        std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(path).toStdString(), error);
    if (!ok || error) {
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QString replaceUnsafe(QString text) {
    text.replace(QLatin1Char('/'), QLatin1Char('_'));
    text.replace(QChar(u'\0'), QLatin1Char('_'));
    return text;
}

} // namespace

// ---- DownloadBlockOperation ---------------------------------------------------------------------

void DownloadBlockOperation::cancel() {
    // The list is copied under the lock and the requests are cancelled after it is released: the
    // mutex is not recursive, so a cancel that led back into this object would otherwise deadlock.
    // Setting the flag in the same locked step means a request added later is cancelled by
    // addRequest.
    std::vector<std::shared_ptr<platform::HttpRequest>> requests;
    {
        std::lock_guard lock(mutex_);
        requestsCancelled_ = true;
        requests = requests_;
    }
    for (const auto& request : requests)
        if (request)
            request->cancel();
    platform::Operation::cancel();
}

void DownloadBlockOperation::addRequest(std::shared_ptr<platform::HttpRequest> request) {
    if (!request)
        return;
    bool cancelNow = false;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        cancelNow = requestsCancelled_ || isCancelled();
        requestsCancelled_ = cancelNow;
    }
    if (cancelNow)
        request->cancel();
}

std::vector<std::shared_ptr<platform::HttpRequest>> DownloadBlockOperation::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Polled by runPost on the worker thread, because a cancel made through the queue does not pass
// through cancel() above. The flag keeps later polls from cancelling the same list again.
void DownloadBlockOperation::cancelRequestsIfCancelled() {
    if (!isCancelled())
        return;
    std::vector<std::shared_ptr<platform::HttpRequest>> requests;
    {
        std::lock_guard lock(mutex_);
        if (requestsCancelled_)
            return;
        requestsCancelled_ = true;
        requests = requests_;
    }
    for (const auto& request : requests)
        request->cancel();
}

// ---- working state ------------------------------------------------------------------------------

// One call of downloadMedia; main thread only (the group is thread-safe).
struct DownloadManager::Call {
    int done = 0;
    int failed = 0;
    Progress progress;
    Completion completion;
    platform::DispatchGroup group;
};

// One post; everything but `finished` is touched on the main thread only.
struct DownloadManager::Post {
    std::shared_ptr<Call> call;
    std::shared_ptr<Media> media;
    QString folder;
    // Weak because the operation's block holds the post; a strong pointer back would keep both
    // alive for good.
    std::weak_ptr<DownloadBlockOperation> operation;
    QString id;
    QString code;
    // Once set it stays set, but the post's other files are still tried.
    bool failed = false;
    // Target paths in address order, noted before the downloads begin. finishPost checks that they
    // exist and lists them on the page in this order.
    QStringList localFiles;
    // The file steps: a waiting one starts when a running one ends, at most `filesAtOnce` at a
    // time; the post is finished once none is left.
    std::deque<std::shared_ptr<File>> waitingFiles;
    int filesAtOnce = 1;
    int runningFiles = 0;
    bool startingFiles = false;
    std::shared_ptr<Semaphore> finished = std::make_shared<Semaphore>();
};

// One file of a post; main thread only.
struct DownloadManager::File {
    QUrl url;
    QString path;
    QString extension;
    QString temporaryPath;
    std::shared_ptr<platform::HttpRequest> request;
    std::unique_ptr<QTimer> wait; // gives up on the download when it runs out
    bool ended = false;           // answered, given up on or skipped: whatever comes later is ignored
};

// ---- paths --------------------------------------------------------------------------------------

std::optional<QString> DownloadManager::safeComponent(const QString& text) {
    // The tests come after the replacement, so they judge the final name: "../x" becomes ".._x",
    // an ordinary single name, while ".." alone is refused.
    const QString safe = replaceUnsafe(text);
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return std::nullopt;
    return safe;
}

// Works in two stages: first on the text of the path, then on what is on disk. The result need not
// exist yet.
std::optional<QString> DownloadManager::pathInside(const QString& folder, const QStringList& components) {
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    QString joined = base;
    for (const QString& c : components) {
        auto safe = safeComponent(c);
        if (!safe)
            return std::nullopt;
        joined += QLatin1Char('/') + *safe;
    }
    joined = QDir::cleanPath(joined);
    // The closing slash makes the comparison end at a folder boundary; without it "/home/media2"
    // would count as inside "/home/media".
    const QString prefix = base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/');
    if (!joined.startsWith(prefix))
        return std::nullopt;
    // What already exists on the way must not lead out of the folder through a link.
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, so links can be checked only once
    // the base folder is there. start() therefore resolves its folder a second time after mkpath.
    if (!canonicalBase.isEmpty()) {
        const QString canonicalPrefix = canonicalBase.endsWith(QLatin1Char('/')) ? canonicalBase : canonicalBase + QLatin1Char('/');
        // Goes from the full path upwards, one parent at a time, testing each level below the
        // base.
        for (QString p = joined; p.startsWith(prefix); p = QFileInfo(p).path()) {
            const QFileInfo info(p);
            // Levels not made yet are skipped. exists() follows links and is false for a dangling
            // one, so isSymLink is asked as well to let that case reach the refusal below.
            if (!info.exists() && !info.isSymLink())
                continue;
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty() || !canonical.startsWith(canonicalPrefix))
                return std::nullopt; // a dangling link, or one that points elsewhere
        }
    }
    return joined;
}

std::optional<QString> DownloadManager::targetFolder(const QString& base, const std::optional<QString>& subfolder) {
    // An empty sub-folder counts as none. A name with a slash stays one level: "a/b" gives the
    // folder "a_b".
    if (!subfolder || subfolder->isEmpty())
        return QDir::cleanPath(QDir(base).absolutePath());
    return pathInside(base, {*subfolder});
}

// For the id "abc" and extension "jpg", position 0 gives "abc.jpg" and position 2 gives
// "abc_2.jpg". The whole name is cleaned again because the extension comes from the address.
QString DownloadManager::fileName(const QString& safeId, int position, const QString& extension) {
    QString name = safeId;
    if (position > 0)
        name += QLatin1Char('_') + QString::number(position);
    return replaceUnsafe(name + QLatin1Char('.') + extension);
}

// Refers to the files by bare name, so the page works only in the same folder as they are. The
// suffix test is exact: "mp4" becomes a video element, anything else an image.
QString DownloadManager::htmlPage(const QStringList& fileNames) {
    const QString q = QStringLiteral("\"");
    QString page = QStringLiteral("<!DOCTYPE html><html lang=") + q + QStringLiteral("en") + q + QStringLiteral("><head><style type=") +
                   q + QStringLiteral("text/css") + q +
                   QStringLiteral(">@keyframes fadeOut { 0% { opacity: 1; } 100% { opacity: 0; } }p {position:fixed;font-size:200%;"
                                  "right:1em;top:0;opacity:0;animation:fadeOut 1s ease-out;}img,video {margin:0 auto;display:block;"
                                  "max-width:100%;max-height:100vh;}</style></head><body style=") +
                   q + QStringLiteral("margin:0") + q + QStringLiteral("><p>&#x1f39e;</p>");
    for (qsizetype i = 0; i < fileNames.size(); ++i) {
        const QString& name = fileNames[i];
        if (QFileInfo(name).suffix() == QLatin1String("mp4"))
            page += QStringLiteral("<video src=") + q + pageReference(name) + q + QStringLiteral(" controls autoplay></video>");
        else
            page += QStringLiteral("<img src=") + q + pageReference(name) + q + QStringLiteral(">");
        if (i + 1 < fileNames.size())
            page += QStringLiteral("<hr/>");
    }
    page += QStringLiteral("</body></html>");
    return page;
}

// ---- the manager --------------------------------------------------------------------------------

DownloadManager::FileWaits DownloadManager::fileWaits() {
    return FileWaits{std::chrono::milliseconds(gVideoWaitMs.load()), std::chrono::milliseconds(gOtherWaitMs.load())};
}

void DownloadManager::setFileWaits(FileWaits waits) {
    gVideoWaitMs = waits.video.count();
    gOtherWaitMs = waits.other.count();
}

std::optional<QString> DownloadManager::temporaryFolder() {
    const QString path = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/vistrel-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(path);
    // A folder that already exists is accepted at this point and has to pass the checks below like
    // a new one.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    // Made by someone else, a link, or open to others: not ours to write into.
    struct stat info {};
    // lstat looks at the entry itself, so a link is not followed and fails the directory test. The
    // mask 077 covers the group and other bits: mode 0755 leaves 055 and is refused, 0700 leaves
    // 0.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return std::nullopt;
    return path;
}

DownloadManager& DownloadManager::shared() {
    // Created on the heap and never destroyed, so no destructor runs while the process is shutting
    // down.
    static DownloadManager* instance = new DownloadManager;
    return *instance;
}

DownloadManager::DownloadManager()
    : downloadQueue_(std::make_shared<OperationQueue>(OperationQueue::defaultMaxConcurrentOperationCount,
                                                      "com.quennet.vistrel.downloads")),
      localCopyQueue_(std::make_shared<OperationQueue>(4, "com.quennet.vistrel.local-copies")) {
    // The folder is kept as its absolute path; anything else under the key does not resolve.
    const auto stored = platform::UserDefaults::standard().string(downloadPathKey);
    // A stored relative path is ignored, since its meaning would change with the current folder.
    if (stored && !stored->isEmpty() && QDir::isAbsolutePath(*stored)) {
        basePath_ = QDir::cleanPath(*stored);
        QDir().mkpath(*basePath_);
    }
    for (int i = 0; i < kSessionThreads; ++i) {
        manager_.push_back(std::make_unique<platform::HttpSession>(QStringLiteral("com.quennet.vistrel.download-manager")));
        // Shares its index with manager_: entry i counts the running downloads of session i.
        managerLoad_.push_back(0);
    }
    // The network threads end with the application object, like the shared sessions.
    qAddPostRoutine([] {
        // Reaches the manager through shared() because a post routine is a plain function and
        // cannot capture this. It runs after the constructor has returned, so the static is
        // complete by then.
        for (auto& session : shared().manager_)
            session->shutdown();
    });
}

// An empty path leaves the present choice as it is. The folder is not created here; start() does
// that for each call.
void DownloadManager::setBasePath(const QString& folder) {
    if (folder.isEmpty())
        return;
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    basePath_ = absolute;
    auto& defaults = platform::UserDefaults::standard();
    defaults.setValue(downloadPathKey, absolute);
    defaults.synchronize();
}

void DownloadManager::downloadMedia(const std::vector<std::shared_ptr<Media>>& medias,
                                    const std::optional<QString>& subfolder, Progress progress, Completion completion) {
    start(medias, subfolder, std::move(progress), std::move(completion), false);
}

void DownloadManager::downloadLocalCopies(const std::vector<std::shared_ptr<Media>>& medias,
                                          const std::optional<QString>& subfolder, Progress progress,
                                          Completion completion) {
    start(medias, subfolder, std::move(progress), std::move(completion), true);
}

// A queue that still has operations is kept, because dropping its last reference on the main
// thread would wait for workers that need the main thread to finish. Queues that have emptied
// since the last call are let go first.
void DownloadManager::retire(std::shared_ptr<OperationQueue> queue) {
    std::erase_if(retired_, [](const std::shared_ptr<OperationQueue>& q) { return q->operationCount() == 0; });
    if (queue && queue->operationCount() > 0)
        retired_.push_back(std::move(queue));
    else if (queue)
        DispatchQueue::global().async([queue = std::move(queue)]() mutable { queue.reset(); });
}

void DownloadManager::start(const std::vector<std::shared_ptr<Media>>& medias, const std::optional<QString>& subfolder,
                            Progress progress, Completion completion, bool localCopies) {
    // 1-2: the folder, made before anything else changes.
    std::optional<QString> folder;
    if (basePath_) {
        folder = targetFolder(*basePath_, subfolder);
        if (folder && !QDir().mkpath(*folder))
            folder.reset();
        if (folder) // made now: links on the way are resolvable
            folder = targetFolder(*basePath_, subfolder);
    } else {
        folder = temporaryFolder();
    }
    // Nothing has been cancelled or queued yet, so a refused folder leaves the previous download
    // running. Each post counts as failed.
    if (!folder) {
        if (completion)
            completion(int(medias.size()));
        return;
    }

    // 3: a user download replaces the previous one; local copies share one lasting queue.
    std::shared_ptr<OperationQueue> queue;
    if (localCopies) {
        queue = localCopyQueue_;
    } else {
        // Cancelling comes first, so the posts of the old queue wind down while retire keeps it
        // alive. A lone post gets a queue of width 1, two or more get 8.
        downloadQueue_->cancelAllOperations();
        retire(downloadQueue_);
        downloadQueue_ = std::make_shared<OperationQueue>(medias.size() < 2 ? 1 : 8, "com.quennet.vistrel.downloads");
        queue = downloadQueue_;
    }

    // 4-5
    auto call = std::make_shared<Call>();
    call->progress = std::move(progress);
    call->completion = std::move(completion);
    for (const auto& media : medias) {
        auto post = std::make_shared<Post>();
        post->call = call;
        post->media = media;
        post->folder = *folder;
        // Entered before the operation is queued, because the completion block that leaves the
        // group may run as soon as it is.
        call->group.enter();
        auto operation = std::make_shared<DownloadBlockOperation>([this, post](platform::BlockOperation& self) {
            runPost(post, static_cast<DownloadBlockOperation&>(self));
        });
        post->operation = operation;
        operation->setCompletionBlock([call] { call->group.leave(); });
        queue->addOperation(operation);
    }
    call->group.notify(DispatchQueue::main(), [call] {
        if (call->completion)
            call->completion(call->failed);
    });
}

// Worker of the post queue: everything happens on the main thread; this only waits.
void DownloadManager::runPost(const std::shared_ptr<Post>& post, DownloadBlockOperation& operation) {
    DispatchQueue::main().async([this, post] { lookUpAddresses(post); });
    while (!post->finished->wait(std::chrono::milliseconds(25))) {
        operation.cancelRequestsIfCancelled();
        if (DispatchQueue::isMainClosed())
            return;
    }
}

void DownloadManager::lookUpAddresses(const std::shared_ptr<Post>& post) {
    const std::shared_ptr<Media>& media = post->media;
    // An invalidated post must not be read, so it goes on with an empty list, which ends it
    // without files.
    if (!media || media->isInvalidated())
        return fileList(post, {});
    // Copied now because the post may be invalidated while the downloads run.
    post->id = media->id();
    post->code = media->code();
    // Addresses already known save the details request; otherwise both outcomes of the refresh
    // lead to fileList.
    if (auto urls = media->sourceUrls())
        return fileList(post, *urls);
    auto request = media->refreshDetails(
        [this, post](const std::shared_ptr<Media>& refreshed) {
            std::optional<QStringList> urls;
            // The refreshed post may be null, invalidated or still without addresses; each of
            // these gives an empty list.
            if (refreshed && !refreshed->isInvalidated())
                urls = refreshed->sourceUrls();
            fileList(post, urls.value_or(QStringList()));
        },
        [this, post](bool) { fileList(post, {}); });
    if (auto operation = post->operation.lock())
        operation->addRequest(request);
}

void DownloadManager::fileList(const std::shared_ptr<Post>& post, const QStringList& addresses) {
    // An empty list also passes through here: startFiles then finds nothing to start and finishes
    // the post at once, which releases the waiting worker.
    post->filesAtOnce = addresses.size() < 2 ? 1 : 4;
    const auto safeId = safeComponent(post->id);
    if (!safeId && !addresses.isEmpty()) {
        console::writeLine(QStringLiteral("Media ") + post->code + QStringLiteral(" has an id that cannot name a file"));
        post->failed = true;
    }
    // A rejected address marks the post as failed but keeps its position, so the other names do
    // not shift: if the second of three is bad, the files are "id.jpg" and "id_2.jpg" for jpg
    // addresses.
    for (qsizetype i = 0; safeId && i < addresses.size(); ++i) {
        const QString& address = addresses[i];
        const QUrl url(address, QUrl::StrictMode);
        if (!WebAddress::isWebAddress(url)) {
            console::writeLine(QStringLiteral("Media ") + post->code + QStringLiteral(" has invalid URL: ") + address);
            post->failed = true;
            continue;
        }
        auto file = std::make_shared<File>();
        file->url = url;
        // Taken from the path alone, so a query does not matter: "/clip.mp4?x=1" gives "mp4". It
        // also selects the waiting time in startFile.
        file->extension = QFileInfo(url.path()).suffix();
        const auto path = pathInside(post->folder, {fileName(*safeId, int(i), file->extension)});
        if (!path) {
            console::writeLine(QStringLiteral("Media ") + post->code + QStringLiteral(" has a file name outside the download folder"));
            post->failed = true;
            continue;
        }
        file->path = *path;
        post->localFiles.append(file->path);
        post->waitingFiles.push_back(std::move(file));
    }
    startFiles(post);
}

// Starts waiting files while the post has room for them; finishes the post once none is left.
// The file steps live on the main thread: a blocked worker thread per file (and the hops to it
// and back) cost more than the downloads themselves on a fast network.
void DownloadManager::startFiles(const std::shared_ptr<Post>& post) {
    if (post->startingFiles)
        return; // a file that ended at once: the loop below goes on with the room it left
    // startFile can end a file at once, and endFile calls back into this method. The flag turns
    // that inner call away, which avoids deep recursion and keeps finishPost from running inside
    // the loop and then again after it.
    post->startingFiles = true;
    while (post->runningFiles < post->filesAtOnce && !post->waitingFiles.empty()) {
        std::shared_ptr<File> file = std::move(post->waitingFiles.front());
        post->waitingFiles.pop_front();
        ++post->runningFiles;
        startFile(post, file);
    }
    post->startingFiles = false;
    if (post->runningFiles == 0 && post->waitingFiles.empty())
        finishPost(post);
}

void DownloadManager::startFile(const std::shared_ptr<Post>& post, const std::shared_ptr<File>& file) {
    auto operation = post->operation.lock();
    // Files still waiting when the post is cancelled pass through here one by one, so the counts
    // reach zero and the post finishes.
    if (!operation || operation->isCancelled()) {
        post->failed = true; // not fetched: the post is not whole
        return endFile(post, file);
    }
    if (QFileInfo::exists(file->path)) // a complete file from an earlier download
        return endFile(post, file);
    const QFileInfo target(file->path);
    // In the target's own folder, so the later rename stays on one file system. The random part
    // keeps two downloads of the same file apart.
    file->temporaryPath = target.absoluteDir().filePath(
        QStringLiteral(".%1.%2.download").arg(target.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
    platform::HttpRequestOptions options;
    options.url = file->url;
    options.timeout = requestTimeout;
    options.sendCookies = false; // media servers need no session
    // Picks the session with the fewest running downloads, the first one on a tie: loads of 3 and
    // 2 give index 1, loads of 2 and 2 give index 0.
    const size_t session = size_t(std::min_element(managerLoad_.begin(), managerLoad_.end()) - managerLoad_.begin());
    ++managerLoad_[session];
    file->request = manager_[session]->download(std::move(options), file->temporaryPath, DispatchQueue::main(),
                                                [this, session, post, file](const platform::HttpResponse& response) {
        // Comes before any test so that each increment is matched, also for a file already given
        // up on.
        --managerLoad_[session];
        // A target that appeared in the meantime, for instance from a local copy of the same post,
        // counts as success. QFile::rename does not overwrite, so that file stays as it is.
        const bool kept = !file->ended && !response.error && response.status >= 200 && response.status <= 299 &&
                          (QFileInfo::exists(file->path) || QFile::rename(file->temporaryPath, file->path));
        // After a successful rename there is nothing left under this name; in the other cases this
        // clears away the partial or surplus file.
        QFile::remove(file->temporaryPath);
        if (file->ended)
            return; // given up on already
        if (!kept)
            post->failed = true;
        endFile(post, file);
    });
    operation->addRequest(file->request);

    const FileWaits waits = fileWaits();
    file->wait = std::make_unique<QTimer>();
    file->wait->setSingleShot(true);
    file->wait->setInterval(file->extension == QLatin1String("mp4") ? waits.video : waits.other);
    // The answer and this timer race, and whichever calls endFile first settles the file. With the
    // default values a file other than mp4 is given up on after 12 s, before the 20 s request
    // timeout.
    QObject::connect(file->wait.get(), &QTimer::timeout, [this, post, file] {
        post->failed = true;
        if (file->request)
            file->request->cancel();
        endFile(post, file);
    });
    file->wait->start();
}

void DownloadManager::endFile(const std::shared_ptr<Post>& post, const std::shared_ptr<File>& file) {
    // Lets a file leave the running count only once, however many of its callbacks arrive.
    if (file->ended)
        return;
    file->ended = true;
    // Not deleted here: this may run inside the timer's own signal.
    if (file->wait) {
        file->wait->stop();
        // The timer's handler holds the file that owns the timer; giving up ownership and deleting
        // it later also breaks that circle.
        file->wait.release()->deleteLater();
    }
    // The place must be free before startFiles looks, or a waiting file would not start and the
    // last one would not finish the post.
    --post->runningFiles;
    startFiles(post);
}

// Reached once per post, when no file is running or waiting. One file is reported by its own path,
// two or more by their page, and a post that failed or has no files reports none.
void DownloadManager::finishPost(const std::shared_ptr<Post>& post) {
    Call& call = *post->call;
    ++call.done;
    std::optional<QUrl> reported;
    // Looks at the disk again, as a file may have been removed since its step ended.
    if (!post->failed)
        for (const QString& path : post->localFiles)
            if (!QFileInfo::exists(path))
                post->failed = true;
    if (!post->failed && post->localFiles.size() == 1) {
        reported = QUrl::fromLocalFile(post->localFiles.front());
    } else if (!post->failed && post->localFiles.size() >= 2) {
        QStringList names;
        for (const QString& path : post->localFiles)
            names.append(QFileInfo(path).fileName());
        bool written = false;
        const auto safeId = safeComponent(post->id);
        const auto pagePath = safeId ? pathInside(post->folder, {fileName(*safeId, 0, QStringLiteral("html"))}) : std::nullopt;
        if (pagePath)
            written = writeAtomically(*pagePath, htmlPage(names).toUtf8());
        // Without its page a post of several files counts as failed, although the files themselves
        // stay in the folder.
        if (written) {
            reported = QUrl::fromLocalFile(*pagePath);
        } else {
            console::writeLine(QStringLiteral("Error saving html preview"));
            post->failed = true;
        }
    }
    if (post->failed)
        ++call.failed;
    if (call.progress)
        call.progress(call.done, post->media, reported);
    // Comes last, after the counts and the progress call, because it lets the worker return and so
    // leads to the call's completion, which reads the failure count.
    post->finished->signal();
}
