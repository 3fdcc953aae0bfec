#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class DownloadProgressView;
class Media;
class QWidget;

namespace platform {
class HttpRequest;
} // namespace platform

// The downloads of posts and the CSV exports of a post's likes or comments, followed on the
// progress panel and cancelled on request. The caller gives what to act on when the command is
// given (the posts, the sub-folder named after the source), so nothing read later can change
// where posts go. One run at a time: a new one cancels the running one, whose reports are then
// ignored. Failures are told through the data manager's alert presenter. Main thread.
class PostActions : public QObject {
    Q_OBJECT
public:
    // window: where the folder dialog opens (window-modal).
    PostActions(DownloadProgressView* panel, QWidget* window, QObject* parent = nullptr);
    ~PostActions() override;

    // How long the panel stays after a download with failures before it closes; tests shorten it.
    static std::chrono::milliseconds failureLinger();
    static void setFailureLinger(std::chrono::milliseconds linger);

    // Downloads the posts into the sub-folder of the download folder, asking for the folder first
    // while none is chosen. A chosen folder that is missing or cannot be written to starts
    // nothing: the user is told and may choose another.
    void download(const std::vector<std::shared_ptr<Media>>& posts, const std::optional<QString>& subfolder);
    // Collects the post's likes or comments and offers them as a CSV file.
    void exportLikes(const std::shared_ptr<Media>& post);
    void exportComments(const std::shared_ptr<Media>& post);
    // Stops the running download or export; it still reports its end (quietly).
    void cancel();

    // The actions on one post (nothing without one). Whether its downloaded file is there only
    // reads the file system.
    static bool openInBrowser(const std::shared_ptr<Media>& post);
    static bool canShowInFolder(const std::shared_ptr<Media>& post, const std::optional<QString>& subfolder);
    static bool showInFolder(const std::shared_ptr<Media>& post, const std::optional<QString>& subfolder);
    static void copyLink(const std::shared_ptr<Media>& post);

    // A download or export runs (the panel is up until its closing glide ended).
    bool isRunning() const { return running_; }

    // Texts of the panel.
    static QString downloadingText(int done, int count);
    static QString downloadedWithFailuresText(int done, int count, int failed);
    static QString fetchingText(qint64 fetched, qint64 total);

signals:
    // The fetch controls must follow: true while a run is on, false once it ended.
    void runningChanged(bool running);
    // The download folder was chosen here (the path control shows it).
    void downloadFolderChanged(const QString& folder);
    // The cancel button may take the keyboard (true) / the posts get it back (false).
    void cancelFocusRequested(bool toCancel);

private:
    enum class Kind { likes, comments };
    void askFolderThenDownload(const std::vector<std::shared_ptr<Media>>& posts, const std::optional<QString>& subfolder);
    void startDownload(const std::vector<std::shared_ptr<Media>>& posts, const std::optional<QString>& subfolder);
    void startExport(const std::shared_ptr<Media>& post, Kind kind);
    template <class Item>
    void exportCollected(int run, Kind kind, const QString& baseName, std::optional<std::vector<std::shared_ptr<Item>>> items,
                         qint64 offset);
    int beginRun(const QString& text, int maximum);
    bool isCurrent(int run) const { return run == run_; }
    void endRun(int run);
    void alert(const QString& message);

    QPointer<DownloadProgressView> panel_;
    QPointer<QWidget> window_;
    int run_ = 0;
    bool running_ = false;
    bool cancelled_ = false;
    std::weak_ptr<platform::HttpRequest> reactionsRequest_;
};
