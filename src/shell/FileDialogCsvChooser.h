#pragma once

#include "model/CsvFileChooser.h"

#include <QPointer>
#include <QWidget>

// The CSV save panel: a window-modal file dialog on the main window.
class FileDialogCsvChooser : public CsvFileChooser {
public:
    explicit FileDialogCsvChooser(QWidget* window) : window_(window) {}
    void chooseCsvFile(const QString& defaultName, std::function<void(const QString& filePath)> chosen) override;

private:
    QPointer<QWidget> window_;
};
