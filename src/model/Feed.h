#pragma once

#include "MediaSource.h"

// The signed-in account's home feed; at most one is stored, with the id "feed".
class Feed : public MediaSource {
public:
    static const store::ClassSchema& schema();
    const store::ClassSchema& objectSchema() const override { return schema(); }
    static const SourceKind& sourceKind();
    const SourceKind& kind() const override { return sourceKind(); }
    static const platform::jsonmap::Mapping<Feed>& jsonMapping();

    QString displayTitle() const override { return QStringLiteral("Feed"); }
    QString listTitle() const override { return QStringLiteral("Feed"); }
    QString exportName() const override { return QStringLiteral("feed"); }
    // The service's home page.
    std::optional<QUrl> webURL() const override;
    bool hasInfo() const override { return false; }
    bool isStarrable() const override { return false; }
};
