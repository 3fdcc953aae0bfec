/*
 * Declares the record of a place as a thin layer of typed accessors over numbered columns. Each
 * getter and setter passes its Property number to the base class, which does the reading and
 * writing, so the object has no data members of its own here. A new column needs an enum entry, an
 * entry at the same place in the schema and, if the service sends it, a mapping rule.
 */
#pragma once

#include "MediaSource.h"

// A place.
class Location : public MediaSource {
public:
    // The numbers follow on from the base columns and must keep the order of the list in schema().
    // PropertyCount stays last, because the schema is checked against it.
    enum Property {
        Title = BasePropertyCount,
        Subtitle,
        Name,
        FoursquareId,
        FacebookId,
        City,
        State,
        Address,
        Lat,
        Lng,
        Source,
        ExternalId,
        PropertyCount,
    };

    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    static const SourceKind& sourceKind();
    const SourceKind& kind() const override { return sourceKind(); }
    static const platform::jsonmap::Mapping<Location>& jsonMapping();

    QString title() const { return text(Title); }
    void setTitle(const QString& v) { setValue(Title, v); }
    QString subtitle() const { return text(Subtitle); }
    void setSubtitle(const QString& v) { setValue(Subtitle, v); }
    QString name() const { return text(Name); }
    void setName(const QString& v) { setValue(Name, v); }
    // nullopt means that no value is stored, which plain text columns such as city can't tell
    // apart from empty text.
    std::optional<QString> foursquareId() const { return optionalText(FoursquareId); }
    void setFoursquareId(const std::optional<QString>& v) { setOptionalText(FoursquareId, v); }
    std::optional<QString> facebookId() const { return optionalText(FacebookId); }
    void setFacebookId(const std::optional<QString>& v) { setOptionalText(FacebookId, v); }
    QString city() const { return text(City); }
    void setCity(const QString& v) { setValue(City, v); }
    QString state() const { return text(State); }
    void setState(const QString& v) { setValue(State, v); }
    QString address() const { return text(Address); }
    void setAddress(const QString& v) { setValue(Address, v); }
    double lat() const { return real(Lat); }
    void setLat(double v) { setValue(Lat, v); }
    double lng() const { return real(Lng); }
    void setLng(double v) { setValue(Lng, v); }
    QString source() const { return text(Source); }
    void setSource(const QString& v) { setValue(Source, v); }
    std::optional<QString> externalId() const { return optionalText(ExternalId); }
    void setExternalId(const std::optional<QString>& v) { setOptionalText(ExternalId, v); }

    // Titles come from the name, not from the title column. The schema declares this dependency,
    // so a displayTitle built from other properties needs a change there as well.
    QString displayTitle() const override { return name(); }
    QString listTitle() const override { return name(); }
    QString exportName() const override { return name(); }
    std::optional<QUrl> webURL() const override;
};
