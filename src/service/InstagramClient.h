#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QNetworkCookie>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QTimer>

namespace platform {
class DispatchQueue;
class HttpRequest;
struct HttpRequestOptions;
struct HttpResponse;
} // namespace platform

// The one place that knows whether a user is signed in to the service. The session itself lives in
// the shared cookie storage (the sign-in page leaves its cookies there); the client reads the
// account id, session id and CSRF token from it, keeps the session cookie across launches (archived
// under "SessionIdCookie" in the secret store, never in the plain user defaults), polls the storage
// twice a second and announces every sign-in and sign-out.
//
// The four session values are read from any thread (the ms-queue reads the account id and the CSRF
// token); they are guarded by a lock and always change together.
class InstagramClient {
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // Text keys to text values; sent in key order.
    using Parameters = QMap<QString, QString>;
    enum class Method { Get, Post };

    static inline const QString sessionIdCookieKey = QStringLiteral("SessionIdCookie");
    static inline const QString lastLogEventKey = QStringLiteral("LastLogEvent");
    static inline const QString mobileAppUserAgent = QStringLiteral(
        "Instagram 238.0.0.13.112 (iPhone12,5; iOS 13_5_1; en_US; en-US; scale=3.00; gamut=normal; 1242x2688) "
        "AppleWebKit/605.1.15");
    static constexpr std::chrono::milliseconds pollInterval{500};

    // The instance, made on first use from any thread: it puts the archived session cookie back into
    // the cookie storage, reads the session (announcing nothing) and starts the poll on the main loop.
    static InstagramClient& shared();

    // Signed in when the account id, the session id and the CSRF token are all present (an empty
    // value counts as present).
    static bool isLoggedIn();

    std::optional<QString> _userId() const;
    std::optional<QString> _sessionId() const;
    std::optional<QString> _csrfToken() const;
    std::optional<QNetworkCookie> _sessionIdCookie() const;

    // Re-reads the session values from the cookies of the service's web host.
    void reloadFromCookies();
    // The poll step: reloads and, when the signed-in state changed, schedules one log-in/out event.
    void checkLoginState();
    // When the last sign-in or sign-out was seen; none when never (or the stored value is no date).
    std::optional<QDateTime> lastLogEvent() const;

    // Sign-out: deletes every cookie of every domain except those named "csrftoken". The session
    // values stay until the next poll finds the cookies gone and announces the sign-out.
    void clearSessionCookies();

    // The headers of the service's mobile app: the Cookie header of the web host's cookies and the
    // app's user agent; empty when the cookie storage gives no list.
    Headers mobileAppHeaders() const;

    // The options of a plain service request: parameters in the query for GET, as a form body for
    // POST; no headers of its own (the session attaches the matching cookies).
    static platform::HttpRequestOptions requestOptions(const QUrl& url, Method method,
                                                       const std::optional<Parameters>& parameters = std::nullopt);
    // Starts the request on the shared HTTP session; the completion runs on `queue`.
    std::shared_ptr<platform::HttpRequest> makeRequest(const QUrl& url, Method method,
                                                       const std::optional<Parameters>& parameters,
                                                       platform::DispatchQueue& queue,
                                                       std::function<void(const platform::HttpResponse&)> completion);
    // The same with the address as text (an address that does not parse fails as a bad URL).
    std::shared_ptr<platform::HttpRequest> makeRequest(const QString& url, Method method,
                                                       const std::optional<Parameters>& parameters,
                                                       platform::DispatchQueue& queue,
                                                       std::function<void(const platform::HttpResponse&)> completion);

    // The serial queue of stored answers (the same as ::msQueue()).
    static platform::DispatchQueue& msQueue();

    InstagramClient(const InstagramClient&) = delete;
    InstagramClient& operator=(const InstagramClient&) = delete;

private:
    InstagramClient();
    ~InstagramClient() = default;

    struct Session {
        std::optional<QString> userId;
        std::optional<QString> sessionId;
        std::optional<QString> csrfToken;
        std::optional<QNetworkCookie> sessionIdCookie;
        bool isLoggedIn() const { return userId && sessionId && csrfToken; }
    };

    void restoreSessionCookie();
    void moveArchiveOutOfDefaults(std::optional<QByteArray>& secret);
    void storeSessionCookie(const std::optional<QNetworkCookie>& cookie);
    void startPolling();
    void postLogInOutEvent();
    static void recordLogInOutEvent();

    mutable std::mutex mutex_;
    Session session_;

    // Serialises reloads and guards what is known of the archive under "SessionIdCookie" in the
    // secret store, so that an unchanged session cookie is not written again on every poll.
    std::mutex reloadMutex_;
    bool archiveKnown_ = false;
    std::optional<QByteArray> archivedCookie_;  // raw Set-Cookie form of the archived cookie

    QPointer<QTimer> timer_; // owned by the application object
};
