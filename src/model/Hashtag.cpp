/*
 * Describes hashtags to the rest of the program: how their details and posts are requested, how
 * they are stored and how answers are read into them. The kind object holds no state and takes the
 * hashtag as an argument, so one static instance serves them all. The tag's name is the thread
 * through it all, being primary key, query variable and part of both addresses.
 */
#include "Hashtag.h"

#include "SourceKind.h"
#include "WebAddress.h"

#include "platform/StringTransform.h"

using platform::jsonmap::Mapping;

namespace {

class HashtagKind : public SourceKindOf<Hashtag> {
public:
    std::optional<QString> instagramInfoPath(const MediaSource& source) const override {
        // The cast relies on this kind being used with hashtags only. A name that can't form a
        // path segment gives no info path.
        auto name = WebAddress::pathSegment(static_cast<const Hashtag&>(source).name());
        if (!name)
            return std::nullopt;
        return QStringLiteral("/api/v1/tags/") + *name + QStringLiteral("/info/");
    }
    std::optional<std::string> infoKeyPath() const override { return std::string(); }
    QStringList updateFetchedProperties() const override { return {"name", "mediaCount"}; }
    QString fetchQueryHash() const override { return QStringLiteral("c769cb6c71b24c8a86590b22402fda50"); }
    platform::Json fetchQueryVariables(const MediaSource& source, const std::optional<QString>& cursor,
                                       qint64 count) const override {
        platform::Json variables = platform::Json::object();
        // Set only when there is a cursor to go on from; otherwise the query has no "after" key.
        if (cursor)
            variables["after"] = cursor->toStdString();
        variables["tag_name"] = static_cast<const Hashtag&>(source).name().toStdString();
        variables["first"] = count;
        return variables;
    }
    std::string mediaResponseKeypath() const override { return "data.hashtag.edge_hashtag_to_media"; }
    QString nameProperty() const override { return QStringLiteral("name"); }
};

} // namespace

const store::ClassSchema& Hashtag::schema() {
    static const store::ClassSchema s = [] {
        store::ClassSchema c;
        c.name = "Hashtag";
        // The key is the name, although the base class also brings an id; two hashtags of the same
        // name are therefore one row.
        c.primaryKey = "name";
        c.properties = baseProperties();
        c.properties.push_back(store::props::text(Name, "name", QString(), true));
        c.make = [] { return std::make_shared<Hashtag>(); };
        // displayTitle is computed from the name, so this tells the store that a change of name
        // changes it too.
        c.dependentKeys = {{"displayTitle", {"name"}}};
        return store::checked(std::move(c), PropertyCount);
    }();
    return s;
}

const SourceKind& Hashtag::sourceKind() {
    static const HashtagKind kind;
    return kind;
}

const Mapping<Hashtag>& Hashtag::jsonMapping() {
    static const Mapping<Hashtag> m = [] {
        Mapping<Hashtag> m;
        m.check(platform::jsonmap::statusOk);
        m.include(MediaSource::baseMapping());
        // The setter dereferences v without a test, so this rule must not be changed to one that
        // passes on missing values.
        m.transform(
            "id", "id", StringTransform::fromJSON, [](Hashtag& h, std::optional<QString> v) { h.setId(*v); }, false);
        m.text("name", "name", &Hashtag::setName);
        m.integer("edge_hashtag_to_media.count", "mediaCount", &Hashtag::setMediaCount);
        return m;
    }();
    return m;
}

std::optional<QUrl> Hashtag::webURL() const {
    // The tag "cats" gives the path /explore/tags/cats/.
    auto segment = WebAddress::pathSegment(name());
    if (!segment)
        return std::nullopt;
    return WebAddress::onWebHost(QStringLiteral("/explore/tags/") + *segment + QStringLiteral("/"));
}
