// Placeholder bodies of the fetching operations, so that callers can build against them.
#include "model/MediaSource.h"

#include "platform/Http.h"

std::shared_ptr<platform::HttpRequest> MediaSource::updateInfo(std::function<void(const QString&)>,
                                                               std::function<void(bool)> failure) {
    if (failure)
        failure(false);
    return nullptr;
}
void MediaSource::updateIfNeeded() {}
void MediaSource::fetchLatest() {}
void MediaSource::fetchNext() {}
void MediaSource::fetchMedia(qint64) {}
bool MediaSource::isFetching() const { return false; }
bool MediaSource::isUpdating() const { return false; }
std::shared_ptr<platform::HttpRequest> MediaSource::fetchRequest() const { return nullptr; }
void MediaSource::cancelAllRequests() {}
std::shared_ptr<platform::HttpRequest> MediaSource::fetchInfo(
    platform::DispatchQueue&, std::function<void(std::shared_ptr<MediaSource>, const platform::HttpError&)>) {
    return nullptr;
}
void MediaSource::findStored(const QString&, std::function<void(std::shared_ptr<MediaSource>)>,
                             std::function<void(bool)> notFound) const {
    if (notFound)
        notFound(false);
}
