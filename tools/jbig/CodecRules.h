// The tool's own copies of the codec's rules for packed lines and sizes, kept because no public
// header offers them: the tool names the layers of a file and foresees which layer a requested
// size selects. A test holds each copy to the codec's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jbigtool {

// Bytes of a packed line of `width` one-bit pixels, padded to a whole byte. Taken in 64 bits,
// so that no 32-bit width wraps to a short line.
inline std::size_t packedLineBytes(std::uint64_t width)
{
    return static_cast<std::size_t>((width + 7) >> 3);
}

// Pixel `x` of a packed line, 0 or 1: the first pixel is the most significant bit of byte 0.
inline std::uint32_t packedPixel(const std::uint8_t* line, std::uint64_t x)
{
    return (std::uint32_t{line[x >> 3]} >> (7 - (x & 7))) & 1u;
}

// ceil(value / 2^shift); a shift of 32 or more leaves 1 of any non-zero value.
std::uint32_t ceilShift(std::uint32_t value, unsigned shift);

// The decoder's size-to-layer rule: how many halvings of `size` the request `wanted` means.
int halvingCount(double size, double wanted);

}   // namespace jbigtool
