// The clean-up of records nobody uses: some seconds after the database settles, one background
// write deletes the users, hashtags and places that are neither in the source list nor kept in view,
// the followers and following lists of owners that are neither, and then every post that no source
// holds any more.
#include "DataManager.h"

#include "CleanupKeys.h"
#include "Feed.h"
#include "Followers.h"
#include "Following.h"
#include "Hashtag.h"
#include "Location.h"
#include "Media.h"
#include "MediaSource.h"
#include "SourcesInFlight.h"
#include "User.h"

#include "platform/DispatchQueue.h"
#include "store/Query.h"
#include "store/RecordHelpers.h"
#include "model/SourcesInUseProvider.h"

#include <QSet>
#include <QTimer>

#include <limits>

using platform::DispatchQueue;
namespace q = store::q;

namespace {

const QString kSelected = QStringLiteral("selected");
const QString kId = QStringLiteral("id");
const QString kName = QStringLiteral("name");
const QString kUser = QStringLiteral("user");

store::Query notSelected() { return q::eq(kSelected, false); }

// The lists whose owner is in the source list or among the kept users.
store::Query ownerKept(const QStringList& userIds) {
    return q::any(kUser, q::eq(kSelected, true)) || q::any(kUser, q::in(kId, userIds));
}

// The users a kept list holds.
template <class List> void addListedUsers(store::Results<List> lists, QSet<QString>& ids) {
    for (const auto& list : lists)
        for (const auto& user : list->users())
            ids.insert(user->id());
}

// On dbQueue, with that queue's own handle. Nothing is deleted when the write fails.
void deleteUnreferencedRecords(CleanupKeys keep, const SourcesInFlight& inFlight) {
    auto db = store::Database::open();
    if (!db)
        return;
    db->write([&] {
        // What became current or was picked since the keep set was made counts too.
        for (const auto& source : inFlight.sources())
            keep.add(source);

        auto hashtags = db->objects<Hashtag>().where(notSelected() && !q::in(kName, keep.hashtagNames));
        auto places = db->objects<Location>().where(notSelected() && !q::in(kId, keep.placeIds));

        QSet<QString> keptUsers(keep.userIds.begin(), keep.userIds.end());
        addListedUsers(db->objects<Followers>().where(ownerKept(keep.userIds)), keptUsers);
        addListedUsers(db->objects<Following>().where(ownerKept(keep.userIds)), keptUsers);
        const QStringList keptUserIds(keptUsers.begin(), keptUsers.end());
        auto users = db->objects<User>().where(notSelected() && !q::in(kId, keptUserIds));

        auto followers = db->objects<Followers>().where(!ownerKept(keep.userIds));
        auto following = db->objects<Following>().where(!ownerKept(keep.userIds));

        // A list whose owner goes now has no owner afterwards, which its query counts as not kept,
        // so the lists come out the same after the users' deletion. The posts go last, so that the
        // posts only deleted sources held go as well.
        db->remove(users);
        db->remove(hashtags);
        db->remove(places);
        db->remove(followers);
        db->remove(following);
        db->remove(db->objects<Media>().where(q::inverseEmpty(kUser) && q::inverseEmpty(QStringLiteral("hashtags")) &&
                                              q::inverseEmpty(QStringLiteral("location")) &&
                                              q::inverseEmpty(QStringLiteral("feed"))));
    });
}

} // namespace

void DataManager::scheduleCleanup() {
    cleanUpTimer_->stop();
    if (cleanup || !database_)
        return;
    const qint64 sinceLast = lastCleanup.isValid() ? lastCleanup.msecsTo(QDateTime::currentDateTimeUtc())
                                                   : std::numeric_limits<qint64>::max();
    if (sinceLast <= timing().cleanupQuietTime.count())
        return;
    cleanUpTimer_->start(timing().cleanupCountdown);
}

bool DataManager::isCleanupPending() const { return cleanUpTimer_->isActive(); }

void DataManager::cleanupTime() {
    if (const auto d = DataManagerDelegate::shared(); d && !d->dataManagerCanCleanup()) {
        scheduleCleanup();
        return;
    }
    performCleanup();
}

void DataManager::performCleanup() {
    if (cleanup || !database_)
        return;
    // Without the tabs' view of what is shown, anything could be deleted under a tab: wait for them.
    const auto provider = SourcesInUseProvider::shared();
    if (!provider) {
        scheduleCleanup();
        return;
    }
    cleanup = true;

    CleanupKeys keep;
    for (const auto& source : provider->collectObjectsInUse())
        keep.add(source);
    if (const auto account = user())
        keep.add(*account);
    // The current source and the picks on their way into the list, as they are now; the worker
    // adds those that come later.
    keep.add(mediaSource_);
    for (const auto& [ticket, pending] : pendingSelections_)
        keep.add(pending.source);

    const std::shared_ptr<SourcesInFlight> inFlight = sourcesInFlight_;
    dbQueue_->async([this, keep = std::move(keep), inFlight] {
        deleteUnreferencedRecords(keep, *inFlight);
        DispatchQueue::main().async([this] { finishCleanup(); });
    });
}

void DataManager::finishCleanup() {
    // The main thread sees the deletions before anyone learns that the clean-up ended (the change
    // handler then finds it still running and starts no countdown).
    database_->refresh();
    lastCleanup = QDateTime::currentDateTimeUtc();
    cleanup = false;
    if (cleanupBlock) {
        // A copy: the block may replace itself.
        const auto block = cleanupBlock;
        block();
    }
}
