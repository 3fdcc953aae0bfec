/*
 * Keeps one TabItem per tab id and lets the selected tab drive the window's single set of panes. A
 * switch runs in two steps: willSelect() stores the pane state in the tab being left, then
 * didSelect() makes the new tab's source current and puts its state into the panes. Sources opened
 * from elsewhere arrive through a link object and end in a new or an already open tab. The tabs
 * are restored when launching has finished and saved when the application ends. Ids stay with a
 * tab while its index may change, and 0 stands for no tab.
 */
#include "TabController.h"

#include "SavedTabs.h"
#include "SourceNameCheck.h"
#include "TabAccessories.h"
#include "TabBarView.h"
#include "TabItem.h"
#include "TabNavigation.h"

#include "model/DataManager.h"
#include "model/Feed.h"
#include "model/MediaSource.h"
#include "model/SourceKind.h"
#include "model/SourcesInUseProvider.h"
#include "platform/UserDefaults.h"
#include "model/NotificationNames.h"

#include <QDebug>

namespace shell {

namespace {

// The controller as the core and the source list hold it: forwards while the controller lives.
class TabControllerLink : public SourceTabs, public SourcesInUseProvider {
public:
    // The link is shared with its users and may outlive the controller; the QPointer then turns
    // null, calls do nothing and no sources are reported.
    explicit TabControllerLink(TabController* controller) : controller_(controller) {}
    void openInNewTab(const std::shared_ptr<MediaSource>& source) override {
        if (controller_)
            controller_->openInNewTab(source);
    }
    void showSource(const std::shared_ptr<MediaSource>& source) override {
        if (controller_)
            controller_->showSource(source);
    }
    std::vector<std::shared_ptr<MediaSource>> collectObjectsInUse() override {
        return controller_ ? controller_->collectObjectsInUse() : std::vector<std::shared_ptr<MediaSource>>{};
    }

private:
    QPointer<TabController> controller_;
};

// Null and deleted sources match nothing, not even themselves. The invalidation checks come first,
// so that a deleted record is not compared.
bool sameSource(const std::shared_ptr<MediaSource>& a, const std::shared_ptr<MediaSource>& b) {
    return a && b && !a->isInvalidated() && !b->isInvalidated() && (a == b || a->isSameObject(*b));
}

} // namespace

QPointer<TabController> TabController::shared_;

TabController* TabController::shared() { return shared_; }

TabController::TabController(TabAccessories& accessories, QObject* parent)
    : QObject(parent), accessories_(accessories), selection_(accessories.tabBar()) {
    connect(&selection_, &TabSelection::willSelect, this, &TabController::willSelect);
    connect(&selection_, &TabSelection::didSelect, this, &TabController::didSelect);
    connect(&accessories_, &TabAccessories::addTabRequested, this, &TabController::addEmptyTab);
    if (auto* bar = accessories_.tabBar())
        connect(bar, &QTabBar::tabCloseRequested, this, &TabController::closeTabAt);

    auto& center = platform::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(names::mediaSourceDidChangeNotification,
                                            [this](const platform::Notification& n) { sourceChange(n); }));
    observers_.push_back(center.addObserver(names::feedDidChangeNotification,
                                            [this](const platform::Notification& n) { feedDidChange(n); }));
    observers_.push_back(center.addObserver(platform::names::applicationWillTerminateNotification,
                                            [this](const platform::Notification&) {
                                                // The shown tab's item lags behind the panes until
                                                // this call, so it has to run before the tabs are
                                                // written.
                                                saveCurrentTabState();
                                                saveTabs();
                                            }));
    observers_.push_back(center.addObserver(platform::names::applicationDidFinishLaunchingNotification,
                                            [this](const platform::Notification&) {
                                                restoreTabs();
                                                updateAccessories();
                                            }));
    shared_ = this;
    // Links and previews may open tabs from now on; the clean-up asks only after the restore.
    SourceTabs::setShared(std::make_shared<TabControllerLink>(this));
}

TabController::~TabController() {
    SourceTabs::setShared(nullptr);
    SourcesInUseProvider::setShared(nullptr);
}

TabItem* TabController::item(TabId id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second.get();
}

TabItem* TabController::itemAt(int index) const { return item(selection_.idAt(index)); }

TabItem* TabController::selectedItem() const { return item(selection_.selected()); }

// True for the tab whose state the panes currently show. That can differ from the selected tab
// while selection callbacks are ignored.
bool TabController::holdsPanes(int index) const {
    const TabId id = selection_.idAt(index);
    return id != 0 && id == panesHolder_;
}

// Appends to the strip and stores the item without selecting it here; callers that want the tab
// shown pass the returned id to selection_.select().
TabController::TabId TabController::addTab(std::unique_ptr<TabItem> tabItem) {
    TabItem* raw = tabItem.get();
    const TabId id = selection_.appendTab(raw->title());
    items_[id] = std::move(tabItem);
    // Captures the id rather than the index, since tabs can be dragged or closed; the position is
    // looked up at each title change.
    connect(raw, &TabItem::titleChanged, this, [this, id] {
        auto* bar = accessories_.tabBar();
        const int index = selection_.indexOf(id);
        if (bar && index >= 0)
            if (auto* tab = item(id))
                bar->setTabTitle(index, tab->title());
    });
    // Set again through the bar's own method, which escapes "&" and puts the full title in the
    // tooltip.
    if (auto* bar = accessories_.tabBar())
        bar->setTabTitle(selection_.indexOf(id), raw->title());
    updateAccessories();
    emit tabCountChanged(tabCount());
    return id;
}

void TabController::removeTab(TabId id) {
    if (!item(id))
        return;
    // The item is erased only after this, so callbacks raised by the removal can still look it up.
    selection_.removeTab(id);
    // If a neighbour has taken over the panes by now, its id is kept.
    if (panesHolder_ == id)
        panesHolder_ = 0;
    items_.erase(id);
    updateAccessories();
    emit tabCountChanged(tabCount());
}

void TabController::addEmptyTab() {
    const TabId id = addTab(std::make_unique<TabItem>());
    // The new tab takes over the view settings of the one left (not its selection).
    transferState_ = true;
    selection_.select(id);
    transferState_ = false;
}

void TabController::closeTab() { closeTabAt(selectedIndex()); }

void TabController::closeTabAt(int index) {
    // The only tab holds the window's panes: closing it would leave a window without them.
    if (!canCloseTab(tabCount()))
        return;
    const TabId id = selection_.idAt(index);
    if (id)
        removeTab(id);
}

void TabController::nextTab() {
    if (auto index = nextTabIndex(selectedIndex(), tabCount()))
        selection_.select(selection_.idAt(*index));
}

void TabController::previousTab() {
    if (auto index = previousTabIndex(selectedIndex(), tabCount()))
        selection_.select(selection_.idAt(*index));
}

// Has to run while the old tab is still the selected one, because saveCurrentTabState() writes to
// selectedItem().
void TabController::willSelect(TabId current) {
    if (ignoreSelection_)
        return;
    // A tab restored in the background was never shown: its saved state is kept as it is.
    if (current == panesHolder_)
        lastTabState_ = saveCurrentTabState();
}

void TabController::didSelect(TabId selected) {
    TabItem* tab = item(selected);
    if (ignoreSelection_ || !tab)
        return;
    auto& dataManager = DataManager::shared();
    // Refreshing is off while the source becomes current, so that merely switching tabs does not
    // start one. Callers that want fresh data call refresh() themselves.
    dataManager.autorefresh = false;
    dataManager.setMediaSource(tab->source());
    dataManager.autorefresh = true;
    panesHolder_ = selected;

    if (lastTabState_ && transferState_) {
        // Only these seven settings are copied; whatever else the old tab's state holds stays
        // behind.
        const TabState& last = *lastTabState_;
        tab->setTabState(TabState(last.mode, last.showTitles, last.sidebarVisible, last.detailsVisible,
                                  last.detailsTabIndex, last.relationsTabIndex, last.scale));
    }
    const TabState& state = tab->tabState();
    // Each callback is optional here. The order is sidebar, details, window layout, then the
    // centre, whose state is put back only after the layout has run.
    if (panes_.setSidebarCollapsed)
        panes_.setSidebarCollapsed(!state.sidebarVisible);
    if (panes_.restoreDetailsState)
        panes_.restoreDetailsState(state);
    if (panes_.layoutWindow)
        panes_.layoutWindow();
    if (panes_.restoreCenterState)
        panes_.restoreCenterState(state);
}

// Copies the panes' state into the selected tab and returns a copy of it; nullopt when no tab is
// selected. Unlike restoring, this calls the pane callbacks unchecked, so it needs the full set
// and otherwise returns the tab's stored state unchanged.
std::optional<TabState> TabController::saveCurrentTabState() {
    TabItem* tab = selectedItem();
    if (!tab)
        return std::nullopt;
    if (panes_.complete()) {
        tab->tabState().sidebarVisible = !panes_.sidebarCollapsed();
        panes_.saveDetailsState(tab->tabState());
        panes_.saveCenterState(tab->tabState());
    }
    return tab->tabState();
}

void TabController::refresh(const std::shared_ptr<MediaSource>& source) {
    if (!source || source->isInvalidated())
        return;
    source->updateInfo();
    // A fetch already under way is left to finish instead of starting a second one.
    if (!source->isFetching())
        source->fetchLatest();
}

void TabController::openInNewTab(const std::shared_ptr<MediaSource>& source) {
    auto tab = std::make_unique<TabItem>();
    // Set before the tab is selected, because didSelect() hands the tab's source to the data
    // manager.
    tab->setSource(source);
    const TabId id = addTab(std::move(tab));
    selection_.select(id);
    refresh(source);
}

// Selects the first tab that already shows the source, without refreshing it. A null or deleted
// source matches no tab and so goes on to openInNewTab().
void TabController::showSource(const std::shared_ptr<MediaSource>& source) {
    for (int i = 0; i < tabCount(); ++i) {
        if (TabItem* tab = itemAt(i); tab && sameSource(tab->source(), source)) {
            selection_.select(selection_.idAt(i));
            return;
        }
    }
    openInNewTab(source);
}

// Tries the cheapest way first: a refused name is only logged, a stored source is shown at once,
// and otherwise an empty tab opens while the source is looked up. That tab stays empty if no
// source can be made or found.
void TabController::showSourceNamed(const SourceKind& kind, const QString& name) {
    if (auto refusal = sourceNameRefusal(kind, name)) {
        qWarning().noquote() << *refusal;
        return;
    }
    if (auto stored = kind.getByName(name)) {
        showSource(stored);
        return;
    }
    const TabId id = addTab(std::make_unique<TabItem>());
    selection_.select(id);
    auto source = kind.sourceWithName(name);
    if (!source)
        return;
    QPointer<TabController> self(this);
    // The answer may come after the tab or the controller is gone, hence the guarded pointer and
    // the id instead of a tab pointer. Capturing the source keeps it alive until its callback has
    // run.
    source->updateInfo([self, source, id](const QString& storedKey) {
        source->findStored(
            storedKey,
            [self, id](std::shared_ptr<MediaSource> found) {
                if (self)
                    self->showFoundSource(found, id);
            },
            [](bool) {});
    });
}

void TabController::showFoundSource(const std::shared_ptr<MediaSource>& found, TabId tab) {
    TabItem* tabItem = item(tab);
    // The tab may have been closed while the service answered.
    if (!tabItem || !found || found->isInvalidated())
        return;
    if (selection_.selected() == tab) {
        // Made current with refreshing on; the tab takes the source through the change notification.
        DataManager::shared().setMediaSource(found);
        return;
    }
    // In a background tab the data manager is not involved, so the source is set and refreshed
    // directly. The current source and the panes stay with the selected tab.
    tabItem->setSource(found);
    refresh(found);
}

// The selected tab follows the data manager's current source, however it was changed; background
// tabs keep theirs.
void TabController::sourceChange(const platform::Notification& notification) {
    TabItem* tab = selectedItem();
    if (!tab)
        return;
    tab->setSource(notification.objectAs<MediaSource>());
}

void TabController::feedDidChange(const platform::Notification& notification) {
    // Only when the feed went away (the account signed out).
    if (notification.object)
        return;
    // Ids are collected before anything is removed, since each removal shifts the indexes: with
    // feeds at 1 and 2, closing 1 moves the other to 1 and a running loop would skip it. The
    // selected tab is spared even if it shows a feed.
    std::vector<TabId> feedTabs;
    for (int i = 0; i < tabCount(); ++i) {
        const TabId id = selection_.idAt(i);
        TabItem* tab = item(id);
        if (id != selection_.selected() && tab && std::dynamic_pointer_cast<Feed>(tab->source()))
            feedTabs.push_back(id);
    }
    for (TabId id : feedTabs)
        removeTab(id);
}

std::vector<std::shared_ptr<MediaSource>> TabController::collectObjectsInUse() {
    // Brings the shown tab up to date first, so that sources its panes have since come to use can
    // be counted.
    saveCurrentTabState();
    std::vector<std::shared_ptr<MediaSource>> inUse;
    for (int i = 0; i < tabCount(); ++i)
        if (TabItem* tab = itemAt(i)) {
            auto sources = tab->sourcesInUse();
            inUse.insert(inUse.end(), sources.begin(), sources.end());
        }
    return inUse;
}

// Writes the tabs in strip order with the selected index. It does not read the panes, so the shown
// tab's state must have been saved beforehand.
void TabController::saveTabs() {
    std::vector<QVariantMap> dictionaries;
    for (int i = 0; i < tabCount(); ++i)
        if (TabItem* tab = itemAt(i))
            dictionaries.push_back(tab->toDictionary());
    auto& defaults = platform::UserDefaults::standard();
    defaults.setValue(savedTabsKey, makeSavedTabs(std::move(dictionaries), selectedIndex()));
    defaults.synchronize();
}

void TabController::restoreTabs() {
    // Clearing the old tabs must neither save pane state nor load sources, so both selection
    // callbacks are muted. Going from the last to the first keeps the remaining indexes valid.
    ignoreSelection_ = true;
    for (int i = tabCount() - 1; i >= 0; --i)
        removeTab(selection_.idAt(i));
    ignoreSelection_ = false;
    // With no holder, the next willSelect() cannot overwrite a restored tab's state with what the
    // panes happen to show.
    panesHolder_ = 0;

    auto& defaults = platform::UserDefaults::standard();
    const auto saved = readSavedTabs(defaults.value(savedTabsKey));
    if (!saved.empty()) {
        bool anySelected = false;
        for (const auto& entry : saved) {
            auto tab = std::make_unique<TabItem>();
            tab->restoreFromDictionary(entry.dictionary);
            if (entry.selected) {
                // Selected as soon as it is added, so its source and state reach the panes while
                // later entries join in the background.
                selection_.select(addTab(std::move(tab)));
                anySelected = true;
            } else {
                // Added in the background: the selected tab stays, and no callbacks run.
                ignoreSelection_ = true;
                addTab(std::move(tab));
                ignoreSelection_ = false;
            }
        }
        // No entry was marked as selected, so the first tab takes the panes.
        if (!anySelected)
            selection_.select(selection_.idAt(0));
    } else if (auto legacy = TabItem::takeLegacyTab(defaults)) {
        selection_.select(addTab(std::move(legacy)));
    } else {
        // With nothing to restore, one empty tab is opened, so the window still has a selected tab
        // to hold its panes.
        selection_.select(addTab(std::make_unique<TabItem>()));
    }
    // The clean-up asks the tabs only once they are back, so no saved tab's source goes meanwhile.
    SourcesInUseProvider::setShared(std::make_shared<TabControllerLink>(this));
}

void TabController::updateAccessories() { accessories_.update(tabCount()); }

} // namespace shell
