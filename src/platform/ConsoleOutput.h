#pragma once

#include <QByteArray>
#include <QString>

// What a failed service answer leaves on standard output for whoever runs the program from a
// terminal. Answers are outside text: control characters (terminal escapes among them) become
// "?", and secrets an answer may carry (the session's cookie values, CSRF and session tokens) are
// replaced by "<hidden>" before anything is written.
namespace console {

// The text and a line break.
void writeLine(const QString& text);
// The answer's body as UTF-8 text and a line break (an empty line for no body); nothing at all
// when the body is not valid UTF-8. Line breaks and tabs of the body are kept.
void writeBody(const QByteArray& body);

// What writeLine and writeBody write for that text (without the line break).
QString printable(QString text, bool keepLineBreaks = false);

} // namespace console
