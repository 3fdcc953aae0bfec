/*
 * Shows the current source's posts as a grid or a table and keeps selection, paging, placeholders
 * and controls in step with it. A source notification puts the new list into both models; later
 * list changes translate the selection and apply it again. selectedIndexes_ holds positions in
 * list_, and the view's own selection is read back into it through viewSelectionDidChange. Calls
 * that lay out or scroll from code hold ignoreScroll, so that they do not start a fetch. The
 * checked mode button is the view mode, and after a reload only that mode's model holds rows.
 */
#include "CenterViewController.h"

#include "CollectionView.h"
#include "DownloadFolderControl.h"
#include "DownloadProgressView.h"
#include "FlowItemDelegate.h"
#include "GridLayout.h"
#include "PostColumns.h"
#include "PostGridModel.h"
#include "PostActions.h"
#include "PostTableModel.h"
#include "PreviewWindow.h"
#include "TableView.h"
#include "ThumbnailCellDelegate.h"
#include "ui_CenterView.h"

#include "model/Feed.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/MediaSource.h"
#include "model/User.h"
#include "platform/Desktop.h"
#include "platform/Http.h"
#include "service/DownloadManager.h"
#include "service/InstagramClient.h"
#include "model/NotificationNames.h"
#include "shell/TabState.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// A QPointer turns null when its pane is destroyed, so shared() then answers null instead of a
// dangling pointer. The pane built last is the one it holds.
QPointer<CenterViewController>& sharedPane() {
    static QPointer<CenterViewController> pane;
    return pane;
}

QString formatted(qint64 number) { return QLocale().toString(static_cast<qlonglong>(number)); }

bool sameSource(const std::shared_ptr<MediaSource>& a, const std::shared_ptr<MediaSource>& b) {
    return MediaSourceEqual{}(a, b);
}

} // namespace

// The one set of timings is returned by reference, so a change to it holds for later failure fades
// in every pane.
CenterViewController::Timing& CenterViewController::timing() {
    static Timing t;
    return t;
}

CenterViewController* CenterViewController::shared() { return sharedPane().data(); }

// previewSource_ receives functions, not values: it reads the source and the selection as they are
// at the time it asks.
CenterViewController::CenterViewController(QWidget* parent)
    : QWidget(parent), ui_(std::make_unique<Ui::CenterView>()),
      previewSource_([this] { return mediaSource_; }, [this] { return selectedIndexes_; }) {
    ui_->setupUi(this);
    sharedPane() = this;

    gridModel_ = new PostGridModel(this);
    tableModel_ = new PostTableModel(this);
    // Both delegates draw from the same pixmaps_, so dropping one entry there is enough for the
    // grid and the table.
    flowDelegate_ = new FlowItemDelegate(pixmaps_, this);
    imageDelegate_ = new ThumbnailCellDelegate(pixmaps_, this);
    ui_->flowView->setModel(gridModel_);
    ui_->flowView->setItemDelegate(flowDelegate_);
    ui_->tableView->setModel(tableModel_);
    ui_->tableView->setItemDelegateForColumn(0, imageDelegate_);
    const auto& columns = postColumns();
    for (size_t c = 0; c < columns.size(); ++c) {
        ui_->tableView->setColumnWidth(static_cast<int>(c), columns[c].width);
        if (columns[c].identifier == QLatin1String("caption"))
            ui_->tableView->setFillColumn(static_cast<int>(c), columns[c].width);
    }

    // The effect belongs to the label once it is set. Fading changes only the opacity, which is
    // why the label is also hidden and shown explicitly.
    failOpacity_ = new QGraphicsOpacityEffect(ui_->failLabel);
    failOpacity_->setOpacity(1.0);
    ui_->failLabel->setGraphicsEffect(failOpacity_);
    ui_->failLabel->hide();
    // The progress panel floats over the posts, above the row of controls.
    progressView_ = new DownloadProgressView(this);
    progressView_->setObjectName(QStringLiteral("downloadProgressView"));
    progressView_->hide();
    // Needs progressView_, so the panel is created first. wireActions in turn needs postActions_.
    postActions_ = new PostActions(progressView_, this, this);

    // The button ids are the raw values of BrowserStyle, and exclusivity guarantees that checking
    // one mode unchecks the other.
    viewModeGroup_ = new QButtonGroup(this);
    viewModeGroup_->setExclusive(true);
    viewModeGroup_->addButton(ui_->tableModeButton, static_cast<int>(BrowserStyle::tableView));
    viewModeGroup_->addButton(ui_->gridModeButton, static_cast<int>(BrowserStyle::flowView));
    ui_->zoomSlider->setRange(0, zoomScale);
    // Set before wireControls connects the slider, so this start value does not run a layout yet.
    ui_->zoomSlider->setValue(defaultZoomValue);

    // The models must be set by now: setModel gives a view a new selection model, and wireControls
    // connects to the one it finds.
    wireControls();
    wireActions();
    buildContextMenu();
    observeNotifications();

    // Start: the download folder, the sign-in button, the grid, the placeholder.
    ui_->pathControl->setPath(DownloadManager::shared().basePath());
    // Reads the sign-in state directly, since the notification only reports later changes.
    userDidLogInOrOut();
    {
        QScopedValueRollback<bool> guard(ignoreScroll, true);
        layoutFlowItems(false);
        layoutTableRows(false);
    }
    // Checking a button from code does not emit idClicked, so changeView is called by hand. The
    // group as sender makes it also apply the selection and scroll, which it skips for the pane
    // itself.
    ui_->gridModeButton->setChecked(true);
    changeView(viewModeGroup_);
    updatePlaceholders();
    updateFetchControls(std::nullopt);
    updateItemsLabel();
}

// The preview window can outlive this pane and may hold a pointer to previewSource_, a member. It
// is closed and detached here, but only if it shows this pane's posts.
CenterViewController::~CenterViewController() {
    if (auto* preview = PreviewWindow::existing(); preview && preview->dataSource() == &previewSource_) {
        preview->closePreview();
        preview->setDataSource(nullptr);
    }
    // The observers go before the other members are destroyed, so that no notification reaches a
    // half-destroyed pane.
    observers_.clear();
    mediaToken_.reset();
    lastUpdateToken_.reset();
}

// ---- wiring -----------------------------------------------------------------------------------

void CenterViewController::wireControls() {
    connect(ui_->fetchButton, &QPushButton::clicked, this, [this] { fetch(ui_->fetchButton); });
    connect(ui_->cancelButton, &QPushButton::clicked, this, [this] { cancel(ui_->cancelButton); });
    connect(ui_->importButton, &QPushButton::clicked, this, [this] { download(ui_->importButton); });
    connect(ui_->importAllButton, &QPushButton::clicked, this, [this] { downloadAll(ui_->importAllButton); });
    connect(ui_->loginButton, &QPushButton::clicked, this, [this] { login(ui_->loginButton); });
    connect(ui_->addAccountButton, &QPushButton::clicked, this, [this] { addAccount(ui_->addAccountButton); });
    // idClicked answers clicks only. A mode set through setBrowserStyle therefore needs its own
    // call of changeView.
    connect(viewModeGroup_, &QButtonGroup::idClicked, this, [this](int) { changeView(viewModeGroup_); });
    connect(ui_->zoomSlider, &QSlider::valueChanged, this, [this](int) { zoomSlider(ui_->zoomSlider); });

    QAbstractItemView* grid = ui_->flowView;
    QAbstractItemView* table = ui_->tableView;
    connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, grid](int) { didScroll(grid); });
    connect(table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, table](int) { didScroll(table); });
    // The viewport is watched rather than the view, because layoutFlowItems sizes the items by the
    // viewport, whose width also changes when a scroll bar appears.
    ui_->flowView->viewport()->installEventFilter(this);
    // Bound to the present selection model; another setModel on the view would leave this
    // connection on the old one.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, grid] { viewSelectionDidChange(grid); });
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, table] { viewSelectionDidChange(table); });
    connect(ui_->flowView, &CollectionView::quickLookRequested, this, [this] { quickLook(ui_->flowView); });
    connect(ui_->tableView, &TableView::quickLookRequested, this, [this] { quickLook(ui_->tableView); });
    // Takes the row straight into the pane's selection with the same two steps as
    // viewSelectionDidChange: store the selection, then announce the single post.
    connect(ui_->flowView, &CollectionView::arrowSelected, this, [this](int row) {
        if (row < 0 || row >= shownCount())
            return;
        setSelection({row});
        updateSelectedMedia();
    });
    connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { openPost(index.row()); });
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) { openPost(index.row()); });
}

void CenterViewController::wireActions() {
    // true enters the downloading state and false is what ends it; other callers pass no value,
    // which leaves a running download in place.
    connect(postActions_, &PostActions::runningChanged, this, [this](bool running) { updateFetchControls(running); });
    connect(postActions_, &PostActions::downloadFolderChanged, this,
            [this](const QString& folder) { ui_->pathControl->setPath(folder); });
    // In a hidden window the focus stays where it is. Otherwise it goes to the cancel button, or
    // back to the posts.
    connect(postActions_, &PostActions::cancelFocusRequested, this, [this](bool toCancel) {
        if (!window()->isVisible())
            return;
        if (toCancel)
            ui_->cancelButton->setFocus();
        else
            modeView()->setFocus();
    });
}

void CenterViewController::buildContextMenu() {
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("postMenu"));
    // Each action passes itself as the sender to the member function it is bound to, and is
    // returned so that its visibility and title can be changed later.
    auto add = [this](const QString& title, void (CenterViewController::*action)(QObject*)) {
        QAction* item = contextMenu_->addAction(title);
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
        return item;
    };
    menuActions_.download = add(tr("Download"), &CenterViewController::downloadItems);
    contextMenu_->addSeparator();
    menuActions_.openInBrowser = add(tr("Open in Browser"), &CenterViewController::openInBrowser);
    menuActions_.showInFolder = add(tr("Show in Folder"), &CenterViewController::showInFinder);
    menuActions_.copyLink = add(tr("Copy Link"), &CenterViewController::copyURL);
    menuActions_.exportLikes = add(tr("Export Likes…"), &CenterViewController::exportLikes);
    menuActions_.exportComments = add(tr("Export Comments…"), &CenterViewController::exportComments);
    // The menu is built once, so its items are brought up to date at each opening, from the row
    // and selection of that moment.
    connect(contextMenu_, &QMenu::aboutToShow, this, [this] {
        menuNeedsUpdate();
        validateMenuItems();
    });
    // The clicked row holds for the item chosen from the menu, which runs after the menu closed.
    connect(contextMenu_, &QMenu::aboutToHide, this, [this] {
        // The zero timer lets the chosen action run first. If the menu has been opened again by
        // then, its new clicked row is kept.
        QTimer::singleShot(0, this, [this] {
            if (!contextMenu_->isVisible())
                clickedRow_ = -1;
        });
    });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(ui_->flowView), static_cast<QAbstractItemView*>(ui_->tableView)}) {
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) { showContextMenu(view, pos); });
    }
}

// The tokens in observers_ keep the observations alive. Start and end of a fetch share one
// handler, because it reads the state from the source.
void CenterViewController::observeNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(names::mediaSourceDidChangeNotification,
                                            [this](const platform::Notification& n) { sourceChange(n); }));
    observers_.push_back(center.addObserver(names::mediaDidLoadThumbnailNotification,
                                            [this](const platform::Notification& n) { thumbnailLoaded(n); }));
    observers_.push_back(center.addObserver(names::userDidLogInOutNotification,
                                            [this](const platform::Notification&) { userDidLogInOrOut(); }));
    for (const QString& name : {names::mediaSourceStartFetchNotification, names::mediaSourceDidFetchNotification})
        observers_.push_back(center.addObserver(name, [this](const platform::Notification& n) { sourceFetch(n); }));
}

// Only looks at the resize and passes the event on, so the viewport still handles it.
bool CenterViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->flowView->viewport() && event->type() == QEvent::Resize)
        flowDidResize();
    return QWidget::eventFilter(watched, event);
}

void CenterViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeProgressView();
}

// The panel is 40 points narrower than the pane within 120 to 320: a pane 1000 wide gives 320 at x
// 340, one 200 wide gives 160 at x 20. It ends 12 points above the control bar, or above the
// pane's lower edge when the bar is not visible.
void CenterViewController::placeProgressView() {
    const int width = std::min(320, std::max(120, this->width() - 40));
    const int height = progressView_->sizeHint().height();
    const int bottom = ui_->controlBar->isVisible() ? ui_->controlBar->y() : this->height();
    progressView_->setGeometry((this->width() - width) / 2, std::max(0, bottom - height - 12), width, height);
    progressView_->raise();
}

// ---- outlets and small reads ------------------------------------------------------------------

CollectionView* CenterViewController::flowView() const { return ui_->flowView; }
TableView* CenterViewController::tableView() const { return ui_->tableView; }
QWidget* CenterViewController::shownMainView() const { return ui_->mainStack->currentWidget(); }

// The view of the current mode, even while a placeholder covers it; shownMainView tells what is in
// front.
QAbstractItemView* CenterViewController::modeView() const {
    if (browserStyle() == BrowserStyle::flowView)
        return ui_->flowView;
    return ui_->tableView;
}

// No separate field holds the mode, so it cannot differ from the buttons.
BrowserStyle CenterViewController::browserStyle() const {
    return ui_->gridModeButton->isChecked() ? BrowserStyle::flowView : BrowserStyle::tableView;
}

// Only checks the button. The views are swapped by changeView, which the caller must run
// afterwards.
void CenterViewController::setBrowserStyle(BrowserStyle style) {
    (style == BrowserStyle::flowView ? ui_->gridModeButton : ui_->tableModeButton)->setChecked(true);
}

float CenterViewController::zoom() const {
    return static_cast<float>(ui_->zoomSlider->value()) / static_cast<float>(zoomScale);
}

// The slider's signal is blocked, so nothing is laid out here; restoreTabState calls zoomSlider
// itself when the zoom has changed.
void CenterViewController::setZoom(float z) {
    const QSignalBlocker blocker(ui_->zoomSlider);
    ui_->zoomSlider->setValue(grid_layout::roundHalfAway(grid_layout::clampZoom(z) * static_cast<float>(zoomScale)));
}

// A held source can be invalidated while the pointer is still set, so both are tested before its
// properties are read.
bool CenterViewController::hasLiveSource() const { return mediaSource_ && !mediaSource_->isInvalidated(); }

// A missing or invalid list counts as empty, which makes the range checks built on this count hold
// for it as well.
int CenterViewController::listCount() const {
    return list_ && list_->isValid() ? static_cast<int>(list_->size()) : 0;
}

// Answers null for a position outside the list. A post it does return may still be invalidated, so
// callers test that before reading it.
std::shared_ptr<Media> CenterViewController::mediaAtListIndex(int index) const {
    if (!list_ || index < 0 || index >= listCount())
        return nullptr;
    return list_->at(static_cast<size_t>(index));
}

// Rows in the current mode's model. This can differ from listCount, for instance between a list
// change and the next reload.
int CenterViewController::shownCount() const {
    return browserStyle() == BrowserStyle::flowView ? gridModel_->rowCount() : tableModel_->rowCount();
}

// ---- following the current source --------------------------------------------------------------

void CenterViewController::sourceChange(const platform::Notification& notification) {
    auto source = notification.objectAs<MediaSource>();
    // The old source and list are no longer observed before they are replaced, so a late change of
    // theirs does not act on the new source.
    lastUpdateToken_.reset();
    mediaToken_.reset();
    mediaSource_ = source;
    list_.reset();
    if (source) {
        // A deleted source is not read. Of its changes only lastUpdate matters here.
        lastUpdateToken_ = source->observe([this](const QStringList& changed, bool deleted) {
            if (!deleted && changed.contains(QStringLiteral("lastUpdate")))
                sourceInfoChanged();
        });
        list_ = source->media();
        // The initial report and changes within posts are passed over. Deletions alone do go on,
        // with no insertions, because they too shift the selected positions.
        mediaToken_ = list_->observe([this](const store::CollectionChange& change) {
            if (change.initial || (change.deletions.empty() && change.insertions.empty()))
                return;
            mediaListDidChange(change.insertions);
        });
    }
    // Both models get the list, or null for no source. resetSelection below reloads them so that
    // only the shown one has rows.
    gridModel_->setList(list_);
    tableModel_->setList(list_);
    updatePlaceholders();
    // Hides a failure label left by the source before.
    updateFetchIndicator(false);
    // Every source gets its own controls, so a private, empty or absent one never keeps the
    // fetch or cancel button of the one before.
    updateFetchControls(std::nullopt);
    // Held to the end of the method: the jump to the top must not count as scrolling by the user.
    QScopedValueRollback<bool> guard(ignoreScroll, true);
    resetSelection();
}

// Positions shift when posts come or go, so the selection is looked up again through the ids of
// its first and last post. A post at row 2 can thus stay selected at row 5 after three new ones
// arrive above it.
void CenterViewController::mediaListDidChange(const std::vector<size_t>& insertions) {
    QScopedValueRollback<bool> guard(ignoreScroll, true);
    IndexSet next;
    // With the source or list gone, next stays empty and the selection is cleared.
    if (hasLiveSource() && list_ && list_->isValid()) {
        const std::set<int> translated = mediaSource_->translateSelection(selectedIndexes_, firstSelectedId_, lastSelectedId_);
        next.insert(translated.begin(), translated.end());
    }
    updatePlaceholders();
    applySelection(next);
    // Only an insertion at position 0 scrolls, to the first selected post or else to the top. A
    // page added at the end leaves the reader's place alone.
    if (std::find(insertions.begin(), insertions.end(), size_t(0)) != insertions.end())
        scrollToIndex(selectedIndexes_.empty() ? 0 : *selectedIndexes_.begin());
}

// The preview is closed once the source is restricted, so it does not go on showing posts the pane
// now hides.
void CenterViewController::sourceInfoChanged() {
    updateItemsLabel();
    if (hasLiveSource() && mediaSource_->isRestricted())
        if (auto* preview = PreviewWindow::existing())
            preview->closePreview();
    updatePlaceholders();
}

void CenterViewController::sourceFetch(const platform::Notification& notification) {
    const auto source = notification.objectAs<MediaSource>();
    // Other sources can be fetching too, for example those of other tabs; their notifications are
    // ignored.
    if (!source || !mediaSource_ || !sameSource(source, mediaSource_))
        return;
    // Without the key the value is not a bool and counts as no failure, so the start of a new
    // fetch also hides an old failure label.
    const QVariant flag = notification.userInfo.value(names::failedKey);
    const bool failed = flag.typeId() == QMetaType::Bool && flag.toBool();
    updateFetchIndicator(failed);
    updateFetchControls(std::nullopt);
}

void CenterViewController::thumbnailLoaded(const platform::Notification& notification) {
    const auto media = notification.objectAs<Media>();
    if (!media || media->isInvalidated())
        return;
    // Dropped even if the post is out of sight, so that it is drawn with the new image when it is
    // next scrolled into view.
    pixmaps_.drop(ThumbnailPixmaps::keyOf(*media));
    const bool grid = browserStyle() == BrowserStyle::flowView;
    // Only a visible row needs repainting, and the search ends at the first match.
    for (int row : visibleIndexes()) {
        const auto shown = grid ? gridModel_->mediaAt(row) : tableModel_->mediaAt(row);
        if (shown && shown->isSameObject(*media)) {
            if (grid)
                gridModel_->rowChanged(row);
            else
                tableModel_->imageChanged(row);
            return;
        }
    }
}

void CenterViewController::userDidLogInOrOut() { ui_->loginButton->setHidden(InstagramClient::isLoggedIn()); }

// The order of tests decides: no live source, then restricted, then content. A Location or Feed
// may show content even with a total of 0, but each source also needs stored posts or a running
// fetch. A user with a total of 40, nothing stored and no fetch gets the empty placeholder.
void CenterViewController::updatePlaceholders() {
    QWidget* chosen = ui_->emptyPlaceholder;
    bool content = false;
    if (!hasLiveSource()) {
        chosen = ui_->accountPlaceholder;
    } else if (mediaSource_->isRestricted()) {
        chosen = ui_->privatePlaceholder;
    } else if (mediaSource_->mediaCount() > 0 || std::dynamic_pointer_cast<Location>(mediaSource_) ||
               std::dynamic_pointer_cast<Feed>(mediaSource_)) {
        if (listCount() > 0 || mediaSource_->isFetching()) {
            chosen = ui_->mediaContentView;
            content = true;
        }
    }
    ui_->mainStack->setCurrentWidget(chosen);
    if (content)
        updateFetchControls(std::nullopt);
}

// ---- scrolling and paging ---------------------------------------------------------------------

void CenterViewController::didScroll(QAbstractItemView* view) {
    // isHidden tells whether the view itself was hidden, so this works while the window or a
    // parent is not visible. Scrolling of the other view is ignored.
    QAbstractItemView* shown = !ui_->flowView->isHidden()    ? static_cast<QAbstractItemView*>(ui_->flowView)
                               : !ui_->tableView->isHidden() ? static_cast<QAbstractItemView*>(ui_->tableView)
                                                             : nullptr;
    if (!shown || view != shown)
        return;
    const QScrollBar* bar = view->verticalScrollBar();
    const float position = bar ? grid_layout::scrollPosition(bar->value(), bar->minimum(), bar->maximum()) : 0.0f;
    // The next page is asked for once the position passes the threshold. The isFetching test keeps
    // further scroll steps from asking again while that page is on its way.
    if (hasLiveSource() && !ignoreScroll && position > pagingThreshold && !mediaSource_->isFetching())
        mediaSource_->fetchNext();
    refreshVisibleThumbnails();
}

// A new width can change the scroll range and value by itself, which must not start a fetch.
void CenterViewController::flowDidResize() {
    QScopedValueRollback<bool> guard(ignoreScroll, true);
    layoutFlowItems(true);
}

// ---- views ------------------------------------------------------------------------------------

void CenterViewController::relayoutCollectionView() { ui_->flowView->doItemsLayout(); }

// Sizes the grid items for the zoom, viewport and titles. It returns early when neither size nor
// titles changed, so repeated calls cost no layout.
void CenterViewController::layoutFlowItems(bool keepScroll) {
    QWidget* viewport = ui_->flowView->viewport();
    const float width = static_cast<float>(viewport->width());
    const float height = static_cast<float>(viewport->height());
    const QSize size = grid_layout::itemSize(zoom(), width, height, 0.0f, showTitles_);
    if (size == flowDelegate_->itemSize() && flowDelegate_->showTitle() == showTitles_)
        return;
    QScrollBar* bar = ui_->flowView->verticalScrollBar();
    // The relative position is read before the relayout, which changes the bar's range and would
    // make it meaningless.
    const float position = grid_layout::scrollPosition(bar->value(), bar->minimum(), bar->maximum());
    flowDelegate_->setItemSize(size);
    flowDelegate_->setShowTitle(showTitles_);
    relayoutCollectionView();
    if (!keepScroll)
        return;
    const float view = height;
    // The bar's maximum is the content height less one viewport, so adding it back gives the full
    // height: maximum 1400 and viewport 600 make 2000.
    const float content = static_cast<float>(std::max(0, bar->maximum())) + view;
    bar->setValue(grid_layout::keptScrollOffset(position, content, view, 0.0f));
}

// The table's counterpart of layoutFlowItems. One side length sets both the row height and the
// width of the image column, so the image cells stay square.
void CenterViewController::layoutTableRows(bool keepScroll) {
    auto* table = ui_->tableView;
    const int side = grid_layout::tableRowHeight(zoom());
    if (table->verticalHeader()->defaultSectionSize() == side)
        return;
    QScrollBar* bar = table->verticalScrollBar();
    const float position = grid_layout::scrollPosition(bar->value(), bar->minimum(), bar->maximum());
    table->setColumnWidth(0, side);
    table->verticalHeader()->setDefaultSectionSize(side);
    if (!keepScroll)
        return;
    const float view = static_cast<float>(table->viewport()->height());
    // The height follows from the rows: 200 rows of 60 make 12000.
    const float content = static_cast<float>(tableModel_->rowCount()) * static_cast<float>(side);
    bar->setValue(grid_layout::keptScrollOffset(position, content, view, 0.0f));
}

// The pane passes itself when it restores a tab. The old scroll position is then not kept, because
// restoreTabState scrolls to its own place afterwards.
void CenterViewController::zoomSlider(QObject* sender) {
    const bool keep = sender != this;
    {
        QScopedValueRollback<bool> guard(ignoreScroll, true);
        layoutFlowItems(keep);
        layoutTableRows(keep);
    }
    refreshVisibleThumbnails();
}

// Swaps the visible view to match the checked button. With the pane as sender it stops after the
// layout, since restoreTabState then applies its own selection and scroll.
void CenterViewController::changeView(QObject* sender) {
    const bool senderIsPane = sender == this;
    // Remembered before the models are reloaded, so that the new view can be scrolled to the same
    // post.
    const int first = senderIsPane || selectedIndexes_.empty() ? 0 : *selectedIndexes_.begin();
    const bool grid = browserStyle() == BrowserStyle::flowView;
    // The grid's state is derived from the table's, so exactly one of the two is hidden.
    ui_->tableView->setHidden(grid);
    ui_->flowView->setHidden(!ui_->tableView->isHidden());
    // The hidden view holds no data.
    if (grid && tableModel_->rowCount() > 0)
        tableModel_->reload(false);
    if (!grid && gridModel_->rowCount() > 0)
        gridModel_->reload(false);
    if (window()->isVisible())
        (grid ? static_cast<QWidget*>(ui_->flowView) : ui_->tableView)->setFocus();
    QScopedValueRollback<bool> guard(ignoreScroll, true);
    // Titles may have been toggled while the table was shown.
    if (grid)
        layoutFlowItems(!senderIsPane);
    if (senderIsPane)
        return;
    // No value means: keep the pane's selection and show it in the view that has just appeared.
    applySelection(std::nullopt);
    scrollToIndex(first);
    refreshVisibleThumbnails();
}

// Without relayout, or in table mode, the value is only stored, and changeView applies it when the
// grid is next laid out.
void CenterViewController::setShowTitles(bool value, bool relayout) {
    showTitles_ = value;
    if (!relayout || browserStyle() != BrowserStyle::flowView)
        return;
    {
        QScopedValueRollback<bool> guard(ignoreScroll, true);
        layoutFlowItems(true);
    }
    ui_->flowView->viewport()->update();
}

void CenterViewController::toggleShowTitles(QObject*) {
    QScopedValueRollback<bool> guard(ignoreScroll, true);
    setShowTitles(!showTitles_, true);
}

// The rows now in the viewport, clipped to what both the list and the shown model have, as the two
// can differ for a moment.
CenterViewController::IndexSet CenterViewController::visibleIndexes() const {
    IndexSet out;
    const int count = std::min(listCount(), shownCount());
    if (count <= 0)
        return out;
    int first = 0;
    int last = -1;
    if (browserStyle() == BrowserStyle::tableView) {
        const auto* table = ui_->tableView;
        first = table->rowAt(0);
        if (first < 0)
            return out;
        // rowAt answers -1 below the last row. When the rows do not fill the viewport, the last
        // row is therefore the end.
        last = table->rowAt(table->viewport()->height() - 1);
        if (last < 0)
            last = count - 1;
    } else {
        const auto* grid = ui_->flowView;
        // The grid's range is calculated from scroll value, viewport and cell size, so no item has
        // to be asked for its place.
        const auto range =
            grid_layout::visibleItems(grid->verticalScrollBar()->value(), grid->viewport()->width(),
                                      grid->viewport()->height(), grid_layout::cellSize(flowDelegate_->itemSize()), count);
        first = range.first;
        last = range.last;
    }
    last = std::min(last, count - 1);
    // Rows rise, so inserting with the end as hint takes constant time each.
    for (int i = std::max(0, first); i <= last; ++i)
        out.insert(out.end(), i);
    return out;
}

std::vector<std::shared_ptr<Media>> CenterViewController::visibleMedia() const {
    std::vector<std::shared_ptr<Media>> out;
    const bool grid = browserStyle() == BrowserStyle::flowView;
    for (int row : visibleIndexes())
        if (auto media = grid ? gridModel_->mediaAt(row) : tableModel_->mediaAt(row))
            out.push_back(std::move(media));
    return out;
}

// Many calls within one turn of the event loop end in a single prefetch. It reads the visible rows
// when the timer fires, after the scrolling or layout that asked for it.
void CenterViewController::refreshVisibleThumbnails() {
    if (thumbnailRefreshPending_)
        return;
    thumbnailRefreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        thumbnailRefreshPending_ = false;
        Media::prefetchThumbnails(visibleMedia());
    });
}

// Brings the post to the top of the view. Index 0, a negative index and one past the end all
// scroll to the very top.
void CenterViewController::scrollToIndex(int index) {
    const int count = shownCount();
    if (browserStyle() == BrowserStyle::tableView) {
        auto* table = ui_->tableView;
        if (index <= 0 || index >= count) {
            table->verticalScrollBar()->setValue(0);
            return;
        }
        table->scrollTo(tableModel_->index(index, 0), QAbstractItemView::PositionAtTop);
        return;
    }
    // Laid out first so that the bar's range covers the present rows; setValue would otherwise be
    // cut to the old maximum.
    relayoutCollectionView();
    QScrollBar* bar = ui_->flowView->verticalScrollBar();
    if (index <= 0 || index >= count) {
        bar->setValue(0);
        return;
    }
    // The item's top less one point: the top of its cell.
    bar->setValue(grid_layout::cellTop(index, ui_->flowView->viewport()->width(),
                                       grid_layout::cellSize(flowDelegate_->itemSize())));
}

// Opens the post's page only if the row still has a live post whose address the desktop helper
// accepts.
void CenterViewController::openPost(int row) {
    if (row < 0 || row >= shownCount())
        return;
    const auto media = mediaAtListIndex(row);
    if (!media || media->isInvalidated())
        return;
    const auto url = media->postUrl();
    if (!url || !platform::Desktop::isOpenable(*url))
        return;
    platform::Desktop::shared()->openUrl(*url);
}

// ---- selection --------------------------------------------------------------------------------

CenterViewController::IndexSet CenterViewController::clippedSelection(const IndexSet& proposed) const {
    if (!mediaSource_)
        return {};
    // The two cuts keep positions from 0 to listCount - 1. With 5 posts, {-1, 2, 4, 5, 9} first
    // becomes {-1, 2, 4} and then {2, 4}.
    IndexSet out(proposed.begin(), proposed.lower_bound(listCount()));
    out.erase(out.begin(), out.lower_bound(0));
    return out;
}

// Remembers the ids of both ends while the positions are still right; mediaListDidChange needs
// them after the list has moved. An end without a live post leaves its id unset.
void CenterViewController::storeSelectionIds() {
    firstSelectedId_.reset();
    lastSelectedId_.reset();
    if (!mediaSource_ || selectedIndexes_.empty())
        return;
    if (auto first = mediaAtListIndex(*selectedIndexes_.begin()); first && !first->isInvalidated())
        firstSelectedId_ = first->id();
    if (auto last = mediaAtListIndex(*selectedIndexes_.rbegin()); last && !last->isInvalidated())
        lastSelectedId_ = last->id();
}

// Stores the selection and updates what depends on it, but does not touch the view. Callers that
// start from code must select there themselves, as applySelection does.
void CenterViewController::setSelection(const IndexSet& selection) {
    selectedIndexes_ = selection;
    storeSelectionIds();
    ui_->importButton->setEnabled(!selection.empty());
    // With one post the list keeps the keys and the preview follows it; with several the preview
    // may take them to step through its items. A shown preview shows the new selection.
    PreviewWindow::shared()->followSelection(static_cast<int>(selectedIndexes_.size()));
    updateItemsLabel();
}

// A single post counts as current only while the posts themselves are in front. Several selected
// posts, none, or a placeholder make it null.
void CenterViewController::updateSelectedMedia() {
    std::shared_ptr<Media> media;
    if (mediaSource_ && selectedIndexes_.size() == 1 && shownMainView() == ui_->mediaContentView)
        media = mediaAtListIndex(*selectedIndexes_.begin());
    setSelectedMedia(std::move(media));
}

void CenterViewController::setSelectedMedia(std::shared_ptr<Media> media) {
    // Compared before the move. Two objects for the same post count as the same, so the
    // notification goes out only when the post really changes, though the pointer is replaced
    // either way.
    const bool same = (!media && !selectedMedia_) || (media && selectedMedia_ && media->isSameObject(*selectedMedia_));
    selectedMedia_ = std::move(media);
    if (!same)
        platform::NotificationCenter::defaultCenter().post(names::currentMediaDidChangeNotification,
                                                           selectedMedia_);
}

// Reduces the view's ranges to their rows; a set, so a row found in more than one range counts
// once.
CenterViewController::IndexSet CenterViewController::viewSelection(QAbstractItemView* view) const {
    IndexSet out;
    for (const QItemSelectionRange& range : view->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            out.insert(out.end(), row);
    return out;
}

// Neighbouring rows are joined into ranges: {2, 3, 4, 7} becomes 2 to 4 and 7. A selection of a
// whole long list is thus one range rather than one per row.
void CenterViewController::selectInView(QAbstractItemView* view, const IndexSet& selection) {
    QAbstractItemModel* model = view->model();
    const int lastColumn = std::max(0, model->columnCount() - 1);
    QItemSelection items;
    for (auto it = selection.begin(); it != selection.end();) {
        const int top = *it;
        int bottom = top;
        for (++it; it != selection.end() && *it == bottom + 1; ++it)
            bottom = *it;
        items.select(model->index(top, 0), model->index(bottom, lastColumn));
    }
    auto* selectionModel = view->selectionModel();
    // An equal selection is not set again, which spares the view a needless change.
    if (selectionModel->selection() != items)
        selectionModel->select(items, QItemSelectionModel::ClearAndSelect);
    // Moves the keyboard's starting point to the first selected row; NoUpdate keeps that from
    // changing the selection.
    if (!selection.empty())
        selectionModel->setCurrentIndex(model->index(*selection.begin(), 0), QItemSelectionModel::NoUpdate);
}

// Fills the shown mode's model and empties the other. The selection must be applied again
// afterwards, as applySelection does.
void CenterViewController::reloadShownView() {
    const bool grid = browserStyle() == BrowserStyle::flowView;
    gridModel_->reload(grid);
    tableModel_->reload(!grid);
}

// Reloads the shown view and selects in it. With a value, that becomes the pane's selection;
// without one, selectedIndexes_ is only shown again, and settingSelection_ keeps the view's answer
// from being stored over it.
void CenterViewController::applySelection(const std::optional<IndexSet>& selection) {
    settingSelection_ = !selection.has_value();
    reloadShownView();
    const IndexSet target = clippedSelection(selection ? *selection : selectedIndexes_);
    QAbstractItemView* view = modeView();
    // The view's signals are muted while it is being changed, and one explicit call then handles
    // the result. This also covers a selection that was already equal and emits nothing.
    applyingToView_ = true;
    selectInView(view, target);
    applyingToView_ = false;
    viewSelectionDidChange(view);
    settingSelection_ = false;
    refreshVisibleThumbnails();
}

// The hidden view is ignored, because its emptied model would otherwise clear the pane's
// selection.
void CenterViewController::viewSelectionDidChange(QAbstractItemView* view) {
    if (applyingToView_ || view->isHidden())
        return;
    if (!settingSelection_)
        setSelection(clippedSelection(viewSelection(view)));
    updateSelectedMedia();
}

// Passes an empty set rather than no value, so the empty selection is stored too. The ids are
// cleared as well, so the old source's ids are not looked up in the new one.
void CenterViewController::resetSelection() {
    selectedIndexes_.clear();
    storeSelectionIds();
    applySelection(IndexSet{});
    scrollToIndex(0);
    updateItemsLabel();
    if (auto* preview = PreviewWindow::existing())
        preview->closePreview();
}

// ---- fetch state and controls -----------------------------------------------------------------

void CenterViewController::updateFetchControls(std::optional<bool> downloading) {
    // An empty optional is not equal to true, so it reaches the second test: a running download
    // stays until a caller passes false. After that the source decides, a fetch in progress before
    // more pages.
    if (downloading == true || (!downloading && fetchState_ == FetchState::downloading)) {
        fetchState_ = FetchState::downloading;
    } else if (hasLiveSource() && mediaSource_->isFetching()) {
        fetchState_ = FetchState::fetching;
    } else if (hasLiveSource() && mediaSource_->hasNext()) {
        fetchState_ = FetchState::moreToFetch;
    } else {
        fetchState_ = FetchState::allFetched;
    }
    const FetchState state = fetchState_;
    const bool busy = state == FetchState::downloading || state == FetchState::fetching;
    ui_->cancelButton->setVisible(busy);
    ui_->cancelButton->setEnabled(busy);
    progressView_->setVisible(state == FetchState::downloading);
    // The panel is placed only when really visible; resizeEvent places it for later sizes.
    if (progressView_->isVisible())
        placeProgressView();
    ui_->fetchButton->setVisible(state == FetchState::moreToFetch);
    if (state == FetchState::moreToFetch) {
        ui_->fetchButton->setEnabled(true);
        // The label matches fetch(), which passes fetchAllCount for a User and fetchSomeCount for
        // other sources.
        ui_->fetchButton->setText(std::dynamic_pointer_cast<User>(mediaSource_) ? QStringLiteral("Fetch All")
                                                                                : QStringLiteral("Fetch 500"));
    }
    ui_->importButton->setVisible(true);
    // Needs selected posts and no running work.
    ui_->importButton->setEnabled(!busy && !selectedIndexes_.empty());
    ui_->importAllButton->setVisible(state == FetchState::allFetched);
    if (state == FetchState::allFetched)
        ui_->importAllButton->setEnabled(hasLiveSource() && listCount() > 0);
    // During a download the folder and view mode are locked; a fetch leaves them usable.
    const bool idle = state != FetchState::downloading;
    ui_->pathControl->setEnabled(idle);
    ui_->tableModeButton->setEnabled(idle);
    ui_->gridModeButton->setEnabled(idle);
}

// The animation follows the source's own state, while the failure comes from the caller, since the
// source is not asked for it here.
void CenterViewController::updateFetchIndicator(bool failed) {
    QLabel* label = ui_->failLabel;
    if (!hasLiveSource()) {
        ui_->fetchIndicator->stopAnimation();
        label->hide();
        return;
    }
    if (mediaSource_->isFetching())
        ui_->fetchIndicator->startAnimation();
    else
        ui_->fetchIndicator->stopAnimation();
    if (!failed) {
        label->hide();
        return;
    }
    // An earlier fade may have left the opacity at 0, and the label would be shown but invisible.
    failOpacity_->setOpacity(1.0);
    label->show();
    // The fade runs even when the source changed meanwhile; a later call without failure hides it.
    QPointer<QGraphicsOpacityEffect> effect = failOpacity_;
    // The pane as context cancels the timer when it is destroyed. The effect is checked on its own
    // before the animation is made its child.
    QTimer::singleShot(timing().failFadeDelay, this, [effect] {
        if (!effect)
            return;
        auto* fade = new QPropertyAnimation(effect, "opacity", effect);
        fade->setDuration(static_cast<int>(timing().failFadeDuration.count()));
        fade->setEndValue(0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// With 1250 stored, 3 selected and a total of 3000, an English locale gives "3 of 1,250 selected
// |  3,000 total". Without a selection it reads "1,250 items", and a total of 0 is left out.
void CenterViewController::updateItemsLabel() {
    if (!hasLiveSource()) {
        ui_->itemsLabel->setText(QStringLiteral("0 items"));
        return;
    }
    const qint64 stored = listCount();
    const qint64 selected = static_cast<qint64>(selectedIndexes_.size());
    QString text;
    if (selected == 0)
        text = stored == 1 ? QStringLiteral("1 item") : formatted(stored) + QStringLiteral(" items");
    else
        text = formatted(selected) + QStringLiteral(" of ") + formatted(stored) + QStringLiteral(" selected");
    const qint64 total = mediaSource_->mediaCount();
    if (total > 0)
        text += QStringLiteral("  |  ") + formatted(total) + QStringLiteral(" total");
    ui_->itemsLabel->setText(text);
}

// ---- actions ----------------------------------------------------------------------------------

void CenterViewController::fetch(QObject*) {
    if (!hasLiveSource())
        return;
    mediaSource_->fetchMedia(std::dynamic_pointer_cast<User>(mediaSource_) ? fetchAllCount : fetchSomeCount);
}

// The state decides what is cancelled: the source's request, if it has one, or the running
// download.
void CenterViewController::cancel(QObject*) {
    if (fetchState_ != FetchState::downloading) {
        if (hasLiveSource())
            if (const auto request = mediaSource_->fetchRequest())
                request->cancel();
    } else {
        postActions_->cancel();
    }
    // The controls follow when the cancelled work reports its end.
    ui_->cancelButton->setEnabled(false);
    // The disabled button can no longer hold the focus, so the keys go back to the posts.
    if (window()->isVisible())
        modeView()->setFocus();
}

std::optional<QString> CenterViewController::exportName() const {
    if (!hasLiveSource())
        return std::nullopt;
    return mediaSource_->exportName();
}

// Posts come in list order. Missing or invalidated ones are left out, so the result can be shorter
// than the set.
std::vector<std::shared_ptr<Media>> CenterViewController::mediaAtIndexes(const IndexSet& indexes) const {
    std::vector<std::shared_ptr<Media>> posts;
    for (int index : indexes)
        if (auto post = mediaAtListIndex(index); post && !post->isInvalidated())
            posts.push_back(std::move(post));
    return posts;
}

// The posts and their sub-folder are taken now: a source change while the folder dialog is open
// never files them under another source.
void CenterViewController::download(QObject*) {
    if (!hasLiveSource())
        return;
    postActions_->download(mediaAtIndexes(selectedIndexes_), exportName());
}

void CenterViewController::downloadAll(QObject*) {
    if (!hasLiveSource())
        return;
    IndexSet all;
    for (int i = 0; i < listCount(); ++i)
        all.insert(all.end(), i);
    postActions_->download(mediaAtIndexes(all), exportName());
}

void CenterViewController::downloadItems(QObject*) {
    if (!hasLiveSource())
        return;
    // The menu's rule picks the positions, taking the clicked row into account, so they need not
    // be the selection that download() uses.
    const auto positions = PostMenuItems::downloadPositions(menuContext());
    postActions_->download(mediaAtIndexes(IndexSet(positions.begin(), positions.end())), exportName());
}

// A snapshot of the pane's state, so that the rules for the menu work on plain values and not on
// the views.
PostMenuContext CenterViewController::menuContext() const {
    PostMenuContext context;
    context.mode = browserStyle();
    context.clickedRow = clickedRow_;
    context.selected = selectedIndexes_;
    context.hasSource = hasLiveSource();
    context.postCount = listCount();
    return context;
}

// The one post a menu action applies to, or null when the context index is not valid or the post
// is gone. The export actions do nothing on null.
std::shared_ptr<Media> CenterViewController::contextMedia() const {
    const PostMenuContext context = menuContext();
    const int index = context.contextIndex();
    if (!context.isValid(index))
        return nullptr;
    auto post = mediaAtListIndex(index);
    return post && !post->isInvalidated() ? post : nullptr;
}

void CenterViewController::showContextMenu(QAbstractItemView* view, const QPoint& pos) {
    if (view != ui_->tableView && view != ui_->flowView)
        return;
    // In the grid the row stays -1. In the table it is the row under the pointer, and -1 again
    // over empty space.
    clickedRow_ = -1;
    if (view == ui_->tableView)
        clickedRow_ = ui_->tableView->indexAt(pos).row();
    contextMenu_->popup(view->viewport()->mapToGlobal(pos));
}

// Decides which items appear; validateMenuItems then sets the title and whether showing in the
// folder is possible.
void CenterViewController::menuNeedsUpdate() {
    const PostMenuItems items = PostMenuItems::forContext(menuContext());
    menuActions_.download->setVisible(items.downloadVisible);
    for (QAction* item : {menuActions_.openInBrowser, menuActions_.showInFolder, menuActions_.copyLink,
                          menuActions_.exportLikes, menuActions_.exportComments})
        item->setVisible(items.postItemsVisible);
}

void CenterViewController::validateMenuItems() {
    menuActions_.download->setText(PostMenuItems::forContext(menuContext()).downloadTitle);
    menuActions_.download->setEnabled(true);
    menuActions_.showInFolder->setEnabled(PostActions::canShowInFolder(contextMedia(), exportName()));
}

void CenterViewController::exportLikes(QObject*) {
    if (auto post = contextMedia())
        postActions_->exportLikes(post);
}

void CenterViewController::exportComments(QObject*) {
    if (auto post = contextMedia())
        postActions_->exportComments(post);
}

void CenterViewController::openInBrowser(QObject*) { PostActions::openInBrowser(contextMedia()); }
void CenterViewController::showInFinder(QObject*) { PostActions::showInFolder(contextMedia(), exportName()); }
void CenterViewController::copyURL(QObject*) { PostActions::copyLink(contextMedia()); }

// Works as a toggle: a visible preview is closed. Otherwise it gets this pane's source before it
// is shown, and may take the keys only with more than one selected post.
void CenterViewController::quickLook(QObject*) {
    PreviewWindow* preview = PreviewWindow::shared();
    if (preview->isVisible()) {
        preview->closePreview();
        return;
    }
    preview->setDataSource(&previewSource_);
    preview->setMayBecomeKey(selectedIndexes_.size() > 1);
    preview->showPreview();
}

// ---- saved view state -------------------------------------------------------------------------

void CenterViewController::saveTabState(TabState& state) const {
    state.mode = browserStyle();
    state.showTitles = showTitles_;
    state.scale = zoom();
    // Cleared first, because the state is reused and an early return below must not leave an older
    // selection in it.
    state.selectedIndexes.clear();
    state.firstId.reset();
    state.lastId.reset();
    if (!hasLiveSource() || selectedIndexes_.empty())
        return;
    // The ids of both ends are what restoreTabState searches by, so without two live ends no
    // selection is saved.
    const auto first = mediaAtListIndex(*selectedIndexes_.begin());
    const auto last = mediaAtListIndex(*selectedIndexes_.rbegin());
    if (!first || !last || first->isInvalidated() || last->isInvalidated())
        return; // positions the list no longer has are not worth keeping
    state.selectedIndexes = selectedIndexes_;
    state.firstId = first->id();
    state.lastId = last->id();
}

// The tab's source must already be set, because sourceChange resets the selection and the scroll
// position. The order here is titles, mode, zoom, selection and then scrolling, which needs the
// final layout.
void CenterViewController::restoreTabState(const TabState& state) {
    QScopedValueRollback<bool> guard(ignoreScroll, true);
    // Titles first: switching the view lays the grid out for them, so a tab whose titles differ
    // but whose zoom is the same does not keep the other tab's caption area.
    setShowTitles(state.showTitles, false);
    setBrowserStyle(state.mode);
    // The pane as sender keeps changeView from applying the other tab's selection to this one.
    changeView(this);
    // NaN is replaced before clamping, since comparisons with NaN are false and a clamp cannot be
    // relied on to remove it.
    const float scale = grid_layout::clampZoom(std::isnan(state.scale) ? TabState::defaultScale : state.scale);
    // The small margin absorbs the rounding to whole slider steps, so a tab with the same zoom
    // skips the second layout.
    if (std::fabs(zoom() - scale) > 0.0001f) {
        setZoom(scale);
        zoomSlider(this);
    }
    IndexSet selection;
    if (hasLiveSource() && list_ && list_->isValid()) {
        // Found by the ids of its ends (read by id, not by position); then only positions inside
        // the list count.
        const std::set<int> translated =
            mediaSource_->translateSelection(state.selectedIndexes, state.firstId, state.lastId);
        selection = clippedSelection(IndexSet(translated.begin(), translated.end()));
    }
    // Runs even with an empty set, so that the selection of the tab before does not remain.
    applySelection(selection);
    scrollToIndex(selectedIndexes_.empty() ? 0 : *selectedIndexes_.begin());
}

void CenterViewController::login(QObject*) { emit loginRequested(); }
void CenterViewController::addAccount(QObject*) { emit addAccountRequested(); }
