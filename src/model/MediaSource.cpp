/*
 * Supplies what the kinds of source share: the leading properties of their tables, the JSON rules
 * for the id and post count, and a few operations on a source. Schema and mapping are
 * function-local statics, built on first use. Selection and hash code allow for posts that move
 * and sources that are deleted while still referred to.
 */
#include "MediaSource.h"

#include "Media.h"
#include "SourceKind.h"

#include "platform/Desktop.h"
#include "platform/StringTransform.h"

#include <cstdio>

using platform::jsonmap::Mapping;

std::vector<store::PropertySchema> MediaSource::baseProperties() {
    namespace P = store::props;
    // The order follows the Property enum, whose values the accessors pass as indexes; a property
    // added to one must go at the same place in the other.
    return {
        P::text(Id, "id", QString(), true),
        P::integer(MediaCount, "mediaCount"),
        P::integer(UpdateCount, "updateCount"),
        P::list(MediaList, "media", "Media"),
        P::boolean(Selected, "selected"),
        P::optionalDate(LastUpdate, "lastUpdate"),
        P::boolean(HasNext, "hasNext", true),
        P::optionalText(Cursor, "cursor"),
    };
}

const store::ClassSchema& MediaSource::schema() {
    static const store::ClassSchema s = store::checked(
        {"MediaSource", "id", baseProperties(),
         // Abstract: the base table never gets rows of its own.
         [] { return std::shared_ptr<store::Object>(); },
         {}},
        BasePropertyCount);
    return s;
}

const Mapping<MediaSource>& MediaSource::baseMapping() {
    static const Mapping<MediaSource> m = [] {
        Mapping<MediaSource> m;
        m.check(platform::jsonmap::statusOk);
        m.text("id", "id", &MediaSource::setId);
        m.transform(
            "pk", "id", StringTransform::fromJSON,
            [](MediaSource& s, std::optional<QString> v) { s.setId(*v); }, false);
        // Two forms of the post count, nested and flat, fill the same property.
        m.integer("media.count", "mediaCount", &MediaSource::setMediaCount);
        m.integer("media_count", "mediaCount", &MediaSource::setMediaCount);
        return m;
    }();
    return m;
}

store::List<Media> MediaSource::media() const { return list<Media>(MediaList); }

void MediaSource::openInBrowser() const {
    if (auto url = webURL())
        platform::Desktop::shared()->openUrl(*url);
}

// Drops const because the interface hands out a mutable source; the object must already be owned
// by a shared_ptr.
std::shared_ptr<MediaSource> MediaSource::mediaSource() const {
    return std::const_pointer_cast<MediaSource>(
        std::static_pointer_cast<const MediaSource>(static_cast<const store::Object*>(this)->shared_from_this()));
}

std::set<int> MediaSource::translateSelection(const std::set<int>& selection, const std::optional<QString>& firstId,
                                              const std::optional<QString>& lastId) const {
    if (!firstId || !lastId || selection.empty())
        return {};
    const auto posts = media();
    const auto first = posts.indexWhere([&](const Media& m) { return m.id() == *firstId; });
    const auto last = posts.indexWhere([&](const Media& m) { return m.id() == *lastId; });
    if (!first || !last)
        return {};
    // The set is sorted, so its ends are the lowest and highest index. With {3, 4, 5} and the end
    // posts now at 5 and 7, both spans are 2 and the result is {5, 6, 7}; with the last at 8 the
    // spans differ and the result is empty. Posts in between are not compared.
    const qint64 selectedFirst = *selection.begin();
    const qint64 selectedLast = *selection.rbegin();
    if (qint64(*last) - qint64(*first) != selectedLast - selectedFirst)
        return {};
    const qint64 offset = qint64(*first) - selectedFirst;
    if (offset == 0)
        return selection;
    std::set<int> moved;
    for (int index : selection)
        moved.insert(int(index + offset));
    return moved;
}

size_t MediaSource::hash() const {
    if (isInvalidated()) {
        std::printf("WARNING: trying to get hash value of an invalidated object!\n");
        std::fflush(stdout);
        // Zero when no hash was taken before the deletion.
        return cachedHash_;
    }
    cachedHash_ = hashValue();
    return cachedHash_;
}
