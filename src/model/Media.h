#pragma once

#include "MediaType.h"

#include "platform/JsonMap.h"
#include "store/Object.h"

#include <QDateTime>
#include <QImage>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class HttpRequest;
struct HttpRequestOptions;
struct ImageRequest;
} // namespace platform

class Feed;
class Hashtag;
class Location;
class User;

// One post of the service: a single image, a video, or a post of several slides.
class Media : public store::Object {
public:
    enum Property {
        Id,
        Caption,
        Code,
        Date,
        Width,
        Height,
        IsVideo,
        DisplayUrl,
        ThumbnailUrl,
        Typename,
        VideoUrl,
        VideoViews,
        LikesCount,
        CommentsCount,
        OwnerId,
        OwnerJSON,
        SlidesJSON,
        UserLinks,
        HashtagLinks,
        LocationLinks,
        FeedLinks,
        PropertyCount,
    };

    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    static const platform::jsonmap::Mapping<Media>& jsonMapping();

    QString id() const { return text(Id); }
    void setId(const QString& v) { setValue(Id, v); }
    QString caption() const { return text(Caption); }
    void setCaption(const QString& v) { setValue(Caption, v); }
    QString code() const { return text(Code); }
    void setCode(const QString& v) { setValue(Code, v); }
    QDateTime date() const { return store::Object::date(Date); }
    void setDate(const QDateTime& v) { store::Object::setDate(Date, v); }
    void setDateMs(qint64 msSince1970) { store::Object::setDateMs(Date, msSince1970); }
    qint64 width() const { return integer(Width); }
    void setWidth(qint64 v) { setInteger(Width, v); }
    qint64 height() const { return integer(Height); }
    void setHeight(qint64 v) { setInteger(Height, v); }
    bool isVideo() const { return boolean(IsVideo); }
    void setIsVideo(bool v) { setBoolean(IsVideo, v); }
    QString displayUrl() const { return text(DisplayUrl); }
    void setDisplayUrl(const QString& v) { setValue(DisplayUrl, v); }
    QString thumbnailUrl() const { return text(ThumbnailUrl); }
    void setThumbnailUrl(const QString& v) { setValue(ThumbnailUrl, v); }
    std::optional<QString> typeName() const { return optionalText(Typename); }
    void setTypeName(const std::optional<QString>& v) { setOptionalText(Typename, v); }
    std::optional<QString> videoUrl() const { return optionalText(VideoUrl); }
    void setVideoUrl(const std::optional<QString>& v) { setOptionalText(VideoUrl, v); }
    qint64 videoViews() const { return integer(VideoViews); }
    void setVideoViews(qint64 v) { setInteger(VideoViews, v); }
    qint64 likesCount() const { return integer(LikesCount); }
    void setLikesCount(qint64 v) { setInteger(LikesCount, v); }
    qint64 commentsCount() const { return integer(CommentsCount); }
    void setCommentsCount(qint64 v) { setInteger(CommentsCount, v); }
    QString ownerId() const { return text(OwnerId); }
    void setOwnerId(const QString& v) { setValue(OwnerId, v); }
    QString ownerJSON() const { return text(OwnerJSON); }
    void setOwnerJSON(const QString& v) { setValue(OwnerJSON, v); }
    QString slidesJSON() const { return text(SlidesJSON); }
    void setSlidesJSON(const QString& v) { setValue(SlidesJSON, v); }

    // The stored sources whose post lists hold this post, per kind.
    store::Results<User> user() const;
    store::Results<Hashtag> hashtags() const;
    store::Results<Location> location() const;
    store::Results<Feed> feed() const;

    // The kind named by typename, or none.
    std::optional<MediaType> mediaType() const { return mediaTypeFromTypename(typeName()); }
    // The kind of typename; without one, video when isVideo, else image.
    MediaType effectiveType() const;

    // The owner decoded from the stored owner data, as an unstored user whose id is ownerId; none
    // when the data does not decode.
    std::shared_ptr<User> owner() const;
    // The slides of a post of several slides, as unstored posts in order.
    std::vector<std::shared_ptr<Media>> slides() const;

    // The address of a thumbnail of about that many pixels; empty when there is no web address.
    QString thumbnailUrlForSize(int size) const;
    // Matches a thumbnail address; its one group is the path between its first component and
    // the file name.
    static const QRegularExpression& thumbnailUrlPattern();

    // The post's page and its comments page on the service's web site.
    std::optional<QUrl> postUrl() const;
    std::optional<QUrl> commentsUrl() const;
    // The extension of the post's local file ("mp4", "jpg", "html", or its address's extension).
    QString fileExtension() const;
    // The addresses of the post's media files, one per file; none when one is missing or invalid.
    std::optional<QStringList> sourceUrls() const;
    // A short localized date and time, with a mark for a video or a post of several slides.
    QString dateLabel() const;
    // Puts the page address on the clipboard (nothing without one).
    void copyLink() const;

    // ---- Thumbnails, local copies, details refresh, deletion and download location ----------
    // Main thread unless said otherwise.

    // Defined in service/MediaThumbnails.cpp, down to the preview item.
    // The file of the post's local copy, or none (then its fetch starts, on a queue that never
    // touches the user's downloads, and "media.did.load.source.file" follows once it is there, or
    // with "Failed" = true when no copy came).
    std::optional<QUrl> sourceFileUrl();
    void setSourceFileUrl(const std::optional<QUrl>& url);
    // The thumbnail at 640 pixels, with the service's default caching and a 60-second time-out;
    // none when the post's thumbnail address is no http or https address.
    std::optional<platform::ImageRequest> thumbnailRequest() const;
    // The thumbnail when it is in memory (full image or small copy); none for a deleted post.
    std::optional<QImage> cachedThumbnail() const;
    // Loads the thumbnail unless it is in memory; "media.did.load.thumbnail" follows. A thumbnail
    // the service answers with 404 deletes the stored post.
    void requestThumbnail();
    static void prefetchThumbnails(const std::vector<std::shared_ptr<Media>>& medias);
    // The sub-folder of local copies: by default the export name of the data manager's current
    // source (none without one); tests give their own.
    static void setCurrentExportNameProvider(std::function<std::optional<QString>()> provider);

    // The item the preview window shows: the post's local copy and its caption.
    class PreviewItem {
    public:
        explicit PreviewItem(std::shared_ptr<Media> media) : media_(std::move(media)) {}
        // On the main thread: the post's sourceFileUrl; on any thread: what the last main-thread
        // call answered.
        std::optional<QUrl> previewItemURL();
        // The caption on the main thread with a post; none otherwise.
        std::optional<QString> previewItemTitle() const;
        const std::shared_ptr<Media>& media() const { return media_; }

    private:
        std::shared_ptr<Media> media_;
        mutable std::mutex mutex_;
        std::optional<QUrl> lastURL_;
    };

    // Defined in service/PostDetails.cpp, down to the deletions.
    // Asks the post's page for its JSON form and writes the detail properties into the stored
    // post. Answers the request at once; exactly one handler runs later: success with the stored
    // post, or failure (true when the request was cancelled).
    std::shared_ptr<platform::HttpRequest> refreshDetails(std::function<void(const std::shared_ptr<Media>&)> success,
                                                          std::function<void(bool cancelled)> failure);
    // The GET of the post's page with "__a" = 1.
    platform::HttpRequestOptions detailsRequest() const;
    // The properties a details refresh writes.
    static const QStringList& detailsKeys();
    // Deletes the stored post with that key on the ms-queue (returns at once) / on this queue.
    static void deleteStoredMediaAsync(const QString& primaryKey);
    static void deleteStoredMedia(const QString& primaryKey);

    // Defined in service/MediaLocalFile.cpp.
    // Where a download of this post into that sub-folder of the download folder puts its file
    // (its HTML page for a post of several files), by the same naming rules; none while no
    // download folder is chosen or when the names are refused.
    std::optional<QUrl> localFileURL(const std::optional<QString>& subfolder) const;
};
