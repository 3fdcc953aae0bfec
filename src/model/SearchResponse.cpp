/*
 * Reads one search answer into three typed lists and merges them into a single ranked list on
 * request. The merged list shares the result objects with the typed ones, so a source remembered
 * by an item is seen through both.
 */
#include "SearchResponse.h"

#include <algorithm>

using platform::jsonmap::Mapping;

const Mapping<SearchResponse>& SearchResponse::jsonMapping() {
    static const Mapping<SearchResponse> m = [] {
        Mapping<SearchResponse> m;
        m.text("status", "status", &SearchResponse::setStatus);
        m.boolean("has_more", "hasMore", &SearchResponse::setHasMore);
        m.list("users", "users", SearchUser::jsonMapping(), &SearchResponse::setUsers);
        m.list("hashtags", "hashtags", SearchHashtag::jsonMapping(), &SearchResponse::setHashtags);
        m.list("places", "places", SearchLocation::jsonMapping(), &SearchResponse::setPlaces);
        return m;
    }();
    return m;
}

const std::vector<std::shared_ptr<SearchItem>>& SearchResponse::items() const {
    // With nothing found both sides are 0, and the empty list is returned without building.
    if (items_.size() == users_.size() + hashtags_.size() + places_.size())
        return items_;
    std::vector<std::shared_ptr<SearchItem>> all;
    all.reserve(users_.size() + hashtags_.size() + places_.size());
    all.insert(all.end(), users_.begin(), users_.end());
    all.insert(all.end(), hashtags_.begin(), hashtags_.end());
    all.insert(all.end(), places_.begin(), places_.end());
    // Stability keeps the insertion order for ties: a user at 2, a hashtag at 0 and a place at 2
    // come out as hashtag, user, place.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->position() < b->position(); });
    items_ = std::move(all);
    return items_;
}
