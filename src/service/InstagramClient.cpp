#include "InstagramClient.h"

#include "ServiceQueues.h"
#include "model/SessionState.h"
#include "model/NotificationNames.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "platform/KeyedArchive.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "platform/ServiceHosts.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace {

const QString kUserIdCookie = QStringLiteral("ds_user_id");
const QString kSessionIdCookie = QStringLiteral("sessionid");
const QString kCsrfTokenCookie = QStringLiteral("csrftoken");

// The cookie as it would be archived; equal forms mean an unchanged archive.
QByteArray rawForm(const QNetworkCookie& cookie) { return cookie.toRawForm(QNetworkCookie::Full); }

} // namespace

InstagramClient& InstagramClient::shared() {
    // Never destroyed: the poll's timer belongs to the application object, and readers on other
    // queues may still ask for the session while the process ends.
    static InstagramClient* instance = new InstagramClient();
    return *instance;
}

InstagramClient::InstagramClient() {
    restoreSessionCookie();
    reloadFromCookies();
    startPolling();
}

bool InstagramClient::isLoggedIn() {
    const InstagramClient& client = shared();
    std::lock_guard lock(client.mutex_);
    return client.session_.isLoggedIn();
}

std::optional<QString> InstagramClient::_userId() const {
    std::lock_guard lock(mutex_);
    return session_.userId;
}

std::optional<QString> InstagramClient::_sessionId() const {
    std::lock_guard lock(mutex_);
    return session_.sessionId;
}

std::optional<QString> InstagramClient::_csrfToken() const {
    std::lock_guard lock(mutex_);
    return session_.csrfToken;
}

std::optional<QNetworkCookie> InstagramClient::_sessionIdCookie() const {
    std::lock_guard lock(mutex_);
    return session_.sessionIdCookie;
}

void InstagramClient::restoreSessionCookie() {
    std::lock_guard reload(reloadMutex_);
    auto& secrets = platform::SecretStore::shared();
    std::optional<QByteArray> data = secrets.read(sessionIdCookieKey);
    moveArchiveOutOfDefaults(data);
    if (!data) {
        archiveKnown_ = true;
        archivedCookie_.reset();
        return;
    }
    const std::optional<QNetworkCookie> cookie = platform::decodeCookie(*data);
    if (!cookie) {
        archiveKnown_ = false; // damaged or foreign bytes: ignored, cleared by the first reload
        return;
    }
    // Put back only what the storage lost: a cookie of that name, domain and path that is still
    // there is at least as new as the archive, and an expired archive would delete it.
    auto& storage = platform::CookieStorage::shared();
    bool present = false;
    for (const QNetworkCookie& stored : storage.allCookies())
        present = present || (stored.name() == cookie->name() && stored.domain() == cookie->domain() &&
                              stored.path() == cookie->path());
    const bool expired = !cookie->isSessionCookie() && cookie->expirationDate() <= QDateTime::currentDateTimeUtc();
    if (!present && !expired)
        storage.setCookie(*cookie);
    archiveKnown_ = true;
    archivedCookie_ = rawForm(*cookie);
}

void InstagramClient::moveArchiveOutOfDefaults(std::optional<QByteArray>& secret) {
    // reloadMutex_ held. Earlier launches kept the archive in the plain user defaults; it moves
    // into the secret store once. What is no data there cannot be a cookie and is dropped.
    auto& defaults = platform::UserDefaults::standard();
    if (!defaults.contains(sessionIdCookieKey))
        return;
    // A secret already stored is the newer one.
    if (const std::optional<QByteArray> plain = defaults.data(sessionIdCookieKey); plain && !secret) {
        secret = plain;
        if (!platform::SecretStore::shared().write(sessionIdCookieKey, *plain))
            return; // kept where it is rather than lost; the next launch tries again
    }
    defaults.remove(sessionIdCookieKey);
    defaults.synchronize();
}

void InstagramClient::reloadFromCookies() {
    std::lock_guard reload(reloadMutex_);

    // Read the whole session first and publish it at once, so that a reader on another queue never
    // sees a half-read session.
    Session next;
    const std::optional<QList<QNetworkCookie>> cookies =
        platform::CookieStorage::shared().cookiesForUrl(platform::ServiceHosts::webBase());
    if (cookies) {
        for (const QNetworkCookie& cookie : *cookies) {
            const QString name = QString::fromUtf8(cookie.name());
            if (name == kUserIdCookie) {
                next.userId = QString::fromUtf8(cookie.value());
            } else if (name == kSessionIdCookie) {
                next.sessionId = QString::fromUtf8(cookie.value());
                next.sessionIdCookie = cookie;
            } else if (name == kCsrfTokenCookie) {
                next.csrfToken = QString::fromUtf8(cookie.value());
            }
        }
    }

    const std::optional<QNetworkCookie> sessionCookie = next.sessionIdCookie;
    const bool loggedIn = next.isLoggedIn();
    const std::optional<QString> userId = loggedIn ? next.userId : std::nullopt;
    {
        std::lock_guard lock(mutex_);
        session_ = std::move(next);
    }
    storeSessionCookie(sessionCookie);
    SessionState::set(loggedIn, userId);
}

void InstagramClient::storeSessionCookie(const std::optional<QNetworkCookie>& cookie) {
    // reloadMutex_ held. Writes only when the archive would change: the poll runs twice a second.
    const std::optional<QByteArray> wanted = cookie ? std::optional<QByteArray>(rawForm(*cookie)) : std::nullopt;
    if (archiveKnown_ && wanted == archivedCookie_)
        return;
    // A failed write (logged by the store) is not retried on every tick; the next change tries again.
    auto& secrets = platform::SecretStore::shared();
    const bool stored = cookie ? secrets.write(sessionIdCookieKey, platform::encodeCookie(*cookie))
                               : secrets.remove(sessionIdCookieKey);
    // A plain copy that could not be moved at launch must not outlive the archive it stood for.
    auto& defaults = platform::UserDefaults::standard();
    if (stored && defaults.contains(sessionIdCookieKey)) {
        defaults.remove(sessionIdCookieKey);
        defaults.synchronize();
    }
    archiveKnown_ = true;
    archivedCookie_ = wanted;
}

void InstagramClient::startPolling() {
    // The timer belongs to the main loop whichever thread made the client. A Qt timer also fires
    // inside modal dialog and menu loops, so sign-in through a modal window is seen at once.
    auto start = [this] {
        auto* app = QCoreApplication::instance();
        if (!app)
            return;
        timer_ = new QTimer(app);
        timer_->setInterval(pollInterval);
        QObject::connect(timer_, &QTimer::timeout, app, [this] { checkLoginState(); });
        timer_->start();
    };
    if (platform::DispatchQueue::isMainThread())
        start();
    else if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, start, Qt::QueuedConnection);
}

void InstagramClient::checkLoginState() {
    const bool wasLoggedIn = isLoggedIn();
    reloadFromCookies();
    if (isLoggedIn() != wasLoggedIn)
        postLogInOutEvent();
}

void InstagramClient::postLogInOutEvent() {
    // After the tick has returned, so receivers never run inside the poll.
    platform::DispatchQueue::main().async([] { recordLogInOutEvent(); });
}

void InstagramClient::recordLogInOutEvent() {
    auto& defaults = platform::UserDefaults::standard();
    defaults.setValue(lastLogEventKey, QDateTime::currentDateTime());
    defaults.synchronize();
    platform::NotificationCenter::defaultCenter().post(names::userDidLogInOutNotification);
}

std::optional<QDateTime> InstagramClient::lastLogEvent() const {
    return platform::UserDefaults::standard().date(lastLogEventKey);
}

void InstagramClient::clearSessionCookies() {
    auto& storage = platform::CookieStorage::shared();
    for (const QNetworkCookie& cookie : storage.allCookies()) {
        if (cookie.name() != kCsrfTokenCookie.toUtf8())
            storage.deleteCookie(cookie);
    }
}

InstagramClient::Headers InstagramClient::mobileAppHeaders() const {
    const std::optional<QList<QNetworkCookie>> cookies =
        platform::CookieStorage::shared().cookiesForUrl(platform::ServiceHosts::webBase());
    if (!cookies)
        return {};
    Headers headers = platform::CookieStorage::requestHeaderFields(*cookies);
    headers.removeIf([](const QPair<QByteArray, QByteArray>& h) { return h.first.compare("User-Agent", Qt::CaseInsensitive) == 0; });
    headers.append({QByteArrayLiteral("User-Agent"), mobileAppUserAgent.toUtf8()});
    return headers;
}

platform::HttpRequestOptions InstagramClient::requestOptions(const QUrl& url, Method method,
                                                             const std::optional<Parameters>& parameters) {
    platform::HttpRequestOptions options;
    options.url = url;
    options.method = method == Method::Post ? QByteArrayLiteral("POST") : QByteArrayLiteral("GET");
    if (parameters) {
        for (auto it = parameters->cbegin(); it != parameters->cend(); ++it)
            options.parameters.append({it.key(), it.value()});
    }
    return options;
}

std::shared_ptr<platform::HttpRequest> InstagramClient::makeRequest(
    const QUrl& url, Method method, const std::optional<Parameters>& parameters, platform::DispatchQueue& queue,
    std::function<void(const platform::HttpResponse&)> completion) {
    return platform::HttpSession::shared().request(requestOptions(url, method, parameters), queue,
                                                   std::move(completion));
}

std::shared_ptr<platform::HttpRequest> InstagramClient::makeRequest(
    const QString& url, Method method, const std::optional<Parameters>& parameters, platform::DispatchQueue& queue,
    std::function<void(const platform::HttpResponse&)> completion) {
    return makeRequest(QUrl(url, QUrl::StrictMode), method, parameters, queue, std::move(completion));
}

platform::DispatchQueue& InstagramClient::msQueue() { return ::msQueue(); }
