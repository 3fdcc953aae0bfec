/*
 * Supplies what sets the home feed apart from other media sources: its query, its place in the
 * answer, its schema and its web address. Schema, kind and mapping are built on first use and then
 * shared for the life of the process.
 */
#include "Feed.h"

#include "SourceKind.h"
#include "WebAddress.h"

using platform::jsonmap::Mapping;

namespace {

class FeedKind : public SourceKindOf<Feed> {
public:
    QString fetchQueryHash() const override { return QStringLiteral("23fb2296d660bfcfd98811aefbe6d463"); }
    // The source is ignored, since the query carries nothing that names an account. Without a
    // cursor the key is left out altogether.
    platform::Json fetchQueryVariables(const MediaSource&, const std::optional<QString>& cursor,
                                       qint64 count) const override {
        platform::Json variables = platform::Json::object();
        if (cursor)
            variables["fetch_media_item_cursor"] = cursor->toStdString();
        variables["fetch_media_item_count"] = count;
        variables["has_stories"] = false;
        return variables;
    }
    std::string mediaResponseKeypath() const override { return "data.user.edge_web_feed_timeline"; }
};

} // namespace

const store::ClassSchema& Feed::schema() {
    static const store::ClassSchema s = [] {
        store::ClassSchema c;
        c.name = "Feed";
        c.primaryKey = "id";
        c.properties = baseProperties();
        c.make = [] { return std::make_shared<Feed>(); };
        // A feed adds no columns of its own, so the expected count is that of the base class.
        return store::checked(std::move(c), BasePropertyCount);
    }();
    return s;
}

const SourceKind& Feed::sourceKind() {
    static const FeedKind kind;
    return kind;
}

const Mapping<Feed>& Feed::jsonMapping() {
    // No answer of the service is a feed; the base rules still apply, without the status check.
    static const Mapping<Feed> m = [] {
        Mapping<Feed> m;
        m.include(MediaSource::baseMapping());
        return m;
    }();
    return m;
}

std::optional<QUrl> Feed::webURL() const { return WebAddress::onWebHost(QStringLiteral("/")); }
