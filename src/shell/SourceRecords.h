#pragma once

#include "model/MediaSource.h"

#include <memory>

// How the source list's views compare and read sources: a deleted record is never read (it
// counts as none), and two sources are the same when they are the same stored record.
namespace source_records {

inline bool readable(const std::shared_ptr<MediaSource>& source) { return source && !source->isInvalidated(); }

inline bool same(const std::shared_ptr<MediaSource>& a, const std::shared_ptr<MediaSource>& b) {
    return MediaSourceEqual{}(a, b);
}

} // namespace source_records
