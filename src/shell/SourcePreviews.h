#pragma once

#include "platform/NotificationCenter.h"

#include <QString>
#include <QWidget>

#include <memory>

class DataManager;
class MediaSource;
class QLabel;

// The base of the previews below the source list: one shown source, refreshed when it is assigned
// and after an info update of it succeeded. A click shows the source in a tab (unless it is the
// current source already); a double click opens its page in the browser.
// Main thread only.
class MediaSourcePreview : public QWidget {
    Q_OBJECT
public:
    explicit MediaSourcePreview(DataManager& manager, QWidget* parent = nullptr);

    // A deleted record counts as none.
    std::shared_ptr<MediaSource> source() const;
    // Nothing for the same record (or none again); otherwise an info update when needed, then
    // updateView().
    void setSource(const std::shared_ptr<MediaSource>& source);
    virtual void updateView() = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    DataManager& manager_;

private:
    void clicked(int count);

    std::shared_ptr<MediaSource> source_;
    platform::ObserverToken token_;
    int pressCount_ = 0;
};

// A user's title and avatar.
class UserPreview : public MediaSourcePreview {
    Q_OBJECT
public:
    explicit UserPreview(DataManager& manager, QWidget* parent = nullptr);
    void updateView() override;

    QString title() const;
    bool hasImage() const;
    // The address of the avatar on show; empty while none shows or one is loading.
    QString avatarUrl() const { return avatarUrl_; }

private:
    QLabel* imageView_;
    QLabel* label_;
    QString avatarUrl_;
};

// A hashtag's name and number of posts.
class HashtagPreview : public MediaSourcePreview {
    Q_OBJECT
public:
    explicit HashtagPreview(DataManager& manager, QWidget* parent = nullptr);
    void updateView() override;

    QString nameText() const;
    QString countText() const;

private:
    QLabel* nameLabel_;
    QLabel* countLabel_;
};
