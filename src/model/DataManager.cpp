#include "DataManager.h"

#include "DatabaseConfiguration.h"
#include "Feed.h"
#include "MediaSource.h"
#include "NotificationNames.h"
#include "SessionState.h"
#include "SourceKind.h"
#include "SourcesInFlight.h"
#include "User.h"

#include "platform/DispatchQueue.h"
#include "platform/OperationQueue.h"
#include "store/Query.h"
#include "store/RecordHelpers.h"
#include "model/NotificationNames.h"

#include <QTimer>
#include <QtGlobal>

#include <mutex>

using platform::DispatchQueue;
using platform::NotificationCenter;

namespace {

struct Registrations {
    std::mutex mutex;
    std::optional<QString> openError;
};

Registrations& registrations() {
    static Registrations r;
    return r;
}

bool sameSource(const std::shared_ptr<MediaSource>& a, const std::shared_ptr<MediaSource>& b) {
    return MediaSourceEqual()(a, b);
}

// The current source as the clean-up sees it (an unstored one names the record its update will
// store); none without a key.
std::optional<store::RecordRef> inFlightRef(const MediaSource& source) {
    auto ref = store::RecordRef::of(source);
    if (ref && ref->key().isEmpty())
        return std::nullopt;
    return ref;
}

} // namespace

DataManager& DataManager::shared() {
    Q_ASSERT_X(DispatchQueue::isMainThread(), "DataManager", "made on the main thread");
    // Never destroyed: its queue, timer and observers serve the process to its end.
    static DataManager* instance = new DataManager();
    return *instance;
}

DataManager::Timing& DataManager::timing() {
    static Timing t;
    return t;
}

DataManager::DataManager()
    : lastCleanup(QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)),
      sourcesInFlight_(std::make_shared<SourcesInFlight>()),
      refreshOperations_(std::make_shared<std::atomic<int>>(0)) {
    DatabaseConfiguration::install();
    dbQueue_ = std::make_unique<DispatchQueue>(dbQueueLabel.toStdString());

    QString error;
    database_ = DatabaseConfiguration::openDefault(&error);
    if (!database_) {
        // Kept for the application to show before it quits; the file is never touched again.
        std::lock_guard lock(registrations().mutex);
        registrations().openError = error;
    }

    cleanUpTimer_ = new QTimer();
    cleanUpTimer_->setSingleShot(true);
    cleanUpTimer_->setTimerType(Qt::PreciseTimer); // never before the countdown is over
    QObject::connect(cleanUpTimer_, &QTimer::timeout, [this] { cleanupTime(); });

    auto& center = NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(platform::names::applicationDidFinishLaunchingNotification,
                                            [this](const platform::Notification&) { appLaunched(); }));
    observers_.push_back(center.addObserver(names::userDidLogInOutNotification,
                                            [this](const platform::Notification&) { userDidLogInOrOut(); }));
    if (database_)
        databaseToken_ = database_->observe([this] { databaseDidChange(); });
}

platform::DispatchQueue& DataManager::dbQueue() { return *dbQueue_; }

// ---- Registrations ------------------------------------------------------------------------------

std::optional<QString> DataManager::openError() {
    std::lock_guard lock(registrations().mutex);
    return registrations().openError;
}

// ---- The current source -------------------------------------------------------------------------

void DataManager::setMediaSource(std::shared_ptr<MediaSource> source) {
    std::shared_ptr<MediaSource> old = std::move(mediaSource_);
    mediaSource_ = std::move(source);
    if (!mediaSource_ && !old)
        return;
    if (mediaSource_ && old && sameSource(old, mediaSource_)) {
        mediaSource_ = std::move(old); // keep the object the readers already hold
        return;
    }

    sourcesInFlight_->setCurrent(mediaSource_ ? inFlightRef(*mediaSource_) : std::nullopt);
    // A count already at 0 is not written again: the write and the main handle's refresh after it
    // would otherwise come with every switch between tabs. While an info update runs, its new count
    // may be stored but not yet read here, so the reset is written then as well.
    if (mediaSource_ && !mediaSource_->isInvalidated() &&
        (mediaSource_->updateCount() != 0 || mediaSource_->isUpdating()))
        store::changeRecord<MediaSource>(*mediaSource_, *dbQueue_, [](MediaSource& s) { s.setUpdateCount(0); });

    NotificationCenter::defaultCenter().post(names::mediaSourceDidChangeNotification, mediaSource_);

    // An observer may have assigned another source meanwhile: refresh what is current now.
    if (autorefresh && mediaSource_)
        refreshSource(mediaSource_);
}

void DataManager::refreshSource(const std::shared_ptr<MediaSource>& source) {
    // Keep the source alive across the calls: their notifications may replace the current source.
    const std::shared_ptr<MediaSource> keep = source;
    if (keep->isInvalidated())
        return;
    keep->updateInfo();
    if (!keep->isInvalidated() && !keep->isFetching())
        keep->fetchLatest();
}

void DataManager::databaseDidChange() {
    if (mediaSource_ && mediaSource_->isInvalidated())
        setMediaSource(nullptr);
    scheduleCleanup();
}

// ---- The source list ----------------------------------------------------------------------------

void DataManager::selectSource(const std::shared_ptr<MediaSource>& source, bool makeCurrent) {
    if (!source)
        return;
    const auto select = [](MediaSource& s) { s.setSelected(true); };
    if (!source->isStored()) {
        store::changeRecord<MediaSource>(*source, *dbQueue_, select);
        if (makeCurrent)
            setMediaSource(source);
        return;
    }
    const auto ref = store::RecordRef::of(*source);
    if (!ref)
        return;
    // The source waits here on the main thread; only its reference travels to dbQueue, where the
    // clean-up sees it as in flight until the write is done.
    const std::uint64_t ticket = ++nextTicket_;
    pendingSelections_[ticket] = PendingSelection{source, makeCurrent};
    sourcesInFlight_->addSelection(ticket, *ref);
    store::changeRecord<MediaSource>(*source, *dbQueue_, select,
                                     [this, ticket](bool written) { finishSelection(ticket, written); });
}

void DataManager::finishSelection(std::uint64_t ticket, bool written) {
    const auto it = pendingSelections_.find(ticket);
    if (it == pendingSelections_.end())
        return;
    // Still in flight while it becomes current; the source is copied since observers of the change
    // may pick other sources meanwhile.
    const PendingSelection pending = it->second;
    if (written && pending.makeCurrent && !pending.source->isInvalidated())
        setMediaSource(pending.source);
    sourcesInFlight_->removeSelection(ticket);
    pendingSelections_.erase(ticket);
}

void DataManager::unselectSource(const std::shared_ptr<MediaSource>& source) {
    if (!source)
        return;
    store::changeRecord<MediaSource>(*source, *dbQueue_, [](MediaSource& s) { s.setSelected(false); });
}

bool DataManager::isUserSelected(const QString& username) {
    if (!database_)
        return false;
    return !database_->objects<User>()
                .where(store::q::eq(QStringLiteral("username"), username) &&
                       store::q::eq(QStringLiteral("selected"), true))
                .empty();
}

// ---- The account's user and the feed ------------------------------------------------------------

std::shared_ptr<Feed> DataManager::feed() {
    if (feed_ && !feed_->isInvalidated())
        return feed_;
    DispatchQueue::main().async([this] { createFeed(); });
    return nullptr;
}

void DataManager::createFeed() {
    auto db = database_;
    if (!db)
        return;
    std::shared_ptr<Feed> created;
    const bool written = db->write([&] {
        created = db->create<Feed>({{QStringLiteral("id"), QStringLiteral("feed")}}, store::UpdatePolicy::Modified);
    });
    if (!written || !created)
        return;
    feed_ = created;
    NotificationCenter::defaultCenter().post(names::feedDidChangeNotification, feed_);
}

std::shared_ptr<User> DataManager::user() {
    if (!SessionState::isLoggedIn())
        return nullptr;
    const std::optional<QString> accountId = SessionState::userId();
    if (!accountId)
        return nullptr;
    // The remembered user answers only while it is still stored and still the signed-in account.
    if (user_ && !user_->isInvalidated() && user_->id() == *accountId)
        return user_;
    DispatchQueue::main().async([this, id = *accountId] { createUser(id); });
    return nullptr;
}

void DataManager::createUser(const QString& accountId) {
    // A sign-out or another account since the read: this user is no longer wanted.
    if (!SessionState::isLoggedIn() || SessionState::userId() != accountId)
        return;
    auto db = database_;
    if (!db)
        return;
    std::shared_ptr<User> created;
    const bool written = db->write([&] {
        // Only the id is given: an account user stored before keeps everything else.
        created = db->create<User>({{QStringLiteral("id"), accountId}}, store::UpdatePolicy::Modified);
    });
    if (!written || !created)
        return;
    user_ = created;
    user_->updateIfNeeded();
    NotificationCenter::defaultCenter().post(names::userDidChangeNotification, user_);
}

// ---- Sign-in changes ----------------------------------------------------------------------------

void DataManager::userDidLogInOrOut() { resetAfterLogOut(); }

void DataManager::resetAfterLogOut() {
    if (SessionState::isLoggedIn())
        return;
    if (mediaSource_ && feed_ && sameSource(mediaSource_, std::static_pointer_cast<MediaSource>(feed_)))
        setMediaSource(nullptr);
    user_.reset();
    feed_.reset();
    if (database_) {
        dbQueue_->async([] {
            auto db = store::Database::open();
            if (!db)
                return;
            db->write([&] {
                if (auto stored = db->find<Feed>(QStringLiteral("feed")))
                    db->remove(stored);
            });
        });
    }
    NotificationCenter::defaultCenter().post(names::userDidChangeNotification);
    NotificationCenter::defaultCenter().post(names::feedDidChangeNotification);
}

void DataManager::appLaunched() { refreshAll(true); }
