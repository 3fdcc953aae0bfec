#pragma once

// The HTTP client: sessions over QNetworkAccessManager, each on a network thread of its own.
// request() may be called from any thread; the answer is handed to the queue the caller names,
// in arrival order when that queue is serial.

#include "DispatchQueue.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

namespace detail {
struct HttpSessionImpl;
}

inline constexpr const char* kHttpErrorDomain = "com.quennet.vistrel.http";
inline constexpr const char* kSerializerErrorDomain = "com.quennet.vistrel.serializer";

struct HttpError {
    // Transport codes follow the platform's URL-loading codes so callers can tell them apart.
    enum Code : int {
        None = 0,
        Unknown = -1,              // any other transport failure
        Cancelled = -999,
        TimedOut = -1001,
        CannotConnect = -1004,
        BadServerResponse = -1011,
        CannotWriteFile = -3000,   // a download's file could not be created or placed
        InsecureAddress = -1022,   // plain http to a host other than loopback
    };
    // Serializer codes (domain kSerializerErrorDomain).
    enum SerializerCode : int { NoBody = 1, DecodingFailed = 2 };

    int code = 0; // 0 = no error
    QString domain;
    QString message;

    bool isCancelled() const { return code == Cancelled; }
    explicit operator bool() const { return code != 0; }

    static HttpError transport(int code, QString message) { return {code, QString::fromLatin1(kHttpErrorDomain), std::move(message)}; }
    static HttpError serializer(int code, QString message) { return {code, QString::fromLatin1(kSerializerErrorDomain), std::move(message)}; }
};

struct HttpResponse {
    int status = 0; // 0 when there is no HTTP response
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // empty for downloads: the body went to the file
    QUrl url;        // the address that answered (after redirects)
    HttpError error;

    bool hasResponse() const { return status != 0; }
    // The first header of that name (case-insensitive), or an empty array.
    QByteArray header(const QByteArray& name) const;
};

struct HttpRequestOptions {
    QUrl url;
    QByteArray method = "GET";
    QList<QPair<QString, QString>> parameters; // GET, HEAD, DELETE: in the query; otherwise a form body
    QList<QPair<QByteArray, QByteArray>> headers;
    std::chrono::milliseconds timeout{60000}; // longest silence of the transfer before it fails with -1001; 0: none
    bool sendCookies = true;                  // attach CookieStorage cookies for the URL; store Set-Cookie
};

// Handle of one running request; thread-safe and cheap to keep after the answer.
class HttpRequest {
public:
    struct State;
    explicit HttpRequest(std::shared_ptr<State> state);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Harmless once finished; a request cancelled before its answer fails with -999.
    void cancel();
    // True until the answer has been decided (it may still be on its way to the caller's queue).
    bool isRunning() const;
    QUrl url() const;

private:
    std::shared_ptr<State> state_;
};

class HttpSession {
public:
    using Completion = std::function<void(const HttpResponse&)>;

    // A session with its own network thread; `name` labels the thread. Every session stops when
    // the application object goes away.
    explicit HttpSession(const QString& name);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // The shared session (service requests) and the session for file downloads.
    static HttpSession& shared();
    static HttpSession& downloads();

    // Any thread. The completion runs on `queue` exactly once, also for a cancelled request.
    std::shared_ptr<HttpRequest> request(HttpRequestOptions options, DispatchQueue& queue, Completion completion);

    // Writes the body to filePath, whatever the HTTP status (only the caller decides what to keep).
    // The file appears only once the whole body arrived; a missing folder or an existing file is
    // an error (-3000) and nothing is replaced. A failed transfer leaves no file.
    std::shared_ptr<HttpRequest> download(HttpRequestOptions options, const QString& filePath, DispatchQueue& queue,
                                          Completion completion);

    // Stops the network thread; running requests end without answers, later ones fail at once.
    void shutdown();

    // The user agent sent when the caller gives none.
    static QByteArray defaultUserAgent();

private:
    std::shared_ptr<detail::HttpSessionImpl> d_;
};

// The percent-encoding of parameters used for queries and form bodies ("a=1&b=x%20y").
QByteArray encodeParameters(const QList<QPair<QString, QString>>& parameters);

} // namespace platform

// The response serializers build on the session; including Http.h is enough to use them.
#include "HttpResponseSerializer.h"
