// The lowest-layer pixel loop for the bulk of a stripe's data. While the bytes of the call reach
// far enough ahead that no decision of the next eight pixels can run out of them, the pixels are
// decoded a byte at a time with the coder in locals: no test of the start, of the end of the data
// or of a marker already met on a decision's path, and each renormalisation made at once after
// the decision that owes it. It stops at a pixel's end, before the last bytes of the call or at a
// marker, and leaves the rest of the line to the careful loop, which resumes after any pixel.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArithDecoding.h"
#include "DecoderContexts.h"
#include "DecoderWhiteRuns.h"
#include "JbgHints.h"

// ProbQe by the whole context byte (DecoderFastTables.cpp).
extern const std::uint32_t FastQe[256];

namespace fastlines {

using namespace arithdecoding;
using namespace decodercontexts;
using namespace whiteruns;

// A decision shifts the interval by at most 15 bits, which two byte refills cover, each of at
// most a stuffed pair; a 0xFF needs the byte after it to tell a pair from a marker. So eight
// pixels never read past this many bytes from where they start.
constexpr std::ptrdiff_t BytesPerPixelMost = 4;
constexpr std::ptrdiff_t InputMargin = 8 * BytesPerPixelMost + 1;

// The coder's registers while the loop runs; written back into the record when it stops.
struct FastCoder {
    std::uint32_t intervalSize;
    std::uint32_t codeRegister;
    std::int32_t bitCount;
    const std::uint8_t* readPos;
};

// A data byte below the bits in hand, or false at a marker, which is left where it is.
JBG_ALWAYS_INLINE inline bool takeByte(FastCoder& c)
{
    const std::uint32_t byte = *c.readPos;
    if (JBG_UNLIKELY(byte == MarkerESC)) {
        if (c.readPos[1] != MarkerSTUFF)
            return false;
        c.readPos += 2;
    } else {
        c.readPos += 1;
    }
    c.codeRegister |= byte << (8 - c.bitCount);
    c.bitCount += 8;
    return true;
}

// The shifts the interval owes, as renormalise makes them; false at a marker, the shifts made
// so far kept, the rest left to the careful loop.
JBG_ALWAYS_INLINE inline bool renormaliseFast(FastCoder& c)
{
    for (;;) {
        if (c.bitCount <= 0 && !takeByte(c))
            return false;
        const std::int32_t owed = std::countl_zero(c.intervalSize) - 16;
        if (owed <= c.bitCount) {
            c.intervalSize <<= static_cast<std::uint32_t>(owed);
            c.codeRegister <<= static_cast<std::uint32_t>(owed);
            c.bitCount -= owed;
            return true;
        }
        c.intervalSize <<= static_cast<std::uint32_t>(c.bitCount);
        c.codeRegister <<= static_cast<std::uint32_t>(c.bitCount);
        c.bitCount = 0;
    }
}

// One decision as decideRenormalised makes it, with its renormalisation; `stop` is set where a
// marker cut that short.
JBG_ALWAYS_INLINE inline std::uint32_t decideFast(FastCoder& c, std::uint8_t* state, bool& stop)
{
    JBG_ASSERT(c.intervalSize >= HalfInterval && c.intervalSize <= WholeInterval);
    JBG_ASSERT((c.codeRegister >> 16) < c.intervalSize);
    const std::uint8_t s = *state;
    const std::uint32_t qe = FastQe[s];
    c.intervalSize -= qe;
    std::uint32_t bit;
    if (JBG_LIKELY((c.codeRegister >> 16) < c.intervalSize)) {
        if (JBG_LIKELY(c.intervalSize >= HalfInterval))
            return s >> 7;
        if (c.intervalSize < qe) {
            *state = FastLpsNext[s];
            bit = FastLpsDecision[s];
        } else {
            *state = FastMpsNext[s];
            bit = FastMpsDecision[s];
        }
    } else {
        c.codeRegister -= c.intervalSize << 16;
        const bool exchange = c.intervalSize < qe;
        c.intervalSize = qe;
        if (exchange) {
            *state = FastMpsNext[s];
            bit = FastMpsDecision[s];
        } else {
            *state = FastLpsNext[s];
            bit = FastLpsDecision[s];
        }
    }
    if (!renormaliseFast(c))
        stop = true;
    return bit;
}

// Decodes whole bytes of the line from run.column while the input lasts;
// the line's last, partial byte is left to the careful loop. The coder must be past its start
// and reading data.
template <bool TwoLine, AtSource At, bool Runs>
void decodeFastPixels(LineRun& run, ArithDecoder& arith)
{
    static_assert(At != AtSource::Buffer, "the AT pixel must come from the register");
    if (arith.readEnd - arith.readPos < InputMargin)
        return;
    const std::uint8_t* const fastEnd = arith.readEnd - InputMargin;
    FastCoder c{arith.intervalSize, arith.codeRegister, arith.bitCount, arith.readPos};
    std::uint8_t* const states = arith.contextStates;
    std::uint32_t r0 = run.r0;
    std::uint32_t r1 = run.r1;
    std::uint32_t r2 = run.r2;
    std::uint32_t x = run.column;
    const std::uint32_t wholeBytesEnd = run.width & ~7u;
    const std::uint32_t reloadLimit = run.reloadLimit;
    const std::uint32_t tx = run.tx;
    std::uint8_t* const line = run.line;
    const std::uint8_t* const above = run.above;
    const std::uint8_t* const aboveTwo = TwoLine ? nullptr : run.aboveTwo;
    constexpr std::uint32_t aboveWhiteMask = At == AtSource::Default ? DefaultAtAboveWhiteMask : MovedAtAboveWhiteMask;
    bool stop = c.intervalSize < HalfInterval && !renormaliseFast(c);
    const auto decodePixel = [&](std::uint32_t column) JBG_ALWAYS_INLINE {
        std::uint32_t context;
        if constexpr (TwoLine)
            context = twoLineContext<At>(r0, r1, line, column, tx);
        else
            context = threeLineContext<At>(r0, r1, r2, line, column, tx);
        const std::uint32_t bit = decideFast(c, states + context, stop);
        r0 = (r0 << 1) | bit;
        r1 <<= 1;
        if constexpr (!TwoLine)
            r2 <<= 1;
    };
    // A line resumed inside a byte: its registers hold that byte's context already.
    if ((x & 7u) != 0 && x < wholeBytesEnd) {
        while (!stop && (x & 7u) != 0)
            decodePixel(x++);
        if ((x & 7u) == 0)
            line[(x >> 3) - 1] = static_cast<std::uint8_t>(r0);
    }
    while (!stop && x < wholeBytesEnd && c.readPos <= fastEnd) {
        if (x < reloadLimit) {
            const std::size_t next = (x >> 3) + 1;
            if (above != nullptr)
                r1 |= above[next];
            if (aboveTwo != nullptr)
                r2 |= aboveTwo[next];
        }
        if constexpr (Runs) {
            std::uint32_t context;
            if constexpr (TwoLine)
                context = twoLineContext<At>(r0, r1, line, x, tx);
            else
                context = threeLineContext<At>(r0, r1, r2, line, x, tx);
            if ((context | (r1 & aboveWhiteMask)) == 0) {
                const WhiteRun white =
                    takeWhiteRun<TwoLine, At, true>(run, c.intervalSize, c.codeRegister, states[0], x, r0, r2);
                if (white.span != 0) {
                    c.intervalSize = white.intervalSize;
                    r0 = white.span >= 32 ? 0u : r0 << white.span;
                    x += white.span;
                    r1 = white.r1;
                    r2 = white.r2;
                    continue;
                }
            }
        }
        // Unrolled, the lines above are read at constant shifts and shifted once a byte.
        std::uint32_t k = 0;
#pragma GCC unroll 8
        for (std::uint32_t j = 0; j < 8; ++j) {
            std::uint32_t context;
            if constexpr (TwoLine)
                context = twoLineContext<At>(r0, r1 << j, line, x + j, tx);
            else
                context = threeLineContext<At>(r0, r1 << j, r2 << j, line, x + j, tx);
            r0 = (r0 << 1) | decideFast(c, states + context, stop);
            k = j + 1;
            if (JBG_UNLIKELY(stop))
                break;
        }
        r1 <<= k;
        if constexpr (!TwoLine)
            r2 <<= k;
        x += k;
        if ((x & 7u) == 0)
            line[(x >> 3) - 1] = static_cast<std::uint8_t>(r0);
    }
    arith.intervalSize = c.intervalSize;
    arith.codeRegister = c.codeRegister;
    arith.bitCount = c.bitCount;
    arith.readPos = c.readPos;
    run.r0 = r0;
    run.r1 = r1;
    run.r2 = r2;
    run.column = x;
}

}   // namespace fastlines
