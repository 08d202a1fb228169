/*
 * Checks that progressPercent turns frames read out of a frame count into a whole percent, rounded
 * down or up as asked and held between 0 and 100, and that it gives -1 whenever the count is not
 * positive.
 */
#include "util/ProgressPercent.h"

#include <climits>

#include <gtest/gtest.h>

namespace {

using tessaly::PercentRounding;
using tessaly::progressPercent;

TEST(ProgressPercent, RoundsAsAskedWithinZeroToHundred) {
    struct Case {
        long long framesRead, frameCount;
        int down, up;
    };
    // Each row holds both roundings: 1 of 3 is 33.3 percent, so 33 down and 34 up; 450 of 300
    // stops at 100, negative reads stop at 0, and the INT_MAX rows reach the top of int's range.
    const Case cases[] = {
        {0, 300, 0, 0},         {1, 300, 0, 1},           {3, 300, 1, 1},        {4, 300, 1, 2},
        {299, 300, 99, 100},    {300, 300, 100, 100},     {1, 3, 33, 34},        {2, 3, 66, 67},
        // A container that understates its count reads on past it.
        {450, 300, 100, 100},   {-1, 300, 0, 0},          {-5, 300, 0, 0},
        {INT_MAX, INT_MAX, 100, 100}, {INT_MAX - 1LL, INT_MAX, 99, 100}, {1, INT_MAX, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.framesRead) + " of " + std::to_string(c.frameCount));
        EXPECT_EQ(progressPercent(c.framesRead, c.frameCount, PercentRounding::Down), c.down);
        EXPECT_EQ(progressPercent(c.framesRead, c.frameCount, PercentRounding::Up), c.up);
    }
}

TEST(ProgressPercent, UnknownWithoutAPositiveCount) {
    // The read count 10 stays the same throughout, so only the count decides the -1, under both
    // roundings.
    for (const long long count : {0LL, -1LL, static_cast<long long>(INT_MIN)})
        for (const PercentRounding rounding : {PercentRounding::Down, PercentRounding::Up})
            EXPECT_EQ(progressPercent(10, count, rounding), -1) << count;
}

}  // namespace
