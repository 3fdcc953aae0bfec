/*
 * Mirrors cookies between the one process-wide storage and any number of web engine profiles. A
 * storage change goes through reconcile, which compares the stored value with each profile's known
 * map and pushes only a difference. Every push or deletion also queues an entry in outstanding,
 * and the engine's later report is matched against that queue in confirmed. A report without a
 * match is a page's own change and is written to the storage. The same queues hold back whenInStep
 * callbacks until they are empty, and a timer drops entries that get no report.
 */
#include "WebCookieBridge.h"

#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/ServiceHosts.h"
#include "service/InstagramClient.h"
#include "model/NotificationNames.h"

#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>
#include <set>

WebCookieBridge& WebCookieBridge::shared() {
    static WebCookieBridge* bridge = new WebCookieBridge; // kept for the process
    return *bridge;
}

WebCookieBridge::WebCookieBridge() {
    storageObserver_ = platform::CookieStorage::shared().addChangeObserver([this](const platform::CookieChanges& changes) {
        // Both lists go through the same call, which reads the storage afresh instead of relying
        // on the notice. A replaced cookie found in both lists therefore ends at its present
        // value.
        for (const QNetworkCookie& c : changes.added)
            reconcile(c);
        for (const QNetworkCookie& c : changes.removed)
            reconcile(c);
    });
    logInOutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        names::userDidLogInOutNotification, nullptr,
        [this](const platform::Notification&) {
            // The notification covers signing in as well, and then the caches stay.
            if (InstagramClient::isLoggedIn())
                return;
            // Pages of the signed-out session stay out of later views.
            for (const auto& a : attached_)
                if (a->profile && a->signOut == SignOut::ClearCache)
                    a->profile->clearHttpCache();
        },
        &platform::DispatchQueue::main());
}

// An empty path counts as "/", so a cookie reported without a path and the same one with "/" share
// one entry in known and outstanding.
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

// The result points into a separately allocated entry, so it survives growth of attached_ but not
// a detach of that profile. An entry whose profile has been destroyed is never found.
WebCookieBridge::Attached* WebCookieBridge::find(const QWebEngineProfile* profile) {
    for (const auto& a : attached_)
        if (a->profile && a->profile == profile)
            return a.get();
    return nullptr;
}

bool WebCookieBridge::isAttached(const QWebEngineProfile* profile) const {
    return std::any_of(attached_.begin(), attached_.end(),
                       [&](const auto& a) { return a->profile && a->profile == profile; });
}

void WebCookieBridge::attach(QWebEngineProfile* profile, SignOut signOut) {
    if (!profile || isAttached(profile))
        return;
    auto a = std::make_unique<Attached>();
    a->profile = profile;
    a->signOut = signOut;
    a->store = profile->cookieStore();
    // The lambdas hold the raw profile pointer only as a lookup key. Each handler goes through
    // find first, so a report for a profile that is no longer attached is ignored.
    a->connections.push_back(connect(a->store, &QWebEngineCookieStore::cookieAdded, this,
                                     [this, profile](const QNetworkCookie& c) { pageAdded(profile, c); }));
    a->connections.push_back(connect(a->store, &QWebEngineCookieStore::cookieRemoved, this,
                                     [this, profile](const QNetworkCookie& c) { pageRemoved(profile, c); }));
    a->connections.push_back(connect(profile, &QObject::destroyed, this, [this, profile] { detach(profile); }));
    // Must exist before the seeding below, because handedOver starts it with the first cookie
    // pushed.
    a->expiry = new QTimer(this);
    a->expiry->setSingleShot(true);
    connect(a->expiry, &QTimer::timeout, this, [this, profile] { forgetUnreported(profile); });
    for (const QNetworkCookie& c : platform::CookieStorage::shared().allCookies())
        push(*a, c);
    // Also makes the engine report what it holds already (and report at all before any page).
    a->store->loadAllCookies();
    attached_.push_back(std::move(a));
}

void WebCookieBridge::detach(QWebEngineProfile* profile) {
    // By the time destroyed is emitted the QPointer is already null, so comparing pointers alone
    // would keep the dead entry. Entries with a null profile therefore fall into the removed part
    // too.
    const auto gone = std::stable_partition(attached_.begin(), attached_.end(), [&](const auto& a) {
        return a->profile && a->profile != profile;
    });
    // Collected first because the erase destroys the entries that own the callbacks. They run
    // queued, so one that attaches or detaches again cannot disturb this function.
    std::vector<Waiting> released;
    for (auto it = gone; it != attached_.end(); ++it) {
        for (const auto& connection : (*it)->connections)
            disconnect(connection);
        // The timer is a child of the bridge, not of the entry, so erasing the entry would leave
        // it behind.
        delete (*it)->expiry;
        // Nothing more is coming for this profile: whoever waits for it goes on.
        std::move((*it)->waiting.begin(), (*it)->waiting.end(), std::back_inserter(released));
    }
    attached_.erase(gone, attached_.end());
    for (auto& w : released)
        if (w.context)
            QMetaObject::invokeMethod(w.context, std::move(w.then), Qt::QueuedConnection);
}

// Takes the first match and everything before it off the queue. With A, B, C outstanding, a report
// of B removes A and B and leaves C. A state that is not queued changes nothing and gives false,
// which the callers read as a page's change.
bool WebCookieBridge::confirmed(Attached& attached, const Key& key, const std::optional<QByteArray>& state) {
    const auto entry = attached.outstanding.find(key);
    if (entry == attached.outstanding.end())
        return false;
    auto& queue = entry->second;
    const auto match = std::find(queue.begin(), queue.end(), state);
    if (match == queue.end())
        return false;
    // Earlier changes of that cookie that were never reported were refused or overtaken.
    queue.erase(queue.begin(), std::next(match));
    // Empty queues are not kept: elsewhere an absent key means that cookie is settled, and an
    // empty map means the whole profile is.
    if (queue.empty())
        attached.outstanding.erase(entry);
    return true;
}

void WebCookieBridge::pageAdded(QWebEngineProfile* profile, const QNetworkCookie& cookie) {
    Attached* a = find(profile);
    if (!a)
        return;
    const Key key = keyOf(cookie);
    auto& storage = platform::CookieStorage::shared();
    const auto stored = storage.cookie(cookie.name(), cookie.domain(), cookie.path());
    if (confirmed(*a, key, cookie.value())) {
        // The bridge's own hand-over. Once the last one of that cookie has landed, the profile
        // holds what the storage holds now (the page may have changed both meanwhile).
        if (!a->outstanding.count(key)) {
            a->known[key] = cookie.value();
            reconcile(*a, cookie, stored);
        }
        // If reconcile has just pushed a newer value, outstanding is filled again and the waiting
        // callers stay where they are.
        releaseWaitingIfInStep(profile);
        return;
    }
    // Recorded before the storage is written, so that the storage's change notice finds this
    // profile up to date and pushes only to the others.
    a->known[key] = cookie.value();
    if (stored && stored->value() == cookie.value())
        return;
    storage.setCookie(cookie);
}

void WebCookieBridge::pageRemoved(QWebEngineProfile* profile, const QNetworkCookie& cookie) {
    Attached* a = find(profile);
    if (!a)
        return;
    const Key key = keyOf(cookie);
    const auto outstanding = a->outstanding.find(key);
    if (outstanding != a->outstanding.end() && outstanding->second.front().state) {
        // Replaced by the bridge's next value of it (or, if the page deleted it, that value
        // comes next anyway).
        return;
    }
    // Here the front of the queue, if there is one, is a deletion. With a deletion and then B
    // outstanding, this report settles the deletion only, and reconciling waits until B has
    // landed.
    if (confirmed(*a, key, std::nullopt)) {
        if (!a->outstanding.count(key))
            reconcile(*a, cookie, platform::CookieStorage::shared().cookie(cookie.name(), cookie.domain(), cookie.path()));
        releaseWaitingIfInStep(profile);
        return;
    }
    const auto known = a->known.find(key);
    // A value other than the known one is the one the bridge has just replaced.
    if (known == a->known.end() || known->second != cookie.value())
        return;
    // Forgotten before the storage deletes it, so the notice that follows does not send a deletion
    // back to this profile.
    a->known.erase(known);
    auto& storage = platform::CookieStorage::shared();
    const auto stored = storage.cookie(cookie.name(), cookie.domain(), cookie.path());
    // A storage that meanwhile holds another value keeps it; the page deleted only the value it
    // had.
    if (stored && stored->value() == cookie.value())
        storage.deleteCookie(cookie);
}

void WebCookieBridge::reconcile(const QNetworkCookie& cookie) {
    const auto stored = platform::CookieStorage::shared().cookie(cookie.name(), cookie.domain(), cookie.path());
    for (const auto& a : attached_)
        if (a->profile)
            reconcile(*a, cookie, stored);
}

// Pushes when the stored value is unknown to the profile or differs, deletes when the storage has
// none but the profile is known to hold one, and otherwise does nothing. This makes repeated calls
// for the same cookie harmless.
void WebCookieBridge::reconcile(Attached& attached, const QNetworkCookie& cookie,
                                const std::optional<QNetworkCookie>& stored) {
    const Key key = keyOf(cookie);
    const auto known = attached.known.find(key);
    if (stored) {
        if (known == attached.known.end() || known->second != stored->value())
            push(attached, *stored);
    } else if (known != attached.known.end()) {
        // Copied because the erase frees it, and pushDeletion still needs it. Clearing known is
        // left to the callers of pushDeletion.
        const QByteArray value = known->second;
        attached.known.erase(known);
        pushDeletion(attached, key, value);
    }
}

void WebCookieBridge::catchUp(QWebEngineProfile* profile) {
    Attached* a = find(profile);
    if (!a)
        return;
    // The first pass sets what is new or different and notes every stored key; the second deletes
    // known cookies whose key was not noted.
    std::set<Key> stored;
    for (const QNetworkCookie& c : platform::CookieStorage::shared().allCookies()) {
        stored.insert(keyOf(c));
        reconcile(*a, c, c);
    }
    for (auto it = a->known.begin(); it != a->known.end();) {
        if (stored.count(it->first)) {
            ++it;
            continue;
        }
        const Key key = it->first;
        const QByteArray value = it->second;
        it = a->known.erase(it);
        pushDeletion(*a, key, value);
    }
}

void WebCookieBridge::whenInStep(QWebEngineProfile* profile, QObject* context, std::function<void()> then) {
    if (!then)
        return;
    // With nothing outstanding the callback runs inside this call, so the caller's own state has
    // to be ready for it beforehand.
    Attached* a = find(profile);
    if (!a || a->outstanding.empty()) {
        then();
        return;
    }
    a->waiting.push_back({context, std::move(then)});
}

void WebCookieBridge::releaseWaitingIfInStep(QWebEngineProfile* profile) {
    Attached* a = find(profile);
    if (!a || !a->outstanding.empty() || a->waiting.empty())
        return;
    // Queued: a waiting caller may attach, detach or hand over more before this returns.
    for (auto& w : std::exchange(a->waiting, {}))
        if (w.context)
            QMetaObject::invokeMethod(w.context, std::move(w.then), Qt::QueuedConnection);
}

void WebCookieBridge::forgetUnreported(QWebEngineProfile* profile) {
    Attached* a = find(profile);
    if (!a)
        return;
    // What the engine has not reported within the wait it refused: the profile holds no such set
    // cookie, and a later change of the storage hands it over again.
    const auto before = std::chrono::steady_clock::now() - std::chrono::milliseconds(kInStepWaitMs);
    for (auto entry = a->outstanding.begin(); entry != a->outstanding.end();) {
        auto& queue = entry->second;
        const auto known = a->known.find(entry->first);
        // The queue is oldest first, so the first entry that is still young ends the search.
        while (!queue.empty() && queue.front().at <= before) {
            // push noted the value as known before the engine answered, and a refusal takes that
            // back. With later entries queued, known describes a newer change and stays. A size of
            // one also means the loop ends after the pop, so the erased iterator is not used
            // again.
            if (known != a->known.end() && queue.front().state == known->second && queue.size() == 1)
                a->known.erase(known);
            queue.pop_front();
        }
        entry = queue.empty() ? a->outstanding.erase(entry) : std::next(entry);
    }
    // Entries made at 0 and 2000 ms, with the timer firing at 3000: the first is dropped, the
    // second stays until the timer restarted here fires at 6000. An entry can thus wait nearly
    // twice the interval.
    if (!a->outstanding.empty())
        a->expiry->start(kInStepWaitMs);
    releaseWaitingIfInStep(profile);
}

void WebCookieBridge::handedOver(Attached& attached, const Key& key, const std::optional<QByteArray>& state) {
    attached.outstanding[key].push_back({state, std::chrono::steady_clock::now()});
    // A running timer is left alone. Restarting it with each change would put off the oldest entry
    // for as long as changes keep coming.
    if (!attached.expiry->isActive())
        attached.expiry->start(kInStepWaitMs);
}

void WebCookieBridge::push(Attached& attached, const QNetworkCookie& cookie) {
    if (!attached.store)
        return;
    const Key key = keyOf(cookie);
    // Noted before the engine confirms, so a second notice of the same value pushes nothing.
    attached.known[key] = cookie.value();
    handedOver(attached, key, cookie.value());
    QNetworkCookie copy = cookie;
    // Without a Domain attribute the engine keeps a host-only cookie host-only.
    if (!copy.domain().startsWith(QLatin1Char('.')))
        copy.setDomain(QString());
    // The origin comes from the unchanged cookie, since the copy may have lost its domain just
    // above.
    attached.store->setCookie(copy, originFor(cookie));
}

void WebCookieBridge::pushDeletion(Attached& attached, const Key& key, const QByteArray& value) {
    if (!attached.store)
        return;
    handedOver(attached, key, std::nullopt);
    const auto& [name, domain, path] = key;
    QNetworkCookie cookie(name, value);
    cookie.setDomain(domain);
    cookie.setPath(path);
    // Worked out while the domain is still set; for a host-only cookie it is blanked next, and the
    // origin alone then names the host.
    const QUrl origin = originFor(cookie);
    if (!domain.startsWith(QLatin1Char('.')))
        cookie.setDomain(QString());
    attached.store->deleteCookie(cookie, origin);
}
