/*
 * Turns zoom and measured view sizes into columns, item sizes, row heights and scroll offsets
 * without keeping any state. Zoom gives the column count, itemSide fits that many items into the
 * width, and columnsInRow finds the same count again from the resulting cell. cellTop and
 * visibleItems build on columnsInRow, so they agree on which row an item is in.
 */
#include "GridLayout.h"

#include <algorithm>
#include <cmath>

namespace grid_layout {

int roundHalfAway(float value) {
    if (!std::isfinite(value))
        return 0;
    return static_cast<int>(std::round(value));
}

float clampZoom(float z) {
    // Tested first because std::clamp would pass NaN through.
    if (std::isnan(z))
        return defaultZoom;
    return std::clamp(z, 0.0f, 1.0f);
}

int columnsForZoom(float z) {
    const float clamped = clampZoom(z);
    // A zoom of 0 gives 6 columns, 0.5 gives round(2.5) + 1 = 4, and 1 gives 1.
    return std::clamp(roundHalfAway(5.0f * (1.0f - clamped)) + 1, 1, 6);
}

int itemSide(int columns, float width, float height, float inset, int captionHeight) {
    columns = std::clamp(columns, 1, 6);
    const float w = std::isfinite(width) ? width : 0.0f;
    const float h = std::isfinite(height) ? height : 0.0f;
    float side;
    if (columns != 1) {
        // Width 506 with 5 columns gives (506 − 6) / 5 = 100. Its 101-point cell then fits (506 −
        // 1) / 101 = 5 times, so the view wraps where intended.
        side = std::floor((w - static_cast<float>(columns + 1)) / static_cast<float>(columns));
    } else {
        const float t = static_cast<float>(captionHeight);
        // The image gets at least half the width plus 1, even if that is taller than the view. At
        // 800 × 600 with no inset and a 40-point caption, a is 441, b is 598 and the side is 558.
        const float a = static_cast<float>(static_cast<int>(w) / 2) + t + 1.0f;
        const float b = std::min(h - inset - 2.0f, static_cast<float>(maximumSingleSide) + t);
        side = std::min(std::max(a, b) - t, w - 2.0f);
    }
    return std::max(1, static_cast<int>(side));
}

QSize itemSize(float z, float width, float height, float inset, bool showTitles) {
    const int t = showTitles ? titleHeight : 0;
    const int side = itemSide(columnsForZoom(z), width, height, inset, t);
    return QSize(side, side + t);
}

int tableRowHeight(float z) { return std::max(1, roundHalfAway(clampZoom(z) * 120.0f + 80.0f)); }

int keptScrollOffset(float p, float contentHeight, float viewHeight, float inset) {
    // For p = 0.5, content 2000, view 600 and inset 50 the result is 725 − 50 = 675; p = 0 gives
    // −50, the top below the inset.
    const float position = std::isfinite(p) ? std::clamp(p, 0.0f, 1.0f) : 0.0f;
    return roundHalfAway(position * (std::max(contentHeight, viewHeight) + inset - viewHeight)) -
           static_cast<int>(inset);
}

float scrollPosition(int value, int minimum, int maximum) {
    if (maximum <= minimum)
        return 0.0f;
    return static_cast<float>(value - minimum) / static_cast<float>(maximum - minimum);
}

int columnsInRow(int viewWidth, int cellWidth) { return std::max(1, (viewWidth - 1) / std::max(1, cellWidth)); }

int cellTop(int index, int viewWidth, QSize cell) {
    // The division must come first, as it drops the column: with 5 columns and 141-point cells,
    // item 12 is in row 2 at 282.
    return std::max(0, index) / columnsInRow(viewWidth, cell.width()) * std::max(1, cell.height());
}

ItemRange visibleItems(int scrollY, int viewWidth, int viewHeight, QSize cell, int count) {
    if (count <= 0 || viewHeight <= 0)
        return {};
    const int columns = columnsInRow(viewWidth, cell.width());
    const int rowPitch = std::max(1, cell.height());
    const int top = std::max(0, scrollY);
    const int firstRow = top / rowPitch;
    // The − 1 leaves out a row that begins exactly at the viewport's bottom edge.
    const int lastRow = (top + viewHeight - 1) / rowPitch;
    ItemRange range;
    range.first = firstRow * columns;
    // Scrolling past the last item leaves first above last, which reads as empty.
    range.last = std::min(count - 1, (lastRow + 1) * columns - 1);
    return range;
}

} // namespace grid_layout
