/*
 * Runs the fake service as a child process and learns its address from what it prints. Starting
 * connects a reader that collects output lines and picks out the address, then runs the event loop
 * until that address appears or the process ends. The port is derived from the address, so it is
 * known only after a successful start.
 */
#include "FakeServiceProcess.h"

#include "EventLoop.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace testing_support {

using namespace std::chrono_literals;

FakeServiceProcess::~FakeServiceProcess() {
    if (process_.state() != QProcess::NotRunning)
        stop();
}

bool FakeServiceProcess::start(const QStringList& arguments) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/vistrel-fake-service");
    if (!QFileInfo(program).isExecutable()) {
        error_ = program + QStringLiteral(" is not there");
        return false;
    }
    // Connected before the process starts, so no output is missed. Only complete lines are read,
    // so an address cut off in mid-line is not matched.
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
        static const QRegularExpression address(QStringLiteral("^Vistrel fake service at (http://127\\.0\\.0\\.1:\\d+)$"));
        while (process_.canReadLine()) {
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
            if (auto match = address.match(lines_.back()); baseUrl_.isEmpty() && match.hasMatch())
                baseUrl_ = match.captured(1);
        }
    });
    process_.start(program, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    if (!process_.waitForStarted(10000)) {
        error_ = process_.errorString();
        return false;
    }
    // An early exit also ends the wait, so the address is checked once more to tell the two
    // outcomes apart.
    if (!runUntil([&] { return !baseUrl_.isEmpty() || process_.state() == QProcess::NotRunning; }, 30s) ||
        baseUrl_.isEmpty()) {
        error_ = QStringLiteral("the program printed no address: ") + lines_.join(QLatin1Char('\n')) +
                 QString::fromUtf8(process_.readAllStandardError());
        return false;
    }
    return true;
}

bool FakeServiceProcess::stop() {
    // The program waits for this signal and then returns 0; one that takes over 10 seconds is
    // killed and reported as false.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return false;
    }
    return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

// Gives -1 while no address is known.
int FakeServiceProcess::port() const { return QUrl(baseUrl_).port(); }

} // namespace testing_support
