/*
 * Holds what the kinds of search result share: the position rule and the step from a picked result
 * to a stored source. That step asks the subclass for its values, writes them through their kind
 * and remembers the record for later calls.
 */
#include "SearchItem.h"

#include "MediaSource.h"
#include "SourceKind.h"

#include "store/Database.h"

using platform::jsonmap::Mapping;

const Mapping<SearchItem>& SearchItem::baseMapping() {
    static const Mapping<SearchItem> m = [] {
        Mapping<SearchItem> m;
        m.integer("position", "position", &SearchItem::setPosition);
        return m;
    }();
    return m;
}

std::shared_ptr<MediaSource> SearchItem::mediaSource() const {
    // A record can be invalidated after it was remembered; dropping it here makes
    // storedMediaSource write it anew.
    if (mediaSource_ && mediaSource_->isInvalidated())
        mediaSource_.reset();
    return mediaSource_;
}

std::shared_ptr<MediaSource> SearchItem::storedMediaSource() {
    if (auto kept = mediaSource())
        return kept;
    const auto values = sourceValues();
    if (!values || !values->kind)
        return nullptr;
    auto db = store::Database::open();
    if (!db)
        return nullptr;
    std::shared_ptr<MediaSource> stored;
    const bool written = db->write([&] { stored = values->kind->createOrUpdate(*db, values->values); });
    if (!written || !stored)
        return nullptr;
    mediaSource_ = stored;
    return mediaSource_;
}
