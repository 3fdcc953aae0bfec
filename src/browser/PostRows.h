#pragma once

#include "model/Media.h"
#include "store/List.h"

#include <memory>
#include <optional>

// What both post models share: the current source's live post list and the row count the view was
// last told. A count, never a copy: a row is read from the list only when asked for, so 100,000
// stored posts cost what 100 do. A model whose view is hidden counts 0 rows. Main thread.
class PostRows {
public:
    void setList(std::optional<store::List<Media>> list) { list_ = std::move(list); }
    const std::optional<store::List<Media>>& list() const { return list_; }
    // The rows the view should have now: the list's size while active, else 0.
    int currentSize(bool active) const {
        return active && list_ && list_->isValid() ? static_cast<int>(list_->size()) : 0;
    }
    int count() const { return count_; }
    void setCount(int count) { count_ = count; }
    // The post of a row the view was told about; null past the count or the list's end.
    std::shared_ptr<Media> at(int row) const {
        if (!list_ || row < 0 || row >= count_ || static_cast<size_t>(row) >= list_->size())
            return nullptr;
        return list_->at(static_cast<size_t>(row));
    }

private:
    std::optional<store::List<Media>> list_;
    int count_ = 0;
};
