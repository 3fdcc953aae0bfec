/*
 * Shows a warning with the caller's buttons, blocks until it is closed and answers
 * firstButtonResponse plus the index of the chosen button.
 */
#include "MessageBoxAlertPresenter.h"
#include "model/AlertPresenter.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

int MessageBoxAlertPresenter::runAlert(const QString& message, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), message, QMessageBox::NoButton,
                    QApplication::activeWindow());
    // Kept in the caller's order because the index becomes the answer: a click on the second
    // button returns firstButtonResponse + 1.
    std::vector<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i)
        added.push_back(box.addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    // An empty button list has no front(), so the default is set only when a button was added.
    if (!added.empty())
        box.setDefaultButton(static_cast<QPushButton*>(added.front()));
    if (auto* window = QApplication::activeWindow())
        window->raise();
    box.raise();
    box.activateWindow();
    box.exec();
    for (size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i])
            return firstButtonResponse + static_cast<int>(i);
    // Closed without a button (Escape): the last button, which is the cancelling one.
    return firstButtonResponse + static_cast<int>(added.empty() ? 0 : added.size() - 1);
}
