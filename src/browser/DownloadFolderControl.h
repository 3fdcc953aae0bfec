#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;

// The download folder beside the posts: its path, shortened in the middle to fit, and a button
// that asks for another folder. Only a folder that exists and may be written to is taken; for any
// other the previous folder stays and the user is told. Main thread.
class DownloadFolderControl : public QWidget {
    Q_OBJECT
public:
    explicit DownloadFolderControl(QWidget* parent = nullptr);

    // Shows the folder (nothing while none is chosen); starts with the download manager's.
    void setPath(const std::optional<QString>& path);
    std::optional<QString> path() const { return path_; }
    QString shownText() const;
    QToolButton* chooseButton() const { return button_; }

    // Takes the folder as the download folder when it can be used; answers whether it was taken.
    bool takeFolder(const QString& folder);

signals:
    void pathChanged(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateText();

    std::optional<QString> path_;
    QLabel* label_;
    QToolButton* button_;
};
