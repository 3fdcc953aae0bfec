/*
 * Declares the hashtag record, which adds a single stored column to those of MediaSource; the
 * titles and the web address are computed from it on each call.
 */
#pragma once

#include "MediaSource.h"

// A hashtag, keyed by its name (the tag without its leading "#").
class Hashtag : public MediaSource {
public:
    // Numbering goes on where the base columns end. PropertyCount must stay last, as the schema is
    // checked against it.
    enum Property { Name = BasePropertyCount, PropertyCount };

    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    static const SourceKind& sourceKind();
    const SourceKind& kind() const override { return sourceKind(); }
    static const platform::jsonmap::Mapping<Hashtag>& jsonMapping();

    QString name() const { return text(Name); }
    void setName(const QString& v) { setValue(Name, v); }

    QString displayTitle() const override { return QStringLiteral("#") + name(); }
    QString listTitle() const override { return name(); }
    QString exportName() const override { return QStringLiteral("#") + name(); }
    std::optional<QUrl> webURL() const override;
};
