#pragma once

#include "model/AlertPresenter.h"

// Runs the core's warning alerts as modal message boxes, brought to the front.
class MessageBoxAlertPresenter : public AlertPresenter {
public:
    int runAlert(const QString& message, const QStringList& buttons) override;
};
