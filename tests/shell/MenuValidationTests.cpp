/*
 * Checks how validateMenu() turns a MenuState into an enabled flag and a title for each command,
 * without building a window. A case starts from a fresh usualState(), changes the part it is about
 * and compares the result, so cases do not affect one another. Enabled commands are compared as a
 * complete sorted list, which reports a command wrongly enabled as well as one wrongly disabled.
 * Titles are checked separately, with the main window key and not key.
 */
#include "shell/MenuValidation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// A signed-in user looking at a listed user with posts, in a key, shown window with two tabs and every
// pane connected: each case changes what it is about.
MenuState usualState() {
    // currentSourceFetching is not set here and keeps the default of MenuState; the "fetching"
    // case is the one that turns it on.
    MenuState s;
    s.mainWindowKey = true;
    s.mainWindowShown = true;
    s.tabCount = 2;
    s.hasCurrentSource = true;
    s.currentSourceListed = true;
    s.currentSourceStarrable = true;
    // Among the cases only zero or not zero matters; 12 stands for any list with posts.
    s.currentSourcePostCount = 12;
    s.sidebarCollapsed = false;
    s.detailsCollapsed = false;
    s.showTitles = true;
    return s;
}

// QHash has no fixed order of iteration, so the names are sorted to make two lists comparable.
QStringList enabledNames(const QHash<QString, MenuItemState>& items) {
    QStringList names;
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->enabled)
            names << it.key();
    names.sort();
    return names;
}

QStringList sorted(QStringList names) {
    names.sort();
    return names;
}

// Starts from menuActionNames(), so a command added there is expected to be enabled in every case
// built with this helper until it is named as an exception. A misspelt exception removes nothing
// and shows up as a failed comparison.
QStringList allBut(const QStringList& excluded) {
    QStringList names;
    for (const QString& n : menuActionNames())
        if (!excluded.contains(n))
            names << n;
    return sorted(names);
}

} // namespace

TEST(MenuValidation, EnablesEachCommandByTheStateOfWindowTabsAndCurrentSource) {
    struct Case {
        const char* name;
        std::function<void(MenuState&)> change;
        QStringList enabled;
    };
    const Case cases[] = {
        {"usual", [](MenuState&) {}, allBut({"showMainWindow"})},
        {"another window is key", [](MenuState& s) { s.mainWindowKey = false; }, {}},
        {"hidden main window", [](MenuState& s) { s.mainWindowKey = false; s.mainWindowShown = false; },
         {"showMainWindow"}},
        {"one tab", [](MenuState& s) { s.tabCount = 1; }, allBut({"showMainWindow", "closeTab", "nextTab", "previousTab"})},
        {"no tabs", [](MenuState& s) { s.tabCount = 0; }, allBut({"showMainWindow", "closeTab", "nextTab", "previousTab"})},
        {"feed current", [](MenuState& s) { s.currentSourceStarrable = false; s.currentSourceListed = false; },
         allBut({"showMainWindow", "toggleStar"})},
        {"empty list", [](MenuState& s) { s.currentSourcePostCount = 0; }, allBut({"showMainWindow", "exportCSV"})},
        {"fetching", [](MenuState& s) { s.currentSourceFetching = true; }, allBut({"showMainWindow", "exportCSV"})},
        {"no current source",
         [](MenuState& s) {
             // currentSourceStarrable stays true from usualState(), so toggleStar has to be
             // disabled because there is no source, whatever the leftover flag says.
             s.hasCurrentSource = false;
             s.currentSourceListed = false;
             s.currentSourcePostCount = 0;
         },
         allBut({"showMainWindow", "exportCSV", "refresh", "toggleStar"})},
        {"unlisted current source", [](MenuState& s) { s.currentSourceListed = false; }, allBut({"showMainWindow"})},
        {"panes collapsed", [](MenuState& s) { s.sidebarCollapsed = true; s.detailsCollapsed = true; },
         allBut({"showMainWindow"})},
        {"no panes connected",
         [](MenuState& s) {
             // An empty optional means that the state is unknown, which is not the same as false.
             // The commands stay enabled all the same.
             s.sidebarCollapsed.reset();
             s.detailsCollapsed.reset();
             s.showTitles.reset();
         },
         allBut({"showMainWindow"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MenuState s = usualState();
        c.change(s);
        EXPECT_EQ(enabledNames(validateMenu(s)), sorted(c.enabled));
    }
}

TEST(MenuValidation, TogglesAreTitledByTheirStateEvenWhenAnotherWindowIsKey) {
    struct Case {
        const char* name;
        std::function<void(MenuState&)> change;
        QString sidebar, details, titles, star;
    };
    // A title names what the command will do next, so a collapsed sidebar gives "Show Sidebar".
    // Without a current source the star reads "Star Current" although currentSourceListed is still
    // true from usualState(), so the missing source has to win over that flag.
    const Case cases[] = {
        {"usual", [](MenuState&) {}, "Hide Sidebar", "Hide Details", "Hide Titles", "Unstar Current"},
        {"collapsed, titles off, unlisted",
         [](MenuState& s) {
             s.sidebarCollapsed = true;
             s.detailsCollapsed = true;
             s.showTitles = false;
             s.currentSourceListed = false;
         },
         "Show Sidebar", "Show Details", "Show Titles", "Star Current"},
        {"no current source", [](MenuState& s) { s.hasCurrentSource = false; }, "Hide Sidebar", "Hide Details",
         "Hide Titles", "Star Current"},
        {"panes not connected: titles left alone",
         [](MenuState& s) {
             // With no known state the expected title is empty, which stands for leaving the
             // item's text as it is. The star does not depend on the panes and keeps its title.
             s.sidebarCollapsed.reset();
             s.detailsCollapsed.reset();
             s.showTitles.reset();
         },
         "", "", "", "Unstar Current"},
    };
    // Four cases, each with the window key and not key, make eight rounds that have to give the
    // same titles for the same state.
    for (bool key : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (key ? " (key)" : " (not key)"));
            MenuState s = usualState();
            s.mainWindowKey = key;
            c.change(s);
            const auto items = validateMenu(s);
            EXPECT_EQ(items["toggleSidebar"].title, c.sidebar);
            EXPECT_EQ(items["toggleComments"].title, c.details);
            EXPECT_EQ(items["toggleTitles"].title, c.titles);
            EXPECT_EQ(items["toggleStar"].title, c.star);
            // Refresh has no second wording, so its title stays empty in every round.
            EXPECT_TRUE(items["refresh"].title.isEmpty());
        }
    }
}

TEST(MenuValidation, AnUnknownCommandIsDisabled) {
    // QHash::value() returns a default-made MenuItemState for a name it doesn't hold, so for an
    // absent name the result rests on that default being disabled.
    EXPECT_FALSE(validateMenu(usualState()).value("noSuchCommand").enabled);
}
