#pragma once

#include "Like.h"
#include "PageResponse.h"

// A page of a post's likes (status check).
class LikesResponse : public PageResponse<Like> {
public:
    static const platform::jsonmap::Mapping<LikesResponse>& jsonMapping();
};
