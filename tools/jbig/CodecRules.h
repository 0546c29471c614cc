// The codec's rules for packed lines and sizes as the tool uses them: the tool names the layers
// of a file and foresees which layer a requested size selects. The sizes come from the public
// stream facts; a test holds the line rule to the codec's.
#pragma once

#include <cstddef>
#include <cstdint>

#include <jbgfilter/JbgStreamFacts.h>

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

// The layer sizes and the halving rule as the codec applies them.
inline std::uint32_t ceilShift(std::uint32_t value, unsigned shift)
{
    return jbgCeilShift(value, shift);
}

inline int halvingCount(double size, double wanted)
{
    return jbgHalvingCount(size, wanted);
}

}   // namespace jbigtool
