/*
 * Asks for a place to save a CSV file without blocking: the answer arrives later through the
 * callback, and a cancelled dialog does not call it.
 */
#include "FileDialogCsvChooser.h"

#include <QDir>
#include <QFileDialog>

void FileDialogCsvChooser::chooseCsvFile(const QString& defaultName, std::function<void(const QString&)> chosen) {
    // Without the main window no dialog appears and the callback is not called.
    if (!window_)
        return;
    auto* dialog = new QFileDialog(window_, QObject::tr("Export"), QDir::homePath());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QObject::tr("CSV files (*.csv)"));
    dialog->setDefaultSuffix("csv");
    // A default name "media" becomes "media.csv", while "media.csv" stays as it is.
    dialog->selectFile(defaultName.endsWith(".csv") ? defaultName : defaultName + ".csv");
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The callback is copied into the connection because this function returns before the user has
    // chosen.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) {
        if (!path.isEmpty() && chosen)
            chosen(path);
    });
    dialog->open();
}
