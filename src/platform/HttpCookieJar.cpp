/*
 * Passes Qt's cookie calls on to the shared storage and keeps no cookies in the jar itself.
 */
#include "HttpCookieJar.h"

#include "CookieStorage.h"

namespace platform {

QList<QNetworkCookie> HttpCookieJar::cookiesForUrl(const QUrl& url) const {
    // When the storage gives no list, Qt gets an empty one.
    return CookieStorage::shared().cookiesForUrl(url).value_or(QList<QNetworkCookie>{});
}

bool HttpCookieJar::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    return CookieStorage::shared().setCookiesFromUrl(cookies, url);
}

// Inserting and updating make the same setCookie() call, and both return true unconditionally.
bool HttpCookieJar::insertCookie(const QNetworkCookie& cookie) {
    CookieStorage::shared().setCookie(cookie);
    return true;
}

bool HttpCookieJar::updateCookie(const QNetworkCookie& cookie) {
    CookieStorage::shared().setCookie(cookie);
    return true;
}

bool HttpCookieJar::deleteCookie(const QNetworkCookie& cookie) {
    CookieStorage::shared().deleteCookie(cookie);
    return true;
}

} // namespace platform
