/*
 * Converts property values between three forms: what a caller gives, the canonical form in memory,
 * and what SQLite stores. On the way in, canonicalValue checks and converts and columnValue then
 * makes the bindable form; on the way out, the two readColumn functions lead back to canonical
 * values. defaultValue fills in wherever a required property has none. A change to how one type is
 * stored must be made in columnValue, columnType and both readColumn functions together.
 */
#include "Values.h"

#include "store/Errors.h"

namespace store::detail {

QDateTime utcFromMs(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// A Link counts as a column, since the class table holds the row id of its target.
bool isColumnProperty(const PropertySchema& property) {
    return property.type != PropertyType::List && property.type != PropertyType::Inverse;
}

namespace {
bool isNone(const QVariant& v) { return !v.isValid() || v.isNull(); }

[[noreturn]] void badValue(const PropertySchema& property, const QVariant& value) {
    throw StoreError(QStringLiteral("value %1 (%2) does not fit property %3")
                         .arg(value.toString(), QString::fromLatin1(value.typeName()), property.name));
}
} // namespace

// The order of the tests is the rule: defaultNow beats a configured default, which beats being
// optional. An optional Integer with default 5 therefore starts as 5, not as none. A required
// property without a default gets the zero value of its type, and a Link stays none.
QVariant defaultValue(const PropertySchema& property, qint64 now) {
    if (property.type == PropertyType::Date && property.defaultNow)
        return utcFromMs(now);
    if (property.defaultValue.isValid() && !property.defaultValue.isNull())
        return canonicalValue(property, property.defaultValue, now);
    if (property.optional)
        return QVariant();
    switch (property.type) {
    case PropertyType::Text:
        return QVariant(QString(""));
    case PropertyType::Integer:
        return QVariant::fromValue<qint64>(0);
    case PropertyType::Boolean:
        return QVariant(false);
    case PropertyType::Double:
        return QVariant(0.0);
    case PropertyType::Date:
        return utcFromMs(0);
    default:
        return QVariant();
    }
}

QVariant canonicalValue(const PropertySchema& property, const QVariant& value, qint64 now) {
    // A null given on purpose differs from a value left out: an optional property with default 5
    // becomes none here, while a required one falls back to 5.
    if (isNone(value)) {
        if (property.optional || property.type == PropertyType::Link)
            return QVariant();
        return defaultValue(property, now);
    }
    switch (property.type) {
    case PropertyType::Text:
        if (value.metaType().id() == QMetaType::QString)
            return value;
        if (!value.canConvert<QString>())
            badValue(property, value);
        return QVariant(value.toString());
    case PropertyType::Integer: {
        bool ok = false;
        qint64 v = value.toLongLong(&ok);
        // The second try accepts text holding a fraction: "3.7" is not a whole number, is read as
        // 3.7 and cut to 3; "-2.5" becomes -2.
        if (!ok) {
            double d = value.toDouble(&ok);
            v = static_cast<qint64>(d);
        }
        if (!ok)
            badValue(property, value);
        return QVariant::fromValue<qint64>(v);
    }
    case PropertyType::Boolean:
        if (value.metaType().id() == QMetaType::Bool)
            return value;
        if (!value.canConvert<bool>())
            badValue(property, value);
        return QVariant(value.toBool());
    case PropertyType::Double: {
        bool ok = false;
        double d = value.toDouble(&ok);
        if (!ok)
            badValue(property, value);
        return QVariant(d);
    }
    case PropertyType::Date: {
        if (value.metaType().id() == QMetaType::QDateTime) {
            QDateTime dt = value.toDateTime();
            // An invalid QDateTime is treated like none instead of being refused as a bad value.
            if (!dt.isValid())
                return property.optional ? QVariant() : defaultValue(property, now);
            return utcFromMs(dt.toMSecsSinceEpoch());
        }
        // Anything that is not a QDateTime is read as milliseconds since 1970 in UTC, so 1500
        // means one and a half seconds after midnight on 1 January 1970.
        bool ok = false;
        qint64 ms = value.toLongLong(&ok);
        if (!ok)
            badValue(property, value);
        return utcFromMs(ms);
    }
    // List, Inverse and Link arrive here: a value for one of them that is not none is refused.
    default:
        badValue(property, value);
    }
}

// Expects a value that is already canonical and checks nothing itself. Booleans become 1 or 0 and
// dates become milliseconds, which readColumn turns back.
QVariant columnValue(const PropertySchema& property, const QVariant& canonical) {
    if (isNone(canonical))
        return QVariant();
    switch (property.type) {
    case PropertyType::Boolean:
        return QVariant::fromValue<qint64>(canonical.toBool() ? 1 : 0);
    case PropertyType::Date:
        return QVariant::fromValue<qint64>(canonical.toDateTime().toMSecsSinceEpoch());
    default:
        return canonical;
    }
}

QVariant readColumn(const PropertySchema& property, const Statement& st, int column) {
    if (st.isNull(column)) {
        if (property.optional || property.type == PropertyType::Link)
            return QVariant();
        // A required column can still hold NULL. The time passed is 0 rather than the present, so
        // a defaultNow date reads as the start of 1970 each time instead of changing from one read
        // to the next.
        return defaultValue(property, 0);
    }
    switch (property.type) {
    case PropertyType::Text:
        return QVariant(st.text(column));
    case PropertyType::Integer:
    case PropertyType::Link:
        return QVariant::fromValue<qint64>(st.int64(column));
    case PropertyType::Boolean:
        return QVariant(st.int64(column) != 0);
    case PropertyType::Double:
        return QVariant(st.real(column));
    case PropertyType::Date:
        return utcFromMs(st.int64(column));
    default:
        return QVariant();
    }
}

// Must follow the same rules as the readColumn above, or a record would show different values
// depending on how it was read. It hands plain numbers and UTF-8 bytes to the builder without
// making a QVariant for each value.
void readColumn(const PropertySchema& property, const Statement& st, int column, RecordValues::Builder& into, size_t index) {
    if (st.isNull(column)) {
        if (property.optional || property.type == PropertyType::Link)
            into.setNone(index);
        else
            into.set(index, defaultValue(property, 0));
        return;
    }
    switch (property.type) {
    case PropertyType::Text: {
        // The pointer is valid only until the statement steps or is reset, or the column is
        // converted, so the bytes are used before anything else touches st.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), column));
        const int size = sqlite3_column_bytes(st.raw(), column);
        // Text as SQLite holds it, unchecked, is read the way QString would read it.
        if (data && !QByteArrayView(data, size).isValidUtf8())
            into.set(index, QVariant(QString::fromUtf8(data, size)));
        else
            into.setUtf8(index, data, static_cast<size_t>(size));
        return;
    }
    case PropertyType::Integer:
    case PropertyType::Link:
        into.setInteger(index, st.int64(column));
        return;
    case PropertyType::Boolean:
        into.setBoolean(index, st.int64(column) != 0);
        return;
    case PropertyType::Double:
        into.setReal(index, st.real(column));
        return;
    case PropertyType::Date:
        into.setDateMs(index, st.int64(column));
        return;
    default:
        into.setNone(index);
        return;
    }
}

// Integer, Boolean, Date and Link share INTEGER, matching the qint64 that columnValue gives or a
// link's row id.
QString columnType(const PropertySchema& property) {
    switch (property.type) {
    case PropertyType::Text:
        return QStringLiteral("TEXT");
    case PropertyType::Double:
        return QStringLiteral("REAL");
    default:
        return QStringLiteral("INTEGER");
    }
}

// The literal is fixed when the SQL is made, so with defaultNow the rows already in the table all
// get the same time.
QString columnDefaultLiteral(const PropertySchema& property, qint64 now) {
    QVariant v = columnValue(property, defaultValue(property, now));
    if (isNone(v))
        return QStringLiteral("NULL");
    if (property.type == PropertyType::Text) {
        QString text = v.toString();
        // SQL writes a quote inside a text twice: it's becomes 'it''s'.
        text.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + text + QLatin1Char('\'');
    }
    // Seventeen significant digits are enough to get exactly the same double back; 0.1 is written
    // as 0.10000000000000001.
    if (property.type == PropertyType::Double)
        return QString::number(v.toDouble(), 'g', 17);
    return QString::number(v.toLongLong());
}

} // namespace store::detail
