// The lowest-layer line decoder's record of a line in progress, and its white runs: where the
// lines above stay white over the template's reach, a context-0 pixel with MPS 0 repeats as far
// as the interval allows, and such runs are decoded at once, out of the pixel loop.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArithDecoding.h"
#include "DecoderContexts.h"
#include "DecoderZeroBits.h"
#include "JbgHints.h"

namespace whiteruns {

using namespace arithdecoding;
using namespace decodercontexts;
using zerobits::DecisionCycle;

// The pixels of one line still to decode, with the registers that carry over between calls.
struct LineRun {
    std::uint8_t* line;
    const std::uint8_t* above;      // line y-1, or null when it is not context
    const std::uint8_t* aboveTwo;   // line y-2, or null when it is not context
    std::size_t lineBytes;
    std::uint32_t width;
    std::uint32_t reloadLimit;   // below this column the lines above have a next byte
    std::uint32_t tx;
    std::uint32_t column;
    std::uint32_t r0;
    std::uint32_t r1;
    std::uint32_t r2;
    DecisionCycle* cycle;   // where a prediction records its decisions
};

// From column x, with context 0 at x, how many pixels keep context 0 while each decodes as 0:
// at most `limit`, and only up to the line's end. The lines above must stay white over the
// template's reach; a moved AT pixel must be 0 for each of them, where it lies left of x. Runs
// are not taken where the AT pixel lies beyond the register's history (no stream this module
// writes puts it there).
template <bool TwoLine, AtSource At>
std::uint32_t whiteContextSpan(const LineRun& run, std::size_t lineBytes, std::uint32_t x, std::uint32_t r0,
                               std::uint32_t limit)
{
    std::uint64_t span = limit < run.width - x ? limit : run.width - x;
    // Pixel x + j takes line y-1 up to x + j + reach, line y-2 up to x + j + 1; both are
    // searched a window at a time, so that a white line is not searched beyond a black pixel
    // of the other. Bytes past the line's end read as 0.
    constexpr std::uint64_t reach = At == AtSource::Default ? 2 : 1;
    const std::uint8_t* const aboveTwo = TwoLine ? nullptr : run.aboveTwo;
    const std::uint64_t lineEnd = std::uint64_t{lineBytes} * 8;
    constexpr std::uint64_t window = 1024;
    for (std::uint64_t j = 1; j < span; j += window) {           // pixels x + j .. of the run
        const std::uint64_t last = std::min(span, j + window);   // window of j .. last - 1
        if (run.above != nullptr) {
            const std::uint64_t from = x + j + reach;
            const std::uint64_t end = std::min(x + last + reach, lineEnd);
            if (from < end) {
                const std::uint64_t p = firstSetPixel(run.above, from, end);
                if (p < end)
                    span = std::min(span, p - x - reach);
            }
        }
        if (aboveTwo != nullptr) {
            const std::uint64_t from = x + j + 1;
            const std::uint64_t end = std::min(x + last + 1, lineEnd);
            if (from < end) {
                const std::uint64_t p = firstSetPixel(aboveTwo, from, end);
                if (p < end)
                    span = std::min(span, p - x - 1);
            }
        }
    }
    // Pixel x + j takes the AT pixel x + j - tx: a pixel of the run itself once j >= tx.
    if constexpr (At == AtSource::Register) {
        const std::uint32_t tx = run.tx;
        const std::uint32_t history = tx >= RegisterHistory ? r0 : r0 & ((1u << tx) - 1u);
        if (history != 0)
            span = std::min<std::uint64_t>(span, tx - static_cast<std::uint32_t>(std::bit_width(history)));
    }
    return static_cast<std::uint32_t>(span);
}

// Register bits of pixels x + 3 (x + 2 for a moved AT pixel and for line y-2) to x + 8.
constexpr std::uint32_t DefaultAtAboveWhiteMask = 0x1F80;
constexpr std::uint32_t MovedAtAboveWhiteMask = 0x3F80;
constexpr std::uint32_t AboveTwoWhiteMask = 0x3F80;

// A run of white pixels taken at once: its length (0 for none), the interval after it and the
// registers of the lines above where it ends.
struct WhiteRun {
    std::uint32_t span;
    std::uint32_t intervalSize;
    std::uint32_t r1;
    std::uint32_t r2;
};

// Shorter runs cost more to find than to decode pixel by pixel.
constexpr std::uint32_t MinimumRun = 8;

// At column x under context 0 with MPS 0: the MPS decisions the interval allows, as far as the
// context stays 0 (whiteContextSpan), stored into the line, the byte they complete first with
// the pixels before x that r0 holds. Kept out of line, and given only the interval and code
// registers (no renormalisation is owed), so that the pixel loop keeps its registers. With
// WholeBytes, x is a byte's first pixel and the run is cut back to whole bytes, so that a loop
// that goes a byte at a time stays on byte boundaries; the pixels cut off are decoded one by one
// and decide as the run would have.
template <bool TwoLine, AtSource At, bool WholeBytes = false>
JBG_NOINLINE WhiteRun takeWhiteRun(const LineRun& run, std::uint32_t intervalSize, std::uint32_t codeRegister,
                                   std::uint8_t state, std::uint32_t x, std::uint32_t r0, std::uint32_t r2)
{
    WhiteRun white{};
    if ((state & MpsBit) != 0 || (r2 & AboveTwoWhiteMask) != 0)
        return white;
    ArithDecoder a{};
    a.intervalSize = intervalSize;
    a.codeRegister = codeRegister;
    const std::uint32_t qe = ProbQe[state & StateMask];
    const std::uint32_t decisions = mpsRunLength(a, qe);
    if (decisions < MinimumRun)
        return white;
    const std::size_t lineBytes = run.lineBytes;
    white.span = whiteContextSpan<TwoLine, At>(run, lineBytes, x, r0, decisions);
    if constexpr (WholeBytes) {
        white.span &= ~7u;
        if (white.span == 0)
            return white;
    }
    takeMpsRun(a, qe, white.span);
    white.intervalSize = a.intervalSize;
    const std::uint32_t end = x + white.span;
    const std::size_t firstByte = x >> 3;
    const std::size_t endByte = end >> 3;
    if (endByte > firstByte) {
        run.line[firstByte] = static_cast<std::uint8_t>(r0 << (8 - (x & 7u)));
        std::memset(run.line + firstByte + 1, 0, endByte - firstByte - 1);
    }
    white.r1 = registerAtColumn(run.above, lineBytes, end);
    white.r2 = TwoLine ? 0u : registerAtColumn(run.aboveTwo, lineBytes, end);
    return white;
}

}   // namespace whiteruns
