// The line registers of the encoder's template loops and the contexts they form. The encoder's
// steps read the registers as they stand at the start of a byte, moved on by the pixel's place
// in it, take the AT pixel from a history moved down once per byte by the AT shift, and form the
// low-resolution part of a differential context once per column; the decoder's templates
// (DecoderContexts.h) take the registers at the pixel itself and the AT pixel as a bit. Each
// side keeps the form its loop reads cheapest; tests/TemplateLayoutTest.cpp holds the two to one
// numbering of every context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgHints.h"
#include "TemplateContexts.h"

namespace encoderregisters {

// Register layout shared by every loop of the stripe encoders: a line register holds three bytes
// of a line, the one before the current byte, the current one and the next, so that the current
// pixel sits at bit 15, the pixel to its left one bit higher and the one to its right one bit
// lower. The register shifts left once per pixel and takes the next byte in at each byte
// boundary; every mask and shift follows from that bit 15.

// The register as the loop leaves it at the start of byte byteIndex (1 or more), before the
// byte behind it comes in: the byte before it and the byte itself.
inline std::uint32_t resumeLoad(const std::uint8_t* line, std::uint32_t byteIndex, std::size_t lineBytes)
{
    if (line == nullptr)
        return 0;
    const std::uint32_t current = byteIndex < lineBytes ? line[byteIndex] : 0u;
    return (std::uint32_t{line[byteIndex - 1]} << 16) | (current << 8);
}

// The history register of a line as a loop leaves it at the start of byte b: the 32 pixels
// before it, white before the line's start.
inline std::uint32_t historyBefore(const std::uint8_t* line, std::uint32_t b)
{
    std::uint32_t history = 0;
    for (std::uint32_t k = 4; k >= 1; --k)
        history = (history << 8) | (b >= k ? line[b - k] : 0u);
    return history;
}

// A low-resolution register of the differential loop as it stands at the start of high-
// resolution byte b, before any load: low byte j = b / 2 at bit 15 with the byte before it, and
// at an odd b also the byte behind it, all moved on by the first four columns.
inline std::uint32_t lowRegisterAt(const std::uint8_t* line, std::uint32_t b, std::size_t lowBytes)
{
    if (line == nullptr)
        return 0;
    const std::uint32_t j = b >> 1;
    const std::uint32_t before = j >= 1 ? line[j - 1] : 0u;
    const std::uint32_t current = j < lowBytes ? line[j] : 0u;
    std::uint32_t low = (before << 16) | (current << 8);
    if ((b & 1) != 0)
        low = (low | (j + 1 < lowBytes ? line[j + 1] : 0u)) << 4;
    return low;
}

// The history register of the current line has pixel x-1 in bit 0, so the AT pixel x-t is bit
// t-1; before column t the register still holds the zeros it started with, which is the white
// that a pixel left of the line reads as. Without an AT offset the mask is 0 and the shift 0.
struct AtReader {
    unsigned shift;
    std::uint32_t mask;
};

inline AtReader atReaderFor(unsigned atOffset)
{
    // Offsets come from the AT decision and never exceed LargestAtOffset; the mask only keeps
    // the shift defined should a record hold something else.
    return atOffset != 0 ? AtReader{(atOffset - 1) & 31u, 1u} : AtReader{0, 0u};
}

// The bits of the history register that the AT pixel reads over the eight pixels of a byte,
// the register as it stands at the byte's start.
inline std::uint32_t atHistoryBits(AtReader at)
{
    if (at.mask == 0)
        return 0;
    const std::uint32_t upTo = (2u << at.shift) - 1u;   // wraps to every bit at shift 31
    return at.shift >= 7 ? upTo & ~((1u << (at.shift - 7)) - 1u) : upTo;
}

// Three-line template over the registers: bits 9..7 from line y-2 (x-1, x, x+1), bits 6..3 from
// line y-1 (x-2 .. x+1), bit 2 from (x+2, y-1) or the AT pixel, bits 1..0 from (x-2, x-1) of y.
// `atHistory` is the history moved down by the AT shift.
inline unsigned lowestContext(std::uint32_t above2, std::uint32_t above, std::uint32_t history, std::uint32_t atHistory,
                              std::uint32_t aboveMask, AtReader at)
{
    const std::uint32_t context =
        ((above2 >> 7) & 0x380u) | ((above >> 11) & aboveMask) | (history & 3u) | ((atHistory & at.mask) << 2);
    return context;
}

// What the three-line template reads of the lines above over the eight pixels of a byte, the
// registers as they stand at the byte's start: pixels x-2 .. x+2 of y-1 and x-1 .. x+1 of y-2.
constexpr std::uint32_t LowestAboveBits = 0x3FFC0;
constexpr std::uint32_t LowestAbove2Bits = 0x1FF80;

// Differential template: bits 0, 1 (x-1, x-2 of y), 2..4 (x+1, x, x-1 of y-1, bit 4 replaced by
// the AT pixel when one is set), 5 (x, y-2), 6..9 the low-resolution pixels, 10..11 the phase.
// `atHistory` is the history moved down by the AT shift.
inline unsigned differentialContext(std::uint32_t above2, std::uint32_t above, std::uint32_t history,
                                    std::uint32_t atHistory, std::uint32_t lowPart, std::uint32_t aboveMask,
                                    AtReader at)
{
    const std::uint32_t context = (history & 3u) | ((above >> 12) & aboveMask) | ((above2 >> 10) & 0x20u) | lowPart |
                                  ((atHistory & at.mask) << 4);
    return context;
}

// Two-line template over the same registers: bits 9..5 from line y-1 (x-3 .. x+1), bit 4 from
// (x+2, y-1) or the AT pixel, bits 3..0 from (x-4 .. x-1) of y. Pixel x+k of line y-1 sits at bit
// 15-k, so one move by 9 brings x-3 .. x+2 to bits 9..4 at once. aboveMask is 0x3F0 without an AT
// pixel and 0x3E0 with one.
inline unsigned twoLineContext(std::uint32_t above, std::uint32_t history, std::uint32_t atHistory,
                               std::uint32_t aboveMask, AtReader at)
{
    const std::uint32_t context = ((above >> 9) & aboveMask) | (history & 0xFu) | ((atHistory & at.mask) << 4);
    return context;
}

// What the two-line template reads of the line above over the eight pixels of a byte, the
// register at the byte's start: pixels x-3 .. x+9, the last without an AT pixel only.
constexpr std::uint32_t TwoLineAboveBits = 0x7FFC0;
constexpr std::uint32_t TwoLineAboveBitsWithAt = 0x7FF80;

// The AT pixels of the eight pixels of byte byteIndex, read from the line itself rather than
// from the history register, for offsets the register cannot hold: bit 7 - i is the pixel
// atOffset columns left of pixel i, white left of the line. The coders have the whole line, so
// the read is good for any offset of 1 or more.
inline std::uint32_t atWindowByte(const std::uint8_t* line, std::uint32_t byteIndex, unsigned atOffset)
{
    const std::int64_t start = std::int64_t{byteIndex} * 8 - atOffset;
    if (start <= -8)
        return 0;
    if (start < 0)
        return std::uint32_t{line[0]} >> static_cast<unsigned>(-start);
    const std::size_t first = static_cast<std::size_t>(start >> 3);
    const unsigned offset = static_cast<unsigned>(start & 7);
    if (offset == 0)
        return line[first];
    // The window ends left of byte byteIndex's last pixel, so byte first + 1 is in the line.
    const std::uint32_t pair = (std::uint32_t{line[first]} << 8) | line[first + 1];
    return (pair >> (8 - offset)) & 0xFFu;
}

// Bits 6..11 of the differential context for pixel `phase` (0 left, 1 right) of a column: the
// low-resolution lines' registers moved on to the column (its pixel at bit 15) and the line's
// phase bit 11 (linePhase).
JBG_ALWAYS_INLINE inline std::uint32_t differentialLowPart(std::uint32_t low, std::uint32_t lowBelow, unsigned phase,
                                                           std::uint32_t linePhase)
{
    return ((low >> (9 - phase)) & 0xC0u) | ((lowBelow >> (7 - phase)) & 0x300u) | (phase << 10) | linePhase;
}

}   // namespace encoderregisters
