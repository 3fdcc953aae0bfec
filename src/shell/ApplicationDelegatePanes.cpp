// The main window's panes, built at launch in the order their collaborators need them, and the
// signals by which they ask the application for windows, sheets and other panes.
#include "ApplicationDelegate.h"

#include "LeftViewController.h"
#include "SearchField.h"
#include "SplitViewController.h"
#include "TabAccessories.h"
#include "TabController.h"
#include "TabState.h"
#include "WindowController.h"

#include "browser/CenterViewController.h"
#include "browser/CommentsTabItem.h"
#include "browser/RightViewController.h"
#include "browser/UserProfileView.h"
#include "browser/UserRelationsView.h"
#include "browser/UserTabItem.h"
#include "model/DataManager.h"
#include "model/SourceKind.h"
#include "model/User.h"

#include <QLayout>
#include <QVBoxLayout>

namespace {

// Adds the pane to the placeholder's layout, which also makes the placeholder its Qt parent and so
// its owner. An existing layout is reused with its own margins; otherwise one without margins is
// made, so that the pane reaches the edges.
void fill(QWidget* placeholder, QWidget* pane) {
    auto* layout = placeholder->layout();
    if (!layout) {
        layout = new QVBoxLayout(placeholder);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(pane);
}

} // namespace

void ApplicationDelegate::buildMainWindow() {
    auto* left = new LeftViewController(DataManager::shared());
    // The window comes before the centre and right panes, and its search field already exists when
    // the left pane is given it. The panes have no parent until fill puts them into the split
    // view.
    window_ = new WindowController;
    left->setSearchField(window_->searchField());
    auto* center = new CenterViewController;
    auto* right = new browser::RightViewController;
    SplitViewController* split = window_->splitView();
    fill(split->leftPlaceholder(), left);
    fill(split->centerPlaceholder(), center);
    fill(split->rightPlaceholder(), right);

    tabAccessories_ = new shell::TabAccessories(window_);
    tabAccessories_->attach(window_, window_->toolBar());
    // The tab controller works on the accessories by reference, so they are made and attached to
    // the toolbar first. Both are children of the window and end with it.
    auto* tabs = new shell::TabController(*tabAccessories_, window_);
    tabs->updateAccessories();

    SplitViewItem* sidebar = split->leftItem();
    SplitViewItem* details = split->rightItem();
    // The right pane gets two functions, one to read and one to set its collapsed state, and so
    // needs no knowledge of the split view.
    right->setCollapsing({[details] { return details->isCollapsed(); },
                          [details](bool collapsed) { details->setCollapsed(collapsed); }});
    // The hooks below are stored in the tab controller and may be called while the window is being
    // torn down, so they hold the panes by guarded pointers and do nothing once a pane has gone.
    QPointer<CenterViewController> centerPane = center;
    QPointer<browser::RightViewController> rightPane = right;
    shell::TabPanes panes;
    panes.sidebarCollapsed = [sidebar] { return sidebar->isCollapsed(); };
    panes.setSidebarCollapsed = [sidebar](bool collapsed) { sidebar->setCollapsed(collapsed); };
    // Copies between the browser's DetailsState and the shell's TabState field by field. If the
    // pane has gone, the default values of a fresh DetailsState are written.
    panes.saveDetailsState = [rightPane](TabState& state) {
        browser::DetailsState details;
        if (rightPane)
            rightPane->saveDetailsState(details);
        state.detailsVisible = details.detailsVisible;
        state.detailsTabIndex = details.detailsTabIndex;
        state.relationsTabIndex = details.relationsTabIndex;
    };
    // The braces fill DetailsState in the same order as the save above: visibility, details tab,
    // relations tab. A change to that struct's field order has to be followed here.
    panes.restoreDetailsState = [rightPane](const TabState& state) {
        if (rightPane)
            rightPane->restoreDetailsState({state.detailsVisible, state.detailsTabIndex, state.relationsTabIndex});
    };
    panes.saveCenterState = [centerPane](TabState& state) {
        if (centerPane)
            centerPane->saveTabState(state);
    };
    panes.restoreCenterState = [centerPane](const TabState& state) {
        if (centerPane)
            centerPane->restoreTabState(state);
    };
    // Activating the layout applies pending size changes now instead of on a later event, so code
    // that runs after this hook sees the new geometry.
    panes.layoutWindow = [window = QPointer<WindowController>(window_)] {
        if (window && window->layout())
            window->layout()->activate();
    };
    tabs->setPanes(std::move(panes));

    // The menus come last, after window_ and the pane signals are in place.
    connectPanes(left, center, right);
    buildMenus();
}

void ApplicationDelegate::connectPanes(LeftViewController* left, CenterViewController* center,
                                       browser::RightViewController* right) {
    connect(left, &LeftViewController::addAccountRequested, this, &ApplicationDelegate::showAddAccountSheet);
    connect(left, &LeftViewController::addHashtagRequested, this, &ApplicationDelegate::showAddHashtagSheet);
    // The split view is looked up when the signal arrives, and a left item that is already open is
    // left alone.
    connect(left, &LeftViewController::uncollapseRequested, this, [] {
        if (auto* split = SplitViewController::shared(); split && split->leftItem()->isCollapsed())
            split->leftItem()->setCollapsed(false);
    });
    connect(center, &CenterViewController::loginRequested, this, &ApplicationDelegate::showSignInWindow);
    connect(center, &CenterViewController::addAccountRequested, this, &ApplicationDelegate::showAddAccountSheet);

    QPointer<CenterViewController> centerPane = center;
    // This provider is set on the class, not on one item, so it can outlive the centre pane; after
    // that it answers null, as if no media were selected.
    browser::UserTabItem::setSelectedMediaProvider([centerPane]() -> std::shared_ptr<Media> {
        return centerPane ? centerPane->selectedMedia() : nullptr;
    });

    // Shared by the relations and profile views below. The tab controller is looked up at the time
    // of the click, and without one the request is dropped.
    const auto openUser = [](const QString& username) {
        if (auto* tabs = shell::TabController::shared())
            tabs->showSourceNamed(User::sourceKind(), username);
    };
    // Each tab item is wired according to its actual type; an item of another type gets no
    // connections here.
    for (browser::MediaTabItem* item : right->items()) {
        if (auto* comments = qobject_cast<browser::CommentsTabItem*>(item)) {
            connect(comments, &browser::CommentsTabItem::showSourceNamedRequested, this,
                    [](const QString& kindClassName, const QString& name) {
                        // The comment names the kind of source by a class name. A name that
                        // forClassName does not know gives null, and then no tab is touched.
                        const SourceKind* kind = SourceKind::forClassName(kindClassName);
                        if (auto* tabs = shell::TabController::shared(); tabs && kind)
                            tabs->showSourceNamed(*kind, name);
                    });
        } else if (auto* relations = qobject_cast<browser::RelationsTabItem*>(item)) {
            connect(relations, &browser::RelationsTabItem::signInRequested, this, &ApplicationDelegate::showSignInWindow);
            // The cast gives null when the tab's user view is of another class; the sign-in signal
            // of the item itself is connected either way.
            if (auto* view = qobject_cast<browser::UserRelationsView*>(relations->userView()))
                connect(view, &browser::UserRelationsView::openUserRequested, this, openUser);
        } else if (auto* user = qobject_cast<browser::UserTabItem*>(item)) {
            if (auto* view = qobject_cast<browser::UserProfileView*>(user->userView())) {
                connect(view, &browser::UserProfileView::signInRequested, this, &ApplicationDelegate::showSignInWindow);
                connect(view, &browser::UserProfileView::openUserRequested, this, openUser);
            }
        }
    }
}
