#pragma once

#include <QSize>

// The arithmetic of the centre pane's grid and table, as pure functions of what the views measure:
// zoom to columns and item sizes, zoom to table row heights, the scroll offset that keeps a
// relative position, and the range of grid items a viewport shows. All in single precision with
// halves rounded away from zero, so the same zoom gives the same layout everywhere.
namespace grid_layout {

// The zoom when none (or NaN) is given: 5 columns and 100-point table rows.
inline constexpr float defaultZoom = 0.165f;
// Points of caption under a grid item's image when titles are shown.
inline constexpr int titleHeight = 40;
// The largest image side of a single-column item.
inline constexpr int maximumSingleSide = 640;
// Points between grid items (and before the first); the item formula reserves c + 1 of them a row.
// Each cell of the grid is its item plus this gap on its leading and top side; the view itself
// lays the cells out edge to edge and needs one point of the row free after the last one.
inline constexpr int spacing = 1;

// Halves away from zero (std::round's rule), kept in float.
int roundHalfAway(float value);
// Zoom clamped to 0…1; NaN gives defaultZoom.
float clampZoom(float z);
// round(5 × (1 − z)) + 1, within 1…6.
int columnsForZoom(float z);
// The item's image side for c columns in a clip view of width × height with that top inset and
// caption height T; at least 1.
int itemSide(int columns, float width, float height, float inset, int captionHeight);
// The whole item: side × (side + T).
QSize itemSize(float z, float width, float height, float inset, bool showTitles);
// The table's row height (and image column width): round(z × 120 + 80), at least 1.
int tableRowHeight(float z);
// The offset that keeps relative position p (0…1) in content of that height seen through a view
// of that height under a top inset: round(p × (max(C, V) + inset − V)) − inset.
int keptScrollOffset(float p, float contentHeight, float viewHeight, float inset);
// The relative position of a scroll bar; 0 when it has no range.
float scrollPosition(int value, int minimum, int maximum);

// The cell the grid lays out for an item: the item with its gap.
inline QSize cellSize(QSize item) { return item + QSize(spacing, spacing); }
// Cells per row of a wrapping grid of that width (one point stays free), at least 1.
int columnsInRow(int viewWidth, int cellWidth);
// First and last item a viewport shows (inclusive); first > last when it shows none.
struct ItemRange {
    int first = 0;
    int last = -1;
    bool empty() const { return last < first; }
};
ItemRange visibleItems(int scrollY, int viewWidth, int viewHeight, QSize cell, int count);
// The top of the cell of that item.
int cellTop(int index, int viewWidth, QSize cell);

} // namespace grid_layout
