#pragma once

#include "MediaSourceConvertible.h"

#include "platform/JsonMap.h"
#include "platform/SharedObject.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class MediaSource;
class SourceKind;

// What a search result would store when picked: the kind of source and its property values.
struct SourceValues {
    const SourceKind* kind = nullptr;
    QVariantMap values;
};

// One result of the service's top search, shown in the source list like a stored source. It
// becomes a stored source only when picked (storedMediaSource).
class SearchItem : public platform::SharedObject, public MediaSourceConvertible {
public:
    // "position", the rule every kind runs first; no kind is refused for its "status".
    static const platform::jsonmap::Mapping<SearchItem>& baseMapping();

    // The result's rank in the top search.
    qint64 position() const { return position_; }
    void setPosition(qint64 v) { position_ = v; }

    QString listTitle() const override = 0;
    // None when the result lacks the record it would store.
    virtual std::optional<SourceValues> sourceValues() const = 0;

    qint64 updateCount() const override { return 0; }
    bool isRestricted() const override { return false; }
    // The source stored for this result earlier, while it is still valid; never creates one.
    std::shared_ptr<MediaSource> mediaSource() const override;

    // The result's stored source, created or updated now (in a write of the calling thread's
    // handle) when there is none; nullptr when it cannot be stored. Main thread.
    std::shared_ptr<MediaSource> storedMediaSource();

private:
    qint64 position_ = 0;
    mutable std::shared_ptr<MediaSource> mediaSource_;
};
