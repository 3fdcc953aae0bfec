/*
 * Asks the mobile host for a source's info and maps the answer into a fresh record together with
 * the set of properties it gave. A private user takes a second step: the friendship answer is
 * copied into the same record before the completion runs, so the caller sees one finished result
 * or one error. The two MediaSource methods at the end build on this: one narrows the result to
 * the record alone, the other looks a record up in the database without any request.
 */
#include "SourceInfoRequest.h"

#include "InstagramClient.h"

#include "model/MediaSource.h"
#include "model/Relationship.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include "platform/Http.h"
#include "platform/ServiceHosts.h"

#include <string>

using platform::DispatchQueue;
using platform::HttpError;
using platform::HttpRequest;
using platform::HttpRequestOptions;
using platform::HttpResponse;

namespace {

// A GET on the mobile API host with the mobile app's headers; none when the path gives no valid
// address there.
std::optional<HttpRequestOptions> mobileRequest(const QString& path) {
    const QUrl url = platform::ServiceHosts::apiUrl(path);
    // QUrl counts a relative address such as "/users/1" as valid, so the host is checked too.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    HttpRequestOptions options;
    options.url = url;
    options.headers = InstagramClient::shared().mobileAppHeaders();
    return options;
}

// The friendship flags of a private user; on `queue`, where the info answer was mapped.
void completeWithFriendship(FetchedSourceInfo fetched, DispatchQueue& queue, SourceInfoCompletion completion) {
    // The cast is unchecked: the caller has already established that the source is a User.
    auto* user = static_cast<User*>(fetched.source.get());
    const auto path = user->friendshipStatusPath();
    auto options = path ? mobileRequest(*path) : std::nullopt;
    if (!options) {
        // A private user whose status can't be requested ends as an error with an empty result, so
        // its info is not delivered without the flags.
        completion({}, HttpError::transport(HttpError::Unknown,
                                            QStringLiteral("the user has no id to ask for the friendship status")));
        return;
    }
    platform::requestRecord<Relationship>(
        std::move(*options), std::string(),
        [](const auto& object) { return Relationship::jsonMapping().map(object); }, queue,
        [fetched = std::move(fetched), completion = std::move(completion)](const platform::Decoded<Relationship>& answer) mutable {
            // A failed status answer discards the info already fetched; the completion gets a null
            // source and the error.
            if (answer.error) {
                completion({}, answer.error);
                return;
            }
            auto* user = static_cast<User*>(fetched.source.get());
            const Relationship& status = *answer.value;
            // blockedViewer is not part of this answer; it stays as the info gave it.
            user->setFollows(status.follows());
            user->setFollowed(status.followed());
            user->setBlocked(status.blocked());
            user->setRequested(status.requested());
            user->setRequestedViewer(status.requestedViewer());
            // An update writes just the properties named in `given`, so the flags set above must
            // be named here or they would not be stored.
            for (const char* name : {"follows", "followed", "blocked", "requested", "requestedViewer"})
                fetched.given.insert(QString::fromLatin1(name));
            completion(fetched, HttpError{});
        });
}

} // namespace

std::shared_ptr<HttpRequest> requestSourceInfo(const MediaSource& source, DispatchQueue& queue,
                                               SourceInfoCompletion completion) {
    if (!source.hasInfo())
        return nullptr;
    const SourceKind& kind = source.kind();
    const auto path = kind.instagramInfoPath(source);
    const auto keyPath = kind.infoKeyPath();
    if (!path || !keyPath)
        return nullptr;
    auto options = mobileRequest(*path);
    if (!options)
        return nullptr;
    // The handler runs after this function has returned, so it keeps the queue's address. The
    // queue and the SourceKind, which is captured by reference, must both outlive the request.
    DispatchQueue* answerQueue = &queue;
    return platform::HttpSession::shared().request(
        std::move(*options), queue,
        [&kind, keyPath = *keyPath, answerQueue, completion = std::move(completion)](const HttpResponse& response) {
            FetchedSourceInfo fetched;
            platform::jsonmap::Given given;
            const auto decoded = platform::decodeRecord<MediaSource>(
                response, keyPath, [&](const auto& object) {
                    // Each mapping pass starts with an empty set, so names noted by an earlier
                    // pass can't pass for properties of this one.
                    given.clear();
                    return kind.map(object, &given);
                });
            if (decoded.error) {
                if (completion)
                    completion({}, decoded.error);
                return;
            }
            fetched.source = decoded.value;
            fetched.given = std::move(given);
            // For a source that is not a User the cast gives null, and the info answer alone
            // completes the request.
            auto* user = dynamic_cast<User*>(fetched.source.get());
            if (user && user->isPrivate()) {
                // The friendship step calls its completion without testing it, and calling an
                // empty std::function throws, so a missing one is replaced by a function that does
                // nothing.
                completeWithFriendship(std::move(fetched), *answerQueue,
                                       completion ? completion : SourceInfoCompletion([](auto&, auto&) {}));
                return;
            }
            if (completion)
                completion(fetched, HttpError{});
        });
}

// Drops the set of given properties and passes on the record, which is null on an error. The
// completion runs on `queue`; a null return means it will not run.
std::shared_ptr<HttpRequest> MediaSource::fetchInfo(
    DispatchQueue& queue, std::function<void(std::shared_ptr<MediaSource>, const HttpError&)> completion) {
    return requestSourceInfo(*this, queue,
                             [completion = std::move(completion)](const FetchedSourceInfo& fetched, const HttpError& error) {
                                 if (completion)
                                     completion(fetched.source, error);
                             });
}

// Works synchronously: one of the handlers, if supplied, has run by the time this returns. A
// database that can't be opened ends in `notFound`, just like a missing record.
void MediaSource::findStored(const QString& primaryKey, std::function<void(std::shared_ptr<MediaSource>)> found,
                             std::function<void(bool)> notFound) const {
    std::shared_ptr<MediaSource> stored;
    if (auto db = store::Database::open())
        stored = kind().find(*db, primaryKey);
    if (stored) {
        if (found)
            found(stored);
    } else if (notFound) {
        notFound(false);
    }
}
