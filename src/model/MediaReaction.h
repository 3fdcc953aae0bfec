#pragma once

#include "platform/SharedObject.h"

// An item of a post's likes or comments page.
class MediaReaction : public platform::SharedObject {
public:
    ~MediaReaction() override = default;
};
