// The process-wide memory of entry animations: each item animates with its first tile only,
// until the memory is cleared (sign-out).
#include "widgets/animated_item_tile.h"

#include <gtest/gtest.h>

namespace {

TEST(AnimatedItemTile, EachItemAnimatesOnceUntilCleared) {
    AnimatedItemTile::clearAnimationCache();
    EXPECT_TRUE(AnimatedItemTile::claimEntryAnimation("a"));
    EXPECT_TRUE(AnimatedItemTile::claimEntryAnimation("b"));
    EXPECT_FALSE(AnimatedItemTile::claimEntryAnimation("a"));
    EXPECT_TRUE(AnimatedItemTile::hasAnimated("b"));

    AnimatedItemTile::clearAnimationCache();
    EXPECT_FALSE(AnimatedItemTile::hasAnimated("a"));
    EXPECT_TRUE(AnimatedItemTile::claimEntryAnimation("a"));
}

TEST(AnimatedItemTile, EntryLengthGrowsWithTheRowUpToTheSixth) {
    const int expected[] = {350, 375, 400, 425, 450, 475, 475, 475};
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(AnimatedItemTile::entryDurationMs(row), expected[row]) << "row " << row;
    }
}

} // namespace
