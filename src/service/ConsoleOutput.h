#pragma once

#include <QByteArray>
#include <QString>

// What a failed service answer leaves on standard output for whoever runs the program from a
// terminal. Nothing secret ever reaches these: they get error texts and answer bodies only.
namespace console {

// The text and a line break.
void writeLine(const QString& text);
// The answer's body as UTF-8 text and a line break (an empty line for no body); nothing at all
// when the body is not valid UTF-8.
void writeBody(const QByteArray& body);

} // namespace console
