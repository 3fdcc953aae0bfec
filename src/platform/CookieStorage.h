#pragma once

// The system's cookie storage: one process-wide store, shared by the HTTP sessions (it is their
// cookie jar) and by whoever reads the sign-in cookies. Thread-safe.
//
// Cookies are secrets. They persist across launches through the secret store (the desktop keyring;
// where no keyring answers, or VISTREL_KEYRING=off, an owner-only (0600) file of the application's
// data folder). Session cookies (without expiry) persist too: the sign-in state needs them after a
// restart. No cookie value is ever logged.

#include "NotificationCenter.h"
#include "SecretStore.h"

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// What one change of the storage did: cookies that came or changed (the new form) and cookies that
// went. A replaced cookie with another value is only in `added`.
struct CookieChanges {
    QList<QNetworkCookie> added;
    QList<QNetworkCookie> removed;
};

class CookieStorage {
public:
    enum class Backend { Keyring, File };
    using ChangeObserver = std::function<void(const CookieChanges&)>;

    static CookieStorage& shared();
    ~CookieStorage();
    CookieStorage(const CookieStorage&) = delete;
    CookieStorage& operator=(const CookieStorage&) = delete;

    // The cookies to send to that address (domain, path, secure and expiry rules applied).
    // nullopt = "no list": the address has no host.
    std::optional<QList<QNetworkCookie>> cookiesForUrl(const QUrl& url) const;
    // Stores a cookie, replacing one of the same name, domain and path; an expired cookie deletes
    // that one instead. With an origin the cookie is checked and completed as a Set-Cookie answer
    // of that address would be (default domain and path, no foreign domain); without one it must
    // name its domain (an empty path becomes "/").
    void setCookie(const QNetworkCookie& cookie, const QUrl& origin = {});
    // The Set-Cookie answers of one address; answers whether any cookie was taken.
    bool setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url);
    // Every cookie of every domain.
    QList<QNetworkCookie> allCookies() const;
    void deleteCookie(const QNetworkCookie& cookie); // by name, domain and path
    void deleteAllCookies();
    // The stored cookie of that name, domain and path (an empty path means "/").
    std::optional<QNetworkCookie> cookie(const QByteArray& name, const QString& domain, const QString& path) const;

    // Every change, from any thread, is delivered on the main queue in the order the changes were
    // made, until the token goes. Changes from before the registration are not delivered.
    [[nodiscard]] ObserverToken addChangeObserver(ChangeObserver observer);

    // The "Cookie" request header joining the name=value pairs; no header for an empty list.
    static QList<QPair<QByteArray, QByteArray>> requestHeaderFields(const QList<QNetworkCookie>& cookies);

    // For tests: re-read the stored cookies as a fresh launch would (pending changes are written
    // first, the keyring is asked again).
    void reloadFromDisk();
    // Writes pending changes now; answers false when they could not be written within the time.
    bool flush(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // For tests: make cookiesForUrl answer "no list" for every address.
    void setAnswersNoList(bool noList);

    Backend backend() const;
    // The owner-only file used where no keyring answers.
    static QString fallbackFilePath();
    // How long a keyring gets to answer before the file is used instead.
    static constexpr std::chrono::milliseconds kKeyringTimeout = SecretStore::kKeyringTimeout;

private:
    CookieStorage();
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace platform
