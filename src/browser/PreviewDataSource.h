#pragma once

#include "model/Media.h"

#include <memory>

// What the preview window shows: a number of items and the item at a position. The window does
// not own it. Main thread.
class PreviewDataSource {
public:
    // A data source that goes away leaves every preview window that shows it empty, so that no
    // window asks a source that is gone.
    virtual ~PreviewDataSource();
    virtual int numberOfPreviewItems() const = 0;
    // The item at a position from 0 to the number minus 1 (an item without a post when the
    // position no longer names one).
    virtual std::shared_ptr<Media::PreviewItem> previewItem(int index) const = 0;
};
