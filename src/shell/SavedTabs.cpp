/*
 * Converts between the stored tab list and SavedTab values, and picks the tab to select after a
 * restore.
 */
#include "SavedTabs.h"

namespace shell {

std::vector<SavedTab> readSavedTabs(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList)
        return {};
    std::vector<SavedTab> tabs;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            return {};
        SavedTab tab;
        tab.dictionary = element.toMap();
        const QVariant selected = tab.dictionary.value(savedTabSelectedKey);
        // Only a real boolean counts: a stored number 1 or the string "true" leaves the tab
        // unselected.
        tab.selected = selected.typeId() == QMetaType::Bool && selected.toBool();
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

int restoredSelection(const std::vector<SavedTab>& tabs) {
    // Searched from the back, so marks on tabs 0 and 2 give 2.
    for (int i = int(tabs.size()) - 1; i >= 0; --i)
        if (tabs[i].selected)
            return i;
    return tabs.empty() ? -1 : 0;
}

QVariantList makeSavedTabs(std::vector<QVariantMap> dictionaries, int selected) {
    QVariantList value;
    for (int i = 0; i < int(dictionaries.size()); ++i) {
        // A selected of -1 or past the end matches no index, and no mark is added.
        if (i == selected)
            dictionaries[i].insert(savedTabSelectedKey, true);
        value.append(dictionaries[i]);
    }
    return value;
}

} // namespace shell
