#include "CommentsResponse.h"
#include "LikesResponse.h"
#include "Media.h"
#include "MediaResponse.h"
#include "RelationsResponse.h"
#include "User.h"

#include <QLoggingCategory>

using platform::jsonmap::Mapping;

Q_LOGGING_CATEGORY(lcPages, "vistrel.pages")

// Posts and users of a page are stored by id: one without an id would merge unrelated records
// into the row of the empty key, so such nodes never leave the page (the rest of it is stored).
namespace {
bool hasKey(const QString& id, const char* what) {
    if (!id.isEmpty())
        return true;
    qCInfo(lcPages, "A page's %s without an id is left out", what);
    return false;
}
} // namespace

const Mapping<MediaResponse>& MediaResponse::jsonMapping() {
    static const Mapping<MediaResponse> m =
        pageMapping<MediaResponse>(MediaNode::jsonMapping(), true, [](const MediaNode& node) {
            return !node.media() || hasKey(node.media()->id(), "post");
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
            return !node.user() || hasKey(node.user()->id(), "user");
        });
    return m;
}
