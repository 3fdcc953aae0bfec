// A post's likes and comments, page by page.
#include "model/Comment.h"
#include "model/Like.h"

void Like::fetchLikes(const Media&, FetchProgress, FetchCompletion completion) {
    if (completion)
        completion(std::nullopt, 0);
}

void Comment::fetchComments(const Media&, FetchProgress, FetchCompletion completion) {
    if (completion)
        completion(std::nullopt, 0);
}
