#pragma once

#include <optional>

namespace shell {

// Which tab the window's tab commands reach, by position; selected is -1 when no tab is selected.
// None when there is no tab to go to. Any thread.

// Next Tab: the one after the selected, the first after the last (or when none is selected).
std::optional<int> nextTabIndex(int selected, int count);
// Previous Tab: the one before the selected, the last before the first (or when none is selected).
std::optional<int> previousTabIndex(int selected, int count);
// Close Tab: the only tab holds the window's panes and is never closed.
bool canCloseTab(int count);

} // namespace shell
