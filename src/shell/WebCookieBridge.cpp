#include "WebCookieBridge.h"

#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/ServiceHosts.h"
#include "service/InstagramClient.h"
#include "model/NotificationNames.h"

#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>

WebCookieBridge& WebCookieBridge::shared() {
    static WebCookieBridge* bridge = new WebCookieBridge; // kept for the process
    return *bridge;
}

WebCookieBridge::WebCookieBridge() {
    storageObserver_ = platform::CookieStorage::shared().addChangeObserver([this](const platform::CookieChanges& changes) {
        for (const QNetworkCookie& c : changes.added)
            reconcile(c);
        for (const QNetworkCookie& c : changes.removed)
            reconcile(c);
    });
    logInOutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidLogInOutNotification, nullptr,
        [this](const platform::Notification&) {
            if (InstagramClient::isLoggedIn())
                return;
            // Pages of the signed-out session stay out of later views.
            for (auto& a : attached_)
                if (a.profile && a.signOut == SignOut::ClearCache)
                    a.profile->clearHttpCache();
        },
        &platform::DispatchQueue::main());
}

WebCookieBridge::Key WebCookieBridge::keyOf(const QNetworkCookie& cookie) {
    return {cookie.name(), cookie.domain(), cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path()};
}

QUrl WebCookieBridge::originFor(const QNetworkCookie& cookie) {
    const QUrl web = platform::ServiceHosts::webBase();
    QString domain = cookie.domain();
    const bool hostOnly = !domain.startsWith(QLatin1Char('.'));
    if (!hostOnly)
        domain = domain.mid(1);
    const QString webHost = web.host();
    if (webHost.compare(domain, Qt::CaseInsensitive) == 0 ||
        (!hostOnly && webHost.endsWith(QLatin1Char('.') + domain, Qt::CaseInsensitive)))
        return web;
    QUrl origin;
    origin.setScheme(QStringLiteral("https"));
    origin.setHost(domain);
    return origin;
}

WebCookieBridge::Attached* WebCookieBridge::find(const QWebEngineProfile* profile) {
    for (auto& a : attached_)
        if (a.profile == profile)
            return &a;
    return nullptr;
}

bool WebCookieBridge::isAttached(const QWebEngineProfile* profile) const {
    return std::any_of(attached_.begin(), attached_.end(), [&](const Attached& a) { return a.profile == profile; });
}

void WebCookieBridge::attach(QWebEngineProfile* profile, SignOut signOut) {
    if (!profile || isAttached(profile))
        return;
    Attached a;
    a.profile = profile;
    a.signOut = signOut;
    a.store = profile->cookieStore();
    connect(a.store, &QWebEngineCookieStore::cookieAdded, this,
            [this, profile](const QNetworkCookie& c) { pageAdded(profile, c); });
    connect(a.store, &QWebEngineCookieStore::cookieRemoved, this,
            [this, profile](const QNetworkCookie& c) { pageRemoved(profile, c); });
    connect(profile, &QObject::destroyed, this, [this, profile] { detach(profile); });
    for (const QNetworkCookie& c : platform::CookieStorage::shared().allCookies())
        push(a, c);
    // Also makes the engine report what it holds already (and report at all before any page).
    a.store->loadAllCookies();
    attached_.push_back(std::move(a));
}

void WebCookieBridge::detach(QWebEngineProfile* profile) {
    attached_.erase(std::remove_if(attached_.begin(), attached_.end(),
                                   [&](const Attached& a) { return !a.profile || a.profile == profile; }),
                    attached_.end());
}

void WebCookieBridge::pageAdded(QWebEngineProfile* profile, const QNetworkCookie& cookie) {
    Attached* a = find(profile);
    if (!a)
        return;
    a->known[keyOf(cookie)] = cookie.value();
    auto& storage = platform::CookieStorage::shared();
    const auto stored = storage.cookie(cookie.name(), cookie.domain(), cookie.path());
    if (stored && stored->value() == cookie.value())
        return; // the echo of what came from the storage
    storage.setCookie(cookie);
}

void WebCookieBridge::pageRemoved(QWebEngineProfile* profile, const QNetworkCookie& cookie) {
    Attached* a = find(profile);
    if (!a)
        return;
    const Key key = keyOf(cookie);
    const auto known = a->known.find(key);
    // A value other than the known one is the one the bridge has just replaced.
    if (known == a->known.end() || known->second != cookie.value())
        return;
    a->known.erase(known);
    auto& storage = platform::CookieStorage::shared();
    const auto stored = storage.cookie(cookie.name(), cookie.domain(), cookie.path());
    if (stored && stored->value() == cookie.value())
        storage.deleteCookie(cookie);
}

void WebCookieBridge::reconcile(const QNetworkCookie& cookie) {
    const auto stored = platform::CookieStorage::shared().cookie(cookie.name(), cookie.domain(), cookie.path());
    const Key key = keyOf(cookie);
    for (auto& a : attached_) {
        if (!a.profile)
            continue;
        const auto known = a.known.find(key);
        if (stored) {
            if (known == a.known.end() || known->second != stored->value())
                push(a, *stored);
        } else if (known != a.known.end()) {
            a.known.erase(known);
            pushDeletion(a, cookie);
        }
    }
}

void WebCookieBridge::push(Attached& attached, const QNetworkCookie& cookie) {
    attached.known[keyOf(cookie)] = cookie.value();
    QNetworkCookie copy = cookie;
    // Without a Domain attribute the engine keeps a host-only cookie host-only.
    if (!copy.domain().startsWith(QLatin1Char('.')))
        copy.setDomain(QString());
    attached.store->setCookie(copy, originFor(cookie));
}

void WebCookieBridge::pushDeletion(Attached& attached, const QNetworkCookie& cookie) {
    QNetworkCookie copy = cookie;
    if (!copy.domain().startsWith(QLatin1Char('.')))
        copy.setDomain(QString());
    attached.store->deleteCookie(copy, originFor(cookie));
}
