// The grid's and the table's layout arithmetic, and the same arithmetic in a real grid.
#include "browser/CollectionView.h"
#include "browser/GridLayout.h"

#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace gl = grid_layout;

// Checks the three results of one zoom value together, including values outside 0 to 1 and those
// that aren't numbers.
TEST(GridLayoutTest, ZoomGivesColumnsItemsAndRows) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float z;
        float width, height;
        bool titles;
        int columns;
        QSize item;
        int rowHeight;
    };
    // The columns fit 6 - 5z, rounded: 0.5 gives 3.5 and so 4. The row heights fit 80 + 120z, so
    // 0.5 gives 140. Five columns in 1000 points leave 200 each, of which the item takes 198.
    // Titles add 40 to the height, and the width stays between 1 and 640.
    const Case cases[] = {
        {"default zoom", 0.165f, 1000, 700, true, 5, {198, 238}, 100},
        {"two columns with titles", 0.75f, 1000, 700, true, 2, {498, 538}, 170},
        {"six columns", 0.0f, 1000, 700, true, 6, {165, 205}, 80},
        {"half rounds away from zero", 0.5f, 1000, 700, true, 4, {248, 288}, 140},
        {"one column, capped at 640", 1.0f, 1000, 700, true, 1, {640, 680}, 200},
        {"one column bounded by the width", 1.0f, 500, 900, true, 1, {498, 538}, 200},
        {"titles off give squares", 0.165f, 1000, 700, false, 5, {198, 198}, 100},
        {"one column in a low view", 1.0f, 1000, 300, false, 1, {501, 501}, 200},
        {"zoom below 0 is 0", -3.0f, 1000, 700, false, 6, {165, 165}, 80},
        {"zoom above 1 is 1", 7.0f, 1000, 700, false, 1, {640, 640}, 200},
        {"NaN is the default", nan, 1000, 700, false, 5, {198, 198}, 100},
        {"infinity is 1", inf, 1000, 700, false, 1, {640, 640}, 200},
        {"a view too narrow still gives 1-point items", 0.0f, 3, 3, true, 6, {1, 41}, 80},
        {"a view of no size", 1.0f, 0, 0, false, 1, {1, 1}, 200},
        {"a view of NaN size", 0.165f, nan, nan, false, 5, {1, 1}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gl::columnsForZoom(c.z), c.columns);
        EXPECT_EQ(gl::itemSize(c.z, c.width, c.height, 0, c.titles), c.item);
        EXPECT_EQ(gl::tableRowHeight(c.z), c.rowHeight);
    }
}

TEST(GridLayoutTest, RoundingScrollOffsetsAndVisibleRanges) {
    // Halves go away from zero on both sides. Adding 0.5 and taking the floor would give -2 for
    // -2.5. NaN becomes 0, so it never reaches a conversion to int.
    EXPECT_EQ(gl::roundHalfAway(2.5f), 3);
    EXPECT_EQ(gl::roundHalfAway(-2.5f), -3);
    EXPECT_EQ(gl::roundHalfAway(std::numeric_limits<float>::quiet_NaN()), 0);

    struct Scroll {
        const char* name;
        float p, content, view, inset;
        int offset;
    };
    // The offset is the position times the scrollable length: 0.5 * (2000 - 600) = 700, and with
    // an inset of 20 it is 0.5 * 1380 = 690. A position of 3 counts as 1, and content shorter than
    // the view gives 0 rather than a negative offset.
    const Scroll scrolls[] = {
        {"middle", 0.5f, 2000, 600, 0, 700},
        {"top", 0, 2000, 600, 0, 0},
        {"bottom", 1, 2000, 600, 0, 1400},
        {"content shorter than the view", 0.7f, 300, 600, 0, 0},
        {"inset", 0.5f, 2000, 600, 20, 690},
        {"position past the end", 3, 2000, 600, 0, 1400},
    };
    for (const Scroll& s : scrolls) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(gl::keptScrollOffset(s.p, s.content, s.view, s.inset), s.offset);
    }

    EXPECT_FLOAT_EQ(gl::scrollPosition(0, 0, 0), 0.0f);    // no range counts as the top
    EXPECT_FLOAT_EQ(gl::scrollPosition(50, 0, 100), 0.5f);

    struct Range {
        const char* name;
        int scrollY, width, height;
        QSize item;
        int count, first, last;
    };
    // Both ends are inclusive. Five items of 199 fit in 1000 points, and 600 / 239 touches three
    // rows, so the first screen is 0 to 14. The count cuts the last index, and an empty list gives
    // 0 to -1, which a loop from first to last skips.
    const Range ranges[] = {
        {"first screen", 0, 1000, 600, {199, 239}, 1000, 0, 14},
        {"one row down", 239, 1000, 600, {199, 239}, 1000, 5, 19},
        {"end of the list", 0, 1000, 600, {199, 239}, 7, 0, 6},
        {"empty list", 0, 1000, 600, {199, 239}, 0, 0, -1},
        {"a cell exactly filling the row leaves none", 0, 1000, 600, {1000, 10}, 5, 0, 4},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        const auto range = gl::visibleItems(r.scrollY, r.width, r.height, r.item, r.count);
        EXPECT_EQ(range.first, r.first);
        EXPECT_EQ(range.last, r.last);
    }
}

// A real grid 1000 points wide puts exactly the computed number of items in its first row.
TEST(GridLayoutTest, ARealGridFitsTheComputedColumns) {
    QStandardItemModel model(40, 1);
    CollectionView view;
    view.setModel(&model);
    // The size can be changed between layouts, so one view serves all zoom values.
    struct SizedDelegate : QStyledItemDelegate {
        QSize size;
        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return size; }
    } delegate;
    view.setItemDelegate(&delegate);
    view.resize(1200, 800);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The columns depend on the viewport, which is narrower than the view by its frame and scroll
    // bar. With a viewport of 1180 in a view of 1200, this resizes the view to 1020.
    view.resize(view.width() + 1000 - view.viewport()->width(), 800);
    QCoreApplication::processEvents();
    ASSERT_EQ(view.viewport()->width(), 1000);

    for (float z : {0.0f, 0.1f, 0.165f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f}) {
        SCOPED_TRACE(z);
        const int columns = gl::columnsForZoom(z);
        delegate.size = gl::cellSize(gl::itemSize(z, 1000, static_cast<float>(view.viewport()->height()), 0, true));
        // Changing the delegate's size sends no signal, so the view would keep the old layout
        // without this call.
        view.doItemsLayout();
        const int firstTop = view.visualRect(model.index(0, 0)).top();
        int inFirstRow = 0;
        // Items in the first row share the top of item 0. The row count bounds the loop in case
        // all 40 land in one row.
        while (inFirstRow < model.rowCount() && view.visualRect(model.index(inFirstRow, 0)).top() == firstTop)
            ++inFirstRow;
        EXPECT_EQ(inFirstRow, columns);
        EXPECT_EQ(gl::columnsInRow(1000, delegate.size.width()), columns);
    }
}

} // namespace
