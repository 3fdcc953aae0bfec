#pragma once

// The JSON-to-record response serializer. For one answer, in this order: a transport failure
// (cancellation included) passes through unchanged; an answer without a body or with an empty one
// fails with code 1 of the serializer's domain; the body is parsed as JSON with fragments allowed
// (a body that is not JSON counts as no value); a non-empty key path, dot-separated, picks the
// value inside it (a missing key gives no value); that value is mapped into a new record. No
// value, a value that is not a JSON object, or a refusal by the mapping fails with code 2. The HTTP
// status is not looked at. It runs on the caller's queue, just before the completion.

#include "Http.h"
#include "JsonElement.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

template <class T> struct Decoded {
    std::shared_ptr<T> value; // set exactly when error is not
    HttpResponse response;
    HttpError error;
};

// The body as JSON (fragments allowed); none for an empty body, one that is not JSON, or one that
// nests deeper than JSON::maxNesting.
std::optional<nlohmann::json> parseJsonBody(const QByteArray& body);

// The serializer's steps up to the mapping: calls `use` with the object at the key path and
// answers no error when `use` accepted it. A JSON exception thrown by `use` counts as a refusal.
HttpError decodeJsonObject(const HttpResponse& response, std::string_view keyPath,
                           const std::function<bool(const nlohmann::json&)>& use);

// The same steps on a simdjson tree of the body. A body simdjson cannot read (other than one too
// deep) goes the nlohmann way to useJson, which accepts a few more texts; the outcome is the same.
HttpError decodeJsonElement(const HttpResponse& response, std::string_view keyPath,
                            const std::function<bool(const jsonmap::Element&)>& useElement,
                            const std::function<bool(const nlohmann::json&)>& useJson);

// map takes the object as a nlohmann value, or (a mapping's map, a generic lambda) as either kind,
// and then reads the simdjson tree.
template <class T, class Map>
Decoded<T> decodeRecord(const HttpResponse& response, std::string_view keyPath, const Map& map) {
    Decoded<T> decoded;
    decoded.response = response;
    std::shared_ptr<T> value;
    auto useJson = [&](const nlohmann::json& object) {
        value = map(object);
        return value != nullptr;
    };
    if constexpr (jsonmap::takesElement<Map>()) {
        decoded.error = decodeJsonElement(
            response, keyPath,
            [&](const jsonmap::Element& object) {
                value = map(object);
                return value != nullptr;
            },
            useJson);
    } else {
        decoded.error = decodeJsonObject(response, keyPath, [&](const nlohmann::json& object) {
            if constexpr (std::is_constructible_v<bool, const Map&>)
                if (!map)
                    return false;
            return useJson(object);
        });
    }
    if (!decoded.error)
        decoded.value = std::move(value);
    return decoded;
}

template <class T, class Map>
std::shared_ptr<HttpRequest> requestRecord(HttpSession& session, HttpRequestOptions options, std::string keyPath, Map map,
                                           DispatchQueue& queue, std::function<void(const Decoded<T>&)> completion) {
    return session.request(std::move(options), queue,
                           [keyPath = std::move(keyPath), map = std::move(map), completion = std::move(completion)](
                               const HttpResponse& response) {
                               const Decoded<T> decoded = decodeRecord<T>(response, keyPath, map);
                               if (completion)
                                   completion(decoded);
                           });
}

// On the shared session.
template <class T, class Map>
std::shared_ptr<HttpRequest> requestRecord(HttpRequestOptions options, std::string keyPath, Map map,
                                           DispatchQueue& queue, std::function<void(const Decoded<T>&)> completion) {
    return requestRecord<T>(HttpSession::shared(), std::move(options), std::move(keyPath), std::move(map), queue,
                            std::move(completion));
}

// The plain JSON answer (as for follow and unfollow): the parsed body, none when the request
// failed in transport, had no body, or the body is not JSON.
using JsonCompletion = std::function<void(const HttpResponse&, const std::optional<nlohmann::json>&)>;
std::shared_ptr<HttpRequest> requestJson(HttpSession& session, HttpRequestOptions options, DispatchQueue& queue,
                                         JsonCompletion completion);
std::shared_ptr<HttpRequest> requestJson(HttpRequestOptions options, DispatchQueue& queue, JsonCompletion completion);

} // namespace platform
