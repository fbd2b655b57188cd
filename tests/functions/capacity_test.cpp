// The one-shot functions size their output blocks from 32-bit host
// integers; near the top of that range the arithmetic must not wrap.
#include "functions/functions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(OneShotCapacity, CompressMatchesDocumentedExamplesAndNeverWraps) {
    EXPECT_EQ(zp::CompressCapacity(0), 12);
    EXPECT_EQ(zp::CompressCapacity(7), 19);
    EXPECT_EQ(zp::CompressCapacity(8), 21);
    EXPECT_EQ(zp::CompressCapacity(100), 124);
    const int32_t max = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(zp::CompressCapacity(max), int64_t{max} + max / 8 + 12);
    EXPECT_GT(zp::CompressCapacity(max), int64_t{max});
}

TEST(OneShotCapacity, DecompressIsSizePlus1024AndNegativeBelowMinus1024) {
    EXPECT_EQ(zp::DecompressCapacity(0), 1024);
    EXPECT_EQ(zp::DecompressCapacity(-1024), 0);
    EXPECT_LT(zp::DecompressCapacity(-1025), 0);
    EXPECT_LT(zp::DecompressCapacity(std::numeric_limits<int32_t>::min()), 0);
    const int32_t max = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(zp::DecompressCapacity(max), int64_t{max} + 1024);
}

}  // namespace
