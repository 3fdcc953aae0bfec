// The details refresh and the deletion of a stored post.
#include "model/Media.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "service/InstagramClient.h"
#include "service/ServiceQueues.h"
#include "store/Database.h"
#include "store/RecordHelpers.h"

#include <cstdio>

using platform::DispatchQueue;

namespace {

constexpr const char* kDetailsKeyPath = "graphql.shortcode_media";

// The handlers of one refresh. They only ever run, and are only ever released, on the main
// thread, so that whatever they hold of the caller's never goes away on the ms-queue.
struct RefreshHandlers {
    std::function<void(const std::shared_ptr<Media>&)> success;
    std::function<void(bool)> failure;
    std::weak_ptr<Media> asked; // the post the refresh was asked of, read on the main thread only
    bool askedOfStored = false;
};

void fail(RefreshHandlers handlers, bool cancelled) {
    DispatchQueue::main().async([handlers = std::move(handlers), cancelled] {
        if (handlers.failure)
            handlers.failure(cancelled);
    });
}

// Main thread, after the ms-queue wrote (or did not write) the post.
void finishRefresh(const RefreshHandlers& handlers, bool written, const QString& key) {
    auto asked = handlers.asked.lock();
    if (!written || !handlers.askedOfStored) {
        if (handlers.failure)
            handlers.failure(false);
        return;
    }
    auto db = store::Database::open();
    if (!db) {
        if (handlers.failure)
            handlers.failure(false);
        return;
    }
    db->refresh();
    std::shared_ptr<Media> result = asked && !asked->isInvalidated() ? asked : db->find<Media>(key);
    if (!result) {
        if (handlers.failure)
            handlers.failure(false);
    } else if (handlers.success) {
        handlers.success(result);
    }
}

} // namespace

const QStringList& Media::detailsKeys() {
    static const QStringList keys{
        QStringLiteral("id"),          QStringLiteral("caption"),      QStringLiteral("code"),
        QStringLiteral("date"),        QStringLiteral("width"),        QStringLiteral("height"),
        QStringLiteral("isVideo"),     QStringLiteral("displayUrl"),   QStringLiteral("typename"),
        QStringLiteral("videoUrl"),    QStringLiteral("videoViews"),   QStringLiteral("likesCount"),
        QStringLiteral("commentsCount"), QStringLiteral("ownerId"),    QStringLiteral("ownerJSON"),
        QStringLiteral("slidesJSON"),
    };
    return keys;
}

platform::HttpRequestOptions Media::detailsRequest() const {
    return InstagramClient::requestOptions(postUrl().value_or(QUrl()), InstagramClient::Method::Get,
                                           InstagramClient::Parameters{{QStringLiteral("__a"), QStringLiteral("1")}});
}

std::shared_ptr<platform::HttpRequest> Media::refreshDetails(std::function<void(const std::shared_ptr<Media>&)> success,
                                                             std::function<void(bool cancelled)> failure) {
    auto handlers = std::make_shared<RefreshHandlers>();
    handlers->success = std::move(success);
    handlers->failure = std::move(failure);
    handlers->asked = std::dynamic_pointer_cast<Media>(weak_from_this().lock());
    handlers->askedOfStored = isStored();

    return InstagramClient::shared().makeRequest(
        postUrl().value_or(QUrl()), InstagramClient::Method::Get,
        InstagramClient::Parameters{{QStringLiteral("__a"), QStringLiteral("1")}}, msQueue(),
        [handlers](const platform::HttpResponse& response) {
            // ms-queue: map, write, then hand over to the main thread by primary key only.
            platform::jsonmap::Given given;
            const auto decoded = platform::decodeRecord<Media>(response, kDetailsKeyPath, [&given](const auto& object) {
                return Media::jsonMapping().map(object, &given);
            });
            if (decoded.error) {
                std::fprintf(stdout, "Post details failed: %s (%d)\n", decoded.error.message.toUtf8().constData(),
                             decoded.error.code);
                std::fflush(stdout);
                return fail(std::move(*handlers), decoded.error.isCancelled());
            }
            const QString key = store::primaryKeyValue(*decoded.value).value_or(QString());
            if (key.isEmpty())
                return fail(std::move(*handlers), false);
            bool written = false;
            if (auto db = store::Database::open()) {
                // Every detail key is written, except a comment count the page did not carry: the
                // mapping's default would wipe the stored count.
                QStringList keys = detailsKeys();
                if (!given.contains(QStringLiteral("commentsCount")))
                    keys.removeAll(QStringLiteral("commentsCount"));
                const QVariantMap values = store::valuesDictionary(*decoded.value, keys);
                written = db->write([&] { db->create<Media>(values, store::UpdatePolicy::All); });
            }
            DispatchQueue::main().async([handlers = std::move(*handlers), written, key] { finishRefresh(handlers, written, key); });
        });
}

void Media::deleteStoredMediaAsync(const QString& primaryKey) {
    msQueue().async([primaryKey] { deleteStoredMedia(primaryKey); });
}

void Media::deleteStoredMedia(const QString& primaryKey) {
    auto db = store::Database::open();
    if (!db)
        return;
    auto media = db->find<Media>(primaryKey);
    if (!media)
        return;
    db->write([&] { db->remove(media); });
}
