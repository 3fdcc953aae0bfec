/*
 * Keeps the cookies in a Qt jar behind one mutex and saves them to the secret store from a thread
 * of its own. Each change raises a generation number under the jar's lock, queues the difference
 * for the observers on the main queue, and then, with the lock released, asks for a save. The save
 * records which generation it settled, and flush waits on that number. Where locks nest, saveMutex
 * comes before the jar's mutex, and the jar's mutex before the observers' one.
 */
#include "CookieStorage.h"

#include "DispatchQueue.h"
#include "SecretStore.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkCookieJar>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

Q_LOGGING_CATEGORY(lcCookies, "vistrel.cookies")

namespace platform {

namespace {

// The secret store's key; its fallback file was once named "Cookies.secret".
const QString kSecretKey = QStringLiteral("cookies");
constexpr auto kOlderFileName = "Cookies.secret";
constexpr qint64 kFormatVersion = 1;

// The jar gives the standard matching rules; its list is reachable only from a subclass.
class Jar : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> all() const { return allCookies(); }
    void replaceAll(const QList<QNetworkCookie>& cookies) { setAllCookies(cookies); }
};

// A session cookie has no expiry date and so never counts as expired here. A date equal to now
// already does.
bool isExpired(const QNetworkCookie& cookie, const QDateTime& now) {
    return !cookie.isSessionCookie() && cookie.expirationDate() <= now;
}

// Field by field rather than as a Set-Cookie line, so that any value a caller stored comes back.
QByteArray serialize(const QList<QNetworkCookie>& cookies) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCborArray list;
    for (const QNetworkCookie& c : cookies) {
        if (isExpired(c, now))
            continue;
        QCborMap m;
        m.insert(QStringLiteral("name"), QCborValue(c.name()));
        m.insert(QStringLiteral("value"), QCborValue(c.value()));
        m.insert(QStringLiteral("domain"), c.domain());
        m.insert(QStringLiteral("path"), c.path());
        // A missing "expires" is what marks a session cookie in the stored form, so session
        // cookies are kept across launches too.
        if (!c.isSessionCookie())
            m.insert(QStringLiteral("expires"), c.expirationDate().toMSecsSinceEpoch());
        m.insert(QStringLiteral("secure"), c.isSecure());
        m.insert(QStringLiteral("httpOnly"), c.isHttpOnly());
        m.insert(QStringLiteral("sameSite"), static_cast<int>(c.sameSitePolicy()));
        list.append(m);
    }
    QCborMap root;
    root.insert(QStringLiteral("version"), kFormatVersion);
    root.insert(QStringLiteral("cookies"), list);
    return root.toCborValue().toCbor();
}

// No result means unreadable data; an empty list is a valid result. load warns only about the
// former.
std::optional<QList<QNetworkCookie>> deserialize(const QByteArray& data) {
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !root.isMap())
        return std::nullopt;
    const QCborMap map = root.toMap();
    // The default of -1 makes a missing or non-integer version fail the comparison.
    if (map.value(QStringLiteral("version")).toInteger(-1) != kFormatVersion || !map.value(QStringLiteral("cookies")).isArray())
        return std::nullopt;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> cookies;
    for (const QCborValue& v : map.value(QStringLiteral("cookies")).toArray()) {
        if (!v.isMap())
            continue;
        const QCborMap m = v.toMap();
        QNetworkCookie c(m.value(QStringLiteral("name")).toByteArray(), m.value(QStringLiteral("value")).toByteArray());
        c.setDomain(m.value(QStringLiteral("domain")).toString());
        c.setPath(m.value(QStringLiteral("path")).toString());
        // Without the key no date is set, and the cookie comes back as a session cookie.
        if (m.contains(QStringLiteral("expires")))
            c.setExpirationDate(QDateTime::fromMSecsSinceEpoch(m.value(QStringLiteral("expires")).toInteger(), Qt::UTC));
        c.setSecure(m.value(QStringLiteral("secure")).toBool());
        c.setHttpOnly(m.value(QStringLiteral("httpOnly")).toBool());
        const auto sameSite = m.value(QStringLiteral("sameSite")).toInteger(0);
        // The number is checked against the enum's range before the cast; one outside it leaves
        // the default policy.
        if (sameSite >= 0 && sameSite <= static_cast<int>(QNetworkCookie::SameSite::Strict))
            c.setSameSitePolicy(static_cast<QNetworkCookie::SameSite>(sameSite));
        // One unusable entry is dropped without giving up the rest. Cookies that expired since the
        // save go as well.
        if (c.name().isEmpty() || c.domain().isEmpty() || isExpired(c, now))
            continue;
        cookies.append(c);
    }
    return cookies;
}

using CookieKey = std::tuple<QByteArray, QString, QString>; // name, domain, path

// An empty path counts as "/", the form in which insertLocked stores it, so both spellings name
// the same cookie.
CookieKey keyOf(const QNetworkCookie& c) {
    return {c.name(), c.domain(), c.path().isEmpty() ? QStringLiteral("/") : c.path()};
}

// What turned `before` into `after`.
CookieChanges diff(const QList<QNetworkCookie>& before, const QList<QNetworkCookie>& after) {
    std::map<CookieKey, QNetworkCookie> old;
    for (const QNetworkCookie& c : before)
        old.emplace(keyOf(c), c);
    CookieChanges changes;
    for (const QNetworkCookie& c : after) {
        const auto it = old.find(keyOf(c));
        if (it == old.end()) {
            changes.added.append(c);
            continue;
        }
        // The full form takes in the expiry and the flags, so a cookie whose value stayed the same
        // can still count as changed.
        if (it->second.toRawForm(QNetworkCookie::Full) != c.toRawForm(QNetworkCookie::Full))
            changes.added.append(c);
        // Matched cookies leave the map, so what remains at the end is what was removed.
        old.erase(it);
    }
    for (const auto& [key, c] : old)
        changes.removed.append(c);
    return changes;
}

// The registered observers; shared with deliveries still queued on main.
struct ChangeObservers {
    std::mutex mutex;
    struct Entry {
        CookieStorage::ChangeObserver observer;
        quint64 since; // the last change made before the registration
    };
    std::map<quint64, Entry> observers;
    quint64 nextId = 1;
    // Lets snapshotLocked see whether anyone listens without taking the observers' mutex.
    std::atomic<int> count{0};
    std::atomic<quint64> lastChange{0}; // counted under the jar's lock

    void deliver(quint64 change, const CookieChanges& changes) {
        std::vector<quint64> ids;
        {
            // Only the ids are collected under the lock; the observers are called without it, so
            // one may add or remove observers without a deadlock. An observer registered when
            // lastChange was 5 receives change 6 but not change 5, even if 5 is still queued.
            std::lock_guard lock(mutex);
            for (const auto& [id, entry] : observers)
                if (entry.since < change)
                    ids.push_back(id);
        }
        for (quint64 id : ids) {
            CookieStorage::ChangeObserver observer;
            {
                // One removed by an earlier observer of this change is not called.
                std::lock_guard lock(mutex);
                const auto it = observers.find(id);
                if (it == observers.end())
                    continue;
                // The copy keeps the function alive if its registration is removed while it runs.
                observer = it->second.observer;
            }
            observer(changes);
        }
    }
};

} // namespace

struct CookieStorage::Impl {
    std::shared_ptr<ChangeObservers> changeObservers = std::make_shared<ChangeObservers>();

    // Under `mutex`: the list to compare with after a change, when anyone listens.
    std::optional<QList<QNetworkCookie>> snapshotLocked() const {
        // Spares copying the jar on each change when nobody listens. addChangeObserver raises the
        // count under the jar's lock, so it cannot go from zero to one between the snapshot and
        // the announcement.
        if (changeObservers->count.load() == 0)
            return std::nullopt;
        return jar.all();
    }
    // Under `mutex`, so that deliveries keep the order of the changes.
    void announceLocked(const std::optional<QList<QNetworkCookie>>& before) {
        if (!before)
            return;
        CookieChanges changes = diff(*before, jar.all());
        // Setting an identical cookie again reaches this point but takes no change number and
        // calls nobody.
        if (changes.added.isEmpty() && changes.removed.isEmpty())
            return;
        const quint64 change = ++changeObservers->lastChange;
        // The queued call holds its own reference to the observers, so it stays valid after the
        // storage is gone.
        DispatchQueue::main().async([observers = changeObservers, change, changes = std::move(changes)] {
            observers->deliver(change, changes);
        });
    }

    mutable std::mutex mutex;
    mutable Jar jar; // its matching drops expired cookies, so reads change it too
    bool answersNoList = false;
    quint64 generation = 0; // counts changes; under mutex

    // Persistence runs on a thread of its own: the network thread that stores Set-Cookie answers
    // must never wait for the keyring.
    QThread ioThread;
    QObject* io = nullptr;
    std::mutex saveMutex;
    std::condition_variable savedChanged;
    // The newest generation a write has been tried for. While it is below generation, a change is
    // still waiting to be saved.
    quint64 savedGeneration = 0; // under saveMutex
    bool saveScheduled = false;  // under saveMutex
    bool ioStopped = false;      // under saveMutex

    Impl() {
        ioThread.setObjectName(QStringLiteral("com.quennet.vistrel.cookie-storage"));
        // Created without a parent, which moveToThread requires. Calls queued on this object then
        // run on the io thread.
        io = new QObject;
        io->moveToThread(&ioThread);
        QObject::connect(&ioThread, &QThread::finished, io, &QObject::deleteLater);
        ioThread.start();
    }

    // Runs its steps once. A save still queued may not run after quit, so callers flush first. The
    // lock is released before the wait because a running saveNow needs saveMutex to finish.
    void stopIo() {
        {
            std::lock_guard lock(saveMutex);
            if (ioStopped)
                return;
            ioStopped = true;
        }
        savedChanged.notify_all();
        ioThread.quit();
        ioThread.wait();
    }

    // Any thread, after a change under `mutex`.
    void scheduleSave() {
        {
            std::lock_guard lock(saveMutex);
            if (ioStopped) {
                // After shutdown only the file can still be written, and only from here.
                if (SecretStore::shared().backend() == SecretStore::Backend::File) {
                    std::lock_guard jarLock(mutex);
                    SecretStore::shared().write(kSecretKey, serialize(jar.all()));
                }
                return;
            }
            if (saveScheduled)
                return;
            saveScheduled = true;
        }
        QMetaObject::invokeMethod(io, [this] { saveNow(); }, Qt::QueuedConnection);
    }

    // Io thread: writes the newest state; a change made meanwhile is written right after.
    void saveNow() {
        {
            std::lock_guard lock(saveMutex);
            // Cleared before the jar is copied, so a change made after the copy can queue another
            // save. Clearing it later could leave that change without one.
            saveScheduled = false;
        }
        QByteArray data;
        quint64 gen;
        {
            std::lock_guard lock(mutex);
            // Read under the same lock as the data, so the number describes exactly the state
            // being written.
            gen = generation;
            data = serialize(jar.all());
        }
        {
            std::lock_guard lock(saveMutex);
            // A save can be queued both by scheduleSave and by the end of this method; the one
            // that finds nothing newer stops here.
            if (gen <= savedGeneration)
                return;
        }
        // A failed write (already logged) still settles this change: the next change tries again.
        SecretStore::shared().write(kSecretKey, data);
        {
            std::lock_guard lock(saveMutex);
            savedGeneration = std::max(savedGeneration, gen);
        }
        savedChanged.notify_all();
        std::lock_guard lock(mutex);
        if (generation > gen)
            QMetaObject::invokeMethod(io, [this] { saveNow(); }, Qt::QueuedConnection);
    }

    // Waits for the changes made before the call, not for later ones, and tells whether they were
    // settled in time.
    bool flush(std::chrono::milliseconds timeout) {
        quint64 target;
        {
            std::lock_guard lock(mutex);
            target = generation;
        }
        // The save would have to run on this same thread, so a wait here could only end by
        // timeout.
        if (QThread::currentThread() == &ioThread) // never wait for ourselves
            return false;
        {
            std::lock_guard lock(saveMutex);
            if (savedGeneration >= target)
                return true;
        }
        // Called before saveMutex is taken below, because it locks that mutex itself.
        scheduleSave();
        std::unique_lock lock(saveMutex);
        // A stop of the io thread also ends the wait, so the generation is tested once more. With
        // target 7, a save that settled 8 gives true; a stop at 6 gives false.
        return savedChanged.wait_for(lock, timeout, [&] { return savedGeneration >= target || ioStopped; }) &&
               savedGeneration >= target;
    }

    // Reads the stored cookies as a launch does (the secret store decides where later writes go).
    void load() {
        const QString path = CookieStorage::fallbackFilePath();
        const QString older = QFileInfo(path).absolutePath() + QLatin1Char('/') + QLatin1String(kOlderFileName);
        // The older file is taken over only when there is no current one, and before the store is
        // read, so that this same load finds it.
        if (!QFileInfo::exists(path) && QFileInfo::exists(older))
            QFile::rename(older, path);
        const std::optional<QByteArray> data = SecretStore::shared().read(kSecretKey);
        QList<QNetworkCookie> cookies;
        // No data or empty data means starting without cookies and without a warning.
        if (data && !data->isEmpty()) {
            if (auto parsed = deserialize(*data))
                cookies = *parsed;
            else
                qCWarning(lcCookies) << "The stored cookies could not be read; starting without cookies";
        }
        quint64 gen;
        {
            // The generation is not raised: the jar now equals what was read, so no write is due.
            // Observers still learn of the difference.
            std::lock_guard lock(mutex);
            const auto before = snapshotLocked();
            jar.replaceAll(cookies);
            announceLocked(before);
            gen = generation;
        }
        std::lock_guard lock(saveMutex);
        savedGeneration = std::max(savedGeneration, gen);
    }

    // Under `mutex`: stores one cookie that names its own domain.
    void insertLocked(QNetworkCookie cookie) {
        if (cookie.path().isEmpty())
            cookie.setPath(QStringLiteral("/"));
        // As with a Set-Cookie header, an expired cookie is a request to delete the one it names.
        // The generation rises even if there was none, which costs at most a spare write.
        if (isExpired(cookie, QDateTime::currentDateTimeUtc()))
            jar.deleteCookie(cookie);
        else
            jar.insertCookie(cookie);
        ++generation;
    }
};

// The load is synchronous, so the stored cookies are present by the time the object can be used.
CookieStorage::CookieStorage() : d_(std::make_unique<Impl>()) { d_->load(); }

CookieStorage::~CookieStorage() {
    d_->flush(std::chrono::seconds(2));
    d_->stopIo();
}

CookieStorage& CookieStorage::shared() {
    // Kept for the whole process; the io thread stops with the application object, after a last write.
    static CookieStorage* storage = [] {
        auto* s = new CookieStorage;
        // The shared object is never deleted, so its destructor does not run; this routine takes
        // the same two steps when the application object is destroyed.
        qAddPostRoutine([] {
            auto& self = CookieStorage::shared();
            self.d_->flush(std::chrono::seconds(2));
            self.d_->stopIo();
        });
        return s;
    }();
    return *storage;
}

// No result differs from an empty list: the first means no usable address or a jar set to give no
// list, the second that no cookie matches.
std::optional<QList<QNetworkCookie>> CookieStorage::cookiesForUrl(const QUrl& url) const {
    std::lock_guard lock(d_->mutex);
    if (d_->answersNoList || !url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return d_->jar.cookiesForUrl(url);
}

void CookieStorage::setCookie(const QNetworkCookie& cookie, const QUrl& origin) {
    if (cookie.name().isEmpty())
        return;
    // With an origin the jar applies its usual rules, filling in a missing domain from the host
    // and refusing foreign ones. Without one, the cookie must name its own domain and is stored as
    // given; otherwise it is dropped.
    if (origin.isValid() && !origin.host().isEmpty()) {
        setCookiesFromUrl({cookie}, origin);
        return;
    }
    if (cookie.domain().isEmpty())
        return;
    {
        std::lock_guard lock(d_->mutex);
        const auto before = d_->snapshotLocked();
        d_->insertLocked(cookie);
        d_->announceLocked(before);
    }
    // Called after the block has released the jar's mutex, which scheduleSave may need. The other
    // changing methods keep the same order.
    d_->scheduleSave();
}

bool CookieStorage::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    bool taken;
    {
        std::lock_guard lock(d_->mutex);
        const auto before = d_->snapshotLocked();
        taken = d_->jar.setCookiesFromUrl(cookies, url);
        ++d_->generation; // an expired cookie may have deleted one without being "taken"
        d_->announceLocked(before);
    }
    d_->scheduleSave();
    return taken;
}

QList<QNetworkCookie> CookieStorage::allCookies() const {
    std::lock_guard lock(d_->mutex);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> result;
    // The jar's raw list may still hold cookies that have expired since they were stored, so they
    // are filtered here.
    for (const QNetworkCookie& c : d_->jar.all())
        if (!isExpired(c, now))
            result.append(c);
    return result;
}

void CookieStorage::deleteCookie(const QNetworkCookie& cookie) {
    {
        std::lock_guard lock(d_->mutex);
        // The jar finds a cookie by name, domain and path, so the key needs the same "/" that
        // insertLocked gave the stored one.
        QNetworkCookie key = cookie;
        if (key.path().isEmpty())
            key.setPath(QStringLiteral("/"));
        const auto before = d_->snapshotLocked();
        // When nothing matched, nothing is announced or saved.
        if (!d_->jar.deleteCookie(key))
            return;
        ++d_->generation;
        d_->announceLocked(before);
    }
    d_->scheduleSave();
}

void CookieStorage::deleteAllCookies() {
    {
        std::lock_guard lock(d_->mutex);
        const auto before = d_->snapshotLocked();
        d_->jar.replaceAll({});
        ++d_->generation;
        d_->announceLocked(before);
    }
    d_->scheduleSave();
}

// An exact lookup, not URL matching: the domain ".example.com" does not find a cookie stored for
// "example.com". Expired cookies are not found either, since allCookies leaves them out.
std::optional<QNetworkCookie> CookieStorage::cookie(const QByteArray& name, const QString& domain, const QString& path) const {
    const CookieKey wanted{name, domain, path.isEmpty() ? QStringLiteral("/") : path};
    for (const QNetworkCookie& c : allCookies())
        if (keyOf(c) == wanted)
            return c;
    return std::nullopt;
}

ObserverToken CookieStorage::addChangeObserver(ChangeObserver observer) {
    auto observers = d_->changeObservers;
    quint64 id;
    {
        // Taken with the jar's lock so that no change is half announced to the new observer.
        std::lock_guard jarLock(d_->mutex);
        std::lock_guard lock(observers->mutex);
        id = observers->nextId++;
        // The current change number is kept with the observer, so deliveries queued earlier pass
        // it by.
        observers->observers.emplace(id, ChangeObservers::Entry{std::move(observer), observers->lastChange.load()});
        ++observers->count;
    }
    // The weak pointer lets the token outlive the storage; its action then does nothing.
    return ObserverToken([weak = std::weak_ptr<ChangeObservers>(observers), id] {
        if (auto o = weak.lock()) {
            std::lock_guard lock(o->mutex);
            // The count drops only if an entry was really erased, which keeps it equal to the
            // number of observers.
            if (o->observers.erase(id))
                --o->count;
        }
    });
}

// Joins the cookies into a single header, such as "a=1; b=2". No cookies give no header at all
// rather than an empty one.
QList<QPair<QByteArray, QByteArray>> CookieStorage::requestHeaderFields(const QList<QNetworkCookie>& cookies) {
    if (cookies.isEmpty())
        return {};
    QByteArray value;
    for (const QNetworkCookie& c : cookies) {
        if (!value.isEmpty())
            value += "; ";
        value += c.toRawForm(QNetworkCookie::NameAndValueOnly);
    }
    return {{QByteArrayLiteral("Cookie"), value}};
}

void CookieStorage::reloadFromDisk() {
    // load replaces the whole jar with what the store holds, so pending changes get up to five
    // seconds to be written first.
    d_->flush(std::chrono::seconds(5));
    d_->load();
}

bool CookieStorage::flush(std::chrono::milliseconds timeout) { return d_->flush(timeout); }

// Affects cookiesForUrl alone; cookies are still stored, listed and saved as before.
void CookieStorage::setAnswersNoList(bool noList) {
    std::lock_guard lock(d_->mutex);
    d_->answersNoList = noList;
}

CookieStorage::Backend CookieStorage::backend() const {
    return SecretStore::shared().backend() == SecretStore::Backend::Keyring ? Backend::Keyring : Backend::File;
}

QString CookieStorage::fallbackFilePath() {
    return SecretStore::fallbackFilePath(kSecretKey);
}

} // namespace platform
