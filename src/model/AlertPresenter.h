#pragma once

#include <QString>
#include <QStringList>

// Shows a modal warning alert, such as the Refresh All confirmation. The application registers one
// over QMessageBox; tests register a scripted answer.
class AlertPresenter {
public:
    static constexpr int firstButtonResponse = 1000;

    virtual ~AlertPresenter() = default;
    // Main thread. Answers 1000 for the first button, 1001 for the second, and so on.
    virtual int runAlert(const QString& message, const QStringList& buttons) = 0;
};
