/*
 * Keeps one shared state per database file, through which handles learn of each other's commits
 * and the write-ahead log is copied back. Commits are logged by sequence number, and trim drops
 * those that the slowest registered handle has passed. Reported log lengths wake a background
 * thread that checkpoints; when it has copied the whole log, the main handle is asked to refresh
 * on the application's thread. logMutex_, checkpointMutex_ and mainMutex_ each guard their own
 * part.
 */
#include "FileState.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "Sqlite.h"

#include <thread>
#include <unordered_map>

namespace store::detail {

// States are found by the exact string, so two spellings of one path would get separate states.
// The returned reference stays valid when the map grows, as the map holds only pointers.
FileState& FileState::forPath(const QString& canonicalPath) {
    // Never destroyed: the main handles in them may be used until the very end of the process.
    static auto* mutex = new std::mutex;
    static auto* states = new std::unordered_map<QString, std::unique_ptr<FileState>>;
    std::lock_guard lock(*mutex);
    auto& slot = (*states)[canonicalPath];
    if (!slot)
        slot = std::make_unique<FileState>(canonicalPath);
    return *slot;
}

void FileState::publish(quint64 seq, std::shared_ptr<const ChangeSet> changes) {
    std::lock_guard lock(logMutex_);
    log_[seq] = std::move(changes);
    trim();
}

// From 7 to 10 needs entries 8, 9 and 10. If 9 is missing the answer is false, and out already
// holds 8.
bool FileState::changesBetween(quint64 from, quint64 to, std::vector<std::shared_ptr<const ChangeSet>>& out) {
    std::lock_guard lock(logMutex_);
    for (quint64 s = from + 1; s <= to; ++s) {
        auto it = log_.find(s);
        if (it == log_.end())
            return false;
        out.push_back(it->second);
    }
    return true;
}

void FileState::addHandle(quint64 seq) {
    std::lock_guard lock(logMutex_);
    handleSeqs_.insert(seq);
}

void FileState::moveHandle(quint64 from, quint64 to) {
    std::lock_guard lock(logMutex_);
    auto it = handleSeqs_.find(from);
    // Erases one entry by iterator; erasing by value would also remove other handles at the same
    // number.
    if (it != handleSeqs_.end())
        handleSeqs_.erase(it);
    handleSeqs_.insert(to);
    trim();
}

void FileState::removeHandle(quint64 seq) {
    std::lock_guard lock(logMutex_);
    auto it = handleSeqs_.find(seq);
    if (it != handleSeqs_.end())
        handleSeqs_.erase(it);
    trim();
}

// The caller must hold logMutex_.
void FileState::trim() {
    // Entries every live handle has already seen are dropped; a handle made later starts reading
    // after them.
    quint64 oldest = handleSeqs_.empty() ? std::numeric_limits<quint64>::max() : *handleSeqs_.begin();
    while (!log_.empty() && log_.begin()->first <= oldest)
        log_.erase(log_.begin());
}

void FileState::noteWalFrames(int frames) {
    const int before = walFrames_.exchange(frames);
    // A shorter length, say 3 after 1200, means the log was restarted, so the old copy progress no
    // longer applies.
    if (frames < before) {
        copiedFrames_ = 0;
        completionTold_ = false; // a log started afresh
    }
    if (walNeedsCheckpoint())
        requestCheckpoint();
}

void FileState::requestCheckpoint() {
    std::lock_guard lock(checkpointMutex_);
    checkpointRequested_ = true;
    if (!checkpointerStarted_) {
        checkpointerStarted_ = true;
        // Lives for the process, like this state; it holds no read state of its own.
        std::thread([this] { checkpointLoop(); }).detach();
    }
    checkpointWake_.notify_one();
}

void FileState::checkpointLoop() {
    Connection conn;
    if (!conn.open(path, 100, nullptr))
        return;
    try {
        conn.scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")); // learns that the file is in WAL mode
    } catch (const std::exception&) {
        return;
    }
    for (;;) {
        {
            std::unique_lock lock(checkpointMutex_);
            // The flag keeps a request that arrives during a copy, and several requests merge into
            // one pass.
            checkpointWake_.wait(lock, [this] { return checkpointRequested_; });
            checkpointRequested_ = false;
        }
        int logFrames = 0, copied = 0;
        // PASSIVE does not wait for readers or writers, so it may copy only part of the log.
        if (sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) != SQLITE_OK)
            continue;
        noteCopied(logFrames, copied);
    }
}

void FileState::noteCopied(int logFrames, int copied) {
    copiedFrames_ = copied;
    // 900 of 1200 frames resets the flag; 1200 of 1200 asks for a refresh, but only the first
    // time.
    if (logFrames <= 0 || copied < logFrames)
        completionTold_ = false;
    else if (!completionTold_.exchange(true))
        scheduleMainRefresh();
}

void FileState::setMainHandle(const std::shared_ptr<Database>& handle) {
    mainHandle = handle;
    std::lock_guard lock(mainMutex_);
    mainHandleWeak_ = handle;
}

void FileState::scheduleMainRefresh() {
    std::weak_ptr<Database> weak;
    {
        std::lock_guard lock(mainMutex_);
        weak = mainHandleWeak_;
    }
    if (weak.expired())
        return;
    auto* app = QCoreApplication::instance();
    // Requests made while one is queued are merged into it.
    if (!app || mainRefreshScheduled_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        app,
        [this, weak] {
            // Cleared before the refresh, so a commit during it can queue another.
            mainRefreshScheduled_ = false;
            if (auto db = weak.lock())
                db->refresh();
        },
        Qt::QueuedConnection);
}

} // namespace store::detail
