#pragma once

#include "ChangeSet.h"
#include "store/Database.h"
#include "SchemaInfo.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace store::detail {

// What the process knows of one database file: whether its first open (migration, compaction)
// has been done, the resolved schema, and the log of what each commit changed, which lets every
// handle catch up with the commits it has not seen yet.
class FileState {
public:
    static FileState& forPath(const QString& canonicalPath);

    const QString path;
    explicit FileState(QString p) : path(std::move(p)) {}

    std::mutex openMutex;            // the first open
    bool prepared = false;
    Configuration configuration;     // the one the file was first opened with
    std::shared_ptr<const SchemaInfo> schema;

    // Held while a handle commits and while a handle starts reading, so that a handle's read
    // state and the log always agree on which commits it includes.
    std::mutex commitMutex;

    void publish(quint64 seq, std::shared_ptr<const ChangeSet> changes);
    // The change sets of the commits after `from` up to `to`; false when one is missing (written
    // by another process, or dropped), and the handle must reload everything instead.
    bool changesBetween(quint64 from, quint64 to, std::vector<std::shared_ptr<const ChangeSet>>& out);

    void addHandle(quint64 seq);
    void moveHandle(quint64 from, quint64 to);
    void removeHandle(quint64 seq);

    // The main thread's handle of this file (kept for the process) and its scheduled refresh.
    std::shared_ptr<Database> mainHandle; // touched on the main thread only
    void setMainHandle(const std::shared_ptr<Database>& handle);
    // Asks the main loop to refresh the main handle soon (called after another handle commits).
    void scheduleMainRefresh();

    // The write-ahead log: every handle reports its length after each commit; once checkpointFrames
    // of it are not yet copied, a thread of this file copies it into the database in the
    // background. Each copy syncs the disk, so it waits for that much rather than running after
    // every commit of a long log. The log starts afresh only when no handle reads from it, so once
    // it is copied to its end the main handle is asked to take a new read state (which then needs
    // no log).
    static constexpr int checkpointFrames = 1000;
    void noteWalFrames(int frames);
    bool walNeedsCheckpoint() const { return uncopiedFrames() >= checkpointFrames; }
    void requestCheckpoint();
    // Writes come faster than the checkpointer copies: a handle between two read states copies
    // the rest itself, so that the log cannot grow without bound.
    bool walOverflowing() const {
        int frames = walFrames_.load();
        return frames >= 4 * checkpointFrames && copiedFrames_.load() < frames;
    }
    void noteCopied(int logFrames, int copied);

private:
    // A copied count above the log's length is from before the log started afresh.
    int uncopiedFrames() const {
        const int frames = walFrames_.load();
        const int copied = copiedFrames_.load();
        return copied > frames ? frames : frames - copied;
    }
    void trim();
    void checkpointLoop();
    std::atomic<int> walFrames_{0};
    std::atomic<int> copiedFrames_{0};
    std::atomic<bool> completionTold_{false}; // the main handle was asked to leave the copied log
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    bool checkpointRequested_ = false;
    bool checkpointerStarted_ = false;
    std::mutex mainMutex_;
    std::weak_ptr<Database> mainHandleWeak_;
    std::atomic<bool> mainRefreshScheduled_{false};
    std::mutex logMutex_;
    std::map<quint64, std::shared_ptr<const ChangeSet>> log_;
    std::multiset<quint64> handleSeqs_;
};

} // namespace store::detail
