/*
 * Turns a position within the selection into a post of the source, reading both afresh on each
 * call. A position that no longer fits yields an item without a post, never a null pointer.
 */
#include "SelectionPreviewSource.h"

#include "model/MediaSource.h"

#include <iterator>

int SelectionPreviewSource::numberOfPreviewItems() const { return int(selection_().size()); }

std::shared_ptr<Media::PreviewItem> SelectionPreviewSource::previewItem(int index) const {
    const std::set<int> selection = selection_();
    const auto source = source_();
    if (index < 0 || size_t(index) >= selection.size() || !source || source->isInvalidated())
        return std::make_shared<Media::PreviewItem>(nullptr);
    // The set is sorted: with 2, 5 and 9 selected, index 1 gives position 5.
    const int position = *std::next(selection.begin(), index);
    const auto posts = source->media();
    if (position < 0 || size_t(position) >= posts.size())
        return std::make_shared<Media::PreviewItem>(nullptr);
    return std::make_shared<Media::PreviewItem>(posts.at(size_t(position)));
}
