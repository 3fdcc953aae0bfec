/*
 * Runs the list of sources and the preview panel below it. Database observations and application
 * notifications update the model, the selection and the preview. A row picked by the user goes to
 * the data manager as the current source, and mediaSourceDidChangeNotification brings the
 * selection and preview into line with that source. The flag settingSelection_ keeps the two
 * directions apart: while it is set, a selection change comes from this code and is not sent on.
 * The views are built before the observations start, because the handlers use them.
 */
#include "LeftViewController.h"

#include "SourceRecords.h"
#include "LocationPreview.h"
#include "SourceListDelegate.h"
#include "SourcePreviews.h"
#include "SourceTabs.h"
#include "Spinner.h"

#include "model/DataManager.h"
#include "model/Feed.h"
#include "model/Hashtag.h"
#include "model/Location.h"
#include "model/Media.h"
#include "model/SearchItem.h"
#include "model/User.h"
#include "platform/Desktop.h"
#include "platform/DispatchQueue.h"
#include "platform/Http.h"
#include "service/DownloadManager.h"
#include "service/InstagramClient.h"
#include "store/Database.h"
#include "model/NotificationNames.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The guarded pointer turns null when the controller is destroyed, so shared() does not hand out a
// dead one.
QPointer<LeftViewController>& sharedController() {
    static QPointer<LeftViewController> controller;
    return controller;
}

// The loading bar works in whole steps, so a ratio from 0 to 1 is scaled by this number.
constexpr int kProgressSteps = 1000;

// The outline has no disclosure triangles, so the indentation area stays plain (also when the
// row is selected).
class Outline : public QTreeView {
public:
    explicit Outline(QWidget* parent) : QTreeView(parent) {
        // setStyle does not take ownership of a style, so the outline is made its parent and
        // deletes it.
        auto* style = new PlainIndentStyle();
        style->setParent(this);
        setStyle(style);
    }

protected:
    void drawBranches(QPainter*, const QRect&, const QModelIndex&) const override {}

private:
    // The selection is painted by the delegate alone, not across the indentation.
    class PlainIndentStyle : public QProxyStyle {
    public:
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            // With this hint at 0 the view keeps the selection to the item itself and leaves the
            // indentation out. Every other hint goes to the base style.
            if (hint == SH_ItemView_ShowDecorationSelected)
                return 0;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
};

} // namespace

// Stands outside any namespace because Q_INIT_RESOURCE cannot be used inside one. The call keeps
// the icons available when this code is linked from a static library.
static void initSourceListResources() { Q_INIT_RESOURCE(sourcelist); }

LeftViewController* LeftViewController::shared() { return sharedController().data(); }

LeftViewController::LeftViewController(DataManager& manager, QWidget* parent)
    : QWidget(parent), manager_(manager), db_(manager.database()), model_(new SourceListModel(this)),
      clock_(new SpinnerClock(this)), delegate_(new SourceListDelegate(*clock_, this)),
      serializationQueue_(std::make_unique<platform::DispatchQueue>("com.quennet.vistrel.lvc-queue",
                                                                      platform::DispatchQueue::Kind::Concurrent)) {
    sharedController() = this;
    initSourceListResources();
    // qFatal ends the process, so the code below can use db_ without checking it.
    if (!db_)
        qFatal("The source list cannot open the database.");
    setObjectName(QStringLiteral("LeftViewController"));
    buildViews();
    observe();
    model_->setAccount(accountRow(), accountRow() ? manager_.feed() : nullptr);
    reloadSourceList();
}

// Stops whatever could still call back into this object: the request is cancelled, then the
// notification and database observations are dropped while the members their handlers use still
// exist. The queue is shut down last.
LeftViewController::~LeftViewController() {
    if (lastRequest_)
        lastRequest_->cancel();
    observers_.clear();
    for (auto& token : tokens_)
        token = {};
    mediaToken_ = {};
    serializationQueue_->shutdown();
}

// ---- Views ------------------------------------------------------------------------------------

void LeftViewController::buildViews() {
    outline_ = new Outline(this);
    outline_->setObjectName(QStringLiteral("accountsOutline"));
    outline_->setModel(model_);
    outline_->setItemDelegate(delegate_);
    outline_->setHeaderHidden(true);
    outline_->setRootIsDecorated(false);
    outline_->setItemsExpandable(false);
    outline_->setExpandsOnDoubleClick(false);
    outline_->setIndentation(10);
    outline_->setUniformRowHeights(false);
    outline_->setFrameShape(QFrame::NoFrame);
    outline_->setSelectionMode(QAbstractItemView::SingleSelection);
    outline_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, Qt sends mouse moves only while a button is held, and hovering over a
    // header would go unnoticed.
    outline_->setMouseTracking(true);
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    outline_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // Mouse events of a scrolling view arrive at its viewport, so the filter is set there and not
    // on the outline.
    outline_->viewport()->installEventFilter(this);
    QPalette palette = outline_->palette();
    // The list takes the window's background colour, so it blends in with the pane around it.
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    outline_->setPalette(palette);

    // setModel gives the view a new selection model, so this connection has to come after it.
    // Setting another model later would need the connection again.
    connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { selectionChanged(); });
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parent, int first, int last) {
        // New top rows (the account, a group) open at once, and so does the account for its
        // feed; a group's new rows are leaves (expanding them would only keep persistent indexes).
        if (!parent.isValid()) {
            for (int row = first; row <= last; ++row)
                outline_->expand(model_->index(row, 0));
        } else if (parent.data(SourceListModel::RowKindRole).toString() == QLatin1String("LoginCell")) {
            outline_->expand(parent);
        }
    });
    // A model reset makes the tree forget which rows were open. With the triangles gone the user
    // could not open them again, so all are expanded.
    connect(model_, &QAbstractItemModel::modelReset, outline_, &QTreeView::expandAll);
    connect(clock_, &SpinnerClock::tick, this, &LeftViewController::repaintSpinningRows);
    connect(outline_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex clicked = outline_->indexAt(pos);
        // Must run before the check below: it hides every action, the separator included, when the
        // clicked row has no source. A right-click on a header or on empty space therefore opens
        // no menu.
        prepareContextMenu(clicked);
        const auto actions = contextMenu_->actions();
        if (std::any_of(actions.begin(), actions.end(), [](QAction* a) { return a->isVisible(); }))
            contextMenu_->popup(outline_->viewport()->mapToGlobal(pos));
    });

    buildPreviewPanel();
    buildContextMenu();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(outline_, 1);
    layout->addWidget(previewPanel_);
    // Opens the rows that were in the model before the rowsInserted connection was made.
    outline_->expandAll();
}

void LeftViewController::buildPreviewPanel() {
    previewPanel_ = new QWidget(this);
    previewPanel_->setObjectName(QStringLiteral("previewPanel"));
    previewPanel_->setMaximumHeight(0); // hidden until there is something to show
    previewPanel_->setMinimumHeight(0);
    previewPanel_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    previewPanel_->setFixedHeight(0);

    userPreview_ = new UserPreview(manager_, previewPanel_);
    hashtagPreview_ = new HashtagPreview(manager_, previewPanel_);
    locationPreview_ = new LocationPreview(manager_, previewPanel_);
    // One list for code that treats all previews alike: the layout below, updatePreview and
    // visiblePreview.
    previews_ = {userPreview_, hashtagPreview_, locationPreview_};

    starButton_ = new QToolButton(previewPanel_);
    starButton_->setObjectName(QStringLiteral("starButton"));
    starButton_->setAutoRaise(true);
    starButton_->setIconSize(QSize(18, 18));
    starButton_->setCursor(Qt::PointingHandCursor);
    starButton_->setToolTip(tr("Add to or remove from the list"));
    connect(starButton_, &QToolButton::clicked, this, &LeftViewController::star);

    loadingProgress_ = new QProgressBar(previewPanel_);
    loadingProgress_->setObjectName(QStringLiteral("loadingProgress"));
    loadingProgress_->setRange(0, kProgressSteps);
    loadingProgress_->setValue(0);
    loadingProgress_->setTextVisible(false);
    loadingProgress_->setFixedHeight(4);

    auto* rule = new QFrame(previewPanel_);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setForegroundRole(QPalette::Mid);
    auto* grid = new QGridLayout(previewPanel_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(rule, 0, 0);
    // The previews share one grid cell and take turns in it. They start hidden, and updatePreview
    // shows the one that fits the source.
    for (auto* preview : previews_) {
        grid->addWidget(preview, 1, 0);
        preview->hide();
    }
    // Lies in the same cell as the previews, in its top right corner, which is why updatePreview
    // raises the button above them.
    grid->addWidget(starButton_, 1, 0, Qt::AlignTop | Qt::AlignRight);
    grid->addWidget(loadingProgress_, 2, 0);
    grid->setRowStretch(1, 1);

    // QWidget has no fixed-height property: the animation moves the maximum, the minimum follows.
    previewAnimation_ = new QPropertyAnimation(previewPanel_, "maximumHeight", this);
    previewAnimation_->setDuration(200);
    previewAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // With the minimum equal to the maximum at each step, the layout has to give the panel exactly
    // the animated height.
    connect(previewAnimation_, &QPropertyAnimation::valueChanged, this,
            [this](const QVariant& v) { previewPanel_->setMinimumHeight(v.toInt()); });
    connect(previewAnimation_, &QPropertyAnimation::finished, this, [this] {
        // Also reached when the panel has just closed; no row was covered then, so the list stays
        // where it is.
        if (!previewShown_)
            return;
        // Once the panel is in, the selected row may be covered: bring it back on a later turn.
        QTimer::singleShot(0, this, [this] {
            const auto selected = outline_->selectionModel()->selectedRows();
            if (!selected.isEmpty())
                outline_->scrollTo(selected.first());
        });
    });
}

// The actions work on clickedRow_, which prepareContextMenu sets before the menu opens, and not on
// the selected row.
void LeftViewController::buildContextMenu() {
    contextMenu_ = new QMenu(this);
    openInNewTab_ = contextMenu_->addAction(tr("Open in New Tab"), this, &LeftViewController::openInNewTab);
    openInBrowser_ = contextMenu_->addAction(tr("Open in Browser"), this, &LeftViewController::openInBrowser);
    showInFolder_ = contextMenu_->addAction(tr("Show in Folder"), this, &LeftViewController::showInFolder);
    contextMenu_->addSeparator();
    removeFromList_ = contextMenu_->addAction(tr("Remove from List"), this, &LeftViewController::removeFromList);
}

// ---- Observations -----------------------------------------------------------------------------

void LeftViewController::observe() {
    // The three results are kept as members because groupChanged hands them to the model again at
    // every change. Each holds just the records marked as selected, in the order of their names.
    users_ = db_->objects<User>().where(store::q::eq(QStringLiteral("selected"), true)).sorted(QStringLiteral("username"));
    hashtags_ = db_->objects<Hashtag>().where(store::q::eq(QStringLiteral("selected"), true)).sorted(QStringLiteral("name"));
    places_ = db_->objects<Location>().where(store::q::eq(QStringLiteral("selected"), true)).sorted(QStringLiteral("name"));
    // The tokens are stored under the number of their group, and each handler passes that same
    // number on, so one function serves all three groups.
    tokens_[SourceListModel::Users] =
        users_.observe([this](const store::CollectionChange& c) { groupChanged(SourceListModel::Users, c); });
    tokens_[SourceListModel::Hashtags] =
        hashtags_.observe([this](const store::CollectionChange& c) { groupChanged(SourceListModel::Hashtags, c); });
    tokens_[SourceListModel::Places] =
        places_.observe([this](const store::CollectionChange& c) { groupChanged(SourceListModel::Places, c); });

    auto& center = platform::NotificationCenter::defaultCenter();
    using namespace ::names;
    observers_.push_back(center.addObserver(userDidChangeNotification, [this](auto&) { currentUserChange(); }));
    observers_.push_back(center.addObserver(feedDidChangeNotification, [this](auto&) { currentUserChange(); }));
    observers_.push_back(center.addObserver(mediaSourceDidChangeNotification, [this](auto& n) { sourceChange(n); }));
    observers_.push_back(center.addObserver(currentMediaDidChangeNotification, [this](auto& n) { mediaChange(n); }));
    for (const QString& name : {mediaSourceStartFetchNotification, mediaSourceDidFetchNotification}) {
        observers_.push_back(center.addObserver(name, [this](const platform::Notification& n) {
            // Fetches of other sources are ignored, since the loading bar belongs to the current
            // source.
            if (const auto source = n.objectAs<MediaSource>(); source && source_records::same(source, manager_.mediaSource()))
                updateLoadingProgress();
        }));
    }
    observers_.push_back(center.addObserver(userDidLogInOutNotification, [this](auto&) { userDidLogInOrOut(); }));
    // One observation for every row's spinner and badge: rows are found by their record.
    for (const QString& name : {mediaSourceStartUpdateNotification, mediaSourceDidUpdateNotification})
        observers_.push_back(center.addObserver(name, [this](auto& n) { sourceUpdate(n); }));
}

// Applies a database change to one group of rows. When rows came or went, or on the group's first
// call, the account row, the selection and the preview are brought up to date as well; if just the
// contents of rows changed, the model's own update is enough.
void LeftViewController::groupChanged(SourceListModel::Group group, const store::CollectionChange& change) {
    const store::ResultsBase& results = group == SourceListModel::Users      ? users_.base()
                                        : group == SourceListModel::Hashtags ? hashtags_.base()
                                                                             : places_.base();
    const bool rowsMoved = change.initial || !change.deletions.empty() || !change.insertions.empty();
    // Removing the selected row must not clear the current source.
    settingSelection_ = true;
    model_->applyGroupChange(group, change, results);
    settingSelection_ = false;
    // built_ lets the first call for a group through in any case, so each group gets one full
    // pass.
    if (!rowsMoved && built_[group])
        return;
    // During a search the list shows results, so the group's change must not reload it or move the
    // selection. The preview is still refreshed.
    if (!model_->searchMode())
        reloadSourceList();
    updatePreview();
    built_[group] = true;
}

// The account has a row while the user is signed in and the user record can be read; otherwise
// this is null, which the callers pass on to the model as no account.
std::shared_ptr<User> LeftViewController::accountRow() const {
    if (!InstagramClient::isLoggedIn())
        return nullptr;
    auto user = manager_.user();
    return source_records::readable(user) ? user : nullptr;
}

void LeftViewController::reloadSourceList() {
    const auto account = accountRow();
    // Changing the account can remove the selected row, and Qt then changes the selection by
    // itself. The flag keeps that from clearing the current source.
    settingSelection_ = true;
    model_->setAccount(account, account ? manager_.feed() : nullptr);
    settingSelection_ = false;
    if (!model_->searchMode()) {
        const QModelIndex row = model_->indexOfSource(manager_.mediaSource());
        // If the current source has no row, the selection is left as it is. In search mode this
        // step is skipped altogether.
        if (row.isValid())
            selectRow(row);
    }
    // Rows may have moved under a mouse that did not, and no move event comes in that case.
    updateHoverFromCursor();
}

// Selects a row on behalf of the program, without telling the data manager. An invalid index
// clears the selection, and a row that is already the single selected one is left alone.
void LeftViewController::selectRow(const QModelIndex& index) {
    auto* selection = outline_->selectionModel();
    const auto selected = selection->selectedRows();
    if (index.isValid() && selected.size() == 1 && selected.first() == index)
        return;
    settingSelection_ = true;
    if (index.isValid())
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        selection->clearSelection();
    settingSelection_ = false;
}

void LeftViewController::selectionChanged() {
    // Set while this class moves the selection itself. Without this check a selection that follows
    // the current source would be sent back as a new choice.
    if (settingSelection_)
        return;
    const auto selected = outline_->selectionModel()->selectedRows();
    std::shared_ptr<MediaSource> source;
    if (!selected.isEmpty()) {
        source = model_->sourceAt(selected.first());
        // A search result is not a source yet, so its stored source is asked for. A row with
        // neither leaves source null, and null is then set as the current source.
        if (!source) {
            if (auto result = model_->searchItemAt(selected.first()))
                source = result->storedMediaSource();
        }
    }
    manager_.setMediaSource(source);
}

void LeftViewController::sourceChange(const platform::Notification& n) {
    const auto source = n.objectAs<MediaSource>();
    const QModelIndex row = source_records::readable(source) ? model_->indexOfSource(source) : QModelIndex();
    // A source that is missing, unreadable or not in the list gives an invalid index, and that
    // clears the selection.
    selectRow(row);
    // Lets go of the previous source's media before the new one is observed, so the loading bar
    // follows one source at a time.
    mediaToken_ = {};
    if (source_records::readable(source) && source->isStored()) {
        // Each observation has its own copy of this flag. The first report always updates the bar;
        // later ones do so if media were added or removed, because changed contents do not alter
        // the count.
        bool first = true;
        mediaToken_ = source->media().observe([this, first](const store::CollectionChange& change) mutable {
            if (!first && change.deletions.empty() && change.insertions.empty())
                return;
            first = false;
            updateLoadingProgress();
        });
    }
    updatePreview();
}

void LeftViewController::sourceUpdate(const platform::Notification& n) {
    const auto source = n.objectAs<MediaSource>();
    if (!source)
        return;
    // One source can stand on more than one row, so all its rows are refreshed.
    const auto rows = model_->indexesOf(source);
    model_->refreshRows(rows);
}

void LeftViewController::mediaChange(const platform::Notification& n) {
    // Null when no media is current; updatePreview then falls back to the current source.
    currentMedia_ = n.objectAs<Media>();
    updatePreview();
}

void LeftViewController::currentUserChange() {
    reloadSourceList();
    updatePreview();
}

void LeftViewController::userDidLogInOrOut() {
    // A search is run again, because its rows come from the search and not from the stored groups.
    if (model_->searchMode())
        searchString();
    else
        reloadSourceList();
}

// ---- Loading bar ------------------------------------------------------------------------------

void LeftViewController::updateLoadingProgress() {
    const auto source = manager_.mediaSource();
    // An unreadable source leaves the bar at its last value; updatePreview closes the panel in
    // that case, and showPanel sets the bar to 0.
    if (!source_records::readable(source))
        return;
    double ratio = 0;
    // With 30 of 120 media loaded the ratio is 0.25 and the bar stands at 250 of 1000. When
    // nothing is being fetched, or the total is 0, the ratio stays 0, which also avoids a division
    // by zero.
    if (source->isFetching() && source->mediaCount() > 0)
        ratio = double(source->media().size()) / double(source->mediaCount());
    // More media may be loaded than the source's count says; the clamp keeps the bar within its
    // range.
    loadingProgress_->setValue(static_cast<int>(std::clamp(ratio, 0.0, 1.0) * kProgressSteps));
}

// ---- Preview ----------------------------------------------------------------------------------

MediaSourcePreview* LeftViewController::visiblePreview() const {
    for (auto* preview : previews_) {
        // isHidden asks whether the preview itself was hidden. isVisible would also be false
        // whenever the window is not shown, and the chosen preview would not be found.
        if (!preview->isHidden())
            return preview;
    }
    return nullptr;
}

// Chooses what the panel shows. The owner of the current media comes first, then the current
// source; the class of that subject picks the preview. With no readable subject, or one of another
// class, the panel closes.
void LeftViewController::updatePreview() {
    std::shared_ptr<MediaSource> subject;
    if (currentMedia_ && !currentMedia_->isInvalidated()) {
        if (currentMedia_->isStored())
            subject = currentMedia_->user().first();
        // Used when the media is not stored or its stored owner cannot be read: the owner is then
        // found or made from the owner id and the media.
        if (!source_records::readable(subject))
            subject = User::getOrCreate(currentMedia_->ownerId(), *currentMedia_);
    } else {
        subject = manager_.mediaSource();
    }
    if (!source_records::readable(subject)) {
        showPanel(false);
        return;
    }
    MediaSourcePreview* chosen = nullptr;
    std::shared_ptr<MediaSource> shown = subject;
    if (std::dynamic_pointer_cast<Feed>(subject)) {
        chosen = userPreview_;
        // A feed has no preview of its own, so the signed-in user is shown. The star's picture and
        // visibility still follow subject, which is the feed.
        shown = manager_.user();
    } else if (std::dynamic_pointer_cast<User>(subject)) {
        chosen = userPreview_;
    } else if (std::dynamic_pointer_cast<Hashtag>(subject)) {
        chosen = hashtagPreview_;
    } else if (std::dynamic_pointer_cast<Location>(subject)) {
        chosen = locationPreview_;
    }
    if (!chosen) {
        showPanel(false);
        return;
    }
    for (auto* preview : previews_)
        preview->setVisible(preview == chosen);
    chosen->setSource(shown);
    starImage_ = subject->selected() ? QStringLiteral("star") : QStringLiteral("star_o");
    starButton_->setIcon(QIcon(QStringLiteral(":/sourcelist/%1.png").arg(starImage_)));
    starButton_->setVisible(subject->isStarrable());
    // Brings the star above the preview in the same cell, which would otherwise cover it and take
    // its clicks.
    starButton_->raise();
    showPanel(true);
}

void LeftViewController::showPanel(bool shown) {
    if (!shown)
        loadingProgress_->setValue(0);
    // Nothing to do if the panel already rests at the wanted height. A running animation is
    // restarted even towards the same end.
    if (shown == previewShown_ && previewAnimation_->state() != QAbstractAnimation::Running &&
        previewPanel_->maximumHeight() == (shown ? previewHeight : 0))
        return;
    previewShown_ = shown;
    previewAnimation_->stop();
    // Starts from the present height, so a panel that is told to close while half open shrinks
    // from there without a jump.
    previewAnimation_->setStartValue(previewPanel_->maximumHeight());
    previewAnimation_->setEndValue(shown ? previewHeight : 0);
    previewAnimation_->start();
}

void LeftViewController::star() {
    auto* preview = visiblePreview();
    // Acts on the source shown in the preview, which need not be the selected row: with a current
    // media it is that media's owner.
    const auto subject = preview ? preview->source() : nullptr;
    if (!subject)
        return;
    if (subject->selected())
        manager_.unselectSource(subject);
    else
        manager_.selectSource(subject, false);
}

// ---- Context menu -----------------------------------------------------------------------------

std::optional<QString> LeftViewController::folderOf(const MediaSource& source) {
    const auto base = DownloadManager::shared().basePath();
    if (!base || base->isEmpty())
        return std::nullopt;
    const auto name = DownloadManager::safeComponent(source.exportName());
    if (!name)
        return std::nullopt;
    return DownloadManager::pathInside(*base, {*name});
}

std::shared_ptr<MediaSource> LeftViewController::clickedSource() const {
    return clickedRow_.isValid() ? model_->sourceAt(clickedRow_) : nullptr;
}

void LeftViewController::prepareContextMenu(const QModelIndex& clicked) {
    clickedRow_ = clicked;
    const auto source = clickedSource();
    // The separator is an action too, so it is hidden together with the others.
    for (auto* action : contextMenu_->actions())
        action->setVisible(source != nullptr);
    if (!source)
        return;
    openInNewTab_->setEnabled(SourceTabs::shared() != nullptr);
    openInBrowser_->setEnabled(true);
    // The source's folder must exist or be made now, inside the download folder only.
    bool folder = false;
    if (const auto path = folderOf(*source))
        folder = QFileInfo(*path).isDir() || QDir().mkpath(*path);
    showInFolder_->setEnabled(folder);
    removeFromList_->setEnabled(source->selected());
}

void LeftViewController::openInNewTab() {
    const auto source = clickedSource();
    // Checked again here, because the tabs or the source may have gone while the menu was open.
    if (auto tabs = SourceTabs::shared(); source && tabs)
        tabs->openInNewTab(source);
}

void LeftViewController::openInBrowser() {
    if (const auto source = clickedSource())
        source->openInBrowser();
}

void LeftViewController::showInFolder() {
    const auto source = clickedSource();
    if (!source)
        return;
    if (const auto path = folderOf(*source))
        platform::Desktop::shared()->revealFile(*path);
}

void LeftViewController::removeFromList() {
    if (const auto source = clickedSource())
        manager_.unselectSource(source);
}

// ---- Hover, header buttons, spinners ----------------------------------------------------------

bool LeftViewController::eventFilter(QObject* watched, QEvent* event) {
    // The spinner is positioned relative to the search field and has to follow its size. The event
    // itself goes on as usual.
    if (watched == searchField_.data() && event->type() == QEvent::Resize)
        placeSpinner();
    if (watched != outline_->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        updateHover(static_cast<QMouseEvent*>(event)->position().toPoint());
        break;
    case QEvent::Leave:
        // This point lies outside the viewport, so updateHover finds no header and clears the old
        // one.
        updateHover(QPoint(-1, -1));
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QModelIndex index = outline_->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid() &&
            SourceListDelegate::hasButton(index.data(SourceListModel::RowKindRole).toString()) &&
            SourceListDelegate::buttonRect(outline_->visualRect(index)).contains(mouse->position().toPoint())) {
            // Returning true keeps the press from the outline, so a click on the button does not
            // also act on the row. A press elsewhere on the header goes through as usual.
            headerClicked(index);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void LeftViewController::updateHover(const QPoint& pos) {
    QModelIndex header;
    if (outline_->viewport()->rect().contains(pos)) {
        const QModelIndex index = outline_->indexAt(pos);
        if (index.isValid() && SourceListDelegate::hasButton(index.data(SourceListModel::RowKindRole).toString()))
            header = index;
    }
    const QModelIndex old = delegate_->hoveredHeader();
    // Moves arrive in quick succession, mostly within one row; without this return each of them
    // would cause a repaint.
    if (old == header)
        return;
    delegate_->setHoveredHeader(header);
    // Both headers are repainted, the old one to remove its button and the new one to draw it.
    if (old.isValid())
        outline_->viewport()->update(outline_->visualRect(old));
    if (header.isValid())
        outline_->viewport()->update(outline_->visualRect(header));
}

void LeftViewController::updateHoverFromCursor() {
    // A header that comes to lie under a resting mouse shows its button at once.
    updateHover(outline_->viewport()->mapFromGlobal(QCursor::pos()));
}

void LeftViewController::headerClicked(const QModelIndex& index) {
    switch (index.data(SourceListModel::GroupRole).toInt()) {
    case SourceListModel::Users:
        emit addAccountRequested();
        break;
    case SourceListModel::Hashtags:
        emit addHashtagRequested();
        break;
    default:
        // Places are found by searching.
        if (searchField_) {
            searchField_->setFocus(Qt::OtherFocusReason);
            // Selects the old text, so that typing replaces it.
            searchField_->selectAll();
        }
        break;
    }
}

// Called at every tick of the spinner clock, so it repaints single rows and not the whole list.
void LeftViewController::repaintSpinningRows() {
    // Only the rows on screen whose source is updating.
    auto* viewport = outline_->viewport();
    // Starts at the row in the top left corner of the viewport. An empty list gives an invalid
    // index, and the loop does not run.
    QModelIndex index = outline_->indexAt(QPoint(1, 1));
    while (index.isValid()) {
        const QRect rect = outline_->visualRect(index);
        // Rows further down lie below the visible part, so the walk ends here however long the
        // list is.
        if (rect.top() > viewport->height())
            break;
        if (index.data(SourceListModel::SpinnerRole).toBool())
            viewport->update(rect);
        index = outline_->indexBelow(index);
    }
}
