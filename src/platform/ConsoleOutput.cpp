/*
 * Masks secrets and control characters in a text and writes it to standard output as one line or
 * body. Both writers go through printable and then through a single locked write, which keeps a
 * text and its line break together when several threads print.
 */
#include "ConsoleOutput.h"

#include "platform/CookieStorage.h"

#include <QNetworkCookie>
#include <QRegularExpression>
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

const QString& hidden() {
    static const QString text = QStringLiteral("<hidden>");
    return text;
}

// Token fields the service's pages and answers carry ("csrf_token":"…", csrftoken=…, …).
const QRegularExpression& tokenField() {
    // Group 1 holds the field name, separator and quotes and is kept; group 2 is the value to
    // hide. "csrftoken=abc;" becomes "csrftoken=<hidden>;".
    static const QRegularExpression pattern(
        QStringLiteral(R"(((?:csrf_?token|sessionid|session_?id|x-csrftoken)\\?"?\s*[:=]\s*\\?"?)([^"\\&;,\s<>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Shorter cookie values (an account id, a flag) are no secret and would hide ordinary text.
constexpr qsizetype kShortestSecret = 8;
} // namespace

QString printable(QString text, bool keepLineBreaks) {
    for (const QNetworkCookie& cookie : platform::CookieStorage::shared().allCookies()) {
        const QString value = QString::fromUtf8(cookie.value());
        if (value.size() >= kShortestSecret)
            text.replace(value, hidden());
    }
    // A value already masked above starts with "<", which the pattern excludes, so it is not
    // masked twice.
    text.replace(tokenField(), QStringLiteral("\\1") + hidden());
    for (QChar& c : text) {
        // A carriage return is not kept and becomes "?" in either mode.
        if (keepLineBreaks && (c == QLatin1Char('\n') || c == QLatin1Char('\t')))
            continue;
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text;
}

void writeLine(const QString& text) { write(printable(text).toUtf8()); }

void writeBody(const QByteArray& body) {
    // Stateless makes a sequence cut off at the end an error instead of input awaiting more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Naming the type QString runs the decoding here; hasError below means something only after
    // that.
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return;
    write(printable(text, true).toUtf8());
}

} // namespace console
