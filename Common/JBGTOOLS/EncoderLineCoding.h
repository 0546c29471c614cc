// Per-pixel work of the two stripe encoders: agreement counts for the adaptive template, the
// coding of one line with the three-line or the differential template, and the typical-
// prediction test of a differential line pair. The stripe encoders drive these line by line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArithEncoding.h"
#include "JbgFormat.h"
#include "OutputSink.h"
#include "TemplateContexts.h"

// The current line's pixels to the left live in a 32-bit history register, so an AT offset
// beyond this cannot be read from it: the line coders read farther AT pixels from the line.
constexpr unsigned LargestAtOffset = 23;
// The largest AT offset a stream may move to at all.
constexpr unsigned MaximumAtOffset = 127;
// The smallest offsets that move the AT pixel onto a pixel of its own: below these the moved
// pixel would be one the template reads already.
constexpr unsigned SmallestAtOffset = 3;
constexpr unsigned SmallestTwoLineAtOffset = 5;

// Pass-1 statistics of one stripe. agreements[0] counts agreement with the default AT pixel,
// agreements[k] with the pixel k columns to the left; sized for any offset byte, so that an
// offset read back from the record can never index outside.
struct AtStatistics {
    std::uint32_t agreements[256];
    std::uint32_t counted;   // pixels looked at so far; arithmetic is modulo 2^32 throughout
};

// The set bits of a word by shifts and adds alone, for the statistics on machines whose count
// instruction the build may not assume: no library call per word.
constexpr unsigned portablePopulationCount(std::uint64_t word)
{
    word -= (word >> 1) & 0x5555555555555555u;
    word = (word & 0x3333333333333333u) + ((word >> 2) & 0x3333333333333333u);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<unsigned>((word * 0x0101010101010101u) >> 56);
}

// Decisions below this many counted pixels are too noisy to move the AT pixel on.
constexpr std::uint32_t AtDecisionMinimum = 2048;

// Per low-resolution column of a line pair: whether its nine low-resolution neighbours are all
// white, all black, or neither; only the first two let a typical pair skip the column, and only
// the third has bit 1 set, so that a few columns' states are tested at once.
constexpr std::uint8_t TpColumnWhite = 0;
constexpr std::uint8_t TpColumnBlack = 1;
constexpr std::uint8_t TpColumnMixed = 2;

// What the AT decision gives when the pixel stays where it is; any move is an offset, 0 or more.
constexpr int NoAtMove = -1;

// The new offset when the statistics ask for a move away from currentOffset, or NoAtMove. The
// candidates are the offsets smallestOffset .. largestOffset.
int decideAtMove(const AtStatistics* statistics, unsigned largestOffset, unsigned currentOffset,
                 unsigned smallestOffset = SmallestAtOffset);
// ESC ATMOVE, the line within the stripe (4 bytes), the horizontal offset, vertical offset 0.
void writeAtMove(OutputSink* sink, std::uint32_t stripeLine, unsigned offset);

// The lines of one stripe of one layer and plane. The lines above the stripe lie directly before
// its first line wherever the layer has them.
struct StripeLines {
    const std::uint8_t* first;   // line firstLine of the layer
    std::uint32_t lineBytes;
    std::uint64_t firstLine;
    std::uint32_t count;   // lines of this stripe

    const std::uint8_t* at(std::uint32_t n) const { return first + std::size_t{n} * lineBytes; }
    // The line `distance` above line n of the stripe; null above the layer.
    const std::uint8_t* above(std::uint32_t n, std::uint32_t distance) const
    {
        return firstLine + n >= distance ? at(n) - std::size_t{distance} * lineBytes : nullptr;
    }
};

using CountAgreements = void (*)(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                                 std::uint32_t width, unsigned largestOffset);

// A move of the AT pixel that applies from line `line` of the stripe on, or NoAtMove.
struct AtMove {
    int offset;
    std::uint32_t line;
};

// Lines before the move are coded with the old offset, the move's line and all after it with
// the new one.
inline void takeAtMoveAt(const AtMove& move, std::uint32_t n, std::uint8_t* atShift)
{
    if (move.offset != NoAtMove && n == move.line)
        *atShift = static_cast<std::uint8_t>(move.offset);
}

// Contexts are cleared at a layer's first stripe and carried over after it; the AT offset too.
void beginEncodedStripe(ArithEncoder* coder, std::uint8_t* atShift, std::uint32_t stripe);
// Pass 1 of either stripe encoder: counts agreements line by line and decides at most once, at
// the first line reached with more than AtDecisionMinimum pixels counted. A move is written at
// once, so that it stands before every coded byte of the stripe.
AtMove planAtMove(const StripeLines& lines, CountAgreements count, std::uint32_t width, unsigned largestOffset,
                  unsigned currentOffset, OutputSink* sink, unsigned smallestOffset = SmallestAtOffset);
// The flush of the coder, ESC SDNORM and the drain of the sink: the first failure, or JbgOk.
[[nodiscard]] int endEncodedStripe(ArithEncoder* coder, OutputSink* sink);

// Lowest layer: counts the columns x with largestOffset <= x < width - 2; above may be null
// (the line above the image).
void countLowestAgreements(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                           std::uint32_t width, unsigned largestOffset);
// Codes every pixel of the line with the three-line template; above and above2 may be null.
// The AT offset is at most LargestAtOffset here; codeFarAtLowestLine takes any offset from 1 up.
// Two functions, so that the usual one keeps its loops as they are.
void codeFarAtLowestLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                         const std::uint8_t* above2, std::uint32_t width, unsigned atOffset);
void codeLowestLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                    const std::uint8_t* above2, std::uint32_t width, unsigned atOffset);
// The same with the two-line template, which reads no line two above; above may be null.
void codeTwoLineLowestLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                           std::uint32_t width, unsigned atOffset);

// What the differential coding of one high-resolution line y reads.
struct DifferentialLine {
    const std::uint8_t* line;       // H line y
    const std::uint8_t* above;      // H line y-1; null above the layer
    const std::uint8_t* above2;     // H line y-2; null above the layer
    const std::uint8_t* lowAbove;   // L line k-1; null at k = 0
    const std::uint8_t* low;        // L line k = y / 2
    const std::uint8_t* lowBelow;   // L line k+1, or line k where the stripe or layer ends
    std::uint32_t width;            // high-resolution width
    std::uint32_t lowWidth;         // ceil(width / 2)
    std::uint32_t oddLine;          // y AND 1
    unsigned atOffset;
    const std::uint8_t* tpColumnState;   // set when the line pair is typical; null otherwise
    const std::uint8_t* dpTable;         // set when deterministic prediction is on
};

// Counts the columns largestOffset <= x < width of a differential line.
void countDifferentialAgreements(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                                 std::uint32_t width, unsigned largestOffset);
// Whether the pair of lines y (line->line) and lineBelow is typical; fills tpColumnState for
// every low-resolution column when it is, and may stop early when it is not.
bool testTypicalPair(const DifferentialLine* line, const std::uint8_t* lineBelow, std::uint8_t* tpColumnState);
// Codes the pixels of the line that neither typical nor deterministic prediction fixes, with an
// AT offset of at most LargestAtOffset; codeFarAtDifferentialLine takes any offset. Two
// functions, so that the usual one keeps its loop as it is.
void codeDifferentialLine(ArithEncoder* coder, OutputSink* sink, const DifferentialLine* line);
void codeFarAtDifferentialLine(ArithEncoder* coder, OutputSink* sink, const DifferentialLine* line);
