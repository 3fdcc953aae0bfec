/*
 * Runs downloads and CSV exports as numbered runs and shows their progress on one panel.
 * beginRun() raises the number in run_, and the callbacks of a download or fetch keep the number
 * they started with, so that isCurrent() can drop reports from a run that has since been replaced.
 * Cancelling only asks the work to stop; the run is over when its completion callback reaches
 * endRun(). Callbacks hold the object through a QPointer, because they can arrive after it is
 * gone. The actions on one post keep no state and take no part in runs.
 */
#include "PostActions.h"

#include "DownloadFolderDialog.h"
#include "DownloadProgressView.h"

#include "model/Comment.h"
#include "model/CsvExport.h"
#include "model/CsvFileChooser.h"
#include "model/DataManager.h"
#include "model/Like.h"
#include "model/Media.h"
#include "platform/Desktop.h"
#include "platform/Http.h"
#include "service/DownloadManager.h"
#include "model/AlertPresenter.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

namespace {

// One value shared by every PostActions. It is read when the closing timer starts, so a change
// does not affect a timer that is already running.
std::chrono::milliseconds& linger() {
    static std::chrono::milliseconds l{4000};
    return l;
}

} // namespace

std::chrono::milliseconds PostActions::failureLinger() { return linger(); }
void PostActions::setFailureLinger(std::chrono::milliseconds l) { linger() = l; }

PostActions::PostActions(DownloadProgressView* panel, QWidget* window, QObject* parent)
    : QObject(parent), panel_(panel), window_(window) {
    if (panel_)
        panel_->hide();
}

PostActions::~PostActions() = default;

QString PostActions::downloadingText(int done, int count) { return tr("Downloading: %1 of %2").arg(done).arg(count); }

QString PostActions::downloadedWithFailuresText(int done, int count, int failed) {
    return tr("Downloaded %1 of %2, %3 failed").arg(done).arg(count).arg(failed);
}

QString PostActions::fetchingText(qint64 fetched, qint64 total) { return tr("Fetching: %1 of %2").arg(fetched).arg(total); }

// ---- downloads -----------------------------------------------------------------------------

void PostActions::download(const std::vector<std::shared_ptr<Media>>& posts, const std::optional<QString>& subfolder) {
    if (!window_)
        return; // no window for the folder dialog or the panel
    const auto base = DownloadManager::shared().basePath();
    if (!base)
        return askFolderThenDownload(posts, subfolder);
    // The folder is checked at each download, since it may have vanished or become read-only after
    // it was chosen. When tellUnusable() returns true the user is asked for another folder;
    // otherwise nothing starts.
    if (!download_folder::isUsable(*base)) {
        if (download_folder::tellUnusable(*base, true))
            askFolderThenDownload(posts, subfolder);
        return;
    }
    startDownload(posts, subfolder);
}

void PostActions::askFolderThenDownload(const std::vector<std::shared_ptr<Media>>& posts,
                                        const std::optional<QString>& subfolder) {
    const auto base = DownloadManager::shared().basePath();
    // A stored folder that no longer exists cannot be opened in the dialog, so the home folder
    // takes its place.
    const QString start = base && QFileInfo(*base).isDir() ? *base : QDir::homePath();
    // The posts and the sub-folder are captured by value: the dialog answers through a callback,
    // when the caller's references may no longer be valid.
    download_folder::choose(window_, start, [self = QPointer<PostActions>(this), posts, subfolder](const QString& folder) {
        if (!self)
            return;
        if (!download_folder::isUsable(folder)) {
            // An unusable choice is not stored. The dialog opens again with the same posts until a
            // usable folder is chosen or the user gives up.
            if (download_folder::tellUnusable(folder, true))
                self->askFolderThenDownload(posts, subfolder);
            return;
        }
        DownloadManager::shared().setBasePath(folder);
        emit self->downloadFolderChanged(DownloadManager::shared().basePath().value_or(folder));
        self->startDownload(posts, subfolder);
    });
}

void PostActions::startDownload(const std::vector<std::shared_ptr<Media>>& posts, const std::optional<QString>& subfolder) {
    const int count = int(posts.size());
    // The run must begin before downloadMedia() is called: beginRun() cancels everything in the
    // download queue when another run is on, and would take the new downloads with it if it came
    // later.
    const int run = beginRun(downloadingText(0, count), count);
    QPointer<PostActions> self(this);
    DownloadManager::shared().downloadMedia(
        posts, subfolder,
        [self, run, count](int done, const std::shared_ptr<Media>&, const std::optional<QUrl>&) {
            if (!self || !self->isCurrent(run) || !self->panel_)
                return;
            self->panel_->setText(downloadingText(done, count));
            self->panel_->setValue(done);
        },
        [self, run, count](int failed) {
            if (!self || !self->isCurrent(run))
                return; // replaced by a newer run
            // A cancelled run ends at once, without a summary or a closing delay.
            if (self->cancelled_ || !self->panel_)
                return self->endRun(run);
            // With 10 posts and 3 failures the text becomes "Downloaded 7 of 10, 3 failed".
            // Without failures the last progress text stays.
            if (failed > 0)
                self->panel_->setText(downloadedWithFailuresText(count - failed, count, failed));
            // The run stays open until the panel has finished, so isRunning() is still true
            // meanwhile. Only a run with failures then waits for linger(), which leaves time to
            // read the summary.
            self->panel_->finish([self, run, failed] {
                if (!self)
                    return;
                if (failed == 0)
                    return self->endRun(run);
                QTimer::singleShot(linger(), self, [self, run] {
                    if (self)
                        self->endRun(run);
                });
            });
        });
}

// ---- exports -------------------------------------------------------------------------------

void PostActions::exportLikes(const std::shared_ptr<Media>& post) { startExport(post, Kind::likes); }
void PostActions::exportComments(const std::shared_ptr<Media>& post) { startExport(post, Kind::comments); }

void PostActions::startExport(const std::shared_ptr<Media>& post, Kind kind) {
    if (!post || post->isInvalidated())
        return;
    const qint64 count = kind == Kind::likes ? post->likesCount() : post->commentsCount();
    // The panel counts in int while the counts are qint64, so they are clamped: -1 becomes 0 and
    // 3,000,000,000 becomes INT_MAX. The text keeps the unclamped number.
    const int run = beginRun(fetchingText(0, count), int(std::clamp<qint64>(count, 0, INT_MAX)));
    const QString baseName = (kind == Kind::likes ? QStringLiteral("likes_") : QStringLiteral("comments_")) + post->id();
    QPointer<PostActions> self(this);
    auto progress = [self, run](qint64 fetched, qint64 total, const std::shared_ptr<platform::HttpRequest>& request) {
        if (!self || !self->isCurrent(run))
            return;
        // Each report replaces the request that cancel() will stop. It is held weakly, so this
        // object does not keep a finished request alive.
        self->reactionsRequest_ = request;
        if (!self->panel_)
            return;
        self->panel_->setText(fetchingText(fetched, total));
        self->panel_->setMaximum(int(std::clamp<qint64>(total, 0, INT_MAX)));
        self->panel_->setValue(int(std::clamp<qint64>(fetched, 0, INT_MAX)));
    };
    if (kind == Kind::likes) {
        Like::fetchLikes(*post, progress, [self, run, baseName](auto items, qint64 offset) {
            if (self)
                self->exportCollected<Like>(run, Kind::likes, baseName, std::move(items), offset);
        });
    } else {
        Comment::fetchComments(*post, progress, [self, run, baseName](auto items, qint64 offset) {
            if (self)
                self->exportCollected<Comment>(run, Kind::comments, baseName, std::move(items), offset);
        });
    }
}

// Common end of both exports: closes the run first, then reports a failure or offers the file. No
// items at all means the fetch failed, while an empty list ends quietly without a save dialog.
template <class Item>
void PostActions::exportCollected(int run, Kind kind, const QString& baseName,
                                  std::optional<std::vector<std::shared_ptr<Item>>> items, qint64 offset) {
    if (!isCurrent(run))
        return;
    // Read before endRun(), whose runningChanged signal may lead a listener to start a new run,
    // and that would reset the flag.
    const bool cancelled = cancelled_;
    endRun(run);
    if (cancelled)
        return;
    if (!items) {
        alert(kind == Kind::likes ? tr("The likes of the post could not be fetched.")
                                  : tr("The comments of the post could not be fetched."));
        return;
    }
    if (items->empty())
        return;
    // The name carries the 1-based range of the collected items: offset 200 with 50 items gives
    // "_201-250".
    const QString name = baseName + QStringLiteral("_%1-%2").arg(offset + 1).arg(offset + qint64(items->size()));
    QPointer<PostActions> self(this);
    showCsvSavePanel(name, [self, collected = std::move(*items)](const QString& path) {
        // The save panel and the writing come after the run has ended, so a write error is told
        // whatever run is current, as long as this object still exists.
        auto written = [self](const std::optional<QString>& error) {
            if (error && self)
                self->alert(*error);
        };
        // The choice must be made at compile time: each writer takes its own item type, and a
        // plain if would have to compile both calls for both types.
        if constexpr (std::is_same_v<Item, Like>)
            writeLikesCsv(path, collected, written);
        else
            writeCommentsCsv(path, collected, written);
    });
}

// ---- one post ------------------------------------------------------------------------------

bool PostActions::openInBrowser(const std::shared_ptr<Media>& post) {
    if (!post || post->isInvalidated())
        return false;
    const auto url = post->postUrl();
    return url && platform::Desktop::shared()->openUrl(*url);
}

namespace {

// The local path of the post's file, or nothing when the post is invalidated, has no local URL, or
// the path is not an existing regular file. Both folder actions use it, so they agree on what
// counts as downloaded.
std::optional<QString> downloadedFile(const std::shared_ptr<Media>& post, const std::optional<QString>& subfolder) {
    if (!post || post->isInvalidated())
        return std::nullopt;
    const auto url = post->localFileURL(subfolder);
    if (!url || !QFileInfo(url->toLocalFile()).isFile())
        return std::nullopt;
    return url->toLocalFile();
}

} // namespace

bool PostActions::canShowInFolder(const std::shared_ptr<Media>& post, const std::optional<QString>& subfolder) {
    return downloadedFile(post, subfolder).has_value();
}

bool PostActions::showInFolder(const std::shared_ptr<Media>& post, const std::optional<QString>& subfolder) {
    // Looked up again at the moment of the action, because the file may have been removed since
    // canShowInFolder() said yes.
    const auto file = downloadedFile(post, subfolder);
    return file && platform::Desktop::shared()->revealFile(*file);
}

void PostActions::copyLink(const std::shared_ptr<Media>& post) {
    if (post && !post->isInvalidated())
        post->copyLink();
}

// ---- runs ----------------------------------------------------------------------------------

int PostActions::beginRun(const QString& text, int maximum) {
    if (running_)
        cancel(); // the running one is replaced; its reports no longer count
    ++run_;
    // Must follow the cancel() above, which sets the flag; otherwise the new run would start out
    // as cancelled.
    cancelled_ = false;
    reactionsRequest_.reset();
    if (panel_) {
        panel_->start(text, maximum);
        panel_->show();
        panel_->raise();
    }
    // Set before the signals, so that a listener asking isRunning() already gets true.
    running_ = true;
    emit runningChanged(true);
    emit cancelFocusRequested(true);
    return run_;
}

// Leaves running_ set and the panel up: the run's own completion callback still arrives, sees
// cancelled_ and calls endRun(). Exports are stopped through their request, downloads through the
// shared manager's queue, which is emptied as a whole.
void PostActions::cancel() {
    if (!running_)
        return;
    cancelled_ = true;
    if (auto request = reactionsRequest_.lock())
        request->cancel();
    if (auto queue = DownloadManager::shared().downloadQueue())
        queue->cancelAllOperations();
    emit cancelFocusRequested(false);
}

// Ends a run once. A call for a replaced run, or a second call for the same one, does nothing, so
// it can neither hide a newer run's panel nor repeat the signal.
void PostActions::endRun(int run) {
    if (!isCurrent(run) || !running_)
        return;
    running_ = false;
    reactionsRequest_.reset();
    if (panel_)
        panel_->hide();
    emit runningChanged(false);
}

// Without a presenter the message goes to the log, so it is not lost.
void PostActions::alert(const QString& message) {
    if (auto presenter = AlertPresenter::shared())
        presenter->runAlert(message, {tr("OK")});
    else
        qWarning().noquote() << message;
}
