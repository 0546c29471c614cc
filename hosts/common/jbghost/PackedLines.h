// Lines as the module passes them: one-bit pixels packed most significant bit first, each line
// padded to a whole byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jbghost {

// Bytes of a packed line of `width` one-bit pixels. Taken in 64 bits, so that no width of several
// planes side by side wraps to a short line.
inline std::size_t packedLineBytes(std::uint64_t width)
{
    return static_cast<std::size_t>((width + 7) >> 3);
}

// Pixel `x` of a packed line, 0 or 1: the first pixel is the most significant bit of byte 0.
inline std::uint32_t packedPixel(const std::uint8_t* line, std::uint64_t x)
{
    return (std::uint32_t{line[x >> 3]} >> (7 - (x & 7))) & 1u;
}

}   // namespace jbghost
