#pragma once

#include "SourceTabs.h"
#include "TabSelection.h"
#include "TabState.h"

#include "platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class MediaSource;
class SourceKind;
class TabItem;

namespace shell {

class TabAccessories;

// What a tab's view state is handed to and read from when tabs switch. The window fills it once its
// panes are built; a part that is empty is a pane that is not loaded, which saving and restoring
// then skip (and saving the current tab's state needs every part).
struct TabPanes {
    std::function<bool()> sidebarCollapsed;
    std::function<void(bool)> setSidebarCollapsed;
    std::function<void(TabState&)> saveDetailsState;
    std::function<void(const TabState&)> restoreDetailsState;
    // The centre pane's own save and restore; restoring runs with its scroll reaction off, so that
    // putting the scroll position back starts no page fetch.
    std::function<void(TabState&)> saveCenterState;
    std::function<void(const TabState&)> restoreCenterState;
    // Lays the window out at once, so that the centre pane restores into its final size.
    std::function<void()> layoutWindow;

    bool complete() const {
        return sidebarCollapsed && setSidebarCollapsed && saveDetailsState && restoreDetailsState && saveCenterState &&
               restoreCenterState;
    }
};

// The main window's tabs: one source and its view state per tab over the one set of panes, which
// stay where they are (a tab only records that it holds them). Switching tabs saves the tab left
// and hands the new tab's source to the data manager (without refreshing it) and its state to the
// panes. Tabs are saved in the user default "Tabs" at will-terminate and restored at
// launch-finished; feed tabs go when the account signs out; the strip shows while two or more tabs
// are open. Main thread only.
class TabController : public QObject, public SourceTabs {
    Q_OBJECT
public:
    // The accessories hold the tab bar; the controller listens to the application's notifications.
    explicit TabController(TabAccessories& accessories, QObject* parent = nullptr);
    ~TabController() override;

    // Published once built; the clean-up and the window's links reach it here.
    static TabController* shared();

    void setPanes(TabPanes panes) { panes_ = std::move(panes); }

    int tabCount() const { return selection_.count(); }
    int selectedIndex() const { return selection_.indexOf(selection_.selected()); }
    TabItem* itemAt(int index) const;
    TabItem* selectedItem() const;
    // Whether the tab at that position holds the panes (only the selected one does, once shown).
    bool holdsPanes(int index) const;

    // SourceTabs.
    void openInNewTab(const std::shared_ptr<MediaSource>& source) override;
    void showSource(const std::shared_ptr<MediaSource>& source) override;
    // Shows the source of that kind with that name (user name, hashtag name, place id): its tab,
    // a new tab for the stored one, else an empty tab that the service's answer fills in. A name
    // that would change the request path opens nothing (logged once).
    void showSourceNamed(const SourceKind& kind, const QString& name);

    // The sources the tabs keep in view, for the clean-up: the current tab's state saved first.
    std::vector<std::shared_ptr<MediaSource>> collectObjectsInUse();
    std::optional<TabState> saveCurrentTabState();
    void saveTabs();
    void restoreTabs();
    void updateAccessories();

public slots:
    void addEmptyTab();
    // The selected tab; the only tab is never closed.
    void closeTab();
    void closeTabAt(int index);
    void nextTab();
    void previousTab();

signals:
    void tabCountChanged(int count);

private:
    using TabId = TabSelection::TabId;

    TabId addTab(std::unique_ptr<TabItem> item);
    TabItem* item(TabId id) const;
    void removeTab(TabId id);
    void willSelect(TabId current);
    void didSelect(TabId selected);
    void sourceChange(const platform::Notification& notification);
    void feedDidChange(const platform::Notification& notification);
    void showFoundSource(const std::shared_ptr<MediaSource>& found, TabId tab);
    void refresh(const std::shared_ptr<MediaSource>& source);

    static QPointer<TabController> shared_;

    TabAccessories& accessories_;
    TabSelection selection_;
    std::map<TabId, std::unique_ptr<TabItem>> items_;
    TabId panesHolder_ = 0; // the tab that the panes belong to ("the container is its view")
    TabPanes panes_;
    bool transferState_ = false;
    std::optional<TabState> lastTabState_;
    bool ignoreSelection_ = false;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace shell
