#pragma once

#include "platform/DispatchQueue.h"
#include "platform/OperationQueue.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Media;

namespace platform {
class HttpRequest;
class HttpSession;
} // namespace platform

// One post of a download. Keeps the requests started for the post (the details refresh and the
// file downloads) so that cancelling the post stops them. The queue's own cancel does not know
// about them, so the post's worker watches for it too; either way the requests are cancelled.
class DownloadBlockOperation : public platform::BlockOperation {
public:
    using platform::BlockOperation::BlockOperation;

    // Cancels every request (in the order they were started), then the operation itself.
    void cancel();
    // Keeps a request; one added after the cancellation is cancelled at once.
    void addRequest(std::shared_ptr<platform::HttpRequest> request);
    std::vector<std::shared_ptr<platform::HttpRequest>> requests() const;
    // Cancels the requests once the operation has been cancelled, by whichever cancel.
    void cancelRequestsIfCancelled();

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<platform::HttpRequest>> requests_;
    bool requestsCancelled_ = false;
};

// Saves the media files of posts into the download folder: up to 8 posts at once and up to 4
// files of a post at once, each file under a temporary name that becomes the real one only when
// the whole answer arrived with a 2xx status; a post of two or more files also gets an HTML page
// showing them. Everything but the waiting runs on the main thread.
class DownloadManager {
public:
    // (finished posts so far, the post, its file or page, when there is one)
    using Progress = std::function<void(int done, const std::shared_ptr<Media>& media, const std::optional<QUrl>& file)>;
    using Completion = std::function<void(int failed)>;

    static inline const QString downloadPathKey = QStringLiteral("DownloadPath");
    static constexpr std::chrono::milliseconds requestTimeout{20000};

    // How long a file step waits for its download before giving up on it (the post then counts
    // as failed). Tests shorten them.
    struct FileWaits {
        std::chrono::milliseconds video{60000}; // path extension "mp4"
        std::chrono::milliseconds other{12000};
    };
    static FileWaits fileWaits();
    static void setFileWaits(FileWaits waits);

    static DownloadManager& shared();

    // The chosen folder (absolute path), or none while the user has chosen none.
    std::optional<QString> basePath() const { return basePath_; }
    // Where downloads go while no folder is chosen: this account's own folder in the system's
    // temporary folder (shared by every account), made owner-only; none when it cannot be made or
    // is not this account's own private folder.
    static std::optional<QString> temporaryFolder();
    // Main thread. Keeps an absolute folder (a relative one is taken from the current folder)
    // and stores it under "DownloadPath".
    void setBasePath(const QString& folder);

    // The queue of the newest user download; cancelling all its operations stops that download.
    std::shared_ptr<platform::OperationQueue> downloadQueue() const { return downloadQueue_; }

    // Main thread; returns at once. The files go to the download folder, inside `subfolder` when
    // one is given (the temporary folder, without sub-folder, while no folder is chosen). Cancels
    // the operations of the previous user download. When the folder cannot be made (or the
    // sub-folder name is refused), the completion has already run with the number of posts.
    void downloadMedia(const std::vector<std::shared_ptr<Media>>& medias, const std::optional<QString>& subfolder,
                       Progress progress, Completion completion);

    // The same for the local copies that previews ask for: a queue of their own that is never
    // replaced, so a preview never cancels the user's download and a download never cancels a
    // preview.
    void downloadLocalCopies(const std::vector<std::shared_ptr<Media>>& medias, const std::optional<QString>& subfolder,
                             Progress progress, Completion completion);

    // A path component made from service data (a post id, a source's name): "/" and NUL become
    // "_"; empty, "." and ".." are refused.
    static std::optional<QString> safeComponent(const QString& text);
    // The folder's path joined with the components, when the result stays inside the folder
    // (also after following links that already exist); none otherwise.
    static std::optional<QString> pathInside(const QString& folder, const QStringList& components);
    // The post's folder: the download folder, with the sub-folder when one is given; none when
    // the sub-folder is refused.
    static std::optional<QString> targetFolder(const QString& base, const std::optional<QString>& subfolder);
    // The name of the post's file at a position: id, "_" and the position after the first, ".",
    // the extension.
    static QString fileName(const QString& safeId, int position, const QString& extension);
    // The page that shows the files one below the other; names are escaped.
    static QString htmlPage(const QStringList& fileNames);

    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    struct Call;
    struct Post;
    struct File;

private:
    DownloadManager();
    ~DownloadManager() = delete; // lives as long as the process

    void start(const std::vector<std::shared_ptr<Media>>& medias, const std::optional<QString>& subfolder,
               Progress progress, Completion completion, bool localCopies);
    void retire(std::shared_ptr<platform::OperationQueue> queue);

    void runPost(const std::shared_ptr<Post>& post, DownloadBlockOperation& operation);
    void lookUpAddresses(const std::shared_ptr<Post>& post);
    void fileList(const std::shared_ptr<Post>& post, const QStringList& addresses);
    void startFiles(const std::shared_ptr<Post>& post);
    void startFile(const std::shared_ptr<Post>& post, const std::shared_ptr<File>& file);
    void endFile(const std::shared_ptr<Post>& post, const std::shared_ptr<File>& file);
    void finishPost(const std::shared_ptr<Post>& post);

    // The manager's own session. Qt opens at most six connections to one host per network
    // manager, and 8 posts of 4 files may want 32 at once: the session is two network threads
    // (twelve connections to a host), each request going to the less busy one. More threads cost
    // more in thread hand-offs than the extra connections bring (measured on loopback).
    static constexpr int kSessionThreads = 2;
    std::vector<std::unique_ptr<platform::HttpSession>> manager_;
    std::vector<int> managerLoad_; // running downloads per thread; main thread

    std::shared_ptr<platform::OperationQueue> downloadQueue_;
    std::shared_ptr<platform::OperationQueue> localCopyQueue_;
    // Replaced queues, kept until their operations have ended (their destructor waits for them,
    // and those operations wait for the main thread).
    std::vector<std::shared_ptr<platform::OperationQueue>> retired_;
    std::optional<QString> basePath_;
};
