#pragma once

namespace browser {

// The details pane's part of a window tab's saved view state.
struct DetailsState {
    bool detailsVisible = true; // the pane is not collapsed
    int detailsTabIndex = 0;    // the chosen detail tab
    int relationsTabIndex = 0;  // followers (0) or following (1)
};

} // namespace browser
