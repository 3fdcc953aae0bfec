/*
 * Turns a snapshot of the window's state into an enabled flag for each menu command and, for the
 * toggles, a title. validateMenu walks menuActionNames and asks toggleTitle and enabledWhenKey
 * about each name, without touching any widget. A new command has to be in the name list to get a
 * result, and it needs either a branch in enabledWhenKey or a place in the always-enabled list, or
 * it stays disabled.
 */
#include "MenuValidation.h"

#include <QStringList>

namespace {

// Commands that need nothing but a key main window.
const QStringList& alwaysEnabledWhenKey() {
    static const QStringList names = {"feedback", "search",  "addAccount",    "addHashtag",     "newTab",
                                      "listView", "browserView", "refreshAll", "toggleSidebar", "toggleComments",
                                      "toggleTitles", "signIn", "signOut"};
    return names;
}

bool enabledWhenKey(const QString& name, const MenuState& s) {
    // With tabCount 1 all three are off; with 2 all three are on.
    if (name == "closeTab" || name == "nextTab" || name == "previousTab")
        return s.tabCount >= 2;
    // A running fetch blocks the export even when posts are there already: 40 posts while fetching
    // still gives false.
    if (name == "exportCSV")
        return s.hasCurrentSource && s.currentSourcePostCount > 0 && !s.currentSourceFetching;
    if (name == "refresh")
        return s.hasCurrentSource;
    if (name == "toggleStar")
        return s.hasCurrentSource && s.currentSourceStarrable;
    return alwaysEnabledWhenKey().contains(name);
}

QString toggleTitle(const QString& name, const MenuState& s) {
    if (name == "toggleSidebar" && s.sidebarCollapsed)
        return *s.sidebarCollapsed ? QStringLiteral("Show Sidebar") : QStringLiteral("Hide Sidebar");
    if (name == "toggleComments" && s.detailsCollapsed)
        return *s.detailsCollapsed ? QStringLiteral("Show Details") : QStringLiteral("Hide Details");
    if (name == "toggleTitles" && s.showTitles)
        return *s.showTitles ? QStringLiteral("Hide Titles") : QStringLiteral("Show Titles");
    // Unlike the pane toggles, this one gets a title in every state; without a current source it
    // reads as not starred.
    if (name == "toggleStar")
        return s.hasCurrentSource && s.currentSourceListed ? QStringLiteral("Unstar Current")
                                                           : QStringLiteral("Star Current");
    return {};
}

} // namespace

const QStringList& menuActionNames() {
    static const QStringList names = alwaysEnabledWhenKey() + QStringList{"toggleStar", "closeTab", "nextTab",
                                                                          "previousTab", "showMainWindow",
                                                                          "exportCSV", "refresh"};
    return names;
}

QHash<QString, MenuItemState> validateMenu(const MenuState& state) {
    QHash<QString, MenuItemState> result;
    for (const QString& name : menuActionNames()) {
        MenuItemState item;
        // Titles follow the state whether or not the main window is key.
        item.title = toggleTitle(name, state);
        // Kept apart from the key-window rule, which would disable the command while the window is
        // hidden or minimised, just when it is needed.
        if (name == "showMainWindow")
            item.enabled = !state.mainWindowShown;
        else
            item.enabled = state.mainWindowKey && enabledWhenKey(name, state);
        result.insert(name, item);
    }
    return result;
}
