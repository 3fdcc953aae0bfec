/*
 * Keeps typed values in one CBOR file through QSettings, with in-memory defaults behind it. Reads
 * go through value(), which checks the file once, asks QSettings and then falls back to the
 * registered defaults; the typed getters then test or convert the type. Writes run prepareWrite(),
 * a QSettings change with sync(), and finishWrite(), in that order and under one lock. The flags
 * checked_ and damaged_ carry the state of the file between calls until synchronize() or a write
 * resets them.
 */
#include "UserDefaults.h"

#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcDefaults, "vistrel.defaults")

// The whole file is one CBOR map from key to value; anything else counts as damaged.
bool decode(const QByteArray& bytes, QSettings::SettingsMap* out) {
    QCborStreamReader reader(bytes);
    const QCborValue root = QCborValue::fromCbor(reader);
    // The offset test refuses bytes after the map, so a file with a valid start and a leftover
    // tail counts as damaged.
    if (reader.lastError() != QCborError::NoError || !root.isMap() || reader.currentOffset() != bytes.size())
        return false;
    // With a null out, as checkFile() passes, the keys are not looked at.
    if (out) {
        const QCborMap map = root.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it.key().isString())
                return false;
            out->insert(it.key().toString(), it.value().toVariant());
        }
    }
    return true;
}

bool readCbor(QIODevice& device, QSettings::SettingsMap& map) { return decode(device.readAll(), &map); }

bool writeCbor(QIODevice& device, const QSettings::SettingsMap& map) {
    QCborMap cbor;
    for (auto it = map.begin(); it != map.end(); ++it)
        cbor.insert(it.key(), QCborValue::fromVariant(it.value()));
    const QByteArray bytes = cbor.toCborValue().toCbor();
    // A short write answers false, which QSettings turns into an error status for finishWrite().
    return device.write(bytes) == bytes.size();
}

QSettings::Format cborFormat() {
    // Registered once per process, because each registerFormat() call takes another of the few
    // custom format slots.
    static const QSettings::Format format = QSettings::registerFormat(QStringLiteral("cbor"), readCbor, writeCbor);
    return format;
}

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Shared by boolean(), integer() and real(). Fractions are cut toward zero (3.9 gives 3), and a
// type without a numeric reading answers none.
std::optional<qint64> numberOf(const QVariant& v) {
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return v.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Bounds just inside the 64-bit range (about 9.22e18), as converting a larger double is
        // undefined. The negated form also catches NaN, for which both comparisons are false.
        if (!(d > -9.2e18 && d < 9.2e18))
            return std::nullopt;
        return qint64(d);
    }
    case QMetaType::QString: {
        // Tried as an integer first, since a double cannot hold every integer above 2^53:
        // "9007199254740993" would lose its last digit. "1e3" fails here and is read as a double,
        // giving 1000.
        bool ok = false;
        const qint64 n = v.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && d > -9.2e18 && d < 9.2e18)
            return qint64(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

QString UserDefaults::standardFilePath() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QStringLiteral("vistrel");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + name;
    return dir + QLatin1Char('/') + name + QStringLiteral(".cbor");
}

UserDefaults& UserDefaults::standard() {
    // The path is worked out at the first call and then stays, so the application name must be set
    // before that.
    static UserDefaults defaults(standardFilePath());
    return defaults;
}

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath)) { cborFormat(); }

void UserDefaults::checkFile() const {
    if (checked_)
        return;
    // Set before the checks so that their result, and the warning, is not repeated on each call.
    checked_ = true;
    QFileInfo info(path_);
    // A missing file is an ordinary empty store, not a damaged one.
    if (!info.exists())
        return;
    QFile file(path_);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        damaged_ = true;
        qCWarning(lcDefaults, "User defaults file %s cannot be read; starting empty, the next change replaces it",
                  qPrintable(path_));
        return;
    }
    const QByteArray bytes = file.readAll();
    // Zero bytes are accepted although decode() would refuse them: prepareWrite() creates such a
    // file before the first write.
    if (!bytes.isEmpty() && !decode(bytes, nullptr)) {
        damaged_ = true;
        qCWarning(lcDefaults, "User defaults file %s is damaged; starting empty, the next change replaces it",
                  qPrintable(path_));
    }
}

QVariant UserDefaults::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    checkFile();
    if (!damaged_) {
        QSettings settings(path_, cborFormat());
        QVariant v = settings.value(key);
        if (v.isValid())
            return v;
    }
    // Reached for a missing key and for a damaged file, so registered defaults still answer in
    // both cases.
    return registered_.value(key);
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(mutex_);
    checkFile();
    if (damaged_)
        return false;
    QSettings settings(path_, cborFormat());
    return settings.contains(key);
}

QStringList UserDefaults::allKeys() const {
    std::lock_guard lock(mutex_);
    checkFile();
    if (damaged_)
        return {};
    QSettings settings(path_, cborFormat());
    return settings.allKeys();
}

std::optional<QString> UserDefaults::string(const QString& key) const {
    const QVariant v = value(key);
    if (v.metaType().id() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

bool UserDefaults::boolean(const QString& key) const {
    const QVariant v = value(key);
    if (v.metaType().id() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        if (s == u"true" || s == u"yes")
            return true;
    }
    // Other texts count by their number: "1" is true, "0" and "no" are false. The fraction is cut
    // first, so 0.5 is false.
    return numberOf(v).value_or(0) != 0;
}

qint64 UserDefaults::integer(const QString& key) const { return numberOf(value(key)).value_or(0); }

double UserDefaults::real(const QString& key) const {
    const QVariant v = value(key);
    bool ok = false;
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return v.toDouble();
    case QMetaType::QString: {
        // Parsed here rather than through numberOf(), which would cut "2.5" to 2.
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0.0;
    }
    default:
        if (auto n = numberOf(v))
            return double(*n);
        return 0.0;
    }
}

std::optional<QDateTime> UserDefaults::date(const QString& key) const {
    const QVariant v = value(key);
    if (v.metaType().id() != QMetaType::QDateTime)
        return std::nullopt;
    return v.toDateTime();
}

std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    const QVariant v = value(key);
    if (v.metaType().id() != QMetaType::QByteArray)
        return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> UserDefaults::array(const QString& key) const {
    const QVariant v = value(key);
    // Lists read from the file arrive as QVariantList, but a registered default keeps the type it
    // was given and may be a QStringList.
    if (v.metaType().id() != QMetaType::QVariantList && v.metaType().id() != QMetaType::QStringList)
        return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    const QVariant v = value(key);
    if (v.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

bool UserDefaults::prepareWrite() {
    // Needed even when nothing was read before, or a damaged file would go unnoticed until
    // QSettings opened it.
    checkFile();
    if (damaged_) {
        // Nothing in it can be read back; the write that follows starts the file anew.
        if (QFileInfo(path_).isDir() || !QFile::remove(path_)) {
            qCWarning(lcDefaults, "User defaults file %s cannot be replaced", qPrintable(path_));
            return false;
        }
        damaged_ = false;
    }
    const QFileInfo info(path_);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (!info.exists()) {
        // Made owner-only before the first write: the atomic save keeps an existing file's mode.
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly) && !info.exists())
            return false;
    }
    return true;
}

bool UserDefaults::finishWrite(int status) {
    // Applied after each save, whatever its status, so a file that already existed with wider
    // rights is narrowed too.
    QFile::setPermissions(path_, ownerOnly);
    if (status != QSettings::NoError) {
        qCWarning(lcDefaults, "User defaults could not be written to %s", qPrintable(path_));
        return false;
    }
    return true;
}

bool UserDefaults::setValue(const QString& key, const QVariant& value) {
    // Handed over before locking: remove() takes the same mutex, which is not recursive, so
    // calling it under the lock would deadlock.
    if (!value.isValid())
        return remove(key);
    std::lock_guard lock(mutex_);
    if (!prepareWrite())
        return false;
    QSettings settings(path_, cborFormat());
    settings.setValue(key, value);
    // Writes now instead of when the object is destroyed, so that status() below reports the
    // result of the save.
    settings.sync();
    return finishWrite(settings.status());
}

bool UserDefaults::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    // Removal is a write too: it replaces a damaged file and creates a missing one, even if the
    // key was never stored.
    if (!prepareWrite())
        return false;
    QSettings settings(path_, cborFormat());
    settings.remove(key);
    settings.sync();
    return finishWrite(settings.status());
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    checked_ = false; // look at the file again: another writer may have replaced (or damaged) it
    damaged_ = false;
    checkFile();
    // The flag stays set, so reads see an empty store until a write replaces the file or a later
    // synchronize() finds it readable.
    if (damaged_)
        return false;
    QSettings settings(path_, cborFormat());
    settings.sync();
    return settings.status() == QSettings::NoError;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(mutex_);
    // Merges into earlier registrations: a repeated key takes the new value, other keys stay.
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        registered_.insert(it.key(), it.value());
}

} // namespace platform
