// Per-pixel steps of the stripe decoders: the arithmetic decoder in line over locals, and the
// context numbers of the three templates formed from shift registers. The line loops in the
// stripe decoders only combine these.
#pragma once

#include <cstdint>

#include "JbgFormat.h"

namespace decoderpixels {

constexpr std::uint32_t HalfInterval = 0x8000;
constexpr std::uint32_t WholeInterval = 0x10000;
// After a marker bitCount only falls; it is held above this floor (as decodePixel holds it) so
// that billions of zero-bit decisions cannot overflow it.
constexpr std::int32_t MarkerBitCountFloor = -0x40000000;

// The fields of one ArithDecoder that a decision touches, copied into locals for a run of
// pixels and written back once when the run ends.
struct InlineArith {
    std::uint32_t codeRegister;
    std::uint32_t intervalSize;   // at least HalfInterval after renormalisation
    std::int32_t bitCount;
    std::int16_t startPending;
    std::uint32_t status;
    const std::uint8_t* readPos;
    const std::uint8_t* readEnd;
    std::uint8_t* contexts;
};

inline InlineArith loadArith(const ArithDecoder* d)
{
    return InlineArith{d->codeRegister, d->intervalSize, d->bitCount, d->startPending,
                       d->status,       d->readPos,      d->readEnd,  d->contextStates};
}

inline void storeArith(const InlineArith& a, ArithDecoder* d)
{
    d->codeRegister = a.codeRegister;
    d->intervalSize = a.intervalSize;
    d->bitCount = a.bitCount;
    d->startPending = a.startPending;
    d->status = a.status;
    d->readPos = a.readPos;
}

// The rare path of the renormalisation: a new byte, a stuffed 0xFF, a marker or the end of the
// data of this call. False when the data ran out; the decision can then be resumed.
inline bool takeByte(InlineArith& a)
{
    const std::uint8_t* pos = a.readPos;
    if (pos >= a.readEnd) {
        a.status = ArithNeedData;
        return false;
    }
    const std::uint32_t byte = *pos;
    if (byte == MarkerESC) {
        if (pos + 1 >= a.readEnd) {   // only the next byte tells stuffing from a marker
            a.status = ArithNeedData;
            return false;
        }
        if (pos[1] != MarkerSTUFF) {
            a.status = ArithMarkerSeen;   // the marker is left to the segment reader
            return true;
        }
        a.readPos = pos + 2;   // 0xFF 0x00 is one data byte 0xFF
    } else {
        a.readPos = pos + 1;
    }
    a.codeRegister |= byte << (8 - a.bitCount);
    a.bitCount += 8;
    a.status = ArithReading;
    return true;
}

inline bool renormalise(InlineArith& a)
{
    while (a.intervalSize < HalfInterval || a.startPending != 0) {
        if (a.bitCount <= 0) {
            if (a.status != ArithMarkerSeen) {
                if (!takeByte(a))
                    return false;
            } else if (a.bitCount < MarkerBitCountFloor) {
                a.bitCount = MarkerBitCountFloor;
            }
        }
        a.codeRegister <<= 1;
        a.intervalSize <<= 1;
        a.bitCount -= 1;
        if (a.intervalSize == WholeInterval)
            a.startPending = 0;
    }
    return true;
}

// One decision under the context byte *state: 0 or 1, or -1 when the data ran out before it
// (the context byte is then untouched). The derived tables give the value and the renewed
// context byte in one lookup each.
inline int decide(InlineArith& a, std::uint8_t* state)
{
    if ((a.intervalSize < HalfInterval || a.startPending != 0) && !renormalise(a))
        return -1;
    const std::uint8_t s = *state;
    const std::uint32_t qe = ProbQe[s & StateMask];
    a.intervalSize -= qe;
    if ((a.codeRegister >> 16) < a.intervalSize) {
        if (a.intervalSize >= HalfInterval)
            return s >> 7;
        if (a.intervalSize < qe) {   // conditional exchange: the MPS got the smaller part
            *state = FastLpsNext[s];
            return static_cast<int>(FastLpsDecision[s]);
        }
        *state = FastMpsNext[s];
        return static_cast<int>(FastMpsDecision[s]);
    }
    a.codeRegister -= a.intervalSize << 16;
    if (a.intervalSize < qe) {
        a.intervalSize = qe;
        *state = FastMpsNext[s];
        return static_cast<int>(FastMpsDecision[s]);
    }
    a.intervalSize = qe;
    *state = FastLpsNext[s];
    return static_cast<int>(FastLpsDecision[s]);
}

// ---------------------------------------------------------------------------------------------
// Shift registers. The current-line register R0 holds the decoded pixels with bit j = pixel
// x - 1 - j. A register of a line above holds bit 15 - k = pixel x + k, loaded one byte per
// eight pixels; a register of the lower layer the same for column X = x / 2, one byte per
// sixteen pixels.

// Pixel (column) of a packed line; the line must hold the column.
inline std::uint32_t linePixel(const std::uint8_t* line, std::uint32_t column)
{
    return (std::uint32_t{line[column >> 3]} >> (7 - (column & 7))) & 1u;
}

// Where the AT pixel comes from on the line being decoded, by the size of tx.
enum class AtSource { Default, Register, Buffer, Zero };

constexpr std::uint32_t RegisterHistory = 32;   // R0 holds the last 32 pixels of the line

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
        return x >= tx ? linePixel(line, x - tx) : 0u;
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

constexpr std::uint32_t ThreeLineTpContext = 0x0E5;
constexpr std::uint32_t TwoLineTpContext = 0x195;
constexpr std::uint32_t DifferentialTpContext = 0xC3F;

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

}   // namespace decoderpixels
