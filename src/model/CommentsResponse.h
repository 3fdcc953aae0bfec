#pragma once

#include "Comment.h"
#include "PageResponse.h"

// A page of a post's comments (status check).
class CommentsResponse : public PageResponse<Comment> {
public:
    static const platform::jsonmap::Mapping<CommentsResponse>& jsonMapping();
};
