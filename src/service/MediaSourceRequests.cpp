// The request registry as a source sees it.
#include "model/MediaSource.h"

#include "RequestRegistry.h"

#include "platform/Http.h"

bool MediaSource::isFetching() const {
    // A source without a registry entry counts as not fetching; the registry is asked only when
    // there is a key.
    auto key = RequestRegistry::entryOf(*this);
    return key && RequestRegistry::shared().has(RequestRegistry::fetchMedia, *key);
}

bool MediaSource::isUpdating() const {
    auto key = RequestRegistry::entryOf(*this);
    return key && RequestRegistry::shared().has(RequestRegistry::update, *key);
}

std::shared_ptr<platform::HttpRequest> MediaSource::fetchRequest() const {
    // Null both without a key and when the registry holds no fetch for it.
    auto key = RequestRegistry::entryOf(*this);
    return key ? RequestRegistry::shared().get(RequestRegistry::fetchMedia, *key) : nullptr;
}

// Passes no key, so the call is not limited to this source.
void MediaSource::cancelAllRequests() { RequestRegistry::shared().cancelAll(); }
