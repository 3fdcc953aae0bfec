#pragma once

class CenterViewController;
class TabState;

namespace shell {

// The centre pane's part of a window tab's view state, read and given back through the pane's
// public controls: the view mode, the titles, the zoom and the selection (by position, the ids of
// its ends kept). Restoring runs with the pane's scroll reaction off. Main thread.
// ADAPTER: stands in until the centre pane saves and restores its own tab state
// (CenterViewController::saveTabState / restoreTabState); the window's TabPanes hooks then call
// those and this file goes.
void saveCenterTabState(const CenterViewController& center, TabState& state);
void restoreCenterTabState(CenterViewController& center, const TabState& state);

} // namespace shell
