#pragma once

#include "model/Media.h"

#include <memory>

// What the preview window shows: a number of items and the item at a position. Main thread.
class PreviewDataSource {
public:
    virtual ~PreviewDataSource() = default;
    virtual int numberOfPreviewItems() const = 0;
    // The item at a position from 0 to the number minus 1 (an item without a post when the
    // position no longer names one).
    virtual std::shared_ptr<Media::PreviewItem> previewItem(int index) const = 0;
};
