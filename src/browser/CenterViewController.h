#pragma once

#include "BrowserStyle.h"
#include "FetchState.h"
#include "PostMenuRules.h"
#include "SelectionPreviewSource.h"
#include "ThumbnailPixmaps.h"

#include "platform/NotificationCenter.h"
#include "store/List.h"
#include "platform/ObserverToken.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CollectionView;
class DownloadProgressView;
class FlowItemDelegate;
class Media;
class MediaSource;
class PostActions;
class PostGridModel;
class PostTableModel;
class QAbstractItemView;
class QAction;
class QButtonGroup;
class QGraphicsOpacityEffect;
class QMenu;
class TableView;
class TabState;
class ThumbnailCellDelegate;

namespace Ui {
class CenterView;
}

// The centre pane of the main window. It follows the data manager's current source (through
// "media.source.did.change"; it never assigns it), binds to that source's stored post list and
// shows the posts as a grid or a table, or one of three placeholders when there is nothing to show.
// It pages in more posts as the user scrolls near the bottom, shows what it is doing (spinner, fail
// label, fetch / cancel / download buttons, items label), and keeps the selection as positions in
// the post list, independent of the view that shows it.
//
// The widget stands on its own (a test shows it in a plain window); the application puts it into
// the main window. Main thread only.
class CenterViewController : public QWidget {
    Q_OBJECT
public:
    using IndexSet = std::set<int>;

    // Durations of the fail label's flash; tests shorten them.
    struct Timing {
        std::chrono::milliseconds failFadeDelay{750};
        std::chrono::milliseconds failFadeDuration{400};
    };
    static Timing& timing();

    // Fetch counts of the fetch button: every post of a user, 500 of any other source.
    static constexpr int fetchAllCount = 5000;
    static constexpr int fetchSomeCount = 500;
    // Scrolling past this relative position (strictly) asks for the next page.
    static constexpr float pagingThreshold = 0.95f;
    // The zoom slider's scale: value / zoomScale; its default is 0.165.
    static constexpr int zoomScale = 10000;
    static constexpr int defaultZoomValue = 1650;

    explicit CenterViewController(QWidget* parent = nullptr);
    ~CenterViewController() override;

    // The pane of the window, set when one is built (null before, or after it went).
    static CenterViewController* shared();

    // ---- State ----------------------------------------------------------------------------------
    const std::shared_ptr<MediaSource>& mediaSource() const { return mediaSource_; }
    FetchState fetchState() const { return fetchState_; }
    bool showTitles() const { return showTitles_; }
    // The view shown inside the content: table or grid.
    BrowserStyle browserStyle() const;
    float zoom() const;
    // Moves the zoom slider by program (z clamped to 0…1) without running zoomSlider; the caller
    // runs it with the sender it means.
    void setZoom(float z);

    // While true, scrolling starts no fetch. Set (and put back to what it was) around every step
    // that reloads, relayouts or scrolls a view by itself; others set it with QScopedValueRollback.
    bool ignoreScroll = false;

    // ---- Selection ------------------------------------------------------------------------------
    // The selected positions in the source's post list: the truth of the selection. The views'
    // selections are set from it and copied back into it only through setSelection.
    const IndexSet& selectedIndexes() const { return selectedIndexes_; }
    // Ids of the posts at the first and last selected position (none without a selection), by
    // which the selection is found again after the list changed.
    const std::optional<QString>& firstSelectedId() const { return firstSelectedId_; }
    const std::optional<QString>& lastSelectedId() const { return lastSelectedId_; }
    // Stores a new selection: the ids of its ends, the download button's enabled state and the
    // items label follow. Does not touch the views (see applySelection).
    virtual void setSelection(const IndexSet& selection);
    // The single selected post, when exactly one position is selected and the content is shown;
    // a change (by record identity) posts "current.media.did.change" with it (none: no object).
    void updateSelectedMedia();
    const std::shared_ptr<Media>& selectedMedia() const { return selectedMedia_; }
    // Reloads the shown view and gives it `selection` (stored through the view's callback), or,
    // without one, the stored selection again (which then stays as it is). The view's selection
    // callback runs exactly once. Then asks for the visible thumbnails.
    void applySelection(const std::optional<IndexSet>& selection);
    // Empties the selection, reloads the shown view and scrolls it to the top.
    virtual void resetSelection();
    // The post list lost or gained posts at those new positions: re-maps the selection by its
    // ids, shows the right main view, reloads the shown view, and goes back to the first selected
    // post (or the top) when posts arrived on top. Runs with ignoreScroll set.
    void mediaListDidChange(const std::vector<size_t>& insertions);
    // A proposed selection without the positions past the list's end (all of it without a source).
    IndexSet clippedSelection(const IndexSet& proposed) const;

    // ---- Saved view state -----------------------------------------------------------------------
    // Writes the view mode, titles, zoom and the selection (with the ids of its ends) into a tab's
    // state; without a source or a selection, an empty one without ids.
    void saveTabState(TabState& state) const;
    // Shows a tab's saved state: its mode, titles and zoom (a zoom within 0.0001 of the slider's
    // leaves the layout alone), its selection found again by its end ids, scrolled to its first
    // post or the top.
    void restoreTabState(const TabState& state);

    // ---- Posts acted on -------------------------------------------------------------------------
    // The posts at those positions, ascending (positions outside the list are left out).
    std::vector<std::shared_ptr<Media>> mediaAtIndexes(const IndexSet& indexes) const;
    // Where the context menu was opened: the table's row under the click (-1 on none) or the
    // grid's smallest selected position.
    PostMenuContext menuContext() const;
    int contextIndex() const { return menuContext().contextIndex(); }
    // The post at a valid context index, or none.
    std::shared_ptr<Media> contextMedia() const;
    // Opens the posts' menu for a click at pos in that view's viewport.
    void showContextMenu(QAbstractItemView* view, const QPoint& pos);
    QMenu* contextMenu() const { return contextMenu_; }
    // The menu's items, in its order.
    struct MenuActions {
        QAction* download = nullptr;
        QAction* openInBrowser = nullptr;
        QAction* showInFolder = nullptr;
        QAction* copyLink = nullptr;
        QAction* exportLikes = nullptr;
        QAction* exportComments = nullptr;
    };
    const MenuActions& menuActions() const { return menuActions_; }
    // Shows or hides the items for the context, then titles and enables them.
    void menuNeedsUpdate();
    void validateMenuItems();
    PostActions& postActions() { return *postActions_; }
    DownloadProgressView* progressView() const { return progressView_; }
    const SelectionPreviewSource& previewSource() const { return previewSource_; }

    // ---- Views ----------------------------------------------------------------------------------
    // Positions of the posts the shown view shows, within the list; its posts in ascending order.
    IndexSet visibleIndexes() const;
    std::vector<std::shared_ptr<Media>> visibleMedia() const;
    // Asks, once the current work is done, for the thumbnails of the visible posts; at most one
    // such call is pending.
    void refreshVisibleThumbnails();
    // Brings the post at that position to the top of the shown view (0: the top).
    void scrollToIndex(int index);
    // Grid item size and table row height from the zoom; keepScroll keeps the relative position.
    void layoutFlowItems(bool keepScroll);
    void layoutTableRows(bool keepScroll);
    void relayoutCollectionView();
    void setShowTitles(bool value, bool relayout);
    void setBrowserStyle(BrowserStyle style); // checks the mode button; changeView follows
    // The post count of the shown view's model.
    int shownCount() const;

    // ---- Fetch state and controls ---------------------------------------------------------------
    // true: a download or export started or reports progress; false: it ended (recompute);
    // none: recompute, unless a download or export is running.
    void updateFetchControls(std::optional<bool> downloading);
    void updateFetchIndicator(bool failed);
    void updateItemsLabel();
    void updatePlaceholders();

    // Outlets, for the pane's own use, the next controllers and tests.
    Ui::CenterView& ui() { return *ui_; }
    CollectionView* flowView() const;
    TableView* tableView() const;
    PostGridModel& gridModel() { return *gridModel_; }
    PostTableModel& tableModel() { return *tableModel_; }
    QWidget* shownMainView() const;
    // The view of the chosen mode: the grid or the table.
    QAbstractItemView* modeView() const;
    QGraphicsOpacityEffect* failOpacity() const { return failOpacity_; }

public slots:
    // Actions. Each takes its sender (the pane itself when it calls one for its own reasons).
    void fetch(QObject* sender = nullptr);
    void cancel(QObject* sender = nullptr);
    void download(QObject* sender = nullptr);
    void downloadAll(QObject* sender = nullptr);
    void changeView(QObject* sender = nullptr);
    void zoomSlider(QObject* sender = nullptr);
    void toggleShowTitles(QObject* sender = nullptr);
    void login(QObject* sender = nullptr);
    void addAccount(QObject* sender = nullptr);
    void downloadItems(QObject* sender = nullptr);
    void exportLikes(QObject* sender = nullptr);
    void exportComments(QObject* sender = nullptr);
    void openInBrowser(QObject* sender = nullptr);
    void showInFinder(QObject* sender = nullptr);
    void copyURL(QObject* sender = nullptr);
    // Closes the preview of the selected posts when shown, else shows it (space in either view).
    virtual void quickLook(QObject* sender);

signals:
    // Asks the application for its sign-in window / add-account sheet.
    void loginRequested();
    void addAccountRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Notification handlers.
    void sourceChange(const platform::Notification& notification);
    void sourceFetch(const platform::Notification& notification);
    void thumbnailLoaded(const platform::Notification& notification);
    void userDidLogInOrOut();
    void sourceInfoChanged();
    // A scroll bar of that view moved.
    void didScroll(QAbstractItemView* view);
    void flowDidResize();
    // The selection of that view changed (by the user, or once per applySelection).
    void viewSelectionDidChange(QAbstractItemView* view);
    void openPost(int row);
    void storeSelectionIds();
    void setSelectedMedia(std::shared_ptr<Media> media);

private:
    void wireControls();
    void wireActions();
    void buildContextMenu();
    void observeNotifications();
    void placeProgressView();
    std::optional<QString> exportName() const;
    void reloadShownView();
    IndexSet viewSelection(QAbstractItemView* view) const;
    void selectInView(QAbstractItemView* view, const IndexSet& selection);
    // A current source whose record is not deleted; a deleted one counts as none until the data
    // manager announces the next.
    bool hasLiveSource() const;
    int listCount() const;
    std::shared_ptr<Media> mediaAtListIndex(int index) const;

    std::unique_ptr<Ui::CenterView> ui_;
    QButtonGroup* viewModeGroup_ = nullptr;
    ThumbnailPixmaps pixmaps_;
    PostGridModel* gridModel_ = nullptr;
    PostTableModel* tableModel_ = nullptr;
    FlowItemDelegate* flowDelegate_ = nullptr;
    ThumbnailCellDelegate* imageDelegate_ = nullptr;
    QGraphicsOpacityEffect* failOpacity_ = nullptr;
    DownloadProgressView* progressView_ = nullptr;
    PostActions* postActions_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    MenuActions menuActions_;
    int clickedRow_ = -1; // the table's row under the open context menu
    SelectionPreviewSource previewSource_;

    std::shared_ptr<MediaSource> mediaSource_;
    std::optional<QString> firstSelectedId_;
    std::optional<QString> lastSelectedId_;
    IndexSet selectedIndexes_;
    std::shared_ptr<Media> selectedMedia_;
    FetchState fetchState_ = FetchState::moreToFetch;
    bool settingSelection_ = false;
    bool applyingToView_ = false;
    bool showTitles_ = true;
    bool thumbnailRefreshPending_ = false;
    platform::ObserverToken mediaToken_;
    platform::ObserverToken lastUpdateToken_;
    std::optional<store::List<Media>> list_; // the source's post list, kept for the pane's reads
    std::vector<platform::ObserverToken> observers_;
};
