// The vocabulary both coding sides share: the typical-prediction contexts the decoder reads are
// the ones the encoder codes, the transpose that splits planes agrees with a plain bit-by-bit
// transpose, and the line reads give the bytes worked out by hand.
#include <gtest/gtest.h>

#include "DecoderContexts.h"
#include "TemplateContexts.h"
#include "TestSupport.h"

TEST(TemplateContexts, decoderReadsTheContextsTheEncoderCodes)
{
    EXPECT_EQ(coding::ThreeLineTpContext, decodercontexts::ThreeLineTpContext);
    EXPECT_EQ(coding::TwoLineTpContext, decodercontexts::TwoLineTpContext);
    EXPECT_EQ(coding::DifferentialTpContext, decodercontexts::DifferentialTpContext);
    // Each pseudo-pixel context fits its template's context bits.
    EXPECT_LT(coding::ThreeLineTpContext, 1u << 10);
    EXPECT_LT(coding::TwoLineTpContext, 1u << 10);
    EXPECT_LT(coding::DifferentialTpContext, 1u << 12);
}

TEST(TemplateContexts, transposeMatchesThePlainOneAndUndoesItself)
{
    testsupport::XorShift random{19};
    for (int round = 0; round < 200; ++round) {
        const std::uint64_t x = (std::uint64_t{random.next()} << 32) | random.next();
        std::uint64_t plain = 0;
        for (int k = 0; k < 8; ++k)
            for (int t = 0; t < 8; ++t)
                if ((x >> (63 - 8 * k - t)) & 1u)   // row k, column t
                    plain |= std::uint64_t{1} << (63 - 8 * t - k);
        EXPECT_EQ(coding::transposeBits8x8(x), plain) << std::hex << x;
        EXPECT_EQ(coding::transposeBits8x8(coding::transposeBits8x8(x)), x);
    }
}

TEST(TemplateContexts, lineReadsByHand)
{
    const std::uint8_t line[3] = {0xA5, 0x3C, 0x81};
    const struct {
        std::uint32_t x;
        unsigned pixel;
    } pixels[] = {{0, 1}, {1, 0}, {7, 1}, {8, 0}, {10, 1}, {13, 1}, {16, 1}, {23, 1}, {22, 0}};
    for (const auto& p : pixels)
        EXPECT_EQ(coding::pixelAt(line, p.x), p.pixel) << p.x;
    EXPECT_EQ(coding::firstByteRegister(line), 0xA500u);
    EXPECT_EQ(coding::firstByteRegister(nullptr), 0u);
    EXPECT_EQ(coding::nextByteOf(line, 0, 3), 0x3Cu);
    EXPECT_EQ(coding::nextByteOf(line, 1, 3), 0x81u);
    EXPECT_EQ(coding::nextByteOf(line, 2, 3), 0u);   // past the last byte: white
    EXPECT_EQ(coding::nextByteOf(nullptr, 0, 3), 0u);
}
