/*
 * Checks a stored record against a list of property names and expected values. The short helper
 * functions build those values with a fixed QVariant type, because the comparison looks at the
 * type as well as the value. A mismatch is reported with the caller's context and both sides
 * written out, and the check goes on with the next property.
 */
#pragma once

#include "store/Object.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace model_tests {

// Expected property values, typed as the store gives them.
inline QVariant T(const char* s) { return QString::fromUtf8(s); }
// I(3) matches a stored qint64 3, but not an int 3.
inline QVariant I(qint64 v) { return QVariant::fromValue<qint64>(v); }
inline QVariant B(bool v) { return QVariant(v); }
inline QVariant D(double v) { return QVariant(v); }
inline QVariant None() { return QVariant(); }

using Expected = std::vector<std::pair<QString, QVariant>>;

inline QString describe(const QVariant& v) {
    if (v.isNull())
        return QStringLiteral("none");
    return QStringLiteral("%1(%2)").arg(QString::fromLatin1(v.typeName()), v.toString());
}

// Compares each named property of the record with its expected value (none: no value).
inline void expectProperties(const store::Object& record, const Expected& expected, const std::string& context) {
    for (const auto& [name, want] : expected) {
        const QVariant got = record.value(name);
        if (want.isNull()) {
            EXPECT_TRUE(got.isNull()) << context << ": " << name.toStdString() << " = " << describe(got).toStdString()
                                      << ", expected none";
            continue;
        }
        bool same = false;
        // Doubles may differ by less than 1e-9, so 0.1 + 0.2 matches D(0.3).
        if (want.typeId() == QMetaType::Double)
            same = got.typeId() == QMetaType::Double && qAbs(got.toDouble() - want.toDouble()) < 1e-9;
        else
            same = got.typeId() == want.typeId() && got == want;
        EXPECT_TRUE(same) << context << ": " << name.toStdString() << " = " << describe(got).toStdString()
                          << ", expected " << describe(want).toStdString();
    }
}

} // namespace model_tests
