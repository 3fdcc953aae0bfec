#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace testing_support {

// Collects the Qt messages of the process while it lives (one at a time), e.g. to show that a warning
// is logged once or that no secret ever reaches the log.
class LogCapture {
public:
    // Keeps the messages whose type is at least `least` in Qt's order (QtWarningMsg: warnings and up).
    explicit LogCapture(QtMsgType least = QtDebugMsg);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Every line, each ended by a newline.
    QString text() const;
    bool contains(const QString& part) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QtMsgType least_;
    QStringList lines_; // under the capture mutex
    QtMessageHandler previous_ = nullptr;
};

} // namespace testing_support
