/*
 * Runs a table of secrets through start, isStarted and record, and checks that the record file
 * exists exactly when the start was accepted. A log capture and a read of the file show that the
 * secret reaches neither place. Reporting keeps its state for the whole process, so each case
 * resets it and deletes the file first. The valid case comes last and leaves reporting started,
 * which the final check relies on.
 */
#include "platform/Reporting.h"

#include "support/LogCapture.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace platform;

TEST(Reporting, StartsOnlyWithAWellFormedSecretAndNeverWritesIt) {
    struct Case {
        const char* name;
        QString secret;
        bool starts;
    };
    // The malformed secrets each break one rule. The moved groups still add up to 36 characters,
    // but split 9-3 where 8-4 is needed, so a length check alone would let them pass.
    const Case cases[] = {
        {"absent", QString(), false},
        {"malformed: too short", QStringLiteral("0123abcd-0123-4567-89ab-0123456789a"), false},
        {"malformed: not hexadecimal", QStringLiteral("0123abcd-0123-4567-89ab-0123456789ag"), false},
        {"malformed: groups moved", QStringLiteral("0123abcd0-123-4567-89ab-0123456789ab"), false},
        {"malformed: surrounded", QStringLiteral(" 0123abcd-0123-4567-89ab-0123456789ab"), false},
        {"valid", QStringLiteral("0123ABCD-0123-4567-89ab-0123456789ab"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reporting::resetForTesting();
        QFile::remove(Reporting::recordFilePath());
        testing_support::LogCapture log;
        EXPECT_EQ(Reporting::start(c.secret, {Reporting::Service::Analytics, Reporting::Service::Crashes}), c.starts);
        EXPECT_EQ(Reporting::isStarted(), c.starts);
        Reporting::record(QStringLiteral("event"));
        QFile file(Reporting::recordFilePath());
        EXPECT_EQ(file.exists(), c.starts);
        if (c.starts) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray text = file.readAll();
            EXPECT_TRUE(text.contains("started: analytics,crashes"));
            EXPECT_TRUE(text.contains("event"));
            EXPECT_FALSE(text.contains(c.secret.toLatin1()));
            // Masking with the two read bits and comparing with an empty set passes only when both
            // are clear.
            EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        }
        if (!c.secret.isEmpty()) {
            EXPECT_FALSE(log.text().contains(c.secret)) << "the secret is never logged";
        }
    }
    // A second start does nothing.
    EXPECT_FALSE(Reporting::start(QStringLiteral("0123abcd-0123-4567-89ab-0123456789ab"), {}));
}
