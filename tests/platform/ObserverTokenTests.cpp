/*
 * Checks that a token runs its removal callback once, on reset or destruction, and that a move
 * hands this duty on. The callbacks count into locals captured by reference, so those have to
 * outlive the tokens.
 */
#include "platform/ObserverToken.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

using platform::ObserverToken;

// A copy would leave two tokens responsible for one removal.
static_assert(!std::is_copy_constructible_v<ObserverToken> && !std::is_copy_assignable_v<ObserverToken>);
static_assert(std::is_nothrow_move_constructible_v<ObserverToken> && std::is_nothrow_move_assignable_v<ObserverToken>);

TEST(ObserverToken, RemovesOnceWhetherResetOrDestroyed) {
    int removed = 0;
    {
        ObserverToken token([&] { ++removed; });
        EXPECT_TRUE(token);
        token.reset();
        EXPECT_FALSE(token);
        token.reset();
    }
    EXPECT_EQ(removed, 1);

    {
        ObserverToken token([&] { ++removed; });
    }
    EXPECT_EQ(removed, 2);
    EXPECT_FALSE(ObserverToken());
}

TEST(ObserverToken, MovingHandsOverTheRemovalAndAssigningRemovesTheOldOne) {
    int first = 0;
    int second = 0;
    ObserverToken a([&] { ++first; });
    ObserverToken b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    a.reset();
    EXPECT_EQ(first, 0);

    // The removal b held runs during the assignment, while the new one waits.
    b = ObserverToken([&] { ++second; });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    // Moving a token onto itself must neither run nor lose its removal.
    b = std::move(b);
    EXPECT_TRUE(b);
    b.reset();
    EXPECT_EQ(second, 1);
}
