#pragma once

// What a person reads where widgets treat text specially: a label's mnemonic marks and a tooltip
// that looks like markup. Tests compare these with the data the widget was given.
#include <QString>
#include <QTextDocument>

namespace testing_support {

// A button's or tab's label: "&&" is one "&", a lone "&" only marks the shortcut letter.
inline QString shownLabel(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'&')
            shown += text[i];
        else if (i + 1 < text.size() && text[i + 1] == u'&')
            shown += text[++i];
    }
    return shown;
}

// A tooltip: one that looks like markup is drawn as markup.
inline QString shownToolTip(const QString& tip) {
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

} // namespace testing_support
