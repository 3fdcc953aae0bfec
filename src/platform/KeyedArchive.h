#pragma once

#include <QByteArray>
#include <QCborMap>
#include <QDateTime>
#include <QList>
#include <QNetworkCookie>
#include <QString>

#include <optional>

namespace platform {

// A keyed binary archive (view state of a tab, an archived cookie): values by key in a CBOR map,
// with a marker so that foreign or damaged bytes are told apart from an archive. The bytes are
// not encrypted; whoever archives a secret stores the bytes as a secret.
class KeyedArchiver {
public:
    void encodeBool(const QString& key, bool value);
    void encodeInteger(const QString& key, qint64 value);
    void encodeDouble(const QString& key, double value);
    void encodeString(const QString& key, const QString& value);
    void encodeData(const QString& key, const QByteArray& value);
    void encodeDate(const QString& key, const QDateTime& value);
    void encodeArchive(const QString& key, const KeyedArchiver& nested);
    void encodeIntegerList(const QString& key, const QList<qint64>& values);
    // The cookie's full Set-Cookie form, as the bytes under the key.
    void encodeCookie(const QString& key, const QNetworkCookie& cookie);

    QByteArray encodedData() const;

private:
    friend class KeyedUnarchiver;
    QCborMap values_;
};

class KeyedUnarchiver {
public:
    // None when the bytes are not an archive (damaged, cut short, or something else).
    static std::optional<KeyedUnarchiver> fromData(const QByteArray& data);

    bool contains(const QString& key) const;
    QStringList keys() const;

    // Each decode answers none when the key is absent or holds another type; each contains test
    // answers exactly whether its decode has a value. A double decodes from an integer too.
    std::optional<bool> decodeBool(const QString& key) const;
    std::optional<qint64> decodeInteger(const QString& key) const;
    std::optional<double> decodeDouble(const QString& key) const;
    std::optional<QString> decodeString(const QString& key) const;
    std::optional<QByteArray> decodeData(const QString& key) const;
    std::optional<QDateTime> decodeDate(const QString& key) const;
    std::optional<KeyedUnarchiver> decodeArchive(const QString& key) const;
    std::optional<QList<qint64>> decodeIntegerList(const QString& key) const;
    std::optional<QNetworkCookie> decodeCookie(const QString& key) const;

    bool containsBool(const QString& key) const { return decodeBool(key).has_value(); }
    bool containsInteger(const QString& key) const { return decodeInteger(key).has_value(); }
    bool containsDouble(const QString& key) const { return decodeDouble(key).has_value(); }
    bool containsString(const QString& key) const { return decodeString(key).has_value(); }
    bool containsData(const QString& key) const { return decodeData(key).has_value(); }
    bool containsDate(const QString& key) const { return decodeDate(key).has_value(); }
    bool containsArchive(const QString& key) const { return decodeArchive(key).has_value(); }
    bool containsIntegerList(const QString& key) const { return decodeIntegerList(key).has_value(); }
    bool containsCookie(const QString& key) const { return decodeCookie(key).has_value(); }

private:
    explicit KeyedUnarchiver(QCborMap values) : values_(std::move(values)) {}
    QCborMap values_;
};

// A whole archive holding one cookie in its raw Set-Cookie form, and back (none for bytes that are
// no such archive).
QByteArray encodeCookie(const QNetworkCookie& cookie);
std::optional<QNetworkCookie> decodeCookie(const QByteArray& data);

} // namespace platform
