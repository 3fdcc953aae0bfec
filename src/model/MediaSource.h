#pragma once

#include "MediaSourceConvertible.h"

#include "platform/JsonMap.h"
#include "store/Object.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class Media;
class SourceKind;

namespace platform {
class DispatchQueue;
class HttpRequest;
struct HttpError;
} // namespace platform

// Anything whose posts the application lists: a user, a hashtag, a place or the home feed. Never
// stored as itself; each kind is a table of its own whose first properties are these.
class MediaSource : public store::Object, public MediaSourceConvertible {
public:
    enum Property { Id, MediaCount, UpdateCount, MediaList, Selected, LastUpdate, HasNext, Cursor, BasePropertyCount };

    // The base table (kept so that old files that hold rows there can be migrated).
    static const store::ClassSchema& schema();
    // The base properties, in index order, for the schemas of the kinds.
    static std::vector<store::PropertySchema> baseProperties();
    // The status check and the rules every kind runs first.
    static const platform::jsonmap::Mapping<MediaSource>& baseMapping();

    // The class-level operations of this record's kind.
    virtual const SourceKind& kind() const = 0;

    QString id() const { return text(Id); }
    void setId(const QString& v) { setValue(Id, v); }
    qint64 mediaCount() const { return integer(MediaCount); }
    void setMediaCount(qint64 v) { setValue(MediaCount, QVariant::fromValue(v)); }
    qint64 updateCount() const override { return integer(UpdateCount); }
    void setUpdateCount(qint64 v) { setValue(UpdateCount, QVariant::fromValue(v)); }
    store::List<Media> media() const;
    bool selected() const { return boolean(Selected); }
    void setSelected(bool v) { setValue(Selected, v); }
    std::optional<QDateTime> lastUpdate() const { return optionalDate(LastUpdate); }
    void setLastUpdate(const std::optional<QDateTime>& v) { setOptionalDate(LastUpdate, v); }
    bool hasNext() const { return boolean(HasNext); }
    void setHasNext(bool v) { setValue(HasNext, v); }
    std::optional<QString> cursor() const { return optionalText(Cursor); }
    void setCursor(const std::optional<QString>& v) { setOptionalText(Cursor, v); }

    // The title of tabs.
    virtual QString displayTitle() const = 0;
    // The title of source-list rows.
    QString listTitle() const override = 0;
    // The default file name of an export and the name of the download folder.
    virtual QString exportName() const = 0;
    // The source's page on the service's web site.
    virtual std::optional<QUrl> webURL() const = 0;
    // The source's posts cannot be shown.
    bool isRestricted() const override { return false; }
    // The source has an info request.
    virtual bool hasInfo() const { return true; }
    // The source can be put into the source list.
    virtual bool isStarrable() const { return true; }
    // Opens webURL in the default browser; nothing without one.
    void openInBrowser() const;

    std::shared_ptr<MediaSource> mediaSource() const override;

    // Finds a saved selection of post indexes again by the ids of its first and last posts: the
    // selection moved by the distance the first post moved, or empty when either post is gone or
    // the two moved apart.
    std::set<int> translateSelection(const std::set<int>& selection, const std::optional<QString>& firstId,
                                     const std::optional<QString>& lastId) const;

    // Hash derived from the primary key. A deleted source keeps the value it last had, so it keeps
    // its place in the sets and maps it belongs to.
    size_t hash() const;

    // ---- Fetching (defined in src/service) -------------------------------------------------
    // Main thread unless said.

    // Defined in service/InfoUpdate.cpp. Info update. Returns the running request, or nullptr when refused (already updating, no
    // info, no valid address). Exactly one handler is called per call (also at once when refused).
    std::shared_ptr<platform::HttpRequest> updateInfo(std::function<void(const QString& storedKey)> success = {},
                                                      std::function<void(bool cancelled)> failure = {});
    // Updates the info when it was never updated, or last updated before the account's last
    // sign-in change ("LastLogEvent").
    void updateIfNeeded();
    // Defined in service/PostPageFetch.cpp. Page fetches (notifications start.fetch / did.fetch, the latter with "Failed").
    void fetchLatest();
    void fetchNext();
    void fetchMedia(qint64 count);
    // Defined in service/MediaSourceRequests.cpp. The request registry, seen from this source.
    bool isFetching() const;
    bool isUpdating() const;
    std::shared_ptr<platform::HttpRequest> fetchRequest() const;
    static void cancelAllRequests();
    // Defined in service/SourceInfoRequest.cpp, with findStored. Any thread. The kind's info request; completion on `queue` with the mapped unstored record
    // or the error.
    std::shared_ptr<platform::HttpRequest> fetchInfo(
        platform::DispatchQueue& queue,
        std::function<void(std::shared_ptr<MediaSource> fetched, const platform::HttpError& error)> completion);
    // On an unstored source after its info update reported the stored key.
    void findStored(const QString& primaryKey, std::function<void(std::shared_ptr<MediaSource>)> found,
                    std::function<void(bool cancelled)> notFound) const;
    // ---- end of fetching -------------------------------------------------------------------

private:
    mutable size_t cachedHash_ = 0;
};

// For sets and maps of sources keyed by identity with the hash that survives deletion.
struct MediaSourceHash {
    size_t operator()(const std::shared_ptr<MediaSource>& source) const { return source ? source->hash() : 0; }
};
struct MediaSourceEqual {
    bool operator()(const std::shared_ptr<MediaSource>& a, const std::shared_ptr<MediaSource>& b) const {
        if (!a || !b)
            return a == b;
        return a == b || a->isSameObject(*b);
    }
};
