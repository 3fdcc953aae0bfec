#pragma once

// The usage-analytics and crash-report client. It starts once, with the application secret from the
// setting "ReportingSecret" (36 characters, 8-4-4-4-12 hexadecimal digits); without a well-formed
// secret there is no client. No peer exists on this system, so what it would send is recorded in a
// local file of the application's data folder. The secret itself is never logged or written there.
// Main thread.

#include <QString>
#include <QStringList>

namespace platform {

class Reporting {
public:
    enum class Service { Analytics, Crashes };
    static constexpr const char* kSecretDefaultsKey = "ReportingSecret";

    // Starts the client for those services; answers false (and starts nothing) for a malformed
    // secret or when it already runs.
    static bool start(const QString& secret, const QList<Service>& services);
    static bool isStarted();
    static bool isWellFormedSecret(const QString& secret);
    // Appends one event to the local record; nothing when the client is not started.
    static void record(const QString& event);
    static QString recordFilePath();

    // For tests: forget that the client started.
    static void resetForTesting();
};

} // namespace platform
