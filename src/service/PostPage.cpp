#include "PostPage.h"

#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"

#include "store/Database.h"

#include <vector>

namespace post_page {

namespace {

// The position of the first page post with that id (exact text comparison), or none.
std::optional<size_t> indexOfMedia(const std::vector<std::shared_ptr<Media>>& posts, const QString& id) {
    for (size_t i = 0; i < posts.size(); ++i)
        if (posts[i]->id() == id)
            return i;
    return std::nullopt;
}

} // namespace

platform::Decoded<MediaResponse> decode(const platform::HttpResponse& response, const SourceKind& kind) {
    return platform::decodeRecord<MediaResponse>(response, kind.mediaResponseKeypath(), [](const auto& object) {
        return MediaResponse::jsonMapping().map(object);
    });
}

void merge(store::Database& db, MediaSource& stored, const MediaResponse& page, bool reset) {
    std::vector<std::shared_ptr<Media>> posts;
    posts.reserve(page.nodes().size());
    for (const auto& node : page.nodes())
        if (node && node->media())
            posts.push_back(node->media());
    // Every property of the page's posts is written, also over a stored post with the same id.
    for (const auto& post : posts)
        db.add(post, store::UpdatePolicy::All);

    auto list = stored.media();
    const bool hasCursor = stored.cursor().has_value();
    if ((reset || !hasCursor) && !list.empty()) {
        const QString firstStored = list.at(0)->id();
        const auto k = indexOfMedia(posts, firstStored);
        if (!k) {
            // The page does not reach the stored posts: paging starts again from this page.
            list.replaceAll(std::vector<std::shared_ptr<Media>>(posts.begin(), posts.end()));
            stored.setCursor(page.cursor());
            stored.setHasNext(page.hasNext());
            return;
        }
        if (*k > 0)
            list.insertAtTop(std::vector<std::shared_ptr<Media>>(posts.begin(), posts.begin() + static_cast<std::ptrdiff_t>(*k)));
        // With a cursor the list's bottom end stays where a next page continues.
        if (!hasCursor) {
            stored.setCursor(page.cursor());
            stored.setHasNext(page.hasNext());
        }
        return;
    }
    list.append(posts);
    stored.setCursor(page.cursor());
    stored.setHasNext(page.hasNext());
}

StoreResult store(const std::optional<store::RecordRef>& source, const MediaResponse& page, bool reset) {
    auto db = store::Database::open();
    if (!db)
        return {MediaSourceError::fetchFail, 0};
    const auto nodeCount = static_cast<qint64>(page.nodes().size());
    auto stored = !source || source->key().isEmpty() ? nullptr
                                                     : std::dynamic_pointer_cast<MediaSource>(source->resolve(*db));
    if (!stored)
        return {std::nullopt, nodeCount};
    if (!db->write([&] { merge(*db, *stored, page, reset); }))
        return {MediaSourceError::fetchFail, 0};
    return {std::nullopt, nodeCount};
}

} // namespace post_page
