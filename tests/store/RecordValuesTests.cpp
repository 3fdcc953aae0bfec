// A record's values in their packed block: every kind reads back as the QVariant it was set with,
// whatever its neighbours, through copies, rebuilds and resizes.
#include "store/detail/RecordValues.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <limits>

using store::detail::RecordValues;

namespace {

struct Case {
    const char* name;
    QVariant value;
};

// Built once, on the first call. The order matters to the overwriting test, where each value
// replaces the one listed before it.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"none", QVariant()},
        {"false", QVariant(false)},
        {"true", QVariant(true)},
        {"zero", QVariant::fromValue<qint64>(0)},
        {"smallest 32-bit", QVariant::fromValue<qint64>(std::numeric_limits<qint32>::min())},
        {"largest 32-bit", QVariant::fromValue<qint64>(std::numeric_limits<qint32>::max())},
        {"past 32 bits", QVariant::fromValue<qint64>(qint64(std::numeric_limits<qint32>::max()) + 1)},
        {"below 32 bits", QVariant::fromValue<qint64>(qint64(std::numeric_limits<qint32>::min()) - 1)},
        {"largest 64-bit", QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max())},
        {"real", QVariant(-2.5e-300)},
        {"UTC date", QVariant(QDateTime::fromMSecsSinceEpoch(1'600'000'000'123, Qt::UTC))},
        {"date before 1970", QVariant(QDateTime::fromMSecsSinceEpoch(-86'400'001, Qt::UTC))},
        {"local date", QVariant(QDateTime::fromMSecsSinceEpoch(1'600'000'000'000, Qt::LocalTime))},
        {"empty text", QVariant(QString(""))},
        {"null text", QVariant(QString())},
        {"text", QVariant(QStringLiteral("Évening light — 夕方 🌅"))},
        {"lone surrogate", QVariant(QString(QChar(0xd800)) + QStringLiteral("x"))},
        {"32-bit int", QVariant(int(7))},
        {"byte array", QVariant(QByteArray("\0\1", 2))},
    };
    return all;
}

void expectSame(const QVariant& got, const QVariant& want) {
    // For numbers == compares across types, so an int 7 and a qint64 7 would pass it; the type has
    // to be checked by itself.
    EXPECT_EQ(got.metaType(), want.metaType());
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.isValid(), want.isValid());
    // A null QString equals an empty one, so "null text" read back as "empty text" shows up only
    // here.
    if (want.metaType().id() == QMetaType::QString) {
        EXPECT_EQ(got.toString().isNull(), want.toString().isNull());
    }
    // Two dates are equal when they name the same moment, so a local date read back as UTC would
    // pass the == above.
    if (want.metaType().id() == QMetaType::QDateTime) {
        EXPECT_EQ(got.toDateTime().timeSpec(), want.toDateTime().timeSpec());
    }
}

TEST(RecordValues, EveryKindReadsBackAmongTextsAndThroughCopies) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The value sits in slot 2 between texts in 0 and 4; slots 1 and 3 stay unset until the
        // copy is taken.
        RecordValues values(5);
        values.set(0, QStringLiteral("before"));
        values.set(2, c.value);
        values.set(4, QStringLiteral("after"));
        expectSame(values.at(2), c.value);
        EXPECT_EQ(values.isNone(2), !c.value.isValid());

        // Taken before slots 1 and 3 are written, so the loop checks two things at once: the
        // original keeps its values while neighbours appear, and the copy is not changed by writes
        // to the original.
        RecordValues copy = values;
        values.set(1, QStringLiteral("a text set later moves the texts after it"));
        values.set(3, QVariant::fromValue<qint64>(-1));
        for (const RecordValues* v : {&values, &copy}) {
            expectSame(v->at(0), QStringLiteral("before"));
            expectSame(v->at(2), c.value);
            expectSame(v->at(4), QStringLiteral("after"));
            EXPECT_TRUE(v->sameAt(2, copy));
        }
        expectSame(values.at(1), QStringLiteral("a text set later moves the texts after it"));
        EXPECT_FALSE(copy.sameAt(1, values));

        // The builder starts from the existing values; emptying slot 0 takes away the text before
        // the others, which must still read the same.
        RecordValues::Builder rebuilt(values);
        rebuilt.set(0, QVariant());
        RecordValues made = rebuilt.build();
        expectSame(made.at(0), QVariant());
        expectSame(made.at(2), c.value);
        expectSame(made.at(4), QStringLiteral("after"));
    }
}

TEST(RecordValues, ValuesSetOverOneAnotherKeepOnlyTheLast) {
    RecordValues values(3);
    // Nothing is read in this pass; it leaves the byte array, the last case, in the slot for
    // "none" to replace in the next.
    for (const Case& c : cases())
        values.set(1, c.value);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        values.set(1, c.value);
        values.set(2, QStringLiteral("tail"));
        expectSame(values.at(1), c.value);
        expectSame(values.at(2), QStringLiteral("tail"));
    }
    // Each text is one character longer than the last, and slot 2 is not set again, so its "tail"
    // has to survive the replacements.
    values.set(1, QStringLiteral("x"));
    values.set(1, QStringLiteral("yy"));
    values.set(1, QStringLiteral("zzz"));
    expectSame(values.at(1), QStringLiteral("zzz"));
    expectSame(values.at(2), QStringLiteral("tail"));
}

TEST(RecordValues, ResizeKeepsWhatFitsAndClearEmpties) {
    RecordValues values(2);
    values.set(0, QStringLiteral("kept"));
    values.set(1, QVariant(QByteArray("dropped")));
    values.resize(1);
    ASSERT_EQ(values.size(), 1u);
    expectSame(values.at(0), QStringLiteral("kept"));
    expectSame(values.at(1), QVariant()); // past the end reads as none
    values.resize(4);
    ASSERT_EQ(values.size(), 4u);
    expectSame(values.at(0), QStringLiteral("kept"));
    EXPECT_TRUE(values.isNone(3));
    values.set(6, QVariant(true)); // past the end grows
    // Writing slot 6 of 4 makes the size 7, the index plus one.
    EXPECT_EQ(values.size(), 7u);
    expectSame(values.at(6), QVariant(true));
    values.clear();
    EXPECT_TRUE(values.empty());
    EXPECT_TRUE(RecordValues(size_t(0)).empty());
}

TEST(RecordValues, TextsFromTheFileStayUtf8UntilRead) {
    RecordValues::Builder b(3);
    // Five bytes for four characters: é takes two. The length passed below leaves out the closing
    // zero byte.
    const char utf8[] = "caf\xc3\xa9";
    b.setUtf8(0, utf8, 5);
    // With length 0 the pointer decides: a real one gives an empty text, nullptr a null one.
    b.setUtf8(1, utf8, 0);
    b.setUtf8(2, nullptr, 0);
    RecordValues values = b.build();
    expectSame(values.at(0), QStringLiteral("café"));
    expectSame(values.at(1), QVariant(QString("")));
    expectSame(values.at(2), QVariant(QString()));
    EXPECT_TRUE(values.sameAt(1, values));
}

} // namespace
