// Tests of the probability tables and of the arithmetic decoder and encoder, alone and as a pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "JbgFormat.h"

namespace {

TEST(ProbabilityTables, checkRowsAndRanges)
{
    const struct { int state; std::uint16_t qe; int nmps; int nlps; int swtch; } rows[] = {
        {0, 0x5A1D, 1, 1, 1}, {1, 0x2586, 2, 14, 0}, {13, 0x0001, 13, 12, 0},
        {14, 0x5A7F, 15, 15, 1}, {112, 0x59EB, 111, 112, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.state);
        EXPECT_EQ(ProbQe[r.state], r.qe);
        EXPECT_EQ(ProbNextMps[r.state], r.nmps);
        EXPECT_EQ(ProbNextLps[r.state] & StateMask, r.nlps);
        EXPECT_EQ(ProbNextLps[r.state] >> 7, r.swtch);
    }
    for (int s = 0; s < ProbStateCount; ++s) {
        EXPECT_GT(ProbQe[s], 0);
        EXPECT_LT(ProbQe[s], 0x8000);
        EXPECT_LT(ProbNextMps[s], ProbStateCount);
        EXPECT_LT(ProbNextLps[s] & StateMask, ProbStateCount);
    }
}

// The in-line decoder must renew contexts exactly as decodePixel does.
TEST(ProbabilityTables, fastTablesAgreeWithRenewals)
{
    for (int s = 0; s < 256; ++s) {
        SCOPED_TRACE(s);
        const int state = s & StateMask;
        EXPECT_EQ(FastMpsDecision[s], static_cast<std::uint32_t>(s >> 7));
        EXPECT_EQ(FastLpsDecision[s], static_cast<std::uint32_t>(1 - (s >> 7)));
        if (state < ProbStateCount) {
            EXPECT_EQ(FastMpsNext[s], (s & MpsBit) | ProbNextMps[state]);
            EXPECT_EQ(FastLpsNext[s], (s & MpsBit) ^ ProbNextLps[state]);
        } else {
            EXPECT_EQ(FastMpsNext[s], 0);
            EXPECT_EQ(FastLpsNext[s], 0);
        }
    }
}

}  // namespace
