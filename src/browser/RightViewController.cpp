/*
 * Builds the details pane from a list of tabs and keeps those tabs in step with the current post
 * and the sign-in state. A notification marks every tab as needing an update but works only on the
 * selected one; the others wait until the tab box announces them, which leads to willSelect. The
 * tab list, the strip's buttons and the stacked pages share one order, so a single index serves
 * all three.
 */
#include "RightViewController.h"

#include "DetailTabItems.h"
#include "MediaTabItem.h"
#include "RelationsSwitch.h"
#include "TabBox.h"

#include "model/Media.h"
#include "platform/DispatchQueue.h"
#include "model/NotificationNames.h"

#include <QFrame>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace browser {

QPointer<RightViewController> RightViewController::shared_;

RightViewController::RightViewController(QWidget* parent) : RightViewController(makeDetailTabItems(), parent) {}

RightViewController::RightViewController(std::vector<MediaTabItem*> items, QWidget* parent)
    : QWidget(parent), items_(std::move(items)) {
    setObjectName(QStringLiteral("detailsPane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tabBox_ = new TabBox(this);
    tabView_ = new QStackedWidget(this);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    layout->addWidget(tabBox_);
    layout->addWidget(rule);
    layout->addWidget(tabView_, 1);
    tabBox_->setTabView(tabView_);
    // Page and button are added in the same pass, which keeps their positions equal to the item's
    // index in items_.
    for (MediaTabItem* item : items_) {
        item->setParent(this);
        tabView_->addWidget(item->view());
        tabBox_->addTabButton(item->label());
    }
    connect(tabBox_, &TabBox::tabAboutToBeSelected, this, &RightViewController::willSelect);

    // Set before the tabs' setup, so shared() already gives this pane while they run.
    shared_ = this;
    for (MediaTabItem* item : items_)
        item->setup();
    // The stack made its first page current when it was added, so this checks the button without
    // announcing the tab, and willSelect does not run here.
    tabBox_->setCurrentTabIdx(0);

    auto& center = platform::NotificationCenter::defaultCenter();
    auto* main = &platform::DispatchQueue::main();
    // Handlers run on the main queue, where the widgets they touch must be used.
    mediaObserver_ = center.addObserver(
        names::currentMediaDidChangeNotification, nullptr,
        [this](const platform::Notification& n) { mediaChanged(n); }, main);
    userObserver_ = center.addObserver(
        names::userDidLogInOutNotification, nullptr,
        [this](const platform::Notification& n) { userDidLog(n); }, main);
}

RightViewController::~RightViewController() {
    // The observers go first because their handlers walk items_ and use this pane.
    mediaObserver_.reset();
    userObserver_.reset();
    // The tabs go while their pages still exist: they may hold on to widgets of them.
    for (MediaTabItem* item : items_)
        delete item;
    items_.clear();
}

RightViewController* RightViewController::shared() { return shared_; }

MediaTabItem* RightViewController::selectedItem() const {
    const int index = tabView_->currentIndex();
    // An empty stack reports index -1, which gives null here.
    return index >= 0 && index < int(items_.size()) ? items_[index] : nullptr;
}

RelationsSwitch* RightViewController::relationsSwitch() const {
    for (MediaTabItem* item : items_)
        if (RelationsSwitch* relations = item->relationsSwitch())
            return relations;
    return nullptr;
}

void RightViewController::saveDetailsState(DetailsState& state) const {
    state.detailsVisible = !isCollapsed();
    state.detailsTabIndex = tabBox_->currentTabIdx();
    // Without a relations tab the state's segment keeps the value it came with.
    if (const RelationsSwitch* relations = relationsSwitch())
        state.relationsTabIndex = relations->selectedSegment();
}

void RightViewController::restoreDetailsState(const DetailsState& state) {
    setCollapsed(!state.detailsVisible);
    // The tab is chosen before the segment. If it differs from the shown one, willSelect may
    // update it with the current post first.
    tabBox_->setCurrentTabIdx(state.detailsTabIndex);
    RelationsSwitch* relations = relationsSwitch();
    if (relations && (state.relationsTabIndex == 0 || state.relationsTabIndex == 1))
        relations->selectRelationsSegment(state.relationsTabIndex);
}

void RightViewController::mediaChanged(const platform::Notification& notification) {
    // Stored before any tab is updated, since tabs opened later get their post from here. It is
    // null when the notification carries no post.
    currentMedia_ = notification.objectAs<Media>();
    for (MediaTabItem* item : items_)
        item->setNeedsUpdate(true);
    if (MediaTabItem* item = selectedItem())
        item->update(currentMedia_);
}

void RightViewController::userDidLog(const platform::Notification&) {
    // The post is unchanged, but what the tabs show may depend on the account, so hidden tabs are
    // marked too and the selected one is refreshed rather than updated.
    for (MediaTabItem* item : items_)
        item->setNeedsUpdate(true);
    if (MediaTabItem* item = selectedItem())
        item->refresh(currentMedia_);
}

// Runs while the old page is still current, so it must use the given index and not selectedItem().
void RightViewController::willSelect(int index) {
    if (index < 0 || index >= int(items_.size()))
        return;
    MediaTabItem* item = items_[index];
    if (item->needsUpdate())
        item->update(currentMedia_);
}

bool RightViewController::isCollapsed() const {
    // isHidden() tells whether the pane itself was hidden, so a pane inside a window not yet shown
    // does not count as collapsed.
    return collapsing_.isCollapsed ? collapsing_.isCollapsed() : isHidden();
}

void RightViewController::setCollapsed(bool collapsed) {
    if (collapsing_.setCollapsed)
        collapsing_.setCollapsed(collapsed);
    else
        setHidden(collapsed);
}

} // namespace browser
