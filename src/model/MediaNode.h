#pragma once

#include "platform/JsonMap.h"
#include "platform/SharedObject.h"

#include <memory>

class Media;

// One edge of a page of posts, or of a post's slides.
class MediaNode : public platform::SharedObject {
public:
    // Refuses an edge whose "node.__typename" is a text naming no post kind.
    static const platform::jsonmap::Mapping<MediaNode>& jsonMapping();

    std::shared_ptr<Media> media() const { return media_; }
    void setMedia(std::shared_ptr<Media> media) { media_ = std::move(media); }

private:
    std::shared_ptr<Media> media_;
};
