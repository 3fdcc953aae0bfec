#pragma once

#include "AlertPresenter.h"
#include "DataManagerDelegate.h"
#include "SourcesInUseProvider.h"

#include "platform/NotificationCenter.h"
#include "store/Database.h"
#include "platform/ObserverToken.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Feed;
class MediaSource;
class QTimer;
class SourcesInFlight;
class User;

namespace platform {
class DispatchQueue;
class OperationQueue;
} // namespace platform

// The single owner of the database's main handle and of the application-wide data state: the
// current source, the source list's selection flags, the signed-in account's User and the Feed, the
// refresh of every listed source, and the clean-up of records nobody uses any more.
//
// Everything here is main thread only, unless said otherwise.
class DataManager {
public:
    // Made on first use, on the main thread; never destroyed.
    static DataManager& shared();

    // Durations; tests shorten them before they start what uses them.
    struct Timing {
        std::chrono::milliseconds cleanupCountdown{10000}; // from the last database change to a clean-up
        std::chrono::milliseconds cleanupQuietTime{5000};  // after a clean-up, no countdown starts
        std::chrono::milliseconds refreshWait{10000};      // the longest wait for one source's info update
    };
    static Timing& timing();

    // More than this many listed sources are refreshed only when the user confirms (never at launch).
    static constexpr int refreshListLimit = 15;
    // Info updates of one refresh run that wait at once.
    static constexpr int refreshConcurrency = 8;

    static inline const QString dbQueueLabel = QStringLiteral("com.quennet.vistrel.dm-queue");
    static inline const QString tooManySourcesMessage =
        QStringLiteral("You have more than 15 data sources. Trying to refresh them all at once may harm your account.");
    static inline const QStringList tooManySourcesButtons{QStringLiteral("Proceed"), QStringLiteral("Cancel")};

    // ---- Fields ---------------------------------------------------------------------------------
    // Whether making a source current also starts its info update and the fetch of its newest page;
    // the tab controller clears it around a tab switch.
    bool autorefresh = true;
    // The current source (the one the window shows): a main-thread record or an unstored one.
    // Assigning it posts the did-change notification and, with autorefresh, refreshes the source.
    std::shared_ptr<MediaSource> mediaSource() const { return mediaSource_; }
    void setMediaSource(std::shared_ptr<MediaSource> source);
    // Background writes of the data manager and the clean-up.
    platform::DispatchQueue& dbQueue();
    // The main thread's handle; null when the database could not be opened (see openError()).
    std::shared_ptr<store::Database> database() const { return database_; }
    // A clean-up is running. Read at quit by the application, which then sets cleanupBlock.
    bool cleanup = false;
    // Runs on the main queue at the end of every clean-up (it stays set).
    std::function<void()> cleanupBlock;
    // The end of the last clean-up; the distant past at first.
    QDateTime lastCleanup;

    // ---- Operations -----------------------------------------------------------------------------
    // The stored users, hashtags and places in the source list.
    int selectedSourceCount();
    // Restarts the countdown to the next clean-up (none while one runs or shortly after one ended).
    void scheduleCleanup();
    // Starts a clean-up unless one is running or no tabs provider is registered yet.
    void performCleanup();
    // Puts the source into the source list; with makeCurrent it becomes the current source once the
    // flag is written (a stored source that is gone by then does not become current).
    void selectSource(const std::shared_ptr<MediaSource>& source, bool makeCurrent);
    void unselectSource(const std::shared_ptr<MediaSource>& source);
    bool isUserSelected(const QString& username);
    // Info updates for the current source, the account and every listed source (8 at a time); at
    // launch nothing of the list when it holds more than 15 sources, from the menu only after the
    // user confirms.
    void refreshAll(bool atLaunch);
    // After a sign-out: forgets the account's User and the Feed and deletes the stored Feed.
    void resetAfterLogOut();
    // Made on first read: the read that finds none answers none and creates the record on the main
    // queue; the did-change notification then tells readers to read again.
    std::shared_ptr<Feed> feed();
    // The signed-in account's User (none while signed out), made on first read like feed().
    std::shared_ptr<User> user();

    // ---- Entry points of the platform -----------------------------------------------------------
    void appLaunched();       // the application's launch-finished notification
    void cleanupTime();       // the clean-up countdown ran out
    void userDidLogInOrOut(); // the service client's sign-in change

    // What the shell provides registers itself: DataManagerDelegate, SourcesInUseProvider and
    // AlertPresenter (the Refresh All confirmation) each through its own setShared.

    // The message for the user when the main handle could not be opened; the application then tells
    // the user and quits, leaving the file as it is. None when it opened (or shared() never ran).
    static std::optional<QString> openError();

    // ---- State seen from outside (quit, tests) --------------------------------------------------
    bool isCleanupPending() const;         // the countdown runs
    int runningRefreshOperations() const;  // refresh operations queued or waiting, over all runs

    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

private:
    DataManager();
    ~DataManager() = delete;

    void databaseDidChange();
    void refreshSource(const std::shared_ptr<MediaSource>& source);
    void addRefreshOperations(platform::OperationQueue& queue, std::uint64_t run);
    void refreshRunEnded(std::uint64_t run);
    void createFeed();
    void createUser(const QString& accountId);
    void finishCleanup();
    void finishSelection(std::uint64_t ticket, bool written);

    struct PendingSelection {
        std::shared_ptr<MediaSource> source;
        bool makeCurrent = false;
    };

    std::shared_ptr<MediaSource> mediaSource_;
    std::unique_ptr<platform::DispatchQueue> dbQueue_;
    std::shared_ptr<store::Database> database_;
    platform::ObserverToken databaseToken_;
    QTimer* cleanUpTimer_ = nullptr; // made at creation, lives as long as the process
    std::shared_ptr<Feed> feed_;
    std::shared_ptr<User> user_;
    std::vector<platform::ObserverToken> observers_;

    // Sources whose selection is being written, by ticket; the same tickets name them in
    // sourcesInFlight_, which the clean-up worker reads on dbQueue.
    std::map<std::uint64_t, PendingSelection> pendingSelections_;
    std::uint64_t nextTicket_ = 0;
    std::shared_ptr<SourcesInFlight> sourcesInFlight_;

    // The operation queues of refresh runs still working, by run; each goes once its last
    // operation ended.
    std::map<std::uint64_t, std::unique_ptr<platform::OperationQueue>> refreshRuns_;
    std::uint64_t nextRun_ = 0;
    std::shared_ptr<std::atomic<int>> refreshOperations_;
};
