/*
 * Shows the download manager's folder and lets the user replace it. A click opens the dialog,
 * whose answer goes through takeFolder: check, hand to the manager, read back, show, then signal.
 * The full path stays in path_, and updateText shortens it afresh on each path change or resize,
 * so widening the control brings hidden parts back.
 */
#include "DownloadFolderControl.h"

#include "DownloadFolderDialog.h"

#include "service/DownloadManager.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTextDocument>
#include <QToolButton>

DownloadFolderControl::DownloadFolderControl(QWidget* parent) : QWidget(parent) {
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setMinimumWidth(60);
    // Ignored keeps a long path from widening the control: the label takes what the layout gives,
    // down to its minimum of 60.
    label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    button_ = new QToolButton(this);
    button_->setText(tr("Choose…"));
    button_->setToolTip(tr("Choose the download folder"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label_, 1);
    layout->addWidget(button_);
    connect(button_, &QToolButton::clicked, this, [this] {
        // The dialog belongs to the window and can outlive this control, so its callback holds a
        // guarded pointer.
        download_folder::choose(window(), path_.value_or(QDir::homePath()),
                                [self = QPointer<DownloadFolderControl>(this)](const QString& folder) {
                                    if (self)
                                        self->takeFolder(folder);
                                });
    });
    setPath(DownloadManager::shared().basePath());
}

void DownloadFolderControl::setPath(const std::optional<QString>& path) {
    path_ = path;
    // The whole path, as text: a tooltip that looks like markup would be drawn as markup.
    label_->setToolTip(path ? Qt::convertFromPlainText(QDir::toNativeSeparators(*path), Qt::WhiteSpaceNormal)
                            : QString());
    updateText();
}

QString DownloadFolderControl::shownText() const { return label_->text(); }

bool DownloadFolderControl::takeFolder(const QString& folder) {
    if (!download_folder::isUsable(folder)) {
        download_folder::tellUnusable(folder, false);
        return false;
    }
    DownloadManager::shared().setBasePath(folder);
    setPath(DownloadManager::shared().basePath());
    // Emitted after the label is updated; the folder passed in stands in if the manager reports
    // none.
    emit pathChanged(path_.value_or(folder));
    return true;
}

void DownloadFolderControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateText();
}

void DownloadFolderControl::updateText() {
    const QString full = path_ ? QDir::toNativeSeparators(*path_) : QString();
    // The room beside the button (the layout may not have given the label its new width yet).
    const int room = contentsRect().width() - button_->sizeHint().width() - layout()->spacing();
    // With width 300, button 80 and spacing 6, the text gets 214 pixels; at width 120 the 34 left
    // is raised to 60.
    label_->setText(label_->fontMetrics().elidedText(full, Qt::ElideMiddle, std::max(room, 60)));
}
