#pragma once

#include "platform/JsonMap.h"

#include <functional>
#include <memory>

class MediaSource;

namespace platform {
class DispatchQueue;
class HttpRequest;
struct HttpError;
} // namespace platform

// What an info answer made: a new, unstored record of the source's kind, and the properties the
// answer actually gave (for a private user also the friendship flags its status answer copied in),
// so that an update writes nothing the answer left out.
struct FetchedSourceInfo {
    std::shared_ptr<MediaSource> source;
    platform::jsonmap::Given given;
};

using SourceInfoCompletion = std::function<void(const FetchedSourceInfo& fetched, const platform::HttpError& error)>;

// Main thread. Starts the info request of the source's kind on the mobile API host; the answer is
// mapped on `queue` and the completion runs there exactly once, with the record or the error. For a
// private user the friendship status is asked for first (started from `queue`, answered there).
// nullptr, and no completion, when the kind has no info or no valid address can be formed.
std::shared_ptr<platform::HttpRequest> requestSourceInfo(const MediaSource& source, platform::DispatchQueue& queue,
                                                         SourceInfoCompletion completion);
