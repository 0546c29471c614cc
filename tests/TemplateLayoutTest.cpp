// The two sides form their template contexts from registers of different shapes: the encoder
// from registers as they stand at a byte's start, moved by the pixel's place in it, the decoder
// from registers at the pixel itself. Over random lines, every pixel's context, with and without
// a moved AT pixel, on even and odd lines, must come out the same number on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DecoderContexts.h"
#include "EncoderRegisters.h"
#include "JbgFormat.h"
#include "TestSupport.h"

using namespace encoderregisters;

namespace {

using Line = std::vector<std::uint8_t>;

// A random line of `width` pixels, zero padding behind it; `density` of 0 to 8 eighths black.
Line randomLine(testsupport::XorShift& random, std::uint32_t width, unsigned density)
{
    Line line(packedLineBytes(width) + 8, 0);   // room for the encoder's eight-byte reads
    for (std::uint32_t x = 0; x < width; ++x)
        if (random.next() % 8 < density)
            line[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
    return line;
}

std::uint32_t pixelOf(const std::uint8_t* line, std::int64_t x, std::uint32_t width)
{
    return line != nullptr && x >= 0 && x < width ? coding::pixelAt(line, static_cast<std::uint32_t>(x)) : 0u;
}

// The decoder's register of a line above or of the lower layer at column x: pixel x + k at bit
// 15 - k, for the reach of the templates.
std::uint32_t decoderWindow(const std::uint8_t* line, std::uint32_t x, std::uint32_t width)
{
    std::uint32_t r = 0;
    for (int k = -16; k <= 15; ++k)
        r |= pixelOf(line, std::int64_t{x} + k, width) << (15 - k);
    return r;
}

// The decoder's register of the line being decoded: pixel x - 1 - j at bit j.
std::uint32_t decoderHistory(const std::uint8_t* line, std::uint32_t x, std::uint32_t width)
{
    std::uint32_t r = 0;
    for (std::uint32_t j = 0; j < 32; ++j)
        r |= pixelOf(line, std::int64_t{x} - 1 - j, width) << j;
    return r;
}

// The encoder's register of a line above at the start of byte b, its next byte taken in.
std::uint32_t encoderAbove(const std::uint8_t* line, std::uint32_t b, std::size_t lineBytes)
{
    const std::uint32_t start = b == 0 ? coding::firstByteRegister(line) : resumeLoad(line, b, lineBytes);
    return start | coding::nextByteOf(line, b, lineBytes);
}

// The encoder's register of a low-resolution line at the start of high-resolution byte b.
std::uint32_t encoderLow(const std::uint8_t* line, std::uint32_t b, std::size_t lowBytes)
{
    const std::uint32_t start = lowRegisterAt(line, b, lowBytes);
    return (b & 1) == 0 ? start | coding::nextByteOf(line, b >> 1, lowBytes) : start;
}

template <decodercontexts::AtSource At>
std::uint32_t decoderDifferential(const std::uint8_t* line, const std::uint8_t* above, const std::uint8_t* above2,
                                  const std::uint8_t* low, const std::uint8_t* lowBelow, std::uint32_t x,
                                  std::uint64_t y, std::uint32_t width, std::uint32_t tx)
{
    const std::uint32_t r0 = decoderHistory(line, x, width);
    const std::uint32_t r1 = decoderWindow(above, x, width);
    const std::uint32_t r2 = decoderWindow(above2, x, width);
    const std::uint32_t lowWidth = (width + 1) / 2;
    const std::uint32_t n1 = decoderWindow(lowBelow, x >> 1, lowWidth);
    const std::uint32_t n0 = decoderWindow(low, x >> 1, lowWidth);
    const std::uint32_t at = decodercontexts::differentialAtPixel<At>(r0, r1, line, x, tx);
    return decodercontexts::differentialContext(x, y, r0, r1, r2, n1, n0, at);
}

template <decodercontexts::AtSource At>
std::uint32_t decoderLowest(const std::uint8_t* line, const std::uint8_t* above, const std::uint8_t* above2,
                            std::uint32_t x, std::uint32_t width, std::uint32_t tx)
{
    return decodercontexts::threeLineContext<At>(decoderHistory(line, x, width), decoderWindow(above, x, width),
                                                 decoderWindow(above2, x, width), line, x, tx);
}

struct LayoutCase {
    std::uint32_t width;
    unsigned density;
    unsigned atOffset;   // 0: the default AT pixel
};

const LayoutCase Cases[] = {
    {37, 4, 0}, {37, 4, 3}, {64, 2, 8}, {61, 6, 16}, {45, 4, 23}, {9, 7, 5}, {200, 1, 0}, {200, 5, 12},
};

}   // namespace

TEST(TemplateLayout, differentialContextsAgreeOnEveryPixel)
{
    testsupport::XorShift random{0x5EED};
    for (const LayoutCase& c : Cases) {
        const std::uint32_t width = c.width;
        const std::uint32_t lowWidth = (width + 1) / 2;
        const std::size_t lineBytes = packedLineBytes(width);
        const std::size_t lowBytes = packedLineBytes(lowWidth);
        const Line line = randomLine(random, width, c.density);
        const Line above = randomLine(random, width, c.density);
        const Line above2 = randomLine(random, width, c.density);
        const Line low = randomLine(random, lowWidth, c.density);
        const Line lowBelow = randomLine(random, lowWidth, c.density);
        const AtReader at = atReaderFor(c.atOffset);
        const std::uint32_t aboveMask = at.mask != 0 ? 0x0Cu : 0x1Cu;
        for (std::uint64_t y = 2; y <= 3; ++y) {
            const std::uint32_t linePhase = (y & 1) != 0 ? 0x800u : 0u;
            for (std::uint32_t x = 0; x < width; ++x) {
                SCOPED_TRACE(testing::Message()
                             << "width " << width << " AT " << c.atOffset << " y " << y << " x " << x);
                const std::uint32_t b = x >> 3;
                const unsigned i = x & 7u;
                const std::uint32_t lineRegister = (historyBefore(line.data(), b) << 8) | line[b];
                const unsigned k = i >> 1;
                const std::uint32_t lowPart =
                    differentialLowPart(encoderLow(low.data(), b, lowBytes) << k,
                                        encoderLow(lowBelow.data(), b, lowBytes) << k, i & 1u, linePhase);
                const unsigned encoder = differentialContext(
                    encoderAbove(above2.data(), b, lineBytes) << i, encoderAbove(above.data(), b, lineBytes) << i,
                    lineRegister >> (8 - i), (lineRegister >> at.shift) >> (8 - i), lowPart, aboveMask, at);
                const std::uint32_t decoder =
                    c.atOffset == 0
                        ? decoderDifferential<decodercontexts::AtSource::Default>(
                              line.data(), above.data(), above2.data(), low.data(), lowBelow.data(), x, y, width, 0)
                        : decoderDifferential<decodercontexts::AtSource::Register>(
                              line.data(), above.data(), above2.data(), low.data(), lowBelow.data(), x, y, width,
                              c.atOffset);
                ASSERT_EQ(encoder, decoder);
            }
        }
    }
}

TEST(TemplateLayout, lowestContextsAgreeOnEveryPixel)
{
    testsupport::XorShift random{0xC0DE};
    for (const LayoutCase& c : Cases) {
        const std::uint32_t width = c.width;
        const std::size_t lineBytes = packedLineBytes(width);
        const Line line = randomLine(random, width, c.density);
        const Line above = randomLine(random, width, c.density);
        const Line above2 = randomLine(random, width, c.density);
        const AtReader at = atReaderFor(c.atOffset);
        const std::uint32_t aboveMask = at.mask != 0 ? 0x78u : 0x7Cu;
        for (std::uint32_t x = 0; x < width; ++x) {
            SCOPED_TRACE(testing::Message() << "width " << width << " AT " << c.atOffset << " x " << x);
            const std::uint32_t b = x >> 3;
            const unsigned i = x & 7u;
            const std::uint32_t lineRegister = (historyBefore(line.data(), b) << 8) | line[b];
            const unsigned encoder = lowestContext(
                encoderAbove(above2.data(), b, lineBytes) << i, encoderAbove(above.data(), b, lineBytes) << i,
                lineRegister >> (8 - i), (lineRegister >> at.shift) >> (8 - i), aboveMask, at);
            const std::uint32_t decoder =
                c.atOffset == 0 ? decoderLowest<decodercontexts::AtSource::Default>(line.data(), above.data(),
                                                                                    above2.data(), x, width, 0)
                                : decoderLowest<decodercontexts::AtSource::Register>(
                                      line.data(), above.data(), above2.data(), x, width, c.atOffset);
            ASSERT_EQ(encoder, decoder);
        }
    }
}
