#pragma once

#include "DetailsState.h"

#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class Media;
class QStackedWidget;

namespace browser {

class MediaTabItem;
class RelationsSwitch;
class TabBox;

// The details pane: the detail tabs of the current post (the centre pane's single selected post)
// switched by a tab box. It follows "com.quennet.vistrel.current.media.did.change" and the
// sign-in state, and keeps the tabs up to date lazily: only the shown tab works at once, the others
// when they are next shown. The tab controller saves and restores its state per window tab.
// Main thread only (the notifications it observes are posted there).
class RightViewController : public QWidget {
    Q_OBJECT
public:
    // Where the pane's collapsed state lives: the window's split view. Without it the pane's own
    // visibility stands for it.
    struct Collapsing {
        std::function<bool()> isCollapsed;
        std::function<void(bool)> setCollapsed;
    };

    // The standard detail tabs.
    explicit RightViewController(QWidget* parent = nullptr);
    // The given tabs, in strip order; the pane owns them.
    explicit RightViewController(std::vector<MediaTabItem*> items, QWidget* parent = nullptr);
    ~RightViewController() override;

    // The pane built last, for the few places that reach it without a reference (the tab controller).
    static RightViewController* shared();

    void setCollapsing(Collapsing collapsing) { collapsing_ = std::move(collapsing); }

    TabBox* tabBox() const { return tabBox_; }
    QStackedWidget* tabView() const { return tabView_; }
    const std::vector<MediaTabItem*>& items() const { return items_; }
    MediaTabItem* selectedItem() const;
    std::shared_ptr<Media> currentMedia() const { return currentMedia_; }

    // The followers/following segments of the first relations tab, or nullptr without one.
    virtual RelationsSwitch* relationsSwitch() const;
    // Writes whether the pane shows, the chosen tab and, with a relations tab, its segment.
    virtual void saveDetailsState(DetailsState& state) const;
    // Collapses or expands the pane and selects the saved tab and segment; a tab position outside
    // the strip or a segment other than 0 and 1 is ignored.
    virtual void restoreDetailsState(const DetailsState& state);
    // The current post changed: its object is the post, or none (no or several posts selected).
    virtual void mediaChanged(const platform::Notification& notification);
    // The sign-in state changed.
    virtual void userDidLog(const platform::Notification& notification);

private:
    void willSelect(int index);
    bool isCollapsed() const;
    void setCollapsed(bool collapsed);

    static QPointer<RightViewController> shared_;

    TabBox* tabBox_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    std::vector<MediaTabItem*> items_;
    std::shared_ptr<Media> currentMedia_;
    Collapsing collapsing_;
    platform::ObserverToken mediaObserver_;
    platform::ObserverToken userObserver_;
};

} // namespace browser
