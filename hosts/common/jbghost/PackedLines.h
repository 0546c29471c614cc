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

// Pixel `x` of a line of `planes`-bit values packed side by side, most significant bit first:
// the whole-byte widths are read as bytes, the others bit by bit.
inline std::uint32_t pixelValue(const std::uint8_t* line, std::uint32_t x, int planes)
{
    switch (planes) {
    case 1:
        return packedPixel(line, x);
    case 8:
        return line[x];
    case 16:
        return std::uint32_t(line[2 * x] << 8) | line[2 * x + 1];
    case 24:
        return std::uint32_t(line[3 * x] << 16) | std::uint32_t(line[3 * x + 1] << 8) | line[3 * x + 2];
    case 32:
        return (std::uint32_t(line[4 * x]) << 24) | std::uint32_t(line[4 * x + 1] << 16) |
               std::uint32_t(line[4 * x + 2] << 8) | line[4 * x + 3];
    default: {
        std::uint32_t value = 0;
        std::uint64_t bit = std::uint64_t(x) * std::uint64_t(planes);
        for (int i = 0; i < planes; ++i, ++bit)
            value = (value << 1) | packedPixel(line, bit);
        return value;
    }
    }
}

// Writes consecutive fields of up to 32 bits into a line packed most significant bit first, a
// byte at a time as the 64-bit window fills.
class FieldWriter {
public:
    explicit FieldWriter(std::uint8_t* line) : next_(line) {}
    void put(std::uint32_t value, int bits)
    {
        window_ = (window_ << bits) | value;
        held_ += bits;
        while (held_ >= 8) {
            held_ -= 8;
            *next_++ = static_cast<std::uint8_t>(window_ >> held_);
        }
    }
    // The last byte, padded with zeros.
    void finish()
    {
        if (held_ > 0)
            *next_ = static_cast<std::uint8_t>(window_ << (8 - held_));
    }

private:
    std::uint8_t* next_;
    std::uint64_t window_ = 0;
    int held_ = 0;
};

}   // namespace jbghost
