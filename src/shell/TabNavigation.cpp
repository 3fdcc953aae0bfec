/*
 * Plain position arithmetic that wraps around: with 3 tabs, next from 2 gives 0 and previous from
 * 0 gives 2.
 */
#include "TabNavigation.h"

namespace shell {

std::optional<int> nextTabIndex(int selected, int count) {
    if (count <= 0)
        return std::nullopt;
    if (selected < 0 || selected >= count - 1)
        return 0;
    return selected + 1;
}

std::optional<int> previousTabIndex(int selected, int count) {
    if (count <= 0)
        return std::nullopt;
    if (selected <= 0 || selected >= count)
        return count - 1;
    return selected - 1;
}

bool canCloseTab(int count) { return count > 1; }

} // namespace shell
