#pragma once

#include <QString>
#include <QStringList>

#include "platform/SharedInstance.h"

// Shows a modal warning alert, such as the Refresh All confirmation. The application registers one
// over QMessageBox; tests register a scripted answer. Without one, what needs an answer is not done.
class AlertPresenter {
public:
    static constexpr int firstButtonResponse = 1000;

    virtual ~AlertPresenter() = default;
    // Main thread. Answers 1000 for the first button, 1001 for the second, and so on.
    virtual int runAlert(const QString& message, const QStringList& buttons) = 0;

    static std::shared_ptr<AlertPresenter> shared() { return platform::SharedInstance<AlertPresenter>::get(); }
    // nullptr unregisters it.
    static void setShared(std::shared_ptr<AlertPresenter> presenter) {
        platform::SharedInstance<AlertPresenter>::set(std::move(presenter));
    }
};
