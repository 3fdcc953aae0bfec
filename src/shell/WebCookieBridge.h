#pragma once

#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <map>
#include <tuple>
#include <vector>

class QWebEngineCookieStore;
class QWebEngineProfile;

// Keeps the cookies of the attached web profiles and the process's cookie storage one set: a cookie
// a page sets or deletes goes to the storage unchanged (host-only cookies stay host-only; path,
// expiry, Secure and HttpOnly kept), and every change of the storage (Set-Cookie answers of the HTTP
// session, sign-out, another profile) goes to each attached profile. An attached profile starts with
// the storage's cookies. What the bridge itself wrote comes back from a profile as an echo (same
// name, domain, path and value) and is dropped. At sign-out the profiles' HTTP caches are cleared
// too (or the profile is renewed by its owner). No cookie value is logged. Main thread.
class WebCookieBridge : public QObject {
    Q_OBJECT
public:
    static WebCookieBridge& shared();
    // What sign-out does to a profile's HTTP cache: cleared, or left to the owner, who replaces
    // the profile.
    enum class SignOut { ClearCache, Renew };

    // The profile is detached by itself when it goes away. The engine runs (and reports) a
    // profile's cookie store once a page of that profile has started loading; what is set before
    // waits for it.
    void attach(QWebEngineProfile* profile, SignOut signOut = SignOut::ClearCache);
    void detach(QWebEngineProfile* profile);
    bool isAttached(const QWebEngineProfile* profile) const;

    // Where a stored cookie is set into a profile from: the service's web base when the cookie is
    // for its host, else https and the cookie's domain.
    static QUrl originFor(const QNetworkCookie& cookie);

private:
    WebCookieBridge();

    using Key = std::tuple<QByteArray, QString, QString>; // name, domain, path
    struct Attached {
        QPointer<QWebEngineProfile> profile;
        QWebEngineCookieStore* store = nullptr;
        SignOut signOut = SignOut::ClearCache;
        std::map<Key, QByteArray> known; // what the profile holds, as far as the bridge knows
    };

    static Key keyOf(const QNetworkCookie& cookie);
    Attached* find(const QWebEngineProfile* profile);
    void pageAdded(QWebEngineProfile* profile, const QNetworkCookie& cookie);
    void pageRemoved(QWebEngineProfile* profile, const QNetworkCookie& cookie);
    // Brings every profile to the storage's state of that one cookie.
    void reconcile(const QNetworkCookie& cookie);
    static void push(Attached& attached, const QNetworkCookie& cookie);
    static void pushDeletion(Attached& attached, const QNetworkCookie& cookie);

    std::vector<Attached> attached_;
    platform::ObserverToken storageObserver_;
    platform::ObserverToken logInOutObserver_;
};
