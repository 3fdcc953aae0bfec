/*
 * Reads JSON out of an HTTP answer and hands the object at a key path to a caller's mapping,
 * turning each failed step into an error. decodeJsonElement() works on a faster tree and falls
 * back to decodeJsonObject(), which parses the body through parseJsonBody(). requestJson() uses
 * neither: it passes the response on with the parsed value or none, and leaves judging both to the
 * completion.
 */
#include "HttpResponseSerializer.h"

#include "Json.h"
#include "JsonMap.h"

namespace platform {

namespace {

HttpError decodingFailed(QString why) { return HttpError::serializer(HttpError::DecodingFailed, std::move(why)); }

} // namespace

std::optional<nlohmann::json> parseJsonBody(const QByteArray& body) {
    if (body.isEmpty() || !JSON::nestingWithin(std::string_view(body.constData(), size_t(body.size()))))
        return std::nullopt;
    // Parsed in place: a page's tree is large, and copying it out would cost as much as the mapping.
    std::optional<nlohmann::json> parsed(std::in_place,
                                         nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false));
    // The parser is called with exceptions off, so bad text shows up as a discarded value. The
    // body "null" is different: it is valid JSON and gives a present optional holding a JSON null.
    if (parsed->is_discarded())
        return std::nullopt;
    return parsed;
}

HttpError decodeJsonObject(const HttpResponse& response, std::string_view keyPath,
                           const std::function<bool(const nlohmann::json&)>& use) {
    if (response.error)
        return response.error;
    if (response.body.isEmpty())
        return HttpError::serializer(HttpError::NoBody, QStringLiteral("The answer has no body."));
    const std::optional<nlohmann::json> root = parseJsonBody(response.body);
    if (!root) {
        // parseJsonBody() answers none both for bad text and for text nested too deep, so the
        // depth is measured again, on failure only, to choose the message.
        if (!JSON::nestingWithin(std::string_view(response.body.constData(), size_t(response.body.size()))))
            return decodingFailed(QStringLiteral("The answer nests deeper than %1 levels.").arg(JSON::maxNesting));
        return decodingFailed(QStringLiteral("The answer is not JSON."));
    }
    // The result points into root, which therefore has to stay alive until the callback has
    // returned.
    const nlohmann::json* value = jsonmap::find(*root, keyPath);
    if (!value)
        return decodingFailed(QStringLiteral("The answer has no value at \"%1\".").arg(QString::fromUtf8(keyPath.data(), qsizetype(keyPath.size()))));
    if (!value->is_object())
        return decodingFailed(QStringLiteral("The answer's value is not an object."));
    // A mapping that reads a string as a number, say, makes nlohmann throw. Only that library's
    // exceptions become a refusal; others pass through to the caller.
    try {
        if (!use(*value))
            return decodingFailed(QStringLiteral("The answer's object was refused."));
    } catch (const nlohmann::json::exception&) {
        return decodingFailed(QStringLiteral("The answer's object was refused."));
    }
    return {};
}

HttpError decodeJsonElement(const HttpResponse& response, std::string_view keyPath,
                            const std::function<bool(const jsonmap::Element&)>& useElement,
                            const std::function<bool(const nlohmann::json&)>& useJson) {
    // These two cases are left to decodeJsonObject(), which returns before it parses anything, so
    // both ways report the same errors.
    if (response.error || response.body.isEmpty())
        return decodeJsonObject(response, keyPath, useJson);
    const ParsedJson parsed(response.body);
    switch (parsed.outcome()) {
    case ParsedJson::Outcome::Parsed:
        break;
    case ParsedJson::Outcome::TooDeep:
        return decodingFailed(QStringLiteral("The answer nests deeper than %1 levels.").arg(JSON::maxNesting));
    case ParsedJson::Outcome::Empty:
    // The body is parsed a second time here and useJson takes the place of useElement, so at most
    // one of the two callbacks runs per answer.
    case ParsedJson::Outcome::Refused:
        return decodeJsonObject(response, keyPath, useJson);
    }
    const std::optional<jsonmap::Element> value = jsonmap::find(parsed.root(), keyPath);
    if (!value)
        return decodingFailed(QStringLiteral("The answer has no value at \"%1\".").arg(QString::fromUtf8(keyPath.data(), qsizetype(keyPath.size()))));
    if (!value->is_object())
        return decodingFailed(QStringLiteral("The answer's value is not an object."));
    try {
        if (!useElement(*value))
            return decodingFailed(QStringLiteral("The answer's object was refused."));
    } catch (const nlohmann::json::exception&) {
        return decodingFailed(QStringLiteral("The answer's object was refused."));
    }
    return {};
}

std::shared_ptr<HttpRequest> requestJson(HttpSession& session, HttpRequestOptions options, DispatchQueue& queue,
                                         JsonCompletion completion) {
    return session.request(std::move(options), queue, [completion = std::move(completion)](const HttpResponse& response) {
        const std::optional<nlohmann::json> json = response.error ? std::nullopt : parseJsonBody(response.body);
        if (completion)
            completion(response, json);
    });
}

std::shared_ptr<HttpRequest> requestJson(HttpRequestOptions options, DispatchQueue& queue, JsonCompletion completion) {
    return requestJson(HttpSession::shared(), std::move(options), queue, std::move(completion));
}

} // namespace platform
