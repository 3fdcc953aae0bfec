/*
 * Copies the centre pane's view settings and selection into a tab's state and puts them back.
 * Restoring sets the view mode first and the selection last, once the right view is in place.
 */
#include "CenterTabState.h"

#include "TabState.h"

#include "browser/CenterViewController.h"
#include "model/MediaSource.h"

#include <QScopedValueRollback>

namespace shell {

void saveCenterTabState(const CenterViewController& center, TabState& state) {
    state.mode = center.browserStyle();
    state.showTitles = center.showTitles();
    state.scale = center.zoom();
    state.selectedIndexes = center.selectedIndexes();
    state.firstId = center.firstSelectedId();
    state.lastId = center.lastSelectedId();
}

void restoreCenterTabState(CenterViewController& center, const TabState& state) {
    // Sets ignoreScroll until the function returns and then restores its earlier value, on any way
    // out.
    QScopedValueRollback<bool> quiet(center.ignoreScroll, true);
    if (center.browserStyle() != state.mode) {
        center.setBrowserStyle(state.mode);
        center.changeView(&center);
    }
    if (center.showTitles() != state.showTitles)
        center.setShowTitles(state.showTitles, true);
    center.setZoom(state.scale);
    center.zoomSlider(&center);
    const auto& source = center.mediaSource();
    // With no source, or an invalidated one, the count is 0 and its media is not read. The
    // selection is limited by this count, as the source may have shrunk since the save.
    const qint64 count = source && !source->isInvalidated() ? source->media().size() : 0;
    center.applySelection(CenterViewController::IndexSet(state.selectedIndexesWithin(count)));
}

} // namespace shell
