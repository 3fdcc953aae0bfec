#pragma once

#include "model/MediaResponse.h"
#include "model/MediaSourceError.h"

#include "platform/Http.h"
#include "store/RecordRef.h"

#include <QString>

#include <memory>
#include <optional>

class MediaSource;
class SourceKind;

namespace store {
class Database;
}

// One page of a source's posts on its way from the answer into the database. Any queue; each step
// uses the calling queue's own database handle.
namespace post_page {

// The serializer's reading of a page answer: the value at the kind's key path mapped into a page of
// posts, or the error (transport, no body, not JSON, refused by the status check).
platform::Decoded<MediaResponse> decode(const platform::HttpResponse& response, const SourceKind& kind);

struct StoreResult {
    std::optional<MediaSourceError> error;
    qint64 nodeCount = 0; // the page's nodes, posts or not; 0 on error
};

// Merges the page into the stored source in one write. A source that is not stored (deleted
// meanwhile, or never stored: no reference or an empty key) gets nothing written and is no error.
StoreResult store(const std::optional<store::RecordRef>& source, const MediaResponse& page, bool reset);

// Inside a write of db: stores every page post with all its values and lays the page onto the
// source's post list (on top for the newest page or while there is no cursor, at the bottom for a
// next page), moving the paging state as the case asks.
void merge(store::Database& db, MediaSource& stored, const MediaResponse& page, bool reset);

} // namespace post_page
