/*
 * Stores a post, reads it from the service's JSON and works out what the rest of the program needs
 * from it: its kind, addresses, file extension and date label. The mapping writes plain values to
 * columns and keeps the owner and the slides as JSON text, which owner() and slides() parse into
 * new objects on each call. Addresses are kept as text too, and are checked again when they are
 * used, because a stored row may hold anything. The links to users, hashtags, places and the feed
 * are inverse: the sources hold the posts, and the post only looks them up.
 */
#include "Media.h"

#include "ArrayTransform.h"
#include "Feed.h"
#include "Hashtag.h"
#include "Location.h"
#include "MediaNode.h"
#include "OwnerDictTransform.h"
#include "User.h"
#include "WebAddress.h"

#include "platform/Desktop.h"
#include "platform/ConsoleOutput.h"

#include <QLocale>


using platform::jsonmap::Mapping;

namespace {

// The extension of an address's last path segment: letters and digits only, else none (so no
// odd text from the service ends up in a file name).
QString pathExtension(const QUrl& url) {
    // The path leaves out the query, and the encoded form keeps an escaped slash as %2F, so it
    // can't split the last segment.
    const QString path = url.path(QUrl::FullyEncoded);
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers both a name without a dot and one that only starts with one: "a.b.jpg" gives "jpg",
    // ".jpg" gives nothing.
    if (dot <= 0)
        return {};
    const QString extension = name.mid(dot + 1);
    for (QChar c : extension)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return {};
    return extension;
}


} // namespace

const store::ClassSchema& Media::schema() {
    static const store::ClassSchema s = [] {
        namespace P = store::props;
        store::ClassSchema c;
        c.name = "Media";
        c.primaryKey = "id";
        c.properties = {
            P::text(Id, "id", QString(), true),
            P::text(Caption, "caption"),
            P::text(Code, "code"),
            P::date(Date, "date", true, true),
            P::integer(Width, "width"),
            P::integer(Height, "height"),
            P::boolean(IsVideo, "isVideo"),
            P::text(DisplayUrl, "displayUrl"),
            P::text(ThumbnailUrl, "thumbnailUrl"),
            P::optionalText(Typename, "typename"),
            P::optionalText(VideoUrl, "videoUrl"),
            P::integer(VideoViews, "videoViews"),
            P::integer(LikesCount, "likesCount"),
            P::integer(CommentsCount, "commentsCount"),
            P::text(OwnerId, "ownerId"),
            P::text(OwnerJSON, "ownerJSON", "{}"),
            P::text(SlidesJSON, "slidesJSON", "[]"),
            P::inverse(UserLinks, "user", "User", "media"),
            P::inverse(HashtagLinks, "hashtags", "Hashtag", "media"),
            P::inverse(LocationLinks, "location", "Location", "media"),
            P::inverse(FeedLinks, "feed", "Feed", "media"),
        };
        c.make = [] { return std::make_shared<Media>(); };
        return store::checked(std::move(c), PropertyCount);
    }();
    return s;
}

const Mapping<Media>& Media::jsonMapping() {
    static const Mapping<Media> m = [] {
        // Texts go into the post as the answer's UTF-8 bytes, with no QString made on the way.
        auto utf8 = [](Property property) {
            // The property is captured by value, since the function outlives this call inside the
            // static mapping.
            return std::function<void(Media&, std::string_view)>(
                [property](Media& media, std::string_view v) { media.setUtf8(property, v); });
        };
        auto optionalUtf8 = [](Property property) {
            return std::function<void(Media&, std::optional<std::string_view>)>(
                [property](Media& media, std::optional<std::string_view> v) {
                    // An empty value clears the column, which suits the nullable typename and
                    // videoUrl.
                    if (v)
                        media.setUtf8(property, *v);
                    else
                        media.setValue(property, QVariant());
                });
        };
        Mapping<Media> m;
        m.text("id", "id", utf8(Id));
        m.text("edge_media_to_caption.edges.0.node.text", "caption", utf8(Caption));
        m.text("shortcode", "code", utf8(Code));
        m.dateMs("taken_at_timestamp", "date", &Media::setDateMs);
        m.integer("dimensions.width", "width", &Media::setWidth);
        m.integer("dimensions.height", "height", &Media::setHeight);
        m.boolean("is_video", "isVideo", &Media::setIsVideo);
        // Addresses stay text: checked as web addresses, never parsed into a QUrl on the way.
        m.transform("display_url", "displayUrl", WebAddress::fromJSON, optionalUtf8(DisplayUrl), false);
        m.transform("thumbnail_src", "thumbnailUrl", WebAddress::fromJSON, optionalUtf8(ThumbnailUrl), false);
        m.optionalText("__typename", "typename", optionalUtf8(Typename));
        m.transform("video_url", "videoUrl", WebAddress::fromJSON, optionalUtf8(VideoUrl), true);
        m.integer("video_view_count", "videoViews", &Media::setVideoViews);
        // Two edges can carry the number of likes; when both are present, the later rule's value
        // stays.
        m.integer("edge_liked_by.count", "likesCount", &Media::setLikesCount);
        m.integer("edge_media_preview_like.count", "likesCount", &Media::setLikesCount);
        // Post pages may carry the count only under the parent-comment edge; the direct one wins.
        m.integer("edge_media_to_parent_comment.count", "commentsCount", &Media::setCommentsCount);
        m.integer("edge_media_to_comment.count", "commentsCount", &Media::setCommentsCount);
        m.text("owner.id", "ownerId", utf8(OwnerId));
        m.transform("owner", "ownerJSON", OwnerDictTransform::fromJSON, optionalUtf8(OwnerJSON), false);
        m.transform("edge_sidecar_to_children.edges", "slidesJSON", ArrayTransform::fromJSON, optionalUtf8(SlidesJSON),
                    false);
        return m;
    }();
    return m;
}

store::Results<User> Media::user() const { return inverse<User>(UserLinks); }
store::Results<Hashtag> Media::hashtags() const { return inverse<Hashtag>(HashtagLinks); }
store::Results<Location> Media::location() const { return inverse<Location>(LocationLinks); }
store::Results<Feed> Media::feed() const { return inverse<Feed>(FeedLinks); }

// The stored typename decides when it names a known kind. Otherwise the video flag does, so a post
// of unknown kind never counts as a sidecar.
MediaType Media::effectiveType() const {
    if (auto type = mediaType())
        return *type;
    return isVideo() ? MediaType::Video : MediaType::Image;
}

// Builds a detached user from the stored JSON on each call; changes to it don't reach the post.
std::shared_ptr<User> Media::owner() const {
    auto object = OwnerDictTransform::toJSON(ownerJSON());
    if (!object)
        return nullptr;
    auto user = User::jsonMapping().map(*object);
    if (!user)
        return nullptr;
    // The JSON may lack the id, as it does in rows migrated from before version 2, which hold at
    // most a name and an avatar. The post's own column fills the gap.
    if (user->id().isEmpty())
        user->setId(ownerId());
    return user;
}

std::vector<std::shared_ptr<Media>> Media::slides() const {
    std::vector<std::shared_ptr<Media>> result;
    auto edges = ArrayTransform::toJSON(slidesJSON());
    if (!edges)
        return result;
    // An edge that can't be mapped, or that has no media, is skipped; the others keep their order.
    for (const auto& edge : *edges)
        if (auto node = MediaNode::jsonMapping().map(edge))
            if (auto media = node->media())
                result.push_back(std::move(media));
    return result;
}

const QRegularExpression& Media::thumbnailUrlPattern() {
    // Compiled here, once, so that every thread only reads it afterwards.
    static const QRegularExpression pattern = [] {
        // Group 1 spans the folders between the first path segment and the file name, which is the
        // part that thumbnailUrlForSize replaces.
        QRegularExpression p(QStringLiteral("https://[^/]+/[^/]+/([a-zA-Z0-9_/-]+)/[^/]+\\.jpg"));
        p.optimize();
        return p;
    }();
    return pattern;
}

// A stored thumbnail wins whatever the size. Otherwise an address for a suitable size is derived
// from the display address, or that address itself is used. An address that is not a web address
// gives an empty string.
QString Media::thumbnailUrlForSize(int size) const {
    auto usable = [](const QString& address) { return WebAddress::isWebAddress(address) ? address : QString(); };
    const QString thumbnail = thumbnailUrl();
    if (!thumbnail.isEmpty())
        return usable(thumbnail);
    const QString display = displayUrl();
    // Each limit is 1.1 times the edge used below it, so an image is stretched by less than a
    // tenth before the next size is taken: 340 still uses 320, while 352 (320 × 1.1) moves on to
    // 480. From 704 (640 × 1.1) the full image is used.
    if (size >= 704)
        return usable(display);
    int edge = 40;
    if (size >= 528)
        edge = 640;
    else if (size >= 352)
        edge = 480;
    else if (size >= 264)
        edge = 320;
    else if (size >= 176)
        edge = 240;
    else if (size >= 132)
        edge = 160;
    else if (size >= 88)
        edge = 120;
    else if (size >= 44)
        edge = 80;
    const QRegularExpressionMatch match = thumbnailUrlPattern().match(display);
    if (!match.hasMatch())
        return usable(display);
    QString resized = display;
    resized.replace(match.capturedStart(1), match.capturedLength(1), QStringLiteral("s%1x%1").arg(edge));
    return usable(resized);
}

std::optional<QUrl> Media::postUrl() const {
    auto code = WebAddress::pathSegment(this->code());
    if (!code)
        return std::nullopt;
    return WebAddress::onWebHost(QStringLiteral("/p/") + *code + QStringLiteral("/"));
}

std::optional<QUrl> Media::commentsUrl() const {
    auto code = WebAddress::pathSegment(this->code());
    if (!code)
        return std::nullopt;
    return WebAddress::onWebHost(QStringLiteral("/p/") + *code + QStringLiteral("/comments/"));
}

// The video flag is tested before the kind. The fixed extensions stand in only for a missing or
// invalid address; a valid address without a plain extension gives an empty string.
QString Media::fileExtension() const {
    if (isVideo()) {
        const auto video = videoUrl();
        if (!video || !WebAddress::isWebAddress(*video))
            return QStringLiteral("mp4");
        return pathExtension(QUrl(*video, QUrl::StrictMode));
    }
    // A sidecar has several files, so it has no single address to take an extension from.
    if (mediaType() == MediaType::Sidecar)
        return QStringLiteral("html");
    const QString display = displayUrl();
    if (!WebAddress::isWebAddress(display))
        return QStringLiteral("jpg");
    return pathExtension(QUrl(display, QUrl::StrictMode));
}

// Answers the addresses of all files of the post, or nullopt when they can't all be given; the
// list is never empty.
std::optional<QStringList> Media::sourceUrls() const {
    switch (effectiveType()) {
    case MediaType::Image: {
        const QString display = displayUrl();
        if (!WebAddress::isWebAddress(display))
            return std::nullopt;
        return QStringList{display};
    }
    case MediaType::Video: {
        const auto video = videoUrl();
        // A missing address is passed over silently, whereas an invalid one is reported on the
        // console below.
        if (!video)
            return std::nullopt;
        if (WebAddress::isWebAddress(*video))
            return QStringList{*video};
        console::writeLine(QStringLiteral("Media ") + code() + QStringLiteral(" has invalid video url ") + *video);
        return std::nullopt;
    }
    case MediaType::Sidecar: {
        const auto parts = slides();
        if (parts.empty())
            return std::nullopt;
        QStringList urls;
        for (const auto& slide : parts) {
            const auto video = slide->videoUrl();
            // A slide's video goes before its display image, and there is no fallback to the image
            // if the video's address is invalid.
            const QString address = video ? *video : slide->displayUrl();
            if (!WebAddress::isWebAddress(address)) {
                console::writeLine(QStringLiteral("Media ") + code() + QStringLiteral(" has invalid slide url ") + address);
                // One bad slide gives up the whole post, so that a caller never takes a partial
                // list for a complete one.
                return std::nullopt;
            }
            urls.append(address);
        }
        return urls;
    }
    }
    // Reached only for a value outside the cases above, each of which returns.
    return std::nullopt;
}

QString Media::dateLabel() const {
    // The date is turned into local time before it is written in the default locale's short
    // format.
    QString label = QLocale().toString(date().toLocalTime(), QLocale::ShortFormat);
    switch (effectiveType()) {
    case MediaType::Video:
        // The second character asks for the emoji form of the play sign.
        label += QStringLiteral(" \u25B6\uFE0F");
        break;
    case MediaType::Sidecar:
        label += QStringLiteral(" ") + QString::fromUcs4(U"\U0001F39E");
        break;
    case MediaType::Image:
        break;
    }
    return label;
}

void Media::copyLink() const {
    // Without a usable code there is no address, and the clipboard keeps what it had.
    if (auto url = postUrl())
        platform::Desktop::shared()->copyUrlToClipboard(*url);
}
