// Bit reversal inside bytes, for hosts that keep the leftmost pixel in the least significant bit.
#include "JbgFormat.h"

#include <array>

namespace {

constexpr std::array<std::uint8_t, 256> makeBitReversalTable()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        unsigned reversed = 0;
        // Each set bit lands at its mirror position, so 0x06 (bits 1 and 2) becomes 0x40 | 0x20 =
        // 0x60.
        for (unsigned bit = 0; bit < 8; ++bit)
            if (value & (1u << bit))
                reversed |= 0x80u >> bit;
        table[value] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> bitReversal = makeBitReversalTable();

}   // namespace

// A built-in array cannot be copied from a std::array, so the macro spells the elements out, eight
// per row. The row starts must run 0, 8, up to 248 without a gap, or entries shift and the tail is
// filled with zeros.
const std::uint8_t BitReversalTable[256] = {
#define JBG_ROW(i)                                                                                                     \
    bitReversal[i], bitReversal[i + 1], bitReversal[i + 2], bitReversal[i + 3], bitReversal[i + 4],                    \
        bitReversal[i + 5], bitReversal[i + 6], bitReversal[i + 7]
    JBG_ROW(0),   JBG_ROW(8),   JBG_ROW(16),  JBG_ROW(24),  JBG_ROW(32),  JBG_ROW(40),  JBG_ROW(48),  JBG_ROW(56),
    JBG_ROW(64),  JBG_ROW(72),  JBG_ROW(80),  JBG_ROW(88),  JBG_ROW(96),  JBG_ROW(104), JBG_ROW(112), JBG_ROW(120),
    JBG_ROW(128), JBG_ROW(136), JBG_ROW(144), JBG_ROW(152), JBG_ROW(160), JBG_ROW(168), JBG_ROW(176), JBG_ROW(184),
    JBG_ROW(192), JBG_ROW(200), JBG_ROW(208), JBG_ROW(216), JBG_ROW(224), JBG_ROW(232), JBG_ROW(240), JBG_ROW(248),
#undef JBG_ROW
};

// Works in place and keeps the byte order; reversal is its own inverse, so a second call restores
// the buffer.
void reverseBitsInBytes(std::uint8_t* buffer, std::int64_t count)
{
    if (buffer == nullptr)
        return;
    // The signed count makes zero or a negative value a no-op.
    for (std::int64_t i = 0; i < count; ++i)
        buffer[i] = BitReversalTable[buffer[i]];
}
