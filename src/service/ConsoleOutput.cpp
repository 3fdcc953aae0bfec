/*
 * Prints a line at a time to standard output: both functions end in write(), whose mutex keeps
 * lines of different threads apart and which flushes after each.
 */
#include "ConsoleOutput.h"

#include <QStringDecoder>

#include <cstdio>
#include <mutex>

namespace console {

namespace {
std::mutex& outputMutex() {
    static std::mutex m;
    return m;
}

void write(const QByteArray& utf8) {
    std::lock_guard lock(outputMutex());
    std::fwrite(utf8.constData(), 1, static_cast<size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

void writeLine(const QString& text) { write(text.toUtf8()); }

void writeBody(const QByteArray& body) {
    // Stateless makes a sequence cut off at the end count as an error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return;
    write(text.toUtf8());
}

} // namespace console
