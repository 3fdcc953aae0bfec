/*
 * Collects typed values in one CBOR map, wraps that map in an envelope with a marker and a version
 * when the bytes are asked for, and unwraps it again on reading. The writer may be filled in any
 * order, since nothing is serialized before encodedData. Reading starts at fromData, which checks
 * the envelope once; after that each decode looks only at its own key and the CBOR type found
 * there. The two free cookie functions run the whole path for an archive with a single fixed key.
 */
#include "KeyedArchive.h"

#include <QCborArray>
#include <QCborStreamReader>
#include <QCborValue>

namespace platform {

namespace {
const QString markerKey = QStringLiteral("$archiver");
const QString marker = QStringLiteral("VistrelKeyedArchive");
const QString versionKey = QStringLiteral("$version");
// Both the number written and the highest one fromData accepts: with 1 here, an archive marked 2
// is refused.
constexpr qint64 version = 1;
const QString topKey = QStringLiteral("$top");
const QString cookieKey = QStringLiteral("cookie");
} // namespace

// Inserting under a key already present replaces its value. The CBOR type follows the argument, so
// a value must be read back with the matching decode.
void KeyedArchiver::encodeBool(const QString& key, bool value) { values_.insert(key, value); }
void KeyedArchiver::encodeInteger(const QString& key, qint64 value) { values_.insert(key, value); }
void KeyedArchiver::encodeDouble(const QString& key, double value) { values_.insert(key, value); }
void KeyedArchiver::encodeString(const QString& key, const QString& value) { values_.insert(key, value); }
void KeyedArchiver::encodeData(const QString& key, const QByteArray& value) { values_.insert(key, value); }
void KeyedArchiver::encodeDate(const QString& key, const QDateTime& value) { values_.insert(key, QCborValue(value)); }
// Takes the bare values without marker or version, so the nested part can be read by decodeArchive
// but not by fromData.
void KeyedArchiver::encodeArchive(const QString& key, const KeyedArchiver& nested) { values_.insert(key, nested.values_); }

void KeyedArchiver::encodeIntegerList(const QString& key, const QList<qint64>& values) {
    QCborArray array;
    for (qint64 v : values)
        array.append(v);
    values_.insert(key, array);
}

void KeyedArchiver::encodeCookie(const QString& key, const QNetworkCookie& cookie) {
    encodeData(key, cookie.toRawForm(QNetworkCookie::Full));
}

// The caller's keys sit one level down, under the top key, so a caller may use a key such as
// "$version" without touching the envelope.
QByteArray KeyedArchiver::encodedData() const {
    QCborMap root;
    root.insert(markerKey, marker);
    root.insert(versionKey, version);
    root.insert(topKey, values_);
    return root.toCborValue().toCbor();
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::fromData(const QByteArray& data) {
    // An explicit reader is used because its offset shows where parsing stopped: a 40-byte archive
    // followed by one more byte ends at 40 of 41 and is refused.
    QCborStreamReader reader(data);
    const QCborValue root = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != data.size() || !root.isMap())
        return std::nullopt;
    const QCborMap map = root.toMap();
    if (map.value(markerKey).toString() != marker || !map.value(versionKey).isInteger() ||
        map.value(versionKey).toInteger() > version || !map.value(topKey).isMap())
        return std::nullopt;
    return KeyedUnarchiver(map.value(topKey).toMap());
}

bool KeyedUnarchiver::contains(const QString& key) const { return values_.contains(key); }

QStringList KeyedUnarchiver::keys() const {
    QStringList out;
    for (auto it = values_.begin(); it != values_.end(); ++it)
        if (it.key().isString())
            out << it.key().toString();
    return out;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> KeyedUnarchiver::decodeInteger(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isInteger())
        return std::nullopt;
    return v.toInteger();
}

std::optional<double> KeyedUnarchiver::decodeDouble(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (v.isDouble())
        return v.toDouble();
    // An integer 3 reads as 3.0, while decodeInteger refuses a stored 3.0. Integers beyond 2^53
    // may be rounded here.
    if (v.isInteger())
        return double(v.toInteger());
    return std::nullopt;
}

std::optional<QString> KeyedUnarchiver::decodeString(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QByteArray> KeyedUnarchiver::decodeData(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isByteArray())
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QDateTime> KeyedUnarchiver::decodeDate(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isDateTime())
        return std::nullopt;
    const QDateTime d = v.toDateTime();
    if (!d.isValid())
        return std::nullopt;
    return d;
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::decodeArchive(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isMap())
        return std::nullopt;
    return KeyedUnarchiver(v.toMap());
}

std::optional<QList<qint64>> KeyedUnarchiver::decodeIntegerList(const QString& key) const {
    const QCborValue v = values_.value(key);
    if (!v.isArray())
        return std::nullopt;
    QList<qint64> out;
    const QCborArray array = v.toArray();
    out.reserve(array.size());
    for (const QCborValue& element : array) {
        // One element of another type refuses the whole list: [1, "x", 3] gives none, not [1, 3].
        // An empty array gives an empty list.
        if (!element.isInteger())
            return std::nullopt;
        out.append(element.toInteger());
    }
    return out;
}

std::optional<QNetworkCookie> KeyedUnarchiver::decodeCookie(const QString& key) const {
    const auto raw = decodeData(key);
    if (!raw)
        return std::nullopt;
    // parseCookies can return several cookies, one per line, or none, so only a count of exactly
    // one is taken.
    const QList<QNetworkCookie> cookies = QNetworkCookie::parseCookies(*raw);
    if (cookies.size() != 1)
        return std::nullopt;
    return cookies.first();
}

QByteArray encodeCookie(const QNetworkCookie& cookie) {
    KeyedArchiver archiver;
    archiver.encodeCookie(cookieKey, cookie);
    return archiver.encodedData();
}

std::optional<QNetworkCookie> decodeCookie(const QByteArray& data) {
    const auto archive = KeyedUnarchiver::fromData(data);
    if (!archive)
        return std::nullopt;
    return archive->decodeCookie(cookieKey);
}

} // namespace platform
