/*
 * Tests the tab bar in a real, exposed window, since widths, hovering and dragging depend on an
 * actual layout and on pointer events. The tabs share the bar's width equally down to a minimum,
 * below which the bar scrolls. Titles are shown literally and cut with an ellipsis, and the close
 * button appears only on the tab under the pointer. The bar just asks for a tab to be closed;
 * removing it is left to its owner.
 */
#include "shell/TabBarView.h"

#include "shell/ShownText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using shell::TabBarView;
using testing_support::shownLabel;
using testing_support::shownToolTip;

namespace {

// A bar of the given width in a plain window, with a neighbour to move the pointer onto.
struct Strip {
    // Owns the two widgets below once the layout has taken them in; the raw pointers only give
    // access.
    QWidget window;
    TabBarView* bar = nullptr;
    QWidget* neighbour = nullptr;

    Strip(int width, int tabs) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        bar = new TabBarView;
        neighbour = new QWidget;
        // Without a height of its own an empty widget could shrink to nothing, leaving no spot for
        // the pointer.
        neighbour->setMinimumHeight(40);
        layout->addWidget(bar);
        layout->addWidget(neighbour);
        for (int i = 0; i < tabs; ++i)
            bar->addTab(QStringLiteral("Tab %1").arg(i + 1));
        window.resize(width, 80);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    int totalWidth() const {
        int total = 0;
        for (int i = 0; i < bar->count(); ++i)
            total += bar->tabRect(i).width();
        return total;
    }
    // Gives the indexes of tabs whose close button can be seen. The button exists even when
    // hidden, so visibility is what counts, and a tab without one is skipped.
    std::vector<int> visibleCloseButtons() const {
        std::vector<int> shown;
        for (int i = 0; i < bar->count(); ++i)
            if (QWidget* b = bar->tabButton(i, bar->closeButtonPosition()); b && b->isVisible())
                shown.push_back(i);
        return shown;
    }
    // A QTabBar scrolls with two tool buttons that carry arrows. The arrow type is checked so that
    // another tool button inside the bar is not mistaken for one.
    bool scrollButtonsShown() const {
        for (QToolButton* b : bar->findChildren<QToolButton*>())
            if (b->isVisible() && (b->arrowType() == Qt::LeftArrow || b->arrowType() == Qt::RightArrow))
                return true;
        return false;
    }
    void hover(int index) { QTest::mouseMove(bar, bar->tabRect(index).center()); }
};

} // namespace

TEST(TabBarView, TabsShareTheWidthAndNoneIsNarrowerThanTheMinimum) {
    struct Case {
        const char* name;
        int width;
        int tabs;
        bool fills;
        bool scrolls;
    };
    const Case cases[] = {
        {"three tabs fill a wide bar", 900, 3, true, false},
        {"one tab fills the bar", 500, 1, true, false},
        {"twelve tabs overflow and scroll", 600, 12, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s(c.width, c.tabs);
        // If the window had been made wider to fit its tabs, the width checks below would prove
        // nothing.
        ASSERT_EQ(s.bar->width(), c.width);
        for (int i = 0; i < c.tabs; ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(s.bar->tabRect(i).width(), TabBarView::kMinimumTabWidth);
            // Pixels cannot always be divided evenly, so shares may differ by one. Three tabs in
            // 900 get 300 each; twelve in 600 would get 50, and there the bar is expected to
            // overflow and scroll instead.
            EXPECT_LE(std::abs(s.bar->tabRect(i).width() - s.bar->tabRect(0).width()), 1); // equal shares
        }
        if (c.fills) {
            EXPECT_EQ(s.totalWidth(), c.width);
        }
        EXPECT_EQ(s.scrollButtonsShown(), c.scrolls);
    }
}

TEST(TabBarView, TitlesShowAsTheyAreElidedWithTheWholeTitleAsTooltip) {
    struct Case {
        const char* name;
        QString title;
    };
    const Case cases[] = {
        {"a long title", "A very long title of a hashtag that does not fit into its share of the bar"},
        {"an ampersand is no shortcut", "Barnes & Noble, Union Square"},
        {"markup is text", "<b>Caf\u00e9</b> <img src=\"x\"> & more"},
    };
    Strip s(600, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.bar->setTabTitle(1, c.title);
        // QTabBar reads an ampersand as a shortcut mark and a tooltip may be read as rich text, so
        // the stored strings can differ from the title. The helpers turn them back into what the
        // user sees.
        EXPECT_EQ(shownLabel(s.bar->tabText(1)), c.title);
        EXPECT_EQ(shownToolTip(s.bar->tabToolTip(1)), c.title);
    }
    // The loop ended with another title, so the long one is set again before its width is
    // measured.
    s.bar->setTabTitle(1, cases[0].title);
    // The tab is narrower than the full title, so the text really has to be cut.
    EXPECT_LT(s.bar->tabRect(1).width(), s.bar->fontMetrics().horizontalAdvance(cases[0].title));
    EXPECT_EQ(shownToolTip(s.bar->tabToolTip(0)), "Tab 1"); // added tabs get their title as tooltip
    EXPECT_EQ(s.bar->elideMode(), Qt::ElideRight);
}

TEST(TabBarView, OnlyTheTabUnderThePointerShowsItsCloseButton) {
    Strip s(800, 3);
    EXPECT_TRUE(s.visibleCloseButtons().empty());
    s.hover(1);
    EXPECT_EQ(s.bar->hoveredTab(), 1);
    EXPECT_EQ(s.visibleCloseButtons(), std::vector<int>{1});
    s.hover(2);
    EXPECT_EQ(s.visibleCloseButtons(), std::vector<int>{2});
    s.bar->addTab("Tab 4"); // a new tab does not show its button until hovered
    // Only the number is checked, not the index. The pointer stays near x = 667, the middle of the
    // third of three tabs, but with four tabs of 200 pixels that spot belongs to the fourth.
    EXPECT_EQ(s.visibleCloseButtons().size(), 1u);
    QTest::mouseMove(s.neighbour, s.neighbour->rect().center());
    // With the pointer on no tab the index is -1.
    EXPECT_EQ(s.bar->hoveredTab(), -1);
    EXPECT_TRUE(s.visibleCloseButtons().empty());
}

TEST(TabBarView, ABackgroundTabClosesWithoutBeingSelected) {
    Strip s(800, 3);
    // Selected before the spies are connected, so this call cannot be counted as a change.
    s.bar->setCurrentIndex(0);
    QSignalSpy closes(s.bar, &QTabBar::tabCloseRequested);
    QSignalSpy selections(s.bar, &QTabBar::currentChanged);
    s.hover(2);
    // Fetched after hovering, because the button must be visible to take the click as a user would
    // give it.
    auto* close = qobject_cast<QAbstractButton*>(s.bar->tabButton(2, s.bar->closeButtonPosition()));
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_EQ(closes.count(), 1);
    EXPECT_EQ(closes.front().front().toInt(), 2);
    s.bar->removeTab(2); // what the owner does on the request
    // The removed tab lies behind the current one, so index 0 stays current and no change is
    // signalled.
    EXPECT_EQ(s.bar->currentIndex(), 0);
    EXPECT_EQ(selections.count(), 0);
}

TEST(TabBarView, TabsAreDraggedToANewPlace) {
    Strip s(900, 3);
    EXPECT_TRUE(s.bar->isMovable());
    QSignalSpy moves(s.bar, &QTabBar::tabMoved);
    const QPoint from = s.bar->tabRect(0).center();
    const QPoint to = s.bar->tabRect(2).center();
    QTest::mousePress(s.bar, Qt::LeftButton, {}, from);
    // The pointer travels in ten steps, as in a real drag: step 5 is halfway and step 10 reaches
    // the target. A single jump would not show the bar a movement to follow.
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(s.bar, from + (to - from) * step / 10);
    QTest::mouseRelease(s.bar, Qt::LeftButton, {}, to);
    // The bar may report the way from 0 to 2 as one move or as several, so the final order is what
    // is checked exactly.
    EXPECT_GE(moves.count(), 1);
    EXPECT_EQ(s.bar->tabText(2), "Tab 1");
    EXPECT_EQ(s.bar->tabText(0), "Tab 2");
}
