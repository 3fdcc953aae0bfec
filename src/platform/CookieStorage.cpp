#include "CookieStorage.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkCookieJar>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

Q_LOGGING_CATEGORY(lcCookies, "vistrel.cookies")

namespace platform {

namespace {

constexpr auto kKeychainService = "com.quennet.vistrel";
constexpr auto kKeychainKey = "cookies";
constexpr auto kFileName = "Cookies.secret";
constexpr qint64 kFormatVersion = 1;

// The jar gives the standard matching rules; its list is reachable only from a subclass.
class Jar : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> all() const { return allCookies(); }
    void replaceAll(const QList<QNetworkCookie>& cookies) { setAllCookies(cookies); }
};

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

std::optional<QList<QNetworkCookie>> deserialize(const QByteArray& data) {
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !root.isMap())
        return std::nullopt;
    const QCborMap map = root.toMap();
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
        if (m.contains(QStringLiteral("expires")))
            c.setExpirationDate(QDateTime::fromMSecsSinceEpoch(m.value(QStringLiteral("expires")).toInteger(), Qt::UTC));
        c.setSecure(m.value(QStringLiteral("secure")).toBool());
        c.setHttpOnly(m.value(QStringLiteral("httpOnly")).toBool());
        const auto sameSite = m.value(QStringLiteral("sameSite")).toInteger(0);
        if (sameSite >= 0 && sameSite <= static_cast<int>(QNetworkCookie::SameSite::Strict))
            c.setSameSitePolicy(static_cast<QNetworkCookie::SameSite>(sameSite));
        if (c.name().isEmpty() || c.domain().isEmpty() || isExpired(c, now))
            continue;
        cookies.append(c);
    }
    return cookies;
}

bool keyringTurnedOff() {
    return qEnvironmentVariable("VISTREL_KEYRING").compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
}

// Said once per process: where the secrets went instead of the keyring.
void noteFileFallback(const char* reason) {
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    qCInfo(lcCookies).noquote() << "Cookies are kept in an owner-only file instead of the desktop keyring:" << reason;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool writeFile(const QByteArray& data) {
    const QString path = CookieStorage::fallbackFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Owner-only before any byte is written, whatever the umask or an older file allowed.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly)) {
        qCWarning(lcCookies) << "Could not write the cookie file:" << file.errorString();
        return false;
    }
    if (file.write(data) != data.size() || !file.commit()) {
        qCWarning(lcCookies) << "Could not write the cookie file:" << file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readFile() {
    QFile file(CookieStorage::fallbackFilePath());
    if (!file.exists())
        return std::nullopt;
    if ((file.permissions() & ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0)
        file.setPermissions(kOwnerOnly);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcCookies) << "Could not read the cookie file:" << file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

struct KeyringRead {
    bool answered = false;            // false: no keyring, or it did not answer in time
    std::optional<QByteArray> data;   // none: no entry yet
};

} // namespace

struct CookieStorage::Impl {
    mutable std::mutex mutex;
    mutable Jar jar; // its matching drops expired cookies, so reads change it too
    bool answersNoList = false;
    quint64 generation = 0; // counts changes; under mutex

    std::atomic<Backend> backend{Backend::File};

    // Persistence runs on a thread with an event loop of its own: keyring jobs need one, and the
    // network thread that stores Set-Cookie answers must never wait for a keyring.
    QThread ioThread;
    QObject* io = nullptr;
    std::mutex saveMutex;
    std::condition_variable savedChanged;
    quint64 savedGeneration = 0; // under saveMutex
    bool saveScheduled = false;  // under saveMutex
    bool writing = false;        // io thread only
    bool ioStopped = false;      // under saveMutex

    Impl() {
        ioThread.setObjectName(QStringLiteral("com.quennet.vistrel.cookie-storage"));
        io = new QObject;
        io->moveToThread(&ioThread);
        QObject::connect(&ioThread, &QThread::finished, io, &QObject::deleteLater);
        ioThread.start();
    }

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

    // Asks the keyring on the io thread; the answer is bounded by kKeyringTimeout.
    KeyringRead readKeyring() {
        auto promise = std::make_shared<std::promise<KeyringRead>>();
        auto future = promise->get_future();
        auto settled = std::make_shared<bool>(false);
        bool posted = QMetaObject::invokeMethod(io, [this, promise, settled] {
            auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(kKeychainService));
            job->setKey(QString::fromLatin1(kKeychainKey));
            QObject::connect(job, &QKeychain::Job::finished, io, [promise, settled](QKeychain::Job* j) {
                if (std::exchange(*settled, true))
                    return;
                KeyringRead result;
                if (j->error() == QKeychain::NoError) {
                    result.answered = true;
                    result.data = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
                } else if (j->error() == QKeychain::EntryNotFound) {
                    result.answered = true;
                }
                promise->set_value(result);
            });
            QTimer::singleShot(kKeyringTimeout, io, [promise, settled] {
                if (!std::exchange(*settled, true))
                    promise->set_value(KeyringRead{});
            });
            job->start();
        }, Qt::QueuedConnection);
        if (!posted || future.wait_for(kKeyringTimeout + std::chrono::seconds(1)) != std::future_status::ready)
            return {};
        return future.get();
    }

    // Io thread: writes through the keyring; answers through `done` (true when it took the data).
    void writeKeyring(const QByteArray& data, std::function<void(bool)> done) {
        auto settled = std::make_shared<bool>(false);
        auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
        auto* job = new QKeychain::WritePasswordJob(QString::fromLatin1(kKeychainService));
        job->setKey(QString::fromLatin1(kKeychainKey));
        job->setBinaryData(data);
        QObject::connect(job, &QKeychain::Job::finished, io, [settled, finish](QKeychain::Job* j) {
            if (!std::exchange(*settled, true))
                (*finish)(j->error() == QKeychain::NoError);
        });
        QTimer::singleShot(kKeyringTimeout, io, [settled, finish] {
            if (!std::exchange(*settled, true))
                (*finish)(false);
        });
        job->start();
    }

    // Any thread, after a change under `mutex`.
    void scheduleSave() {
        {
            std::lock_guard lock(saveMutex);
            if (ioStopped) {
                // After shutdown only the file can still be written, and only from here.
                if (backend == Backend::File) {
                    std::lock_guard jarLock(mutex);
                    writeFile(serialize(jar.all()));
                }
                return;
            }
            if (saveScheduled)
                return;
            saveScheduled = true;
        }
        QMetaObject::invokeMethod(io, [this] { saveNow(); }, Qt::QueuedConnection);
    }

    // Io thread: writes the newest state unless a write is under way (it then writes again).
    void saveNow() {
        {
            std::lock_guard lock(saveMutex);
            saveScheduled = false;
        }
        if (writing)
            return;
        QByteArray data;
        quint64 gen;
        {
            std::lock_guard lock(mutex);
            gen = generation;
            data = serialize(jar.all());
        }
        {
            std::lock_guard lock(saveMutex);
            if (gen <= savedGeneration)
                return;
        }
        // A failed write (already logged) still settles this change: the next change tries again.
        auto finished = [this, gen] {
            writing = false;
            {
                std::lock_guard lock(saveMutex);
                savedGeneration = std::max(savedGeneration, gen);
            }
            savedChanged.notify_all();
            std::lock_guard lock(mutex);
            if (generation > gen)
                QMetaObject::invokeMethod(io, [this] { saveNow(); }, Qt::QueuedConnection);
        };
        if (backend == Backend::Keyring) {
            writing = true;
            writeKeyring(data, [this, data, finished](bool ok) {
                if (ok) {
                    QFile::remove(CookieStorage::fallbackFilePath()); // moved into the keyring
                } else {
                    backend = Backend::File;
                    noteFileFallback("the keyring did not take the cookies");
                    writeFile(data);
                }
                finished();
            });
            return;
        }
        writeFile(data);
        finished();
    }

    bool flush(std::chrono::milliseconds timeout) {
        quint64 target;
        {
            std::lock_guard lock(mutex);
            target = generation;
        }
        if (QThread::currentThread() == &ioThread) // never wait for ourselves
            return false;
        {
            std::lock_guard lock(saveMutex);
            if (savedGeneration >= target)
                return true;
        }
        scheduleSave();
        std::unique_lock lock(saveMutex);
        return savedChanged.wait_for(lock, timeout, [&] { return savedGeneration >= target || ioStopped; }) &&
               savedGeneration >= target;
    }

    // Reads the stored cookies as a launch does; decides where later writes go.
    void load() {
        std::optional<QByteArray> data;
        bool migrate = false;
        if (keyringTurnedOff()) {
            backend = Backend::File;
            noteFileFallback("VISTREL_KEYRING=off");
            data = readFile();
        } else {
            KeyringRead answer = readKeyring();
            if (answer.answered) {
                backend = Backend::Keyring;
                data = answer.data;
                if (!data) { // cookies of a launch without keyring move in
                    data = readFile();
                    migrate = data.has_value();
                }
            } else {
                backend = Backend::File;
                noteFileFallback("no keyring answered");
                data = readFile();
            }
        }
        QList<QNetworkCookie> cookies;
        if (data && !data->isEmpty()) {
            if (auto parsed = deserialize(*data))
                cookies = *parsed;
            else
                qCWarning(lcCookies) << "The stored cookies could not be read; starting without cookies";
        }
        quint64 gen;
        {
            std::lock_guard lock(mutex);
            jar.replaceAll(cookies);
            gen = migrate ? ++generation : generation;
        }
        if (!migrate) {
            std::lock_guard lock(saveMutex);
            savedGeneration = std::max(savedGeneration, gen);
        } else {
            scheduleSave();
        }
    }

    // Under `mutex`: stores one cookie that names its own domain.
    void insertLocked(QNetworkCookie cookie) {
        if (cookie.path().isEmpty())
            cookie.setPath(QStringLiteral("/"));
        if (isExpired(cookie, QDateTime::currentDateTimeUtc()))
            jar.deleteCookie(cookie);
        else
            jar.insertCookie(cookie);
        ++generation;
    }
};

CookieStorage::CookieStorage() : d_(std::make_unique<Impl>()) { d_->load(); }

CookieStorage::~CookieStorage() {
    d_->flush(std::chrono::seconds(2));
    d_->stopIo();
}

CookieStorage& CookieStorage::shared() {
    // Kept for the whole process; the io thread stops with the application object, after a last write.
    static CookieStorage* storage = [] {
        auto* s = new CookieStorage;
        qAddPostRoutine([] {
            auto& self = CookieStorage::shared();
            self.d_->flush(std::chrono::seconds(2));
            self.d_->stopIo();
        });
        return s;
    }();
    return *storage;
}

std::optional<QList<QNetworkCookie>> CookieStorage::cookiesForUrl(const QUrl& url) const {
    std::lock_guard lock(d_->mutex);
    if (d_->answersNoList || !url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return d_->jar.cookiesForUrl(url);
}

void CookieStorage::setCookie(const QNetworkCookie& cookie, const QUrl& origin) {
    if (cookie.name().isEmpty())
        return;
    if (origin.isValid() && !origin.host().isEmpty()) {
        setCookiesFromUrl({cookie}, origin);
        return;
    }
    if (cookie.domain().isEmpty())
        return;
    {
        std::lock_guard lock(d_->mutex);
        d_->insertLocked(cookie);
    }
    d_->scheduleSave();
}

bool CookieStorage::setCookiesFromUrl(const QList<QNetworkCookie>& cookies, const QUrl& url) {
    bool taken;
    {
        std::lock_guard lock(d_->mutex);
        taken = d_->jar.setCookiesFromUrl(cookies, url);
        ++d_->generation; // an expired cookie may have deleted one without being "taken"
    }
    d_->scheduleSave();
    return taken;
}

QList<QNetworkCookie> CookieStorage::allCookies() const {
    std::lock_guard lock(d_->mutex);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<QNetworkCookie> result;
    for (const QNetworkCookie& c : d_->jar.all())
        if (!isExpired(c, now))
            result.append(c);
    return result;
}

void CookieStorage::deleteCookie(const QNetworkCookie& cookie) {
    {
        std::lock_guard lock(d_->mutex);
        QNetworkCookie key = cookie;
        if (key.path().isEmpty())
            key.setPath(QStringLiteral("/"));
        if (!d_->jar.deleteCookie(key))
            return;
        ++d_->generation;
    }
    d_->scheduleSave();
}

void CookieStorage::deleteAllCookies() {
    {
        std::lock_guard lock(d_->mutex);
        d_->jar.replaceAll({});
        ++d_->generation;
    }
    d_->scheduleSave();
}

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
    d_->flush(std::chrono::seconds(5));
    d_->load();
}

bool CookieStorage::flush(std::chrono::milliseconds timeout) { return d_->flush(timeout); }

void CookieStorage::setAnswersNoList(bool noList) {
    std::lock_guard lock(d_->mutex);
    d_->answersNoList = noList;
}

CookieStorage::Backend CookieStorage::backend() const { return d_->backend; }

QString CookieStorage::fallbackFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + QLatin1String(kFileName);
}

} // namespace platform
