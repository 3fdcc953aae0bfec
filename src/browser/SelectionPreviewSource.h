#pragma once

#include "PreviewDataSource.h"

#include <functional>
#include <memory>
#include <set>

class MediaSource;

// The selected posts of a source as preview items: item i is the post at the i-th selected index
// in ascending order. Both are read when asked, so the preview follows the selection. An index
// outside the source's list, or no source, gives an item without a post. Main thread.
class SelectionPreviewSource : public PreviewDataSource {
public:
    using SourceProvider = std::function<std::shared_ptr<MediaSource>()>;
    using SelectionProvider = std::function<std::set<int>()>;

    SelectionPreviewSource(SourceProvider source, SelectionProvider selection)
        : source_(std::move(source)), selection_(std::move(selection)) {}

    int numberOfPreviewItems() const override;
    std::shared_ptr<Media::PreviewItem> previewItem(int index) const override;

private:
    SourceProvider source_;
    SelectionProvider selection_;
};
