#pragma once

#include "platform/NotificationCenter.h"

#include <QByteArray>
#include <QMetaObject>
#include <QNetworkCookie>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

class QTimer;
class QWebEngineCookieStore;
class QWebEngineProfile;

// Keeps the cookies of the attached web profiles and the process's cookie storage one set: a cookie
// a page sets or deletes goes to the storage unchanged (host-only cookies stay host-only; path,
// expiry, Secure and HttpOnly kept), and every change of the storage (Set-Cookie answers of the HTTP
// session, sign-out, another profile) goes to each attached profile. An attached profile starts with
// the storage's cookies. Only a page's own change reaches the storage: what the bridge writes into a
// profile comes back from it as a report, which the bridge recognises as its own (it knows what it
// handed over) and drops. So seeding or bringing a profile up to date never deletes anything in the
// storage, however many profiles are attached. At sign-out the profiles' HTTP caches are cleared too
// (or the profile is renewed by its owner). No cookie value is logged. Main thread.
class WebCookieBridge : public QObject {
    Q_OBJECT
public:
    static WebCookieBridge& shared();
    // What sign-out does to a profile's HTTP cache: cleared; left to the owner, who replaces the
    // profile; or nothing, for a profile that caches nothing.
    enum class SignOut { ClearCache, Renew, NothingCached };

    // The profile is detached by itself when it goes away (an owner that deletes it detaches it
    // first, so that nothing the engine reports while the profile is torn down counts as a page's).
    // The engine runs (and reports) a profile's cookie store once a page of that profile has started
    // loading; what is set before waits for it.
    void attach(QWebEngineProfile* profile, SignOut signOut = SignOut::ClearCache);
    void detach(QWebEngineProfile* profile);
    bool isAttached(const QWebEngineProfile* profile) const;

    // Brings the profile to the storage's state at once, without waiting for the storage's change
    // notices: a cookie that differs is set, one the storage no longer holds is deleted. Nothing of
    // it reaches the storage or the other profiles.
    void catchUp(QWebEngineProfile* profile);
    // Runs then (unless context has gone) once the profile has taken every change the bridge handed
    // it: at once when none is outstanding (or the profile is not attached), else queued. A change
    // the engine never reports (it refused the cookie) is given up after kInStepWaitMs.
    void whenInStep(QWebEngineProfile* profile, QObject* context, std::function<void()> then);
    static constexpr int kInStepWaitMs = 3000;

    // Where a stored cookie is set into a profile from: the service's web base when the cookie is
    // for its host, else https and the cookie's domain.
    static QUrl originFor(const QNetworkCookie& cookie);

private:
    WebCookieBridge();

    using Key = std::tuple<QByteArray, QString, QString>; // name, domain, path
    struct Waiting {
        QPointer<QObject> context;
        std::function<void()> then;
    };
    struct Handover {
        std::optional<QByteArray> state; // the value set, or nullopt for a deletion
        std::chrono::steady_clock::time_point at;
        bool operator==(const std::optional<QByteArray>& reported) const { return state == reported; }
    };
    struct Attached {
        QPointer<QWebEngineProfile> profile;
        QPointer<QWebEngineCookieStore> store;
        SignOut signOut = SignOut::ClearCache;
        std::map<Key, QByteArray> known; // what the profile holds, as far as the bridge knows
        // What the bridge handed over and the profile has not reported yet, oldest first. The
        // engine reports its changes in the order they were made.
        std::map<Key, std::deque<Handover>> outstanding;
        std::vector<Waiting> waiting;
        QTimer* expiry = nullptr; // forgets hand-overs the engine never reported
        std::vector<QMetaObject::Connection> connections;
    };

    static Key keyOf(const QNetworkCookie& cookie);
    Attached* find(const QWebEngineProfile* profile);
    void pageAdded(QWebEngineProfile* profile, const QNetworkCookie& cookie);
    void pageRemoved(QWebEngineProfile* profile, const QNetworkCookie& cookie);
    // Brings every profile to the storage's state of that one cookie.
    void reconcile(const QNetworkCookie& cookie);
    static void reconcile(Attached& attached, const QNetworkCookie& cookie, const std::optional<QNetworkCookie>& stored);
    static void push(Attached& attached, const QNetworkCookie& cookie);
    static void pushDeletion(Attached& attached, const Key& key, const QByteArray& value);
    // The profile reported that state of the cookie: whether it was the bridge's own change.
    bool confirmed(Attached& attached, const Key& key, const std::optional<QByteArray>& state);
    static void handedOver(Attached& attached, const Key& key, const std::optional<QByteArray>& state);
    void releaseWaitingIfInStep(QWebEngineProfile* profile);
    void forgetUnreported(QWebEngineProfile* profile);

    std::vector<std::unique_ptr<Attached>> attached_;
    platform::ObserverToken storageObserver_;
    platform::ObserverToken logInOutObserver_;
};
