/*
 * Describes places to the rest of the program: how their details and posts are requested, how they
 * are stored and how answers are read into them. The mapping accepts place data both at the top
 * level of an answer and inside a "location" object, and writes both to the same properties.
 * Requests and web addresses are built from the id, while the name serves only for display.
 */
#include "Location.h"

#include "SourceKind.h"
#include "WebAddress.h"

#include "platform/StringTransform.h"

using platform::jsonmap::Mapping;

namespace {

class LocationKind : public SourceKindOf<Location> {
public:
    std::optional<QString> instagramInfoPath(const MediaSource& source) const override {
        // An id that can't form a path segment gives no info path.
        auto id = WebAddress::pathSegment(source.id());
        if (!id)
            return std::nullopt;
        return QStringLiteral("/api/v1/locations/") + *id + QStringLiteral("/info/");
    }
    std::optional<std::string> infoKeyPath() const override { return std::string(); }
    QStringList updateFetchedProperties() const override { return {"id", "name", "mediaCount", "lat", "lng"}; }
    // The query variables are not overridden here, unlike for hashtags and the feed, so the
    // inherited ones are sent with this query.
    QString fetchQueryHash() const override { return QStringLiteral("36bd0f2bf5911908de389b8ceaa3be6d"); }
    std::string mediaResponseKeypath() const override { return "data.location.edge_location_to_media"; }
    // A place is identified by its id, as names need not be unique.
    QString nameProperty() const override { return QStringLiteral("id"); }
};

} // namespace

const store::ClassSchema& Location::schema() {
    static const store::ClassSchema s = [] {
        namespace P = store::props;
        store::ClassSchema c;
        c.name = "Location";
        c.primaryKey = "id";
        c.properties = baseProperties();
        // Listed in the order of the Property enum, since each column's place in the list should
        // match its number. The optional texts can be null, while the plain ones have no separate
        // state for a missing value.
        const std::vector<store::PropertySchema> own{
            P::text(Title, "title"),
            P::text(Subtitle, "subtitle"),
            P::text(Name, "name", QString(), true),
            P::optionalText(FoursquareId, "foursquareId"),
            P::optionalText(FacebookId, "facebookId"),
            P::text(City, "city"),
            P::text(State, "state"),
            P::text(Address, "address"),
            P::real(Lat, "lat"),
            P::real(Lng, "lng"),
            P::text(Source, "source"),
            P::optionalText(ExternalId, "externalId"),
        };
        // Appended behind the base columns because Property starts counting at BasePropertyCount.
        c.properties.insert(c.properties.end(), own.begin(), own.end());
        c.make = [] { return std::make_shared<Location>(); };
        // displayTitle returns the name, so a change of name has to count as a change of the
        // title.
        c.dependentKeys = {{"displayTitle", {"name"}}};
        return store::checked(std::move(c), PropertyCount);
    }();
    return s;
}

const SourceKind& Location::sourceKind() {
    static const LocationKind kind;
    return kind;
}

const Mapping<Location>& Location::jsonMapping() {
    static const Mapping<Location> m = [] {
        Mapping<Location> m;
        m.check(platform::jsonmap::statusOk);
        m.include(MediaSource::baseMapping());
        // The setter dereferences v without a test, so this rule must not be changed to one that
        // passes on missing values.
        m.transform(
            "location.pk", "id", StringTransform::fromJSON, [](Location& l, std::optional<QString> v) { l.setId(*v); },
            false);
        m.text("title", "title", &Location::setTitle);
        m.text("subtitle", "subtitle", &Location::setSubtitle);
        // Name, latitude and longitude each have a rule for the flat form and one for the nested
        // form. An answer normally fills one of them; if it carries both, the nested rule comes
        // later and its value stays, so the order matters.
        m.text("name", "name", &Location::setName);
        m.text("location.name", "name", &Location::setName);
        m.optionalText("location.foursquare_v2_id", "foursquareId", &Location::setFoursquareId);
        // This setter takes an optional, so unlike the id above it can also store a missing value.
        m.transform("location.facebook_places_id", "facebookId", StringTransform::fromJSON, &Location::setFacebookId,
                    true);
        m.text("location.city", "city", &Location::setCity);
        m.text("location.state", "state", &Location::setState);
        m.text("location.address", "address", &Location::setAddress);
        m.real("lat", "lat", &Location::setLat);
        m.real("location.lat", "lat", &Location::setLat);
        m.real("lng", "lng", &Location::setLng);
        m.real("location.lng", "lng", &Location::setLng);
        m.text("location.external_source", "source", &Location::setSource);
        m.optionalText("location.external_id", "externalId", &Location::setExternalId);
        return m;
    }();
    return m;
}

std::optional<QUrl> Location::webURL() const {
    // The id "123" gives the path /explore/locations/123/. The name is not part of it, so a
    // renamed place keeps its address.
    auto segment = WebAddress::pathSegment(id());
    if (!segment)
        return std::nullopt;
    return WebAddress::onWebHost(QStringLiteral("/explore/locations/") + *segment + QStringLiteral("/"));
}
