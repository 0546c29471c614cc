// Per-pixel steps of the stripe decoders other than the decision itself: the context numbers of
// the three templates formed from shift registers, the AT pixel, the lower-layer neighbourhood
// and the deterministic-prediction index. The line loops in the stripe decoders combine these
// with the in-line arithmetic decoder.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "JbgFormat.h"
#include "TemplateContexts.h"

namespace decodercontexts {

// Shift registers. The current-line register R0 holds the decoded pixels with bit j = pixel
// x - 1 - j. A register of a line above holds bit 15 - k = pixel x + k, loaded one byte per
// eight pixels; a register of the lower layer the same for column X = x / 2, one byte per
// sixteen pixels.

// A register of a line above (or of the lower layer) at column 0 holds its first byte in bits
// 8-15, as the encoder's line registers do; a line that is not context reads as 0.
using coding::firstByteRegister;
using coding::pixelAt;

// The first pixel that is 1 among pixels [from, end) of a packed line, or end if there is none.
// Zero stretches are passed over eight bytes at a time.
inline std::uint64_t firstSetPixel(const std::uint8_t* line, std::uint64_t from, std::uint64_t end)
{
    std::uint64_t x = from;
    while (x < end) {
        const std::uint64_t i = x >> 3;
        const std::uint32_t bits = (std::uint32_t{line[i]} << (x & 7u)) & 0xFFu;
        if (bits != 0) {
            const std::uint64_t p = x + static_cast<std::uint64_t>(std::countl_zero(bits) - 24);
            return p < end ? p : end;
        }
        x = (i + 1) * 8;
        std::uint64_t word = 0;
        while (x + 64 <= end) {
            std::memcpy(&word, line + (x >> 3), sizeof word);
            if (word != 0)
                break;
            x += 64;
        }
    }
    return end;
}

// A register of a line above at column x as the byte loads would have left it there: the
// pixels from x - 16 in its top bit, the byte that the load at the last multiple of 8 took
// in its low bits, nothing beyond. Bytes past the line's end read as 0.
inline std::uint32_t registerAtColumn(const std::uint8_t* line, std::size_t lineBytes, std::uint32_t x)
{
    if (line == nullptr)
        return 0;
    const std::size_t i = x >> 3;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t byte = i + k;   // i - 2 + k, offset by 2 to stay unsigned
        v = (v << 8) | (byte >= 2 && byte - 2 < lineBytes ? std::uint32_t{line[byte - 2]} : 0u);
    }
    return v << (x & 7u);
}

// Pixels are stored eight to a byte as they come, so the last byte of a line whose width is no
// multiple of 8 holds them in its low bits; they move up to start at the top bit.
inline void alignLastByte(std::uint8_t* line, std::size_t lineBytes, std::uint32_t width, std::uint32_t r0)
{
    const std::uint32_t tail = width & 7u;
    if (tail != 0)
        line[lineBytes - 1] = static_cast<std::uint8_t>(r0 << (8 - tail));
}

// Where the AT pixel comes from on the line being decoded, by the size of tx.
enum class AtSource { Default, Register, Buffer, Zero };

constexpr std::uint32_t RegisterHistory = 32;   // R0 holds the last 32 pixels of the line

// Below these offsets the AT pixel would be a pixel of the template itself: its bit is 0.
constexpr std::uint32_t ThreeLineSmallestTx = 3;
constexpr std::uint32_t TwoLineSmallestTx = 5;
constexpr std::uint32_t DifferentialSmallestTx = 3;

inline AtSource atSourceFor(std::uint32_t tx, std::uint32_t smallestUsable)
{
    if (tx == 0)
        return AtSource::Default;
    if (tx < smallestUsable)
        return AtSource::Zero;   // such offsets point into the template itself
    return tx <= RegisterHistory ? AtSource::Register : AtSource::Buffer;
}

// The AT pixel (x - tx, y) for tx > 0; pixels left of the line are 0. Beyond the register's
// history the pixel lies in a byte of the line that is already stored.
template <AtSource At>
inline std::uint32_t movedAtPixel(std::uint32_t r0, const std::uint8_t* line, std::uint32_t x, std::uint32_t tx)
{
    if constexpr (At == AtSource::Register)
        return (r0 >> (tx - 1)) & 1u;
    else if constexpr (At == AtSource::Buffer)
        return x >= tx ? pixelAt(line, x - tx) : 0u;
    else
        return 0u;
}

// Three-line template, 10 bits: line y-2 at x-1..x+1 (bits 9-7), line y-1 at x-2..x+1
// (bits 6-3), AT (bit 2), line y at x-2, x-1 (bits 1-0). The default AT pixel is (x+2, y-1).
template <AtSource At>
inline std::uint32_t threeLineContext(std::uint32_t r0, std::uint32_t r1, std::uint32_t r2, const std::uint8_t* line,
                                      std::uint32_t x, std::uint32_t tx)
{
    const std::uint32_t fixed = ((r2 >> 7) & 0x380u) | ((r1 >> 11) & 0x78u) | (r0 & 0x3u);
    if constexpr (At == AtSource::Default)
        return fixed | ((r1 >> 11) & 0x4u);
    else
        return fixed | (movedAtPixel<At>(r0, line, x, tx) << 2);
}

// Two-line template, 10 bits: line y-1 at x-3..x+1 (bits 9-5), AT (bit 4), line y at x-4..x-1
// (bits 3-0). The default AT pixel is (x+2, y-1).
template <AtSource At>
inline std::uint32_t twoLineContext(std::uint32_t r0, std::uint32_t r1, const std::uint8_t* line, std::uint32_t x,
                                    std::uint32_t tx)
{
    const std::uint32_t fixed = ((r1 >> 9) & 0x3E0u) | (r0 & 0xFu);
    if constexpr (At == AtSource::Default)
        return fixed | ((r1 >> 9) & 0x10u);
    else
        return fixed | (movedAtPixel<At>(r0, line, x, tx) << 4);
}

using coding::DifferentialTpContext;
using coding::ThreeLineTpContext;
using coding::TwoLineTpContext;

// The AT pixel of the differential template: (x-1, y-1) by default, else (x - tx, y).
template <AtSource At>
inline std::uint32_t differentialAtPixel(std::uint32_t r0, std::uint32_t r1, const std::uint8_t* line, std::uint32_t x,
                                         std::uint32_t tx)
{
    if constexpr (At == AtSource::Default)
        return (r1 >> 16) & 1u;
    else
        return movedAtPixel<At>(r0, line, x, tx);
}

// The differential template, 12 bits: y AND 1 (bit 11), x AND 1 (bit 10), two pixels each of
// the lower lines Y+1 and Y (bits 9-6: X-1 and X for even x, X and X+1 for odd x), line y-2 at
// x (bit 5), AT (bit 4; default (x-1, y-1)), line y-1 at x, x+1 (bits 3-2), line y at x-2,
// x-1 (bits 1-0).
inline std::uint32_t differentialContext(std::uint32_t x, std::uint64_t y, std::uint32_t r0, std::uint32_t r1,
                                         std::uint32_t r2, std::uint32_t n1, std::uint32_t n0, std::uint32_t at)
{
    std::uint32_t context = (static_cast<std::uint32_t>(y & 1u) << 11) | ((r2 >> 10) & 0x20u) | (at << 4) |
                            ((r1 >> 12) & 0xCu) | (r0 & 0x3u);
    if ((x & 1u) == 0)
        context |= ((n1 >> 7) & 0x300u) | ((n0 >> 9) & 0xC0u);
    else
        context |= 0x400u | ((n1 >> 6) & 0x300u) | ((n0 >> 8) & 0xC0u);
    return context;
}

// The 3 x 3 lower-layer neighbourhood of (X, Y): bits 0-2 line Y-1, 3-5 line Y, 6-8 line Y+1,
// each from X+1 down to X-1.
inline std::uint32_t lowerNeighbourhood(std::uint32_t n1, std::uint32_t n0, std::uint32_t nm1)
{
    return ((nm1 >> 14) & 0x7u) | ((n0 >> 11) & 0x38u) | ((n1 >> 8) & 0x1C0u);
}

// Index into the deterministic-prediction table for pixel (x, y), its phase's start included.
inline std::uint32_t dpIndex(std::uint32_t x, std::uint64_t y, std::uint32_t r0, std::uint32_t r1, std::uint32_t r2,
                             std::uint32_t n0, std::uint32_t nm1)
{
    const std::uint32_t parents = ((nm1 >> 15) & 0x3u) | ((n0 >> 13) & 0xCu);
    const bool oddColumn = (x & 1u) != 0;
    const bool oddLine = (y & 1u) != 0;
    std::uint32_t index = parents;
    if (!oddColumn)
        index |= ((r1 >> 9) & 0xE0u) | ((r0 & 0x1u) << 4);
    else
        index |= ((r1 >> 9) & 0x1C0u) | ((r0 & 0x3u) << 4);
    if (oddLine)
        index |= (r2 >> 6) & (oddColumn ? 0xE00u : 0x700u);
    const unsigned phase = (oddLine ? 2u : 0u) | (oddColumn ? 1u : 0u);
    return static_cast<std::uint32_t>(DPPhaseStart[phase]) + index;
}

}   // namespace decodercontexts
