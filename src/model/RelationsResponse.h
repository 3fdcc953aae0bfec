#pragma once

#include "PageResponse.h"
#include "UserNode.h"

// A page of followers or following (never refused for its "status"; users without an id left out).
class RelationsResponse : public PageResponse<UserNode> {
public:
    static const platform::jsonmap::Mapping<RelationsResponse>& jsonMapping();
};
