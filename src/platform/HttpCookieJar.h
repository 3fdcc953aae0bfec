#pragma once

// The cookie jar of every HTTP session: a window onto CookieStorage::shared(), so that requests
// carry the system's cookies and Set-Cookie answers land in the one storage everyone reads.

#include <QNetworkCookieJar>

namespace platform {

class HttpCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;

    QList<QNetworkCookie> cookiesForUrl(const QUrl& url) const override;
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) override;
    bool insertCookie(const QNetworkCookie& cookie) override;
    bool updateCookie(const QNetworkCookie& cookie) override;
    bool deleteCookie(const QNetworkCookie& cookie) override;
};

} // namespace platform
