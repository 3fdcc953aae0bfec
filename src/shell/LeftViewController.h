#pragma once

#include "SourceListModel.h"

#include "platform/NotificationCenter.h"
#include "platform/ObserverToken.h"
#include "store/Results.h"

#include <QPersistentModelIndex>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class DataManager;
class HashtagPreview;
class Hashtag;
class Location;
class LocationPreview;
class Media;
class MediaSource;
class MediaSourcePreview;
class QAction;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPropertyAnimation;
class QTimer;
class QToolButton;
class QTreeView;
class SourceListDelegate;
class SpinnerClock;
class SpinnerWidget;
class User;
class UserPreview;

namespace platform {
class DispatchQueue;
class HttpRequest;
template <class T> struct Decoded;
} // namespace platform

// The main window's left pane: the outline of the signed-in account with its feed and the listed
// users, hashtags and places (or, while a search is shown, the service's search results), kept in
// step with the data manager's current source both ways; below it a preview of the current source
// (or of the single selected post's owner) with its star, and the loading bar of the current
// source's post fetch.
//
// It stands alone: the data manager comes in the constructor, the window's search field through
// setSearchField, and what the application delegate does (sheets, the split view) leaves as
// signals. Main thread only.
class LeftViewController : public QWidget {
    Q_OBJECT
public:
    explicit LeftViewController(DataManager& manager, QWidget* parent = nullptr);
    ~LeftViewController() override;

    // The controller made last (set when it is created), or null once it is gone.
    static LeftViewController* shared();

    // The window's search field: Return searches at once, typing searches after 250 ms without a
    // key, and a field that offers a searchRequested() signal (its clear button) searches on it.
    void setSearchField(QLineEdit* field);
    QLineEdit* searchField() const { return searchField_; }
    static constexpr int searchPauseMs = 250;

    // ---- Parts, for the window and for tests ----------------------------------------------------
    QTreeView* outline() const { return outline_; }
    SourceListModel* model() const { return model_; }
    QProgressBar* loadingProgress() const { return loadingProgress_; }
    QToolButton* starButton() const { return starButton_; }
    QWidget* previewPanel() const { return previewPanel_; }
    UserPreview* userPreview() const { return userPreview_; }
    HashtagPreview* hashtagPreview() const { return hashtagPreview_; }
    LocationPreview* locationPreview() const { return locationPreview_; }
    // The first preview that is not hidden, or null.
    MediaSourcePreview* visiblePreview() const;
    // Whether the panel is (or is sliding) in.
    bool isPreviewShown() const { return previewShown_; }
    static constexpr int previewHeight = 148;
    // The star's image: "star" (listed) or "star_o".
    QString starImage() const { return starImage_; }
    SourceListDelegate* delegate() const { return delegate_; }

    // The context menu and its actions; prepareContextMenu shows, hides and enables them for the
    // row clicked.
    QMenu* contextMenu() const { return contextMenu_; }
    QAction* openInNewTabAction() const { return openInNewTab_; }
    QAction* openInBrowserAction() const { return openInBrowser_; }
    QAction* showInFolderAction() const { return showInFolder_; }
    QAction* removeFromListAction() const { return removeFromList_; }
    void prepareContextMenu(const QModelIndex& clicked);

    // The folder of a source inside the download folder, or none without a download folder or
    // with a name that cannot be a folder there.
    static std::optional<QString> folderOf(const MediaSource& source);

    bool searchMode() const { return model_->searchMode(); }
    // The spinner in the search field, while a search is pending.
    SpinnerWidget* searchSpinner() const { return spinner_; }

public slots:
    void searchString();
    // Shows the account, expands everything, and selects the current source's row (normal mode).
    void reloadSourceList();
    void updatePreview();
    void updateLoadingProgress();

    void openInNewTab();
    void openInBrowser();
    void showInFolder();
    void removeFromList();
    void star();

signals:
    void addAccountRequested();
    void addHashtagRequested();
    // A search started: the pane must show.
    void uncollapseRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildViews();
    void buildPreviewPanel();
    void buildContextMenu();
    void observe();
    void groupChanged(SourceListModel::Group group, const store::CollectionChange& change);
    void selectionChanged();
    void selectRow(const QModelIndex& index);
    void sourceChange(const platform::Notification& n);
    void sourceUpdate(const platform::Notification& n);
    void mediaChange(const platform::Notification& n);
    void currentUserChange();
    void userDidLogInOrOut();
    void showPanel(bool shown);
    void updateHover(const QPoint& viewportPos);
    void updateHoverFromCursor();
    void headerClicked(const QModelIndex& index);
    void repaintSpinningRows();
    void showSpinner();
    void removeSpinner();
    void placeSpinner();
    void searchAnswered(std::uint64_t generation, const platform::Decoded<SearchResponse>& decoded);
    std::shared_ptr<MediaSource> clickedSource() const;
    std::shared_ptr<User> accountRow() const;

    DataManager& manager_;
    std::shared_ptr<store::Database> db_;
    SourceListModel* model_;
    SpinnerClock* clock_;
    SourceListDelegate* delegate_;
    QTreeView* outline_ = nullptr;

    QWidget* previewPanel_ = nullptr;
    QPropertyAnimation* previewAnimation_ = nullptr;
    bool previewShown_ = false;
    UserPreview* userPreview_ = nullptr;
    HashtagPreview* hashtagPreview_ = nullptr;
    LocationPreview* locationPreview_ = nullptr;
    std::vector<MediaSourcePreview*> previews_;
    QToolButton* starButton_ = nullptr;
    QString starImage_;
    QProgressBar* loadingProgress_ = nullptr;

    QMenu* contextMenu_ = nullptr;
    QAction* openInNewTab_ = nullptr;
    QAction* openInBrowser_ = nullptr;
    QAction* showInFolder_ = nullptr;
    QAction* removeFromList_ = nullptr;
    QPersistentModelIndex clickedRow_;

    store::Results<User> users_;
    store::Results<Hashtag> hashtags_;
    store::Results<Location> places_;
    std::array<platform::ObserverToken, SourceListModel::GroupCount> tokens_;
    std::array<bool, SourceListModel::GroupCount> built_{};
    std::vector<platform::ObserverToken> observers_;
    platform::ObserverToken mediaToken_;
    std::shared_ptr<Media> currentMedia_;
    bool settingSelection_ = false;

    // Search.
    QPointer<QLineEdit> searchField_;
    QTimer* searchTimer_ = nullptr;
    SpinnerWidget* spinner_ = nullptr;
    bool fieldHadClearButton_ = false;
    std::shared_ptr<platform::HttpRequest> lastRequest_;
    std::uint64_t searchGeneration_ = 0;
    std::unique_ptr<platform::DispatchQueue> serializationQueue_;
};
