#pragma once

#include "MediaNode.h"
#include "PageResponse.h"

// A page of posts (status check; edges of unknown post kinds and posts without an id left out).
class MediaResponse : public PageResponse<MediaNode> {
public:
    static const platform::jsonmap::Mapping<MediaResponse>& jsonMapping();
};
