#pragma once

#include "PreviewDataSource.h"

#include "platform/NotificationCenter.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

class QLabel;
class QMediaPlayer;
class QAudioOutput;
class QStackedWidget;
class QVideoWidget;
class QWebEngineProfile;
class QWebEngineView;
class PreviewFolderInterceptor;

// The quick look of the selected posts: one tool window beside the main window, shown without
// taking the keyboard, that shows each item's local copy (an image scaled to fit, a video, or the
// page of a post of several slides), its caption and "2 of 5". Until the copy is there it shows
// the thumbnail and "Loading…"; a copy that cannot be had or played says so. It follows the
// copies as they arrive by itself. Space and Escape close it, left and right step through the
// items while it has the keyboard. Main thread.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    enum class Shown { nothing, loading, image, video, page, failed };

    static inline const QString loadingText = QStringLiteral("Loading…");
    static inline const QString failedText = QStringLiteral("This post could not be loaded");

    explicit PreviewWindow(QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // The process's one preview window, made on first use.
    static PreviewWindow* shared();
    // The process's preview window when it was made, else null (makes none).
    static PreviewWindow* existing();

    // Not owned; nullptr clears it (the window then shows nothing).
    void setDataSource(const PreviewDataSource* source);
    const PreviewDataSource* dataSource() const { return dataSource_; }

    // Whether the window may take the keyboard (with several items it steps through them; with
    // one the list keeps the keys and the window follows its selection).
    void setMayBecomeKey(bool may);
    bool mayBecomeKey() const;

    // Closes it when shown, else shows it.
    void toggle();
    // After the selection changed to that many posts: with several it may take the keyboard, and
    // when shown it shows the new selection.
    void followSelection(int selectedCount);
    // Closes it when shown (the selection was reset, or the source may not be shown).
    void closePreview();
    // Shows it (reloaded) without taking the keyboard from the active window.
    void showPreview();
    // Asks the data source again, staying at the current position when it still exists.
    void reloadData();
    void setCurrentIndex(int index);
    int currentIndex() const { return index_; }
    int itemCount() const { return count_; }
    const std::shared_ptr<Media::PreviewItem>& currentItem() const { return item_; }

    // What a person sees.
    Shown shown() const { return shown_; }
    QString captionText() const;
    QString counterText() const;
    QString statusText() const; // "Loading…", the failure, or nothing
    QImage shownImage() const { return image_; }
    QMediaPlayer* player() const { return player_; }
    QWebEngineView* pageView() const { return pageView_; }
    // Addresses the page was refused (outside its folder).
    QList<QUrl> refusedPageRequests() const;

signals:
    void shownChanged(Shown shown);
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void loadCurrent();
    void showFile(const QUrl& file);
    void showLoading();
    void showImage(const QImage& image);
    void showVideo(const QUrl& file);
    void showPage(const QUrl& file);
    void showFailed();
    void showNothing();
    void setShown(Shown shown, QWidget* page);
    void stopVideo();
    bool isCurrentPost(const platform::Notification& notification) const;
    void ensurePlayer();
    void ensurePageView();

    const PreviewDataSource* dataSource_ = nullptr;
    std::shared_ptr<Media::PreviewItem> item_;
    int index_ = 0;
    int count_ = 0;
    Shown shown_ = Shown::nothing;
    bool changingFlags_ = false;
    QPointer<QWidget> keyWindow_; // the window that had the keys when the preview was shown
    QImage image_;

    QStackedWidget* stack_;
    QWidget* emptyPage_;
    QWidget* loadingPage_;
    QLabel* thumbnailLabel_;
    QLabel* statusLabel_;
    class ImageView* imageView_;
    QLabel* failedLabel_;
    QVideoWidget* videoWidget_ = nullptr;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    QWebEngineView* pageView_ = nullptr;
    QWebEngineProfile* profile_ = nullptr;
    PreviewFolderInterceptor* interceptor_ = nullptr;
    QLabel* captionLabel_;
    QLabel* counterLabel_;

    platform::ObserverToken sourceFileToken_;
    platform::ObserverToken thumbnailToken_;
};
