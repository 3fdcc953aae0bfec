#pragma once

#include <optional>

// The centre pane's view mode; the raw value is the index of its view-mode button (and the saved
// mode of a tab).
enum class BrowserStyle { tableView = 0, flowView = 1 };

inline std::optional<BrowserStyle> browserStyleFromRaw(int raw) {
    if (raw == 0 || raw == 1)
        return static_cast<BrowserStyle>(raw);
    return std::nullopt;
}
