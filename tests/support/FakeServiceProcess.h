#pragma once
// The fake service as the separate program a person runs next to the application
// (vistrel-fake-service, built next to the test programs), started on a free port.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_support {

class FakeServiceProcess {
public:
    FakeServiceProcess() = default;
    ~FakeServiceProcess();
    FakeServiceProcess(const FakeServiceProcess&) = delete;
    FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

    // Starts the program with "--port 0" and these further arguments, and waits (running the
    // event loop) until it prints its address. False, with error() saying why, otherwise.
    bool start(const QStringList& arguments = {});
    // Asks the program to stop (SIGTERM) and waits for it; true when it ended normally with 0.
    bool stop();

    QString baseUrl() const { return baseUrl_; }  // "http://127.0.0.1:PORT"
    int port() const;
    QStringList lines() const { return lines_; }  // what it printed so far, a line each
    QString error() const { return error_; }

private:
    QProcess process_;
    QStringList lines_;
    QString baseUrl_;
    QString error_;
};

} // namespace testing_support
