/*
 * Checks the index arithmetic for stepping through tabs and the rule for closing one, as plain
 * functions of numbers that need no window or controller.
 */
#include "shell/TabNavigation.h"

#include <gtest/gtest.h>

using shell::canCloseTab;
using shell::nextTabIndex;
using shell::previousTabIndex;

TEST(TabNavigation, NextAndPreviousWrapAroundAndDoNothingWithoutTabs) {
    struct Case {
        const char* name;
        int selected;
        int count;
        std::optional<int> next;
        std::optional<int> previous;
    };
    // Without tabs there is no index to return. A selection outside the range counts as none, so 5
    // of 3 steps forwards to 0 and backwards to 2.
    const Case cases[] = {
        {"no tabs", -1, 0, std::nullopt, std::nullopt},
        {"no tabs, a stale selection", 0, 0, std::nullopt, std::nullopt},
        {"the only tab", 0, 1, 0, 0},
        {"first of three", 0, 3, 1, 2},
        {"middle of three", 1, 3, 2, 0},
        {"last of three", 2, 3, 0, 1},
        {"none selected of three", -1, 3, 0, 2},
        {"a selection past the end", 5, 3, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextTabIndex(c.selected, c.count), c.next);
        EXPECT_EQ(previousTabIndex(c.selected, c.count), c.previous);
    }
}

TEST(TabNavigation, TheOnlyTabIsNeverClosed) {
    EXPECT_FALSE(canCloseTab(0));
    EXPECT_FALSE(canCloseTab(1));
    EXPECT_TRUE(canCloseTab(2));
    EXPECT_TRUE(canCloseTab(12));
}
