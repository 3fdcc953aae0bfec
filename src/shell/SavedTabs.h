#pragma once

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

namespace shell {

// The user default "Tabs": one dictionary per tab in tab order, the selected one also holding
// "Selected" = true. What each dictionary holds besides is the tab item's own format. Any thread.

inline const QString savedTabsKey = QStringLiteral("Tabs");
inline const QString savedTabSelectedKey = QStringLiteral("Selected");

struct SavedTab {
    QVariantMap dictionary;
    bool selected = false; // "Selected" is the boolean true
};

// The saved tabs in order. Empty when the value is absent, not an array, holds an element that is
// not a dictionary (the whole value then counts as absent) or holds no tab: the caller then reads
// the older single-tab defaults.
std::vector<SavedTab> readSavedTabs(const QVariant& value);
// Where the window's selection ends up after restoring the tabs in order: the last tab marked
// selected, else the first; -1 without tabs.
int restoredSelection(const std::vector<SavedTab>& tabs);
// The value to store: the dictionaries in order, the one at selected (if any) marked selected.
QVariantList makeSavedTabs(std::vector<QVariantMap> dictionaries, int selected);

} // namespace shell
