#include "shell/TabBarView.h"
#include "shell/TabSelection.h"

#include <QTest>

#include <gtest/gtest.h>

#include <string>

using shell::TabBarView;
using shell::TabSelection;
using TabId = TabSelection::TabId;

namespace {

// A bar in a window, and the selection changes written down as "will <id>" / "did <id>".
struct Tabs {
    QWidget window;
    TabBarView* bar = new TabBarView(&window);
    TabSelection selection{bar};
    std::vector<std::string> log;

    Tabs() {
        QObject::connect(&selection, &TabSelection::willSelect,
                         [this](TabId id) { log.push_back("will " + std::to_string(id)); });
        QObject::connect(&selection, &TabSelection::didSelect,
                         [this](TabId id) { log.push_back("did " + std::to_string(id)); });
        bar->resize(900, bar->sizeHint().height());
        window.resize(900, 60);
        window.show();
    }
    std::vector<std::string> takeLog() { return std::exchange(log, {}); }
    void click(TabId id) { QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(selection.indexOf(id)).center()); }
};

using Log = std::vector<std::string>;

} // namespace

TEST(TabSelection, AddingTabsSelectsNothingEvenTheFirstTheBarShows) {
    Tabs t;
    const TabId first = t.selection.appendTab("one");
    const TabId second = t.selection.appendTab("two");
    EXPECT_EQ(t.bar->currentIndex(), 0); // the bar's own choice
    EXPECT_EQ(t.selection.selected(), 0u);
    EXPECT_TRUE(t.takeLog().empty());
    EXPECT_NE(first, second);

    t.selection.select(first); // already current in the bar, not yet selected here
    EXPECT_EQ(t.takeLog(), (Log{"will 0", "did " + std::to_string(first)}));
    t.selection.select(first);
    t.selection.select(999);
    EXPECT_TRUE(t.takeLog().empty());
}

TEST(TabSelection, ClicksSelectAndIndexShiftsDoNot) {
    Tabs t;
    const TabId a = t.selection.appendTab("a"), b = t.selection.appendTab("b"), c = t.selection.appendTab("c");
    t.selection.select(c);
    t.takeLog();

    t.click(b);
    EXPECT_EQ(t.takeLog(), (Log{"will " + std::to_string(c), "did " + std::to_string(b)}));
    EXPECT_EQ(t.selection.selected(), b);
    t.click(b); // the selected tab again
    EXPECT_TRUE(t.takeLog().empty());

    t.selection.removeTab(a); // left of the selected one: the bar's index shifts
    EXPECT_TRUE(t.takeLog().empty());
    EXPECT_EQ(t.selection.selected(), b);
    EXPECT_EQ(t.bar->currentIndex(), 0);

    t.bar->moveTab(0, 1); // dragged: same tab, new place
    EXPECT_TRUE(t.takeLog().empty());
    EXPECT_EQ(t.selection.indexOf(b), 1);
    EXPECT_EQ(t.selection.selected(), b);
}

TEST(TabSelection, RemovingTheSelectedTabSelectsTheOneTheBarShowsNext) {
    Tabs t;
    const TabId a = t.selection.appendTab("a"), b = t.selection.appendTab("b"), c = t.selection.appendTab("c");
    t.selection.select(b);
    t.takeLog();
    t.selection.removeTab(c); // a background tab closes without being selected
    EXPECT_TRUE(t.takeLog().empty());
    t.selection.removeTab(b);
    EXPECT_EQ(t.takeLog(), (Log{"will 0", "did " + std::to_string(a)}));
    EXPECT_EQ(t.selection.selected(), a);
    t.selection.removeTab(a); // the last one: nothing left to select
    EXPECT_TRUE(t.takeLog().empty());
    EXPECT_EQ(t.selection.selected(), 0u);
    EXPECT_EQ(t.selection.count(), 0);
}
