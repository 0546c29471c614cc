// The jbig tool keeps its own copies of the packed line size and of the header reading; the
// layer sizes and the halving rule it takes from the public stream facts, as the codec does.
// Each copy must decide exactly as the codec does, on edge values and across a sweep.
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
