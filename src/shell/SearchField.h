#pragma once

#include <QLineEdit>

// The toolbar's search field. Its clear button clears the text and sends the search action in one
// click, also while the field is not being edited. The source list connects to searchRequested.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);

    // The clear button's action (Qt's own, inside the field).
    QAction* clearAction() const;

signals:
    // The search action: Return in the field, or the clear button (with an empty text).
    void searchRequested(const QString& text);
};
