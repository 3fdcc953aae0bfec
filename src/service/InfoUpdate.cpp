// The info update of a source: its details from the mobile API written into the stored source,
// the time of the update, and the count of new posts for a source the user is not looking at.
#include "model/MediaSource.h"

#include "model/NotificationNames.h"
#include "platform/ConsoleOutput.h"
#include "CurrentSource.h"
#include "InstagramClient.h"
#include "platform/MainThreadShared.h"
#include "ServiceQueues.h"
#include "SourceInfoRequest.h"
#include "RequestRegistry.h"

#include "model/SourceKind.h"

#include "platform/Http.h"
#include "platform/NotificationCenter.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

#include <QDateTime>

#include <limits>

using platform::DispatchQueue;
using platform::HttpError;
using platform::HttpRequest;

namespace {

// One update from its start to its end. The source and the handlers are touched on the main thread
// only; the ms-queue reads the kind and the old count and fills in the outcome before it hands the
// state back to the main queue.
struct InfoUpdate {
    std::shared_ptr<MediaSource> source;
    const SourceKind* kind = nullptr;
    std::optional<store::RecordRef> entry;
    qint64 oldCount = 0;
    std::function<void(const QString&)> success;
    std::function<void(bool)> failure;
    std::shared_ptr<HttpRequest> request;

    std::optional<QString> storedKey;
    bool written = false;
};

void postDidUpdate(std::shared_ptr<MediaSource> object, bool failed) {
    platform::NotificationCenter::defaultCenter().post(names::mediaSourceDidUpdateNotification, std::move(object),
                                                       {{names::failedKey, failed}});
}

// Whether the source the user is looking at has this key; asked of the main thread, outside any
// write. None when the main loop no longer answers (the application is quitting).
std::optional<bool> isCurrentSource(const QString& key) {
    bool current = false;
    const bool asked = DispatchQueue::main().sync([&] {
        const auto currentKey = currentSourceKey();
        current = currentKey && *currentKey == key;
    });
    if (!asked)
        return std::nullopt;
    return current;
}

// On the ms-queue: writes the listed properties that the answer gave, stamps lastUpdate, and adds
// the growth of the post count to updateCount unless this is the first update or the source is
// the current one.
void storeInfo(InfoUpdate& update, const FetchedSourceInfo& fetched) {
    const auto key = store::primaryKeyValue(*fetched.source);
    if (!key || key->isEmpty())
        return;
    auto db = store::Database::open();
    if (!db)
        return;
    const SourceKind& kind = fetched.source->kind();
    const QString primaryKeyName = kind.primaryKeyProperty();
    QVariantMap values = store::valuesDictionary(*fetched.source, kind.updateFetchedProperties());
    for (auto it = values.begin(); it != values.end();) {
        if (it.key() != primaryKeyName && !fetched.given.contains(it.key()))
            it = values.erase(it);
        else
            ++it;
    }
    values.insert(primaryKeyName, *key);

    bool firstUpdate = false;
    QString storedKey;
    const bool stored = db->write([&] {
        auto record = kind.createOrUpdate(*db, values);
        if (!record)
            throw store::WriteError(QStringLiteral("the source could not be stored"));
        firstUpdate = !record->lastUpdate().has_value();
        record->setLastUpdate(QDateTime::currentDateTimeUtc());
        storedKey = store::primaryKeyValue(*record).value_or(*key);
    });
    if (!stored)
        return;
    update.storedKey = storedKey;
    update.written = true;

    if (firstUpdate)
        return;
    const auto current = isCurrentSource(storedKey);
    if (!current || *current)
        return;
    // A failure here leaves the info stored; only the count stays as it was.
    db->write([&] {
        auto record = kind.find(*db, storedKey);
        if (!record)
            return;
        // Counts come from the service: absurd ones saturate instead of overflowing.
        qint64 growth = 0;
        if (__builtin_sub_overflow(record->mediaCount(), update.oldCount, &growth))
            growth = std::numeric_limits<qint64>::max();
        if (growth >= 1) {
            qint64 total = 0;
            if (__builtin_add_overflow(record->updateCount(), growth, &total))
                total = std::numeric_limits<qint64>::max();
            record->setUpdateCount(total);
        }
    });
}

void finishUpdate(InfoUpdate& update) {
    if (update.entry)
        RequestRegistry::shared().removeIfSame(RequestRegistry::update, *update.entry, update.request);
    store::refreshMainDatabase();
    if (update.written) {
        if (update.success)
            update.success(*update.storedKey);
    } else if (update.failure) {
        update.failure(false);
    }
    if (!update.entry)
        return;
    std::shared_ptr<MediaSource> object = update.source;
    if (object->isInvalidated()) {
        if (!update.written)
            return;
        auto db = store::Database::open();
        object = db ? update.kind->find(*db, *update.storedKey) : nullptr;
    }
    postDidUpdate(std::move(object), !update.written);
}

void failUpdate(InfoUpdate& update, const HttpError& error) {
    if (update.entry)
        RequestRegistry::shared().removeIfSame(RequestRegistry::update, *update.entry, update.request);
    if (update.failure)
        update.failure(error.isCancelled());
    if (update.entry && !update.source->isInvalidated())
        postDidUpdate(update.source, true);
}

} // namespace

std::shared_ptr<HttpRequest> MediaSource::updateInfo(std::function<void(const QString&)> success,
                                                     std::function<void(bool)> failure) {
    auto refuse = [&](bool cancelled) -> std::shared_ptr<HttpRequest> {
        if (failure)
            failure(cancelled);
        return nullptr;
    };
    // A deleted source has nothing left to update.
    if (isInvalidated())
        return refuse(false);
    const auto entry = RequestRegistry::entryOf(*this);
    if (entry && RequestRegistry::shared().has(RequestRegistry::update, *entry))
        return refuse(true);
    if (!hasInfo())
        return refuse(true);

    auto update = makeMainThreadShared<InfoUpdate>();
    update->source = mediaSource();
    update->kind = &kind();
    update->entry = entry;
    update->oldCount = mediaCount();
    update->success = std::move(success);
    update->failure = std::move(failure);

    auto request = requestSourceInfo(*this, msQueue(), [update](const FetchedSourceInfo& fetched, const HttpError& error) {
        if (error) {
            DispatchQueue::main().async([update, error] { failUpdate(*update, error); });
            console::writeLine(error.message);
            return;
        }
        storeInfo(*update, fetched);
        DispatchQueue::main().async([update] { finishUpdate(*update); });
    });
    if (!request) {
        // No address could be formed: nothing was started, so nothing is registered or posted.
        if (update->failure)
            update->failure(false);
        return nullptr;
    }
    update->request = request;
    if (entry) {
        RequestRegistry::shared().set(RequestRegistry::update, *entry, request);
        platform::NotificationCenter::defaultCenter().post(names::mediaSourceStartUpdateNotification, update->source);
    }
    return request;
}

void MediaSource::updateIfNeeded() {
    if (isInvalidated())
        return;
    const auto last = lastUpdate();
    if (!last) {
        updateInfo();
        return;
    }
    const auto logEvent = InstagramClient::shared().lastLogEvent();
    if (logEvent && *last < *logEvent)
        updateInfo();
}
