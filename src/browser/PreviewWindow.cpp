/*
 * Previews one item of a data source at a time, as a picture, a video or a local web page, with
 * its caption and position. loadCurrent() fetches the item and picks what to show, and each choice
 * ends in setShown(), which switches the stack and stops a video that is no longer on show. While
 * a post has no file yet the thumbnail stands in, and notifications about that post trigger
 * another attempt. The player and the web view are created at their first use. The data source is
 * borrowed, so a registry of living windows lets a dying source detach itself.
 */
#include "PreviewWindow.h"

#include "model/Media.h"
#include "model/NotificationNames.h"

#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVideoWidget>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include <set>

// Lets the page of a post load only the files beside it: the page names its files by name only,
// so anything else it asks for is not its own.
class PreviewFolderInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    // canonicalPath() resolves symbolic links and is empty for a folder that does not exist, in
    // which case isInFolder() refuses every request.
    void setFolder(const QString& folder) { folder_ = QDir(folder).canonicalPath(); }

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!isInFolder(info.requestUrl())) {
            refused_.append(info.requestUrl());
            info.block(true);
        }
    }

    QList<QUrl> refused() const { return refused_; }

private:
    // Compares the file's direct parent with the folder. For a page in /a/b, /a/b/1.jpg passes,
    // while /a/b/c/1.jpg and /a/b/../1.jpg are refused, and so is a link in /a/b that leads to a
    // file elsewhere.
    bool isInFolder(const QUrl& url) const {
        if (!url.isLocalFile() || folder_.isEmpty())
            return false;
        const QFileInfo file(url.toLocalFile());
        const QString canonical = file.canonicalFilePath();
        // A missing file has no canonical path, so its cleaned absolute path is compared instead.
        const QString path = canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
        return QFileInfo(path).absolutePath() == folder_;
    }

    QString folder_;
    QList<QUrl> refused_;
};

namespace {

// The page of a post: it shows itself and follows no link.
class PreviewPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    void setPageUrl(const QUrl& url) { pageUrl_ = url; }

protected:
    // Accepts only the main frame's load of the exact URL given to setPageUrl(), which must
    // therefore be set before load(). Frames, link clicks and redirects to another address are
    // turned down.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        return isMainFrame && type != NavigationTypeLinkClicked && url == pageUrl_;
    }

private:
    QUrl pageUrl_;
};

} // namespace

// An image scaled to fit, kept in proportion and centred.
class ImageView : public QWidget {
public:
    using QWidget::QWidget;
    void setImage(const QImage& image) {
        image_ = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (image_.isNull())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Fits the image by its tighter side, enlarging small ones too: 1000 x 500 in a 600 x 600
        // view becomes 600 x 300, drawn from (0, 150).
        const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        painter.drawImage(target, image_);
    }

private:
    QImage image_;
};

namespace {

// Every preview window alive, for the data sources that go away before their window.
std::set<PreviewWindow*>& liveWindows() {
    static std::set<PreviewWindow*> windows;
    return windows;
}

} // namespace

PreviewWindow::PreviewWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(tr("Preview"));
    resize(720, 760);

    stack_ = new QStackedWidget(this);
    emptyPage_ = new QWidget(stack_);
    loadingPage_ = new QWidget(stack_);
    thumbnailLabel_ = new QLabel(loadingPage_);
    thumbnailLabel_->setAlignment(Qt::AlignCenter);
    statusLabel_ = new QLabel(loadingText, loadingPage_);
    statusLabel_->setAlignment(Qt::AlignCenter);
    auto* loadingLayout = new QVBoxLayout(loadingPage_);
    loadingLayout->addWidget(thumbnailLabel_, 1);
    loadingLayout->addWidget(statusLabel_);
    imageView_ = new ImageView(stack_);
    failedLabel_ = new QLabel(failedText, stack_);
    failedLabel_->setAlignment(Qt::AlignCenter);
    // The casts give all entries one type, which the braced list needs. The first page added
    // becomes the current one. The video and web views join the stack later, when they are
    // created.
    for (QWidget* page : {emptyPage_, loadingPage_, static_cast<QWidget*>(imageView_), static_cast<QWidget*>(failedLabel_)})
        stack_->addWidget(page);

    captionLabel_ = new QLabel(this);
    captionLabel_->setTextFormat(Qt::PlainText); // the service's text, never markup
    captionLabel_->setWordWrap(true);
    captionLabel_->setMaximumHeight(90);
    counterLabel_ = new QLabel(this);
    counterLabel_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(stack_, 1);
    layout->addWidget(captionLabel_);
    layout->addWidget(counterLabel_);
    setFocusPolicy(Qt::StrongFocus);

    liveWindows().insert(this);

    auto& center = platform::NotificationCenter::defaultCenter();
    // A finished load goes back through loadCurrent(), which asks the item for its file again. A
    // hidden window can ignore this, since showPreview() reloads anyway.
    sourceFileToken_ = center.addObserver(names::mediaDidLoadSourceFileNotification, [this](const platform::Notification& n) {
        if (!isVisible() || !isCurrentPost(n))
            return;
        if (n.userInfo.value(names::failedKey).toBool())
            showFailed();
        else
            loadCurrent();
    });
    // Only the loading page shows the thumbnail, so in other states its arrival must not replace
    // what is on show.
    thumbnailToken_ = center.addObserver(names::mediaDidLoadThumbnailNotification, [this](const platform::Notification& n) {
        if (shown_ == Shown::loading && isCurrentPost(n))
            showLoading();
    });
}

// Only pointers are compared, and setDataSource(nullptr) makes no call on the source, whose
// derived part is already destroyed here.
PreviewDataSource::~PreviewDataSource() {
    for (PreviewWindow* window : liveWindows())
        if (window->dataSource() == this)
            window->setDataSource(nullptr);
}

PreviewWindow::~PreviewWindow() { liveWindows().erase(this); }

namespace {

// The QPointer turns null when the window is deleted, so shared() then creates a new one instead
// of returning a dangling pointer.
QPointer<PreviewWindow>& sharedPreview() {
    static QPointer<PreviewWindow> window;
    return window;
}

} // namespace

PreviewWindow* PreviewWindow::shared() {
    if (!sharedPreview())
        sharedPreview() = new PreviewWindow;
    return sharedPreview();
}

PreviewWindow* PreviewWindow::existing() { return sharedPreview(); }

// A new source is only stored; its items appear at the next reloadData(). Null takes effect at
// once, since the old item must not stay on show.
void PreviewWindow::setDataSource(const PreviewDataSource* source) {
    dataSource_ = source;
    if (!source) {
        item_.reset();
        count_ = 0;
        index_ = 0;
        showNothing();
    }
}

bool PreviewWindow::mayBecomeKey() const { return !windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus); }

void PreviewWindow::setMayBecomeKey(bool may) {
    if (may == mayBecomeKey())
        return;
    const bool visible = isVisible();
    // Changing a window flag hides a visible window, and hideEvent() would take that for closing,
    // stopping the video and emitting closed(). The flag holds this off until the window is shown
    // again.
    changingFlags_ = true;
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !may);
    if (visible)
        show(); // changing the flags hid the window
    changingFlags_ = false;
}

void PreviewWindow::toggle() {
    if (isVisible())
        hide();
    else
        showPreview();
}

// With several posts selected the preview may take the keyboard, so that its arrow keys step
// through them. With one or none the keys stay with the window behind it.
void PreviewWindow::followSelection(int selectedCount) {
    setMayBecomeKey(selectedCount > 1);
    if (isVisible())
        reloadData();
}

void PreviewWindow::closePreview() {
    if (isVisible())
        hide();
}

void PreviewWindow::showPreview() {
    // Noted before show(), which may itself activate this window. changeEvent() hands the
    // activation back to the noted window.
    if (QWidget* active = QApplication::activeWindow(); active && active != this)
        keyWindow_ = active;
    reloadData();
    show();
    raise();
}

void PreviewWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Some window systems activate every window they show; the keys go back where they were.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !mayBecomeKey() && keyWindow_)
        keyWindow_->activateWindow();
}

void PreviewWindow::reloadData() {
    count_ = dataSource_ ? std::max(0, dataSource_->numberOfPreviewItems()) : 0;
    // Keeps the position where it can: index 7 with 3 items left becomes 2. The inner max keeps
    // the upper bound at 0 for an empty source, as clamp needs bounds in order.
    index_ = std::clamp(index_, 0, std::max(0, count_ - 1));
    loadCurrent();
}

// Positions outside the list are ignored, so the arrow keys stop at both ends instead of wrapping
// round.
void PreviewWindow::setCurrentIndex(int index) {
    if (index < 0 || index >= count_ || index == index_)
        return;
    index_ = index;
    loadCurrent();
}

QString PreviewWindow::captionText() const { return captionLabel_->text(); }
QString PreviewWindow::counterText() const { return counterLabel_->text(); }

QString PreviewWindow::statusText() const {
    switch (shown_) {
    case Shown::loading:
        return statusLabel_->text();
    case Shown::failed:
        return failedLabel_->text();
    default:
        return {};
    }
}

QList<QUrl> PreviewWindow::refusedPageRequests() const { return interceptor_ ? interceptor_->refused() : QList<QUrl>(); }

void PreviewWindow::loadCurrent() {
    if (count_ == 0 || !dataSource_) {
        item_.reset();
        captionLabel_->clear();
        counterLabel_->clear();
        showNothing();
        return;
    }
    item_ = dataSource_->previewItem(index_);
    counterLabel_->setText(tr("%1 of %2").arg(index_ + 1).arg(count_));
    captionLabel_->setText(item_ ? item_->previewItemTitle().value_or(QString()) : QString());
    if (!item_ || !item_->media()) {
        showFailed();
        return;
    }
    // The file is tried first, so an invalidated post is still shown if its item gives one. Only a
    // valid post without a file is worth waiting for.
    if (auto file = item_->previewItemURL())
        showFile(*file);
    else if (item_->media()->isInvalidated())
        showFailed();
    else
        showLoading();
}

void PreviewWindow::showFile(const QUrl& file) {
    const QString suffix = QFileInfo(file.toLocalFile()).suffix().toLower();
    // Tested before the media type, so that an HTML file of a video post opens as a page and is
    // not sent to the player.
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return showPage(file);
    const auto media = item_ ? item_->media() : nullptr;
    if (suffix == QLatin1String("mp4") || (media && !media->isInvalidated() && media->effectiveType() == MediaType::Video))
        return showVideo(file);
    QImageReader reader(file.toLocalFile());
    // Applies the orientation stored in the file, so that a photo taken sideways appears upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return showFailed();
    showImage(image);
}

// Also called again when the thumbnail arrives; it then finds it in the cache and makes no new
// request. The picture is scaled into 320 x 320 in proportion, so 640 x 480 becomes 320 x 240.
void PreviewWindow::showLoading() {
    const auto media = item_ ? item_->media() : nullptr;
    std::optional<QImage> thumbnail;
    if (media) {
        thumbnail = media->cachedThumbnail();
        if (!thumbnail)
            media->requestThumbnail();
    }
    image_ = thumbnail.value_or(QImage());
    thumbnailLabel_->setPixmap(thumbnail ? QPixmap::fromImage(thumbnail->scaled(320, 320, Qt::KeepAspectRatio,
                                                                                 Qt::SmoothTransformation))
                                         : QPixmap());
    setShown(Shown::loading, loadingPage_);
}

void PreviewWindow::showImage(const QImage& image) {
    image_ = image;
    imageView_->setImage(image);
    setShown(Shown::image, imageView_);
}

void PreviewWindow::ensurePlayer() {
    if (player_)
        return;
    videoWidget_ = new QVideoWidget(stack_);
    videoWidget_->setFocusPolicy(Qt::NoFocus);
    stack_->addWidget(videoWidget_);
    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);
    player_->setVideoOutput(videoWidget_);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        // Errors can arrive after the user has moved on to another item, and must not replace that
        // item with the failure page. The same test makes the second of two reports about one file
        // harmless.
        if (error == QMediaPlayer::NoError || shown_ != Shown::video)
            return;
        qWarning().noquote() << "The preview cannot play" << player_->source().toString() << ":" << text;
        showFailed();
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia && shown_ == Shown::video)
            showFailed();
    });
}

void PreviewWindow::showVideo(const QUrl& file) {
    ensurePlayer();
    image_ = QImage();
    // The state must be video before the source is set, because the error handlers ignore anything
    // reported in another state.
    setShown(Shown::video, videoWidget_);
    player_->setSource(file);
    player_->play();
}

void PreviewWindow::ensurePageView() {
    if (pageView_)
        return;
    profile_ = new QWebEngineProfile(this); // no storage name: off the record
    interceptor_ = new PreviewFolderInterceptor(profile_);
    profile_->setUrlRequestInterceptor(interceptor_);
    pageView_ = new QWebEngineView(stack_);
    pageView_->setFocusPolicy(Qt::NoFocus);
    pageView_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new PreviewPage(profile_, pageView_);
    // The page is shown as a static document: scripts are off and local content may not reach
    // remote addresses, in addition to the interceptor's check of each request.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    pageView_->setPage(page);
    stack_->addWidget(pageView_);
}

void PreviewWindow::showPage(const QUrl& file) {
    ensurePageView();
    image_ = QImage();
    // The folder and the page URL must both be in place before load(), since the interceptor and
    // the page check the very first request against them.
    interceptor_->setFolder(QFileInfo(file.toLocalFile()).absolutePath());
    static_cast<PreviewPage*>(pageView_->page())->setPageUrl(file);
    setShown(Shown::page, pageView_);
    pageView_->load(file);
}

void PreviewWindow::showFailed() {
    image_ = QImage();
    setShown(Shown::failed, failedLabel_);
}

void PreviewWindow::showNothing() {
    image_ = QImage();
    setShown(Shown::nothing, emptyPage_);
}

void PreviewWindow::setShown(Shown shown, QWidget* page) {
    // Moving from one video to the next skips the stop; setSource() in showVideo() replaces what
    // is playing.
    if (shown != Shown::video)
        stopVideo();
    stack_->setCurrentWidget(page);
    shown_ = shown;
    emit shownChanged(shown);
}

void PreviewWindow::stopVideo() {
    if (player_ && player_->playbackState() != QMediaPlayer::StoppedState)
        player_->stop();
}

bool PreviewWindow::isCurrentPost(const platform::Notification& notification) const {
    const auto post = notification.objectAs<Media>();
    const auto shownPost = item_ ? item_->media() : nullptr;
    // Two Media objects can stand for the same post, so comparing pointers alone would miss some
    // notifications.
    return post && shownPost && (post == shownPost || post->isSameObject(*shownPost));
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Escape:
        hide();
        return;
    case Qt::Key_Left:
        setCurrentIndex(index_ - 1);
        return;
    case Qt::Key_Right:
        setCurrentIndex(index_ + 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PreviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, for example when minimising, and does not
    // count as closing.
    if (event->spontaneous() || changingFlags_)
        return;
    stopVideo();
    emit closed();
}
