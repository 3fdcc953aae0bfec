/*
 * Checks a list view whose rows share one height, so that a row's top is its number times that
 * height, less the scroll offset. Each test starts with 1000 rows of 20 pixels in a small
 * frameless view. Positions are tested through the scroll bar and the view's own geometry, and
 * painting through a delegate that notes the rows it is given. Expected values use the real
 * viewport height; the worked numbers in the comments below take it as 100.
 */
#include "browser/UniformRowListView.h"

#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

constexpr int kRowHeight = 20;

// Remembers which rows it was asked to paint, and where.
class RecordingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Even rows are white and odd rows black, so a single pixel of the picture tells which kind of
    // row lies there. The method is const, hence the mutable records.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painted.insert(index.row());
        tops[index.row()] = option.rect.top();
        painter->fillRect(option.rect, index.row() % 2 ? Qt::black : Qt::white);
    }
    mutable std::set<int> painted;
    mutable std::map<int, int> tops;
};

class UniformRowListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        QStringList rows;
        for (int i = 0; i < 1000; ++i)
            rows << QStringLiteral("row %1").arg(i);
        model.setStringList(rows);
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setFrameShape(QFrame::NoFrame);
        // Makes the bar count pixels rather than rows, which the sums in these tests rely on.
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(200, 100);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Lays the rows out now, so that a test does not depend on a later turn of the event loop.
        view.doItemsLayout();
    }
    int viewportHeight() const { return view.viewport()->height(); }
    QScrollBar* bar() const { return view.verticalScrollBar(); }

    // The view does not own its model or delegate. Both are declared before it, so they are still
    // there when it is destroyed.
    QStringListModel model;
    RecordingDelegate delegate;
    UniformRowListView view{kRowHeight};
};

} // namespace

TEST_F(UniformRowListViewTest, ARowLiesWhereItsNumberSaysAndIsFoundThere) {
    struct Case {
        const char* name;
        int scroll;
    };
    for (const Case& c : {Case{"at the top", 0}, Case{"scrolled by a part of a row", 1234}, Case{"at the end", 1 << 30}}) {
        SCOPED_TRACE(c.name);
        bar()->setValue(c.scroll);
        // Read back because the bar cuts a value past its end down to the maximum. The last case
        // asks for far more than that and gets 20000 - 100 = 19900.
        const int offset = bar()->value();
        for (int row : {0, 1, 57, 998, 999}) {
            SCOPED_TRACE(row);
            const QModelIndex index = model.index(row);
            const QRect rect = view.visualRect(index);
            EXPECT_EQ(rect, QRect(0, row * kRowHeight - offset, view.viewport()->width(), kRowHeight));
            // Only a point inside the viewport can be looked up: rows 0 and 1 at the top, and rows
            // 998 and 999 at the end.
            if (view.viewport()->rect().contains(rect.center())) {
                EXPECT_EQ(view.indexAt(rect.center()), index);
            }
        }
        EXPECT_EQ(view.indexAt(QPoint(-1, 5)), QModelIndex()) << "left of the rows";
        EXPECT_EQ(view.indexAt(QPoint(view.viewport()->width(), 5)), QModelIndex()) << "right of the rows";
    }
    // Three rows remain, filling 60 pixels. A point at 61 is below them, and one at 41 is in row
    // 2.
    model.removeRows(3, 997);
    view.doItemsLayout();
    EXPECT_EQ(view.indexAt(QPoint(5, 3 * kRowHeight + 1)), QModelIndex()) << "below the last row";
    EXPECT_EQ(view.indexAt(QPoint(5, 2 * kRowHeight + 1)), model.index(2));
}

TEST_F(UniformRowListViewTest, TheBarFollowsRowsComingAndGoingAtOnce) {
    EXPECT_EQ(bar()->maximum(), 1000 * kRowHeight - viewportHeight());
    EXPECT_EQ(bar()->singleStep(), kRowHeight);
    EXPECT_EQ(bar()->pageStep(), viewportHeight());

    // No turn of the event loop in between: the range is right as soon as the model says so.
    model.insertRows(1000, 50);
    EXPECT_EQ(bar()->maximum(), 1050 * kRowHeight - viewportHeight());
    bar()->setValue(bar()->maximum());
    // Leaves 50 rows, 1000 pixels in all, so the maximum drops from 20900 to 900 and the value has
    // to come down with it.
    model.removeRows(0, 1000);
    EXPECT_EQ(bar()->maximum(), 50 * kRowHeight - viewportHeight());
    EXPECT_EQ(bar()->value(), bar()->maximum()) << "the bar keeps within the shorter list";
    model.removeRows(0, 48);
    EXPECT_EQ(bar()->maximum(), 0) << "rows that fit need no scrolling";
}

TEST_F(UniformRowListViewTest, ScrollingToARowBringsItWhereAsked) {
    const int rowsShown = viewportHeight() / kRowHeight;
    struct Case {
        const char* name;
        int from;
        int row;
        QAbstractItemView::ScrollHint hint;
        int expected;
    };
    // Two of the sums: row 110 lies below the view, so its lower edge at 2220 goes to the bottom
    // and the offset is 2220 - 100 = 2120. Centring row 500 leaves 80 spare pixels, 40 of them
    // above it, so the offset is 10000 - 40 = 9960.
    const Case cases[] = {
        {"to the top", 0, 500, QAbstractItemView::PositionAtTop, 500 * kRowHeight},
        {"to the bottom", 0, 500, QAbstractItemView::PositionAtBottom, 501 * kRowHeight - viewportHeight()},
        {"visible: stays", 100 * kRowHeight, 101, QAbstractItemView::EnsureVisible, 100 * kRowHeight},
        {"above: to the top", 100 * kRowHeight, 40, QAbstractItemView::EnsureVisible, 40 * kRowHeight},
        {"below: to the bottom", 100 * kRowHeight, 100 + rowsShown + 5, QAbstractItemView::EnsureVisible,
         (101 + rowsShown + 5) * kRowHeight - viewportHeight()},
        {"centred", 0, 500, QAbstractItemView::PositionAtCenter, 500 * kRowHeight - (viewportHeight() - kRowHeight) / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar()->setValue(c.from);
        view.scrollTo(model.index(c.row), c.hint);
        EXPECT_EQ(bar()->value(), c.expected);
        EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(model.index(c.row))));
    }
    // Rows just added are reached before the view had a turn to take them in.
    model.insertRows(1000, 10);
    // Without a hint the view scrolls only as far as needed, so a row further down ends at the
    // bottom edge.
    view.scrollTo(model.index(1009));
    EXPECT_EQ(bar()->value(), 1010 * kRowHeight - viewportHeight());
}

TEST_F(UniformRowListViewTest, OnlyTheVisibleRowsPaintAtTheirPlaces) {
    bar()->setValue(30 * kRowHeight + 7);
    // Showing the view may have painted rows already, so the record starts afresh before the
    // rendering.
    delegate.painted.clear();
    QImage frame(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    view.viewport()->render(&frame);
    // At offset 607 the last visible pixel is 706, and 706 / 20 gives row 35. Rows 30 to 35 are
    // painted, with the first one cut by 7 pixels.
    const int first = 30, last = (30 * kRowHeight + 7 + viewportHeight() - 1) / kRowHeight;
    std::set<int> expected;
    for (int row = first; row <= last; ++row)
        expected.insert(row);
    EXPECT_EQ(delegate.painted, expected);
    EXPECT_EQ(delegate.tops[first], -7);
    EXPECT_EQ(delegate.tops[first + 1], kRowHeight - 7);
    // The frame shows them: row 31 (black) starts 13 pixels down.
    EXPECT_EQ(frame.pixelColor(5, kRowHeight - 7 + 1), QColor(Qt::black));
    EXPECT_EQ(frame.pixelColor(5, kRowHeight - 7 - 1), QColor(Qt::white));
}

TEST_F(UniformRowListViewTest, KeysMoveTheCurrentRow) {
    view.setCurrentIndex(model.index(5));
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.currentIndex().row(), 6);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.currentIndex().row(), 4);
    // The jump to the last row must scroll as well, and Home has to bring the bar all the way back
    // to 0.
    QTest::keyClick(&view, Qt::Key_End);
    EXPECT_EQ(view.currentIndex().row(), 999);
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(view.currentIndex()))) << "and it is shown";
    QTest::keyClick(&view, Qt::Key_Home);
    EXPECT_EQ(view.currentIndex().row(), 0);
    EXPECT_EQ(bar()->value(), 0);
}
