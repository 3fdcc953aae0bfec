#include "SearchField.h"

#include <QAction>

SearchField::SearchField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("searchField"));
    setPlaceholderText(tr("Search"));
    setClearButtonEnabled(true);
    connect(this, &QLineEdit::returnPressed, this, [this] { emit searchRequested(text()); });
    // Qt's clear button clears on one click whether or not the field has focus; it only needs to
    // send the action as well. Queued, so that the text is already empty when the action arrives.
    if (QAction* clear = clearAction())
        connect(clear, &QAction::triggered, this, [this] { emit searchRequested(text()); }, Qt::QueuedConnection);
}

QAction* SearchField::clearAction() const {
    return findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
}
