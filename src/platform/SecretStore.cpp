#include "SecretStore.h"

#include "PrivateFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>

Q_LOGGING_CATEGORY(lcSecrets, "vistrel.secrets")

namespace platform {

namespace {

constexpr auto kKeychainService = "com.quennet.vistrel";
constexpr qsizetype kMaxKeyLength = 64;
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool keyringTurnedOff() {
    return qEnvironmentVariable("VISTREL_KEYRING").compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
}

// Said once per process: where the secrets went instead of the keyring.
void noteFileFallback(const char* reason) {
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    qCInfo(lcSecrets).noquote() << "Secrets are kept in owner-only files instead of the desktop keyring:" << reason;
}

bool writeFile(const QString& path, const QByteArray& data) {
    makePrivateFolder(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Owner-only before any byte is written, whatever the umask or an older file allowed.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) || file.write(data) != data.size() ||
        !file.commit()) {
        qCWarning(lcSecrets).noquote() << "Could not write" << QFileInfo(path).fileName() << ":" << file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    // A copy that others could read (restored from a backup, say) is closed again.
    if ((file.permissions() & ~(kOwnerOnly | QFileDevice::ReadUser | QFileDevice::WriteUser)) != 0)
        file.setPermissions(kOwnerOnly);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSecrets).noquote() << "Could not read" << QFileInfo(path).fileName() << ":" << file.errorString();
        return std::nullopt;
    }
    return file.readAll();
}

bool removeFile(const QString& path) {
    QFile file(path);
    if (!file.exists() || file.remove())
        return true;
    qCWarning(lcSecrets).noquote() << "Could not remove" << QFileInfo(path).fileName() << ":" << file.errorString();
    return false;
}

enum class Operation { Read, Write, Delete };

struct KeyringAnswer {
    bool reached = false; // false: the keyring thread has stopped
    QKeychain::Error error = QKeychain::OtherError; // also when no answer came in time
    QByteArray data;
};

// QtKeychain runs every job of the process through one executor that is not thread-safe, and its
// jobs need an event loop: all of them are made on this one thread, whichever store asks. A
// thread of its own also keeps them off the caller's loop, whose other events must not run
// inside a call. Never destroyed; it stops with the application object, after the cookie
// storage's last write (whose stop routine is added later and so runs earlier).
class KeyringThread {
public:
    static KeyringThread& instance() {
        static KeyringThread* thread = [] {
            auto* t = new KeyringThread;
            qAddPostRoutine([] { KeyringThread::instance().stop(); });
            return t;
        }();
        return *thread;
    }

    // Any thread: one keyring job, its answer bounded by kKeyringTimeout.
    KeyringAnswer ask(Operation operation, const QString& key, const QByteArray& data = {}) {
        auto promise = std::make_shared<std::promise<KeyringAnswer>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            if (stopped_)
                return {};
            if (!QMetaObject::invokeMethod(io_, [this, operation, key, data, promise] { start(operation, key, data, promise); },
                                           Qt::QueuedConnection))
                return KeyringAnswer{true, QKeychain::OtherError, {}};
        }
        if (future.wait_for(SecretStore::kKeyringTimeout + std::chrono::seconds(1)) != std::future_status::ready)
            return KeyringAnswer{true, QKeychain::OtherError, {}};
        try {
            return future.get();
        } catch (const std::future_error&) { // dropped unanswered: the thread stopped meanwhile
            return {};
        }
    }

    void stop() {
        std::lock_guard lock(mutex_);
        if (std::exchange(stopped_, true))
            return;
        thread_.quit();
        thread_.wait();
    }

private:
    KeyringThread() {
        thread_.setObjectName(QStringLiteral("com.quennet.vistrel.keyring"));
        io_ = new QObject;
        io_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, io_, &QObject::deleteLater);
        thread_.start();
    }

    // Keyring thread.
    void start(Operation operation, const QString& key, const QByteArray& data,
               const std::shared_ptr<std::promise<KeyringAnswer>>& promise) {
        const QString service = QString::fromLatin1(kKeychainService);
        QKeychain::Job* job = nullptr;
        switch (operation) {
        case Operation::Read: job = new QKeychain::ReadPasswordJob(service); break;
        case Operation::Write: {
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setBinaryData(data);
            job = write;
            break;
        }
        case Operation::Delete: job = new QKeychain::DeletePasswordJob(service); break;
        }
        job->setKey(key);
        auto settled = std::make_shared<bool>(false); // keyring thread only
        QObject::connect(job, &QKeychain::Job::finished, io_, [operation, promise, settled](QKeychain::Job* j) {
            if (std::exchange(*settled, true))
                return;
            KeyringAnswer answer{true, j->error(), {}};
            if (operation == Operation::Read && answer.error == QKeychain::NoError)
                answer.data = static_cast<QKeychain::ReadPasswordJob*>(j)->binaryData();
            promise->set_value(std::move(answer));
        });
        QTimer::singleShot(SecretStore::kKeyringTimeout, io_, [promise, settled] {
            if (!std::exchange(*settled, true))
                promise->set_value(KeyringAnswer{true, QKeychain::OtherError, {}});
        });
        job->start();
    }

    std::mutex mutex_; // guards stopped_, so that nothing is posted to io_ once it may be gone
    bool stopped_ = false;
    QThread thread_;
    QObject* io_ = nullptr;
};

} // namespace

struct SecretStore::Impl {
    std::mutex mutex; // one operation at a time, so that the keyring and the files never disagree mid-way
    std::atomic<Backend> backend{keyringTurnedOff() ? Backend::File : Backend::Keyring};
    KeyringThread& keyring = KeyringThread::instance();

    // Under mutex.
    KeyringAnswer ask(Operation operation, const QString& key, const QByteArray& data = {}) {
        return keyring.ask(operation, key, data);
    }

    // Under mutex: the keyring did not take a write; from now on the files do.
    void fallBack(const char* reason) {
        backend = Backend::File;
        noteFileFallback(reason);
    }
};

SecretStore::SecretStore() : d_(std::make_unique<Impl>()) {}

SecretStore::~SecretStore() = default;

SecretStore& SecretStore::shared() {
    // Kept for the whole process: readers on other threads may still ask while it ends.
    static SecretStore* store = new SecretStore;
    return *store;
}

std::optional<QByteArray> SecretStore::read(const QString& key) {
    if (!isValidKey(key))
        return std::nullopt;
    const QString path = fallbackFilePath(key);
    std::lock_guard lock(d_->mutex);
    if (keyringTurnedOff()) {
        d_->backend = Backend::File;
        noteFileFallback("VISTREL_KEYRING=off");
        return readFile(path);
    }
    KeyringAnswer answer = d_->ask(Operation::Read, key);
    if (answer.error == QKeychain::NoError) {
        d_->backend = Backend::Keyring;
        return std::move(answer.data);
    }
    if (answer.error != QKeychain::EntryNotFound) {
        d_->backend = Backend::File;
        noteFileFallback("no keyring answered");
        return readFile(path);
    }
    // The keyring answers but has nothing: a launch without keyring may have left the secret in its file.
    d_->backend = Backend::Keyring;
    std::optional<QByteArray> data = readFile(path);
    if (data) {
        if (d_->ask(Operation::Write, key, *data).error == QKeychain::NoError)
            removeFile(path);
        else
            d_->fallBack("the keyring did not take a secret");
    }
    return data;
}

bool SecretStore::write(const QString& key, const QByteArray& value) {
    if (!isValidKey(key))
        return false;
    const QString path = fallbackFilePath(key);
    std::lock_guard lock(d_->mutex);
    if (keyringTurnedOff()) {
        d_->backend = Backend::File;
        noteFileFallback("VISTREL_KEYRING=off");
        return writeFile(path, value);
    }
    if (d_->backend == Backend::Keyring) {
        const KeyringAnswer answer = d_->ask(Operation::Write, key, value);
        if (!answer.reached)
            return false; // shutting down: the keyring keeps what it had
        if (answer.error == QKeychain::NoError) {
            removeFile(path); // an older copy from a launch without keyring
            return true;
        }
        d_->fallBack("the keyring did not take a secret");
    }
    return writeFile(path, value);
}

bool SecretStore::remove(const QString& key) {
    if (!isValidKey(key))
        return false;
    const QString path = fallbackFilePath(key);
    std::lock_guard lock(d_->mutex);
    bool removed = true;
    if (!keyringTurnedOff() && d_->backend == Backend::Keyring) {
        const QKeychain::Error error = d_->ask(Operation::Delete, key).error;
        if (error != QKeychain::NoError && error != QKeychain::EntryNotFound) {
            qCWarning(lcSecrets).noquote() << "Could not remove" << key << "from the keyring";
            removed = false;
        }
    }
    return removeFile(path) && removed;
}

SecretStore::Backend SecretStore::backend() const { return d_->backend; }

bool SecretStore::isValidKey(const QString& key) {
    if (key.isEmpty() || key.size() > kMaxKeyLength || key.front() == QLatin1Char('.'))
        return false;
    for (const QChar c : key) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                             c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!allowed)
            return false;
    }
    return true;
}

QString SecretStore::fallbackFilePath(const QString& key) {
    if (!isValidKey(key))
        return {};
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') + key +
           QLatin1String(".secret");
}

} // namespace platform
