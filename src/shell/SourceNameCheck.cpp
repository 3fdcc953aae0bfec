/*
 * Screens a name before it goes into a request path and words the refusal for the log, checking
 * the path rules first and the digits rule for places after them.
 */
#include "SourceNameCheck.h"

#include "model/Location.h"
#include "model/SourceKind.h"

#include <algorithm>

namespace shell {

namespace {

bool isControl(QChar c) { return c.category() == QChar::Other_Control; }

std::optional<QString> pathProblem(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("is empty");
    // Only the whole name counts here: "..." or "a.b" passes.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("is a path step");
    for (const QChar c : name) {
        if (isControl(c))
            return QStringLiteral("holds a control character");
        if (QStringLiteral("/\\?#%").contains(c))
            return QStringLiteral("holds \"%1\"").arg(c);
    }
    return std::nullopt;
}

bool isDigits(const QString& name) {
    // Only ASCII digits pass. An empty name would pass too, but pathProblem has refused it by
    // then.
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QString quotedForLog(const QString& name) {
    QString out = QStringLiteral("\"");
    for (const QChar c : name) {
        if (isControl(c))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

std::optional<QString> sourceNameRefusal(const SourceKind& kind, const QString& name) {
    std::optional<QString> problem = pathProblem(name);
    // The kind is recognised by its address, not by its class name.
    if (!problem && &kind == &Location::sourceKind() && !isDigits(name))
        problem = QStringLiteral("is not a place id (digits only)");
    if (!problem)
        return std::nullopt;
    // One arg() call fills all three places in a single pass, so a "%3" inside the name stays as
    // it is.
    return QStringLiteral("the %1 name %2 %3").arg(kind.className(), quotedForLog(name), *problem);
}

} // namespace shell
