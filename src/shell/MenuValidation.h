#pragma once

#include <QHash>
#include <QString>

#include <optional>

// What the main menu's validation looks at, gathered by the application delegate on the main thread.
// Pure data, so the rules below can be checked as a table without a window.
struct MenuState {
    bool mainWindowKey = false;   // the main window is the active window
    bool mainWindowShown = false; // visible and not minimised
    int tabCount = 0;
    bool hasCurrentSource = false;
    bool currentSourceListed = false;    // `selected`: in the source list
    bool currentSourceStarrable = false; // the feed is not
    qsizetype currentSourcePostCount = 0;
    bool currentSourceFetching = false;
    // Absent when the pane is not connected: its toggle's title is then left alone.
    std::optional<bool> sidebarCollapsed;
    std::optional<bool> detailsCollapsed;
    std::optional<bool> showTitles;
};

// One menu command's state as validation leaves it. `title` is set only for the four toggles (and only
// when their pane is connected); the caller keeps an action's title when it is empty.
struct MenuItemState {
    bool enabled = false;
    QString title;
};

// The enabled state (and, for the toggles, the title) of every command, keyed by the action's name
// ("toggleStar", "exportCSV", …). An unknown name is disabled.
QHash<QString, MenuItemState> validateMenu(const MenuState& state);

// The names of every command the main menu has, in no particular order.
const QStringList& menuActionNames();
