// The library the hosts share: its reading of a stream's first bytes and its packed line sizes
// must agree with the codec's on edge values and across a sweep, the palette segment must be
// found exactly where the module writes it, a requested height must reach the layer the module
// decodes, and no status may be told as an unknown one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <jbghost/LayerRequests.h>
#include <jbghost/PackedLines.h>
#include <jbghost/StatusWords.h>
#include <jbghost/StreamFacts.h>

#include <jbgfilter/KernelHost.h>

#include "JbgFormat.h"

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

TEST(HostStreamFacts, packedLineBytesAgreesWithTheCodec)
{
    for (const std::uint32_t width : edgeSizes)
        EXPECT_EQ(jbghost::packedLineBytes(width), packedLineBytes(width)) << width;
    // Widths of several planes side by side reach past 32 bits.
    for (const std::uint64_t width : {0x1FFFFFFF8ull, 0x1FFFFFFF9ull, 0xFFFFFFFFull * 32})
        EXPECT_EQ(jbghost::packedLineBytes(width), packedLineBytes(width)) << width;
}

TEST(HostStreamFacts, headerFieldsAgreeWithTheCodec)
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
        jbghost::StreamFacts tool;
        ASSERT_TRUE(jbghost::readStreamFacts(bytes, tool));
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

TEST(HostStreamFacts, paletteSegmentIsReadWhereTheModuleWritesIt)
{
    // A header with the given options byte and planes, then a palette segment of `declared`
    // entries at `at`, of which `present` are in the bytes.
    auto stream = [](std::uint8_t options, std::uint8_t planes, std::size_t at, std::uint32_t declared,
                     std::size_t present, const char* tag) {
        std::vector<std::uint8_t> bytes(at + 10 + 4 * present, 0);
        bytes[2] = planes;
        bytes[19] = options;
        const std::uint32_t length = 4 + 4 * declared;
        bytes[at] = 0xFF;
        bytes[at + 1] = 0x08;
        for (int i = 0; i < 4; ++i)
            bytes[at + 2 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
        bytes[at + 6] = 0x5A;
        std::copy(tag, tag + 3, bytes.begin() + static_cast<std::ptrdiff_t>(at + 7));
        for (std::size_t i = 0; i < 4 * present; ++i)
            bytes[at + 10 + i] = static_cast<std::uint8_t>(i + 1);
        return bytes;
    };
    struct Case {
        const char* what;
        std::uint8_t options, planes;
        std::size_t at;
        std::uint32_t declared;
        std::size_t present;
        const char* tag;
        bool found;
        std::size_t kept, applied;   // entries read; entries a decode may apply
    };
    const Case cases[] = {
        {"behind the header", 0x00, 2, 20, 4, 4, "JBG", true, 4, 4},
        {"behind the private table", 0x06, 2, 1748, 4, 4, "JBG", true, 4, 4},
        {"private table announced, segment behind the header", 0x06, 2, 20, 4, 4, "JBG", false, 0, 0},
        {"DPLAST set: no private table", 0x07, 2, 20, 4, 4, "JBG", true, 4, 4},
        {"DPON alone: no private table", 0x04, 2, 20, 4, 4, "JBG", true, 4, 4},
        {"another tag", 0x00, 2, 20, 4, 4, "JBH", false, 0, 0},
        {"entries cut short", 0x00, 8, 20, 256, 3, "JBG", true, 3, 3},
        {"more than 256 declared", 0x00, 8, 20, 300, 300, "JBG", true, 256, 256},
        {"more than 8 planes", 0x00, 9, 20, 4, 4, "JBG", true, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes = stream(c.options, c.planes, c.at, c.declared, c.present, c.tag);
        jbghost::StreamFacts facts;
        ASSERT_TRUE(jbghost::readStreamFacts(bytes, facts));
        EXPECT_EQ(facts.fileBytes, bytes.size());
        EXPECT_EQ(facts.hasPaletteSegment, c.found);
        EXPECT_EQ(facts.palette.size(), 4 * c.kept);
        EXPECT_EQ(jbghost::paletteFor(facts).size(), 4 * c.applied);
        if (c.found) {
            EXPECT_EQ(facts.paletteEntryCount, c.declared);
            EXPECT_EQ(facts.paletteOrderCode, 0x5A);
            if (c.kept > 0) {
                EXPECT_EQ(facts.palette.back(), static_cast<std::uint8_t>(4 * c.kept));
            }
        }
    }
    // A header alone is 20 bytes; one fewer is no stream.
    jbghost::StreamFacts facts;
    EXPECT_TRUE(jbghost::readStreamFacts(std::vector<std::uint8_t>(20, 0), facts));
    EXPECT_FALSE(facts.hasPaletteSegment);
    EXPECT_FALSE(jbghost::readStreamFacts(std::vector<std::uint8_t>(19, 0), facts));
}

TEST(HostStreamFacts, flagBitsByName)
{
    EXPECT_EQ(jbghost::orderNames(0), "none");
    EXPECT_EQ(jbghost::orderNames(0xFF), "HITOLO SEQ ILEAVE SMID");
    EXPECT_EQ(jbghost::orderNames(0x05), "SEQ SMID");
    EXPECT_EQ(jbghost::optionNames(0x80), "none");
    EXPECT_EQ(jbghost::optionNames(0x7F), "LRLTWO VLENGTH TPDON TPBON DPON DPPRIV DPLAST");
    EXPECT_EQ(jbghost::optionBitNames(0x22), (std::vector<std::string>{"VLENGTH", "DPPRIV"}));
}

TEST(HostStreamFacts, heightForLayerReachesTheLayerTheModuleDecodes)
{
    // Heights where the halving rule's 0.05 margin lands some requests one layer too high, the
    // 32-bit end, and a picture a few lines tall.
    const std::uint32_t heights[] = {1, 2, 3, 5, 21, 41, 1000, 1050, 2049, 6600, 65535, 0xFFFFFFFF};
    for (const std::uint32_t yd : heights)
        for (unsigned D = 0; D <= 6; ++D)
            for (unsigned target = 0; target <= D; ++target) {
                SCOPED_TRACE(testing::Message() << "YD " << yd << ", D " << D << ", layer " << target);
                const std::uint32_t height = jbghost::heightForLayer(yd, D, target);
                if (target == D) {
                    EXPECT_EQ(height, yd);
                    continue;
                }
                const std::uint32_t own = std::max<std::uint32_t>(1, jbgCeilShift(yd, D - target));
                // A tiny picture has layers that no height reaches (the halving rule's margin
                // covers them); then no height near the layer's own may reach it either.
                if (height == 0) {
                    for (std::uint32_t h = 1; h < own + 4096; ++h)
                        EXPECT_NE(jbghost::layerByHeight(yd, D, h), target) << h;
                    continue;
                }
                EXPECT_EQ(jbghost::layerByHeight(yd, D, height), target);
                // The nearest such height to the layer's own, so that the request reads as that
                // layer's size: none closer reaches it.
                const std::uint32_t distance = height > own ? height - own : own - height;
                for (std::uint32_t step = 0; step < distance; ++step) {
                    EXPECT_NE(jbghost::layerByHeight(yd, D, own + step), target) << own + step;
                    if (own > step) {
                        EXPECT_NE(jbghost::layerByHeight(yd, D, own - step), target) << own - step;
                    }
                }
            }
}

TEST(HostStatusWords, everyStatusIsToldInWordsOrByItsNumber)
{
    EXPECT_EQ(jbghost::statusText(JbgErrCorrupt), kernelStatusText(JbgErrCorrupt));
    EXPECT_EQ(jbghost::statusText(JbgNeedMoreData), kernelStatusText(JbgNeedMoreData));
    for (const int unknown : {-99, 42, -2147483647 - 1}) {
        ASSERT_STREQ(kernelStatusName(unknown), "unknown status");
        EXPECT_EQ(jbghost::statusText(unknown), "failed with status " + std::to_string(unknown));
    }
}
