// The request registry as a source sees it.
#include "model/MediaSource.h"

#include "RequestRegistry.h"
#include "SourceRequestKey.h"

#include "platform/Http.h"

bool MediaSource::isFetching() const {
    auto key = SourceRequestKey::of(*this);
    return key && key->has(RequestRegistry::fetchMedia);
}

bool MediaSource::isUpdating() const {
    auto key = SourceRequestKey::of(*this);
    return key && key->has(RequestRegistry::update);
}

std::shared_ptr<platform::HttpRequest> MediaSource::fetchRequest() const {
    auto key = SourceRequestKey::of(*this);
    return key ? key->get(RequestRegistry::fetchMedia) : nullptr;
}

void MediaSource::cancelAllRequests() { RequestRegistry::shared().cancelAll(); }
