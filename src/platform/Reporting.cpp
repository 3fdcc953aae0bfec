/*
 * Keeps a local text log of usage events behind one process-wide flag. Starting checks the form of
 * the secret, sets the flag and logs the chosen services. Later events are appended one line each,
 * and dropped while the flag is unset.
 */
#include "Reporting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcReporting, "vistrel.reporting")

namespace platform {

namespace {

bool gStarted = false;

} // namespace

bool Reporting::isWellFormedSecret(const QString& secret) {
    static const QRegularExpression form(QStringLiteral(
        "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    return form.match(secret).hasMatch();
}

bool Reporting::start(const QString& secret, const QList<Service>& services) {
    if (gStarted)
        return false;
    if (!isWellFormedSecret(secret)) {
        // Said without the value: the setting may hold a real secret with a typo.
        qCInfo(lcReporting) << "No well-formed reporting secret is set; usage and crash reporting stay off";
        return false;
    }
    // Set before the first record, which would otherwise be dropped.
    gStarted = true;
    QStringList names;
    for (Service s : services)
        names << (s == Service::Analytics ? QStringLiteral("analytics") : QStringLiteral("crashes"));
    // Both services in order give "started: analytics,crashes". A failed write only logs a
    // warning, and start still answers true.
    record(QStringLiteral("started: ") + names.join(QLatin1Char(',')));
    return true;
}

bool Reporting::isStarted() { return gStarted; }

QString Reporting::recordFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/Reporting.log");
}

void Reporting::record(const QString& event) {
    if (!gStarted)
        return;
    const QString path = recordFilePath();
    // Opening for append creates a missing file but not its folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        qCWarning(lcReporting).noquote() << "Cannot write the reporting record" << path << ":" << file.errorString();
        return;
    }
    // Applied on every call before the event is written, so a file that already existed with a
    // wider mode is narrowed too.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write((QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + event + QLatin1Char('\n')).toUtf8());
}

void Reporting::resetForTesting() { gStarted = false; }

} // namespace platform
