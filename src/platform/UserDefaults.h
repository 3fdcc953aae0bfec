#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace platform {

// The application's user defaults: a typed key-value store kept in one file of the user's config
// folder. The file is CBOR (a QSettings format registered here), so booleans, integers, doubles,
// dates, bytes, lists and dictionaries read back with their types; it is written atomically,
// readable by its owner only. Every change is on disk when the call returns.
// A damaged or unreadable file reads as empty (one line in the log) and is replaced by the next write.
// Thread-safe: each call works under one lock with a QSettings of its own.
class UserDefaults {
public:
    // <config folder of the application>/<application name>.cbor
    static UserDefaults& standard();
    static QString standardFilePath();

    explicit UserDefaults(QString filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    const QString& filePath() const { return path_; }

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const; // stored (registered defaults do not count)
    QStringList allKeys() const;

    // Typed reads. Texts, dates, bytes, lists and dictionaries answer none unless the value has
    // that type; boolean, integer and real convert numbers (and numeric texts) and answer
    // false / 0 otherwise.
    std::optional<QString> string(const QString& key) const;
    bool boolean(const QString& key) const;
    qint64 integer(const QString& key) const;
    double real(const QString& key) const;
    std::optional<QDateTime> date(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // An invalid value removes the key. Answers whether the file was written.
    bool setValue(const QString& key, const QVariant& value);
    bool remove(const QString& key);
    // Reads what another writer put in the file; answers false when the file could not be read.
    bool synchronize();

    // Values answered for keys that are not stored; kept in memory only.
    void registerDefaults(const QVariantMap& defaults);

private:
    void checkFile() const;       // mutex_ held
    bool prepareWrite();          // mutex_ held
    bool finishWrite(int status); // mutex_ held

    QString path_;
    mutable std::mutex mutex_;
    mutable bool checked_ = false;
    mutable bool damaged_ = false;
    QVariantMap registered_;
};

} // namespace platform
