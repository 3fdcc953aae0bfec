#pragma once

#include <QString>

#include <optional>

class SourceKind;

namespace shell {

// Names that open a tab by name (a user name, a hashtag, a place id) come from service data and
// from pages, and go into a request path. A name that would change that path is refused: empty,
// "." or ".." alone, or holding "/", "\", "?", "#", "%" or a control character; a place id must be
// digits. Nothing else limits a name. Any thread.
//
// Answers why the name is refused, in words fit for one log line (the name quoted, control
// characters escaped), or none when it may be used.
std::optional<QString> sourceNameRefusal(const SourceKind& kind, const QString& name);

// The name quoted for a log line, control characters written as \uXXXX.
QString quotedForLog(const QString& name);

} // namespace shell
