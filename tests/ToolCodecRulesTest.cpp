// The jbig tool keeps its own copies of the codec's size rules and of its header reading, since
// the public headers offer none; the tool names layers and foresees the decoder's choice of
// layer with them, so each copy must decide exactly as the codec does, on edge values and
// across a sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "CodecRules.h"
#include "JbgFormat.h"
#include "StreamHeader.h"

namespace {

// Values where carries, sign bits and the 32-bit ends lie.
const std::uint32_t edgeSizes[] = {0,          1,          2,          3,          7,          8,
                                   9,          255,        256,        1000,       1001,       65535,
                                   65536,      65537,      0x00FFFFFF, 0x01000000, 0x01000001, 0x7FFFFFFF,
                                   0x80000000, 0x80000001, 0xFFFFFFF8, 0xFFFFFFF9, 0xFFFFFFFE, 0xFFFFFFFF};

// A fixed pseudo-random sequence, so that a failure names the same values on every run.
struct Sequence {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 32);
    }
};

}   // namespace

TEST(ToolCodecRules, ceilShiftAgreesWithTheCodec)
{
    for (const std::uint32_t value : edgeSizes)
        for (unsigned shift = 0; shift <= 40; ++shift)
            EXPECT_EQ(jbigtool::ceilShift(value, shift), ceilShift(value, shift)) << value << " >> " << shift;

    Sequence random;
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t value = random.next() >> (random.next() % 32);
        const unsigned shift = random.next() % 32;
        ASSERT_EQ(jbigtool::ceilShift(value, shift), ceilShift(value, shift)) << value << " >> " << shift;
    }
}

TEST(ToolCodecRules, halvingCountAgreesWithTheCodec)
{
    // The borders of the rule: the 0.05 tolerance, requests below one, sizes beyond 2^31, and
    // quotients just short of a power of two where single precision rounds up to it.
    const struct {
        double size;
        double wanted;
    } borderCases[] = {{1000, 1000},
                       {1000, 500},
                       {1000, 400},
                       {1050, 1000},
                       {1051, 1000},
                       {630, 600},
                       {631, 600},
                       {3999, 1000},
                       {1000, 0},
                       {1000, -5},
                       {1000, 0.5},
                       {100, 3000},
                       {0, 1},
                       {0, 0},
                       {4294967295.0, 1},
                       {2147483648.0, 1},
                       {2147483647.0, 1},
                       {4294967295.0, 2},
                       {67108863.0, 2},
                       {33554431.0, 1},
                       {16777217.0, 1},
                       {100663295.0, 3},
                       {4294967295.0, 0},
                       {4294967295.0, 4294967295.0}};
    for (const auto& c : borderCases)
        EXPECT_EQ(jbigtool::halvingCount(c.size, c.wanted), halvingCount(c.size, c.wanted))
            << c.size << " for " << c.wanted;

    // Every edge size against every edge request, as the tool meets them in its search for
    // the height that reaches a layer.
    for (const std::uint32_t size : edgeSizes)
        for (const std::uint32_t wanted : edgeSizes)
            EXPECT_EQ(jbigtool::halvingCount(size, wanted), halvingCount(size, wanted)) << size << " for " << wanted;

    // Around every power-of-two quotient, where the rule changes its answer.
    const double requests[] = {1, 2, 3, 7, 10, 600, 1000, 4095};
    for (int k = 0; k <= 32; ++k)
        for (const double wanted : requests)
            for (double offset = -3; offset <= 3; offset += 0.25) {
                const double size = std::floor(std::ldexp(wanted, k) + offset * wanted);
                if (size < 0 || size > 4294967295.0)
                    continue;
                EXPECT_EQ(jbigtool::halvingCount(size, wanted), halvingCount(size, wanted))
                    << size << " for " << wanted;
            }

    Sequence random;
    for (int i = 0; i < 100000; ++i) {
        const double size = random.next();
        const double wanted = random.next() >> (random.next() % 32);
        ASSERT_EQ(jbigtool::halvingCount(size, wanted), halvingCount(size, wanted)) << size << " for " << wanted;
    }
}

TEST(ToolCodecRules, packedLineBytesAgreesWithTheCodec)
{
    for (const std::uint32_t width : edgeSizes)
        EXPECT_EQ(jbigtool::packedLineBytes(width), packedLineBytes(width)) << width;
    // Widths of several planes side by side reach past 32 bits.
    for (const std::uint64_t width : {0x1FFFFFFF8ull, 0x1FFFFFFF9ull, 0xFFFFFFFFull * 32})
        EXPECT_EQ(jbigtool::packedLineBytes(width), packedLineBytes(width)) << width;
}

TEST(ToolCodecRules, headerFieldsAgreeWithTheCodec)
{
    // Bytes that tell the fields apart (a field read from its neighbour's offset shows), all ones
    // and all zeros for the ends, then random headers.
    std::vector<std::vector<std::uint8_t>> headers;
    std::vector<std::uint8_t> distinct(BIHSize);
    for (std::size_t i = 0; i < BIHSize; ++i)
        distinct[i] = static_cast<std::uint8_t>(0x11 * (i % 15) + i);
    headers.push_back(distinct);
    headers.push_back(std::vector<std::uint8_t>(BIHSize, 0xFF));
    headers.push_back(std::vector<std::uint8_t>(BIHSize, 0x00));
    Sequence random;
    for (int n = 0; n < 1000; ++n) {
        std::vector<std::uint8_t> bytes(BIHSize);
        for (std::uint8_t& b : bytes)
            b = static_cast<std::uint8_t>(random.next());
        headers.push_back(bytes);
    }
    for (const std::vector<std::uint8_t>& bytes : headers) {
        const JbgHeader codec = parseHeader(bytes.data());
        jbigtool::StreamFacts tool;
        ASSERT_TRUE(jbigtool::readStreamFacts(bytes, tool));
        EXPECT_EQ(tool.DL, codec.DL);
        EXPECT_EQ(tool.D, codec.D);
        EXPECT_EQ(tool.P, codec.P);
        EXPECT_EQ(tool.XD, codec.XD);
        EXPECT_EQ(tool.YD, codec.YD);
        EXPECT_EQ(tool.L0, codec.L0);
        EXPECT_EQ(tool.MX, codec.MX);
        EXPECT_EQ(tool.MY, codec.MY);
        EXPECT_EQ(tool.order, codec.order);
        EXPECT_EQ(tool.options, codec.options);
    }
}
