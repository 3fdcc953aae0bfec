#include "CommentsResponse.h"
#include "LikesResponse.h"
#include "Media.h"
#include "MediaResponse.h"
#include "RelationsResponse.h"
#include "User.h"

using platform::jsonmap::Mapping;

// Posts and users of a page are stored by id: one without an id would merge unrelated records
// into the row of the empty key, so such nodes never leave the page.

const Mapping<MediaResponse>& MediaResponse::jsonMapping() {
    static const Mapping<MediaResponse> m =
        pageMapping<MediaResponse>(MediaNode::jsonMapping(), true, [](const MediaNode& node) {
            return !node.media() || !node.media()->id().isEmpty();
        });
    return m;
}

const Mapping<LikesResponse>& LikesResponse::jsonMapping() {
    static const Mapping<LikesResponse> m = pageMapping<LikesResponse>(Like::jsonMapping(), true);
    return m;
}

const Mapping<CommentsResponse>& CommentsResponse::jsonMapping() {
    static const Mapping<CommentsResponse> m = pageMapping<CommentsResponse>(Comment::jsonMapping(), true);
    return m;
}

const Mapping<RelationsResponse>& RelationsResponse::jsonMapping() {
    static const Mapping<RelationsResponse> m =
        pageMapping<RelationsResponse>(UserNode::jsonMapping(), false, [](const UserNode& node) {
            return !node.user() || !node.user()->id().isEmpty();
        });
    return m;
}
