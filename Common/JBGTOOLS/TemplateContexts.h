// What the encoder and the decoder must spell alike, held once: the coder's interval bounds, the
// context numbers of the typical-prediction pseudo-pixels, the reads of pixels and bytes of a
// packed line into the line registers of the template loops, and the 8 x 8 bit transpose that
// splits and merges bit planes. The per-pixel template loops themselves differ by side: each
// keeps its registers where its own steps read them cheapest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace coding {

// The interval register counts in units where WholeInterval is the whole interval; between
// decisions it is at least HalfInterval.
constexpr std::uint32_t HalfInterval = 0x8000;
constexpr std::uint32_t WholeInterval = 0x10000;

// The pseudo-pixels that code whether a line (lowest layer) or a line pair (differential layer)
// is typical: fixed contexts that no pixel of the template reaches in their place.
constexpr std::uint32_t ThreeLineTpContext = 0x0E5;
constexpr std::uint32_t TwoLineTpContext = 0x195;
constexpr std::uint32_t DifferentialTpContext = 0xC3F;

// Pixel x of a packed line, most significant bit first: 0 or 1.
inline unsigned pixelAt(const std::uint8_t* line, std::uint32_t x)
{
    return (std::uint32_t{line[x >> 3]} >> (7 - (x & 7))) & 1u;
}

// A line register holds three bytes of a line, the one before the current byte, the current one
// and the next, so that the current pixel sits at bit 15. Its first load puts byte 0 at bits 8
// to 15; a null line (above the image) reads white.
inline std::uint32_t firstByteRegister(const std::uint8_t* line)
{
    return line != nullptr ? std::uint32_t{line[0]} << 8 : 0;
}

// The byte behind byte byteIndex, to be ORed into the register's low byte; none beyond the
// line's last byte, where pixels read white.
inline std::uint32_t nextByteOf(const std::uint8_t* line, std::uint32_t byteIndex, std::size_t lineBytes)
{
    return (line != nullptr && byteIndex + 1 < lineBytes) ? line[byteIndex + 1] : 0;
}

// An 8 x 8 bit transpose: byte k of the input (counted from the most significant end) holds
// bit 7 - t of row k at column t; the output holds row t in byte t. Its own inverse.
inline std::uint64_t transposeBits8x8(std::uint64_t x)
{
    // Three exchanges of ever larger blocks across the diagonal.
    std::uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x ^= t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x ^= t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x ^= t ^ (t << 28);
    return x;
}

}   // namespace coding
