#pragma once

// Where the application keeps its secrets at rest (the cookies, the archived session cookie): the
// desktop keyring through QtKeychain, one entry per key under the service "com.quennet.vistrel".
// Where no keyring answers, or VISTREL_KEYRING=off, each key has an owner-only (0600) file in the
// application's data folder instead; one line in the log says so, once per process. A secret of a
// launch without keyring moves into the keyring as soon as one answers. No value is ever logged.
//
// Thread-safe. Every call waits for its answer (a keyring gets kKeyringTimeout), so the network
// thread and the event loop of the main thread should not call it while they must stay responsive.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

class SecretStore {
public:
    enum class Backend { Keyring, File };

    // The process-wide store; its keyring thread stops with the application object.
    static SecretStore& shared();
    // A store of its own over the same keyring entries and files (a fresh launch, for tests).
    SecretStore();
    ~SecretStore();
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // The secret under that key; none when there is none, it could not be read, or the key is not
    // a valid key (letters, digits, "_", "-" and "." but not first; at most 64 characters).
    std::optional<QByteArray> read(const QString& key);
    // Answers whether the secret was stored (in the keyring, else in the fallback file).
    bool write(const QString& key, const QByteArray& value);
    // Answers whether nothing is left under that key (also when there was nothing).
    bool remove(const QString& key);

    // Where the last call found the secrets, and where the next write goes.
    Backend backend() const;
    static bool isValidKey(const QString& key);
    // The owner-only file of that key: <application data folder>/<key>.secret; empty for an
    // invalid key.
    static QString fallbackFilePath(const QString& key);
    // How long a keyring gets to answer before the file is used instead.
    static constexpr std::chrono::milliseconds kKeyringTimeout{2500};

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace platform
