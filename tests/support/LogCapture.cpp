/*
 * Routes Qt's process-wide message handler into the list of the one current capture. A static
 * pointer names that capture, and a single mutex guards both pointer and list. Captured messages
 * are not passed on to the previous handler.
 */
#include "LogCapture.h"

#include <mutex>

namespace testing_support {

namespace {

// Messages may arrive from any thread, also while a capture ends.
std::mutex& captureMutex() {
    static std::mutex m;
    return m;
}

LogCapture*& current() {
    static LogCapture* c = nullptr;
    return c;
}

} // namespace

LogCapture::LogCapture(QtMsgType least) : least_(least) {
    {
        std::lock_guard lock(captureMutex());
        current() = this;
    }
    // The pointer is set first, so even the first message finds its capture.
    previous_ = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    // A handler call still running finishes before this lock is granted; a later one finds null.
    std::lock_guard lock(captureMutex());
    current() = nullptr;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
    std::lock_guard lock(captureMutex());
    if (LogCapture* self = current(); self && type >= self->least_)
        self->lines_.append(message);
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(captureMutex());
    return lines_;
}

QString LogCapture::text() const {
    QString all;
    // lines() returns a copy, so the mutex is free during the loop.
    for (const QString& line : lines())
        all += line + QLatin1Char('\n');
    return all;
}

bool LogCapture::contains(const QString& part) const {
    for (const QString& line : lines())
        if (line.contains(part))
            return true;
    return false;
}

} // namespace testing_support
