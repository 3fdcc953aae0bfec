#pragma once

#include <QString>

// A post's tool tip: its id and caption as escaped rich text, so that markup in a caption shows
// as the characters it is.
inline QString postToolTip(const QString& id, const QString& caption) {
    QString text = QStringLiteral("<qt><b>") + id.toHtmlEscaped() + QStringLiteral("</b>");
    if (!caption.isEmpty())
        text += QStringLiteral("<br>") + caption.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text + QStringLiteral("</qt>");
}
