/*
 * Tests a folder, asks for one, and reports one that cannot be used. The functions share no state;
 * callers join them. choose returns at once and answers through its callback without testing the
 * folder, so the receiver has to call isUsable, while tellUnusable returns the user's answer
 * directly.
 */
#include "DownloadFolderDialog.h"

#include "model/DataManager.h"
#include "model/AlertPresenter.h"

#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace download_folder {

bool isUsable(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && info.isDir() && info.isWritable();
}

void choose(QWidget* window, const QString& startFolder, std::function<void(const QString& folder)> chosen) {
    auto* dialog = new QFileDialog(window, QObject::tr("Choose the Download Folder"), startFolder);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Choose"));
    dialog->setWindowModality(Qt::WindowModal);
    // Cancelling never calls back. The path is made absolute before it is handed over.
    QObject::connect(dialog, &QFileDialog::accepted, dialog, [dialog, chosen = std::move(chosen)] {
        const QStringList files = dialog->selectedFiles();
        if (!files.isEmpty() && chosen)
            chosen(QDir(files.first()).absolutePath());
    });
    // open does not wait for the user, hence the heap allocation and deletion on close.
    dialog->open();
}

bool tellUnusable(const QString& folder, bool offerAnother) {
    const QString message =
        QObject::tr("The folder “%1” cannot be used for downloads: it is missing or cannot be written to.").arg(folder);
    auto presenter = AlertPresenter::shared();
    if (!presenter) {
        qWarning().noquote() << message;
        return false;
    }
    const QStringList buttons = offerAnother ? QStringList{QObject::tr("Choose Another Folder…"), QObject::tr("Cancel")}
                                             : QStringList{QObject::tr("OK")};
    // OK is also a first button, so offerAnother is tested too: true means only that another
    // folder was asked for.
    return presenter->runAlert(message, buttons) == AlertPresenter::firstButtonResponse && offerAnother;
}

} // namespace download_folder
