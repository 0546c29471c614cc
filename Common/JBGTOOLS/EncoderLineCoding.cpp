// Per-pixel loops of the stripe encoders: context formation over shift registers, the AT
// agreement counts, and the typical-prediction scan of a differential line pair.
#include "EncoderLineCoding.h"

#include <bit>
#include <cstring>

#include "ArithEncoding.h"
#include "JbgHints.h"

namespace {

// Register layout shared by every loop below: a line register holds three bytes of a line, the
// one before the current byte, the current one and the next, so that the current pixel sits at
// bit 15, the pixel to its left one bit higher and the one to its right one bit lower. The
// register shifts left once per pixel and takes the next byte in at each byte boundary; every
// mask and shift below follows from that bit 15.

using coding::firstByteRegister;
using coding::nextByteOf;
using coding::pixelAt;

// The register as the loop leaves it at the start of byte byteIndex (1 or more), before the
// byte behind it comes in: the byte before it and the byte itself.
inline std::uint32_t resumeLoad(const std::uint8_t* line, std::uint32_t byteIndex, std::size_t lineBytes)
{
    if (line == nullptr)
        return 0;
    const std::uint32_t current = byteIndex < lineBytes ? line[byteIndex] : 0u;
    return (std::uint32_t{line[byteIndex - 1]} << 16) | (current << 8);
}

// Whether bytes index .. index+7 of the line are all 0; null reads white.
inline bool whiteBytes(const std::uint8_t* line, std::uint32_t index)
{
    if (line == nullptr)
        return true;
    std::uint64_t bytes;
    std::memcpy(&bytes, line + index, sizeof bytes);
    return bytes == 0;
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

// Pixels start .. start+63 of a line of `width` pixels, pixel start in bit 63; pixels at or past
// the width read white, whatever the padding holds. Null reads white.
inline std::uint64_t pixelWord(const std::uint8_t* line, std::uint32_t start, std::uint32_t width)
{
    if (line == nullptr || start >= width)
        return 0;
    const std::size_t lineBytes = packedLineBytes(width);
    const std::size_t first = start >> 3;
    std::uint64_t word = 0;
    std::uint32_t ninth = 0;
    if (first + 9 <= lineBytes) {
        for (std::size_t i = 0; i < 8; ++i)
            word = (word << 8) | line[first + i];
        ninth = line[first + 8];
    } else {
        for (std::size_t i = 0; i < 8; ++i)
            word = (word << 8) | (first + i < lineBytes ? line[first + i] : 0u);
    }
    const unsigned offset = start & 7;
    if (offset != 0)
        word = (word << offset) | (ninth >> (8 - offset));
    const std::uint32_t left = width - start;
    return left >= 64 ? word : word & ~(~std::uint64_t{0} >> left);
}

// Adds the agreements of the columns largestOffset <= x < end, 64 at a time: each candidate's
// agreements are the zero bits of the line XOR the line moved by the candidate's offset.
void countAgreementsByWords(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                            std::uint32_t width, unsigned largestOffset, std::uint32_t end)
{
    std::uint32_t* c = statistics->agreements;
    for (std::uint32_t x = largestOffset; x < end; x += 64) {
        const std::uint32_t columns = end - x < 64 ? end - x : 64;
        const std::uint64_t counted = columns == 64 ? ~std::uint64_t{0} : ~(~std::uint64_t{0} >> columns);
        const std::uint64_t pixels = pixelWord(line, x, width);
        c[0] += static_cast<std::uint32_t>(std::popcount(~(pixels ^ pixelWord(above, x + 2, width)) & counted));
        for (unsigned k = 3; k <= largestOffset; ++k)
            c[k] += static_cast<std::uint32_t>(std::popcount(~(pixels ^ pixelWord(line, x - k, width)) & counted));
    }
    statistics->counted += end - largestOffset;
}

static_assert((TpColumnMixed & 2) != 0 && (TpColumnWhite & 2) == 0 && (TpColumnBlack & 2) == 0,
              "the column states of a byte are tested by bit 1");

// Bits 14, 12, ..., 0 of a 16-bit value, one per pair, gathered into bits 7 to 0.
inline std::uint32_t gatherPairs(std::uint32_t v)
{
    v = (v | (v >> 1)) & 0x3333u;
    v = (v | (v >> 2)) & 0x0F0Fu;
    return (v | (v >> 4)) & 0x00FFu;
}

}   // namespace

int decideAtMove(const AtStatistics* statistics, unsigned largestOffset, unsigned currentOffset)
{
    const std::uint32_t* c = statistics->agreements;
    const std::uint32_t j = statistics->counted;
    std::uint32_t cmax = 0;
    std::uint32_t cmin = 0xFFFFFFFFu;
    unsigned best = 0;
    for (unsigned k = 3; k <= largestOffset; ++k) {
        if (c[k] > cmax)
            cmax = c[k];
        if (c[k] < cmin)
            cmin = c[k];
        if (c[k] > c[best])   // the default pixel is the first to beat; ties keep the earlier offset
            best = k;
    }
    const std::uint32_t cmin2 = c[0] < cmin ? c[0] : cmin;
    const std::uint32_t cmax2 = c[0] > cmax ? c[0] : cmax;
    const std::uint32_t current = c[currentOffset & 0xFFu];
    // Every difference wraps modulo 2^32 on purpose: streams written elsewhere by the same rule
    // depend on these exact comparisons.
    const std::uint32_t misses = j - cmax;
    const std::uint32_t gainOverCurrent = cmax - current;
    const std::uint32_t gainOverInverse = cmax - (j - current);
    const bool moves = misses < (j >> 3) && gainOverCurrent > misses && gainOverCurrent > (j >> 4) &&
                       gainOverInverse > misses && gainOverInverse > (j >> 4) && cmax - cmin > (j >> 2) &&
                       (currentOffset != 0 || cmax2 - cmin2 > (j >> 3));
    return moves ? static_cast<int>(best) : NoAtMove;
}

void writeAtMove(OutputSink* sink, std::uint32_t stripeLine, unsigned offset)
{
    // A failed drain stays recorded in the sink and is reported by the flush that ends the stripe.
    putCodedByte(sink, MarkerESC);
    putCodedByte(sink, MarkerATMOVE);
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine >> 24));
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine >> 16));
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine >> 8));
    putCodedByte(sink, static_cast<std::uint8_t>(stripeLine));
    putCodedByte(sink, static_cast<std::uint8_t>(offset));
    putCodedByte(sink, 0);
}

void beginEncodedStripe(ArithEncoder* coder, std::uint8_t* atShift, std::uint32_t stripe)
{
    coder->keepStates = stripe != 0 ? 1 : 0;
    beginStripeCoding(coder);
    if (stripe == 0)
        *atShift = 0;
}

AtMove planAtMove(const StripeLines& lines, CountAgreements count, std::uint32_t width, unsigned largestOffset,
                  unsigned currentOffset, OutputSink* sink)
{
    AtMove move{NoAtMove, 0};
    if (largestOffset == 0)
        return move;
    AtStatistics statistics;
    std::memset(&statistics, 0, sizeof statistics);
    for (std::uint32_t n = 0; n < lines.count; ++n) {
        if (statistics.counted > AtDecisionMinimum) {
            move.offset = decideAtMove(&statistics, largestOffset, currentOffset);
            JBG_ASSERT(move.offset == NoAtMove || (move.offset >= 0 && move.offset <= static_cast<int>(largestOffset)));
            if (move.offset != NoAtMove) {
                move.line = n;
                writeAtMove(sink, n, static_cast<unsigned>(move.offset));
            }
            break;
        }
        count(&statistics, lines.at(n), lines.above(n, 1), width, largestOffset);
    }
    return move;
}

int endEncodedStripe(ArithEncoder* coder, OutputSink* sink)
{
    finishStripeCoding(coder, sink);
    // Every result is taken, so that the sink drains even behind a failure; the first one counts.
    const int escape = putByte(sink, MarkerESC);
    const int marker = putByte(sink, MarkerSDNORM);
    const int drain = flushSink(sink);
    return !jbgIsReady(escape) ? escape : !jbgIsReady(marker) ? marker : drain;
}

void countLowestAgreements(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                           std::uint32_t width, unsigned largestOffset)
{
    const std::uint32_t end = width > 2 ? width - 2 : 0;
    if (end <= largestOffset)
        return;
    countAgreementsByWords(statistics, line, above, width, largestOffset, end);
    // At x = k the candidate (0, y) is compared as white, not as the pixel it is; streams made
    // by the same rule carry this, so it stays. Only the largest offset meets it, at the first
    // counted column.
    if (largestOffset >= 3) {
        const unsigned pk = pixelAt(line, largestOffset);
        std::uint32_t& c = statistics->agreements[largestOffset];
        c = c + (pk == 0 ? 1u : 0u) - (pk == pixelAt(line, 0) ? 1u : 0u);
    }
}

namespace {

// One form of the line loop with the AT pixel and one without, so that the per-pixel step of
// each holds only what it reads.
template <bool WithAt>
void codeLowestLineAs(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                      const std::uint8_t* above2, std::uint32_t width, unsigned atOffset)
{
    const std::size_t lineBytes = packedLineBytes(width);
    // The mask of a set AT pixel is always 1; a constant here, so that it folds away.
    const AtReader at = WithAt ? AtReader{atReaderFor(atOffset).shift, 1u} : AtReader{0, 0u};
    constexpr std::uint32_t aboveMask = WithAt ? 0x78u : 0x7Cu;
    std::uint32_t aboveRegister = firstByteRegister(above);
    std::uint32_t above2Register = firstByteRegister(above2);
    std::uint32_t history = 0;
    const std::uint32_t fullBytes = width >> 3;
    const std::uint32_t historyMask = 3u | atHistoryBits(at);
    // The bits of the history at a byte's start that any of the seven bytes from there on reads;
    // the history is gone after four.
    std::uint32_t historyReach = 0;
    for (unsigned k = 0; k < 4; ++k)
        historyReach |= historyMask >> (8 * k);
    arithencoding::CodingRun a = arithencoding::beginCodingRun(coder);
    for (std::uint32_t byteIndex = 0; byteIndex < lineBytes; ++byteIndex) {
        aboveRegister |= nextByteOf(above, byteIndex, lineBytes);
        above2Register |= nextByteOf(above2, byteIndex, lineBytes);
        const unsigned pixels = line[byteIndex];
        if (pixels == 0 && byteIndex < fullBytes && (aboveRegister & LowestAboveBits) == 0 &&
            (above2Register & LowestAbove2Bits) == 0 && (history & historyMask) == 0) {
            // Every pixel of the byte sees white all round, so all have context 0: a run. It
            // goes on over the following bytes for as long as that holds.
            std::uint32_t end = byteIndex + 1;
            std::uint32_t runHistory = history << 8;
            // Eight bytes white in all three lines take in the first seven of them: every byte
            // before them is in the run, so white in the lines above, and only the last one
            // reads the byte behind the eight.
            while (end + 8 <= fullBytes && (runHistory & historyReach) == 0 && whiteBytes(line, end) &&
                   whiteBytes(above, end) && whiteBytes(above2, end)) {
                end += 7;
                runHistory = 0;
            }
            while (end < fullBytes && line[end] == 0 && (runHistory & historyMask) == 0 &&
                   ((resumeLoad(above, end, lineBytes) | nextByteOf(above, end, lineBytes)) & LowestAboveBits) == 0 &&
                   ((resumeLoad(above2, end, lineBytes) | nextByteOf(above2, end, lineBytes)) & LowestAbove2Bits) ==
                       0) {
                ++end;
                runHistory <<= 8;
            }
            const std::uint32_t runBytes = end - byteIndex;
            arithencoding::encodeRun(a, 0, 0, runBytes << 3, sink);
            history = runBytes < 4 ? history << (runBytes << 3) : 0;
            aboveRegister = resumeLoad(above, end, lineBytes);
            above2Register = resumeLoad(above2, end, lineBytes);
            byteIndex = end - 1;
            continue;
        }
        // Pixel i of the byte reads the registers moved on by i; a whole byte takes its eight
        // pixels with constant moves. The line's own pixels come from one register of the byte
        // behind the history, so that pixel i's history is that register moved down by 8 - i;
        // the AT pixel's is the same register moved down by the AT shift once for the byte.
        const std::uint32_t lineRegister = (history << 8) | pixels;
        const std::uint32_t atRegister = lineRegister >> at.shift;
        const auto codePixel = [&](unsigned i) {
            const unsigned bit = (lineRegister >> (7 - i)) & 1u;
            arithencoding::encode(a,
                                  lowestContext(above2Register << i, aboveRegister << i, lineRegister >> (8 - i),
                                                atRegister >> (8 - i), aboveMask, at),
                                  bit, sink);
        };
        if (byteIndex < fullBytes) {
            codePixel(0);
            codePixel(1);
            codePixel(2);
            codePixel(3);
            codePixel(4);
            codePixel(5);
            codePixel(6);
            codePixel(7);
        } else {
            for (unsigned i = 0; i < (width & 7u); ++i)
                codePixel(i);
        }
        history = lineRegister;
        aboveRegister <<= 8;
        above2Register <<= 8;
    }
    arithencoding::endCodingRun(a);
}

}   // namespace

void codeLowestLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                    const std::uint8_t* above2, std::uint32_t width, unsigned atOffset)
{
    if (atOffset != 0)
        codeLowestLineAs<true>(coder, sink, line, above, above2, width, atOffset);
    else
        codeLowestLineAs<false>(coder, sink, line, above, above2, width, atOffset);
}

void countDifferentialAgreements(AtStatistics* statistics, const std::uint8_t* line, const std::uint8_t* above,
                                 std::uint32_t width, unsigned largestOffset)
{
    if (width <= largestOffset)
        return;
    countAgreementsByWords(statistics, line, above, width, largestOffset, width);
}

bool testTypicalPair(const DifferentialLine* line, const std::uint8_t* lineBelow, std::uint8_t* tpColumnState)
{
    const std::uint32_t lowWidth = line->lowWidth;
    const std::size_t lowBytes = packedLineBytes(lowWidth);
    const std::size_t highBytes = packedLineBytes(line->width);
    std::uint32_t lowAbove = firstByteRegister(line->lowAbove);
    std::uint32_t low = firstByteRegister(line->low);
    std::uint32_t lowBelow = firstByteRegister(line->lowBelow);
    // Eight low-resolution columns at a time; column 8b + j of the registers sits at bit 15 - j,
    // its neighbours at bits 16 - j and 14 - j.
    for (std::uint32_t byteIndex = 0; byteIndex < lowBytes; ++byteIndex) {
        lowAbove |= nextByteOf(line->lowAbove, byteIndex, lowBytes);
        low |= nextByteOf(line->low, byteIndex, lowBytes);
        lowBelow |= nextByteOf(line->lowBelow, byteIndex, lowBytes);
        const std::uint32_t anyBlack = lowAbove | low | lowBelow;
        const std::size_t high = std::size_t{byteIndex} << 1;
        std::uint8_t* state = tpColumnState + (std::size_t{byteIndex} << 3);
        if ((anyBlack & 0x1FF80u) == 0 && high + 2 <= highBytes && lowWidth - (byteIndex << 3) >= 8) {
            // Eight columns white all round: typical only where their blocks are white too.
            if ((line->line[high] | line->line[high + 1] | lineBelow[high] | lineBelow[high + 1]) != 0)
                return false;
            std::memset(state, TpColumnWhite, 8);
            lowAbove <<= 8;
            low <<= 8;
            lowBelow <<= 8;
            continue;
        }
        const std::uint32_t allBlack = lowAbove & low & lowBelow;
        const std::uint32_t white = ~((anyBlack | (anyBlack << 1) | (anyBlack >> 1)) >> 8) & 0xFFu;
        const std::uint32_t black = ((allBlack & (allBlack << 1) & (allBlack >> 1)) >> 8) & 0xFFu;

        // The 2 x 2 blocks of the eight columns, two high-resolution bytes of each line. The
        // block's right half past an odd width lies in the zero padding: white.
        const std::uint32_t second = high + 1 < highBytes ? 1u : 0u;
        const std::uint32_t top = (std::uint32_t{line->line[high]} << 8) | (second != 0 ? line->line[high + 1] : 0u);
        const std::uint32_t bottom = (std::uint32_t{lineBelow[high]} << 8) | (second != 0 ? lineBelow[high + 1] : 0u);
        const std::uint32_t either = top | bottom;
        const std::uint32_t both = top & bottom;
        const std::uint32_t blockAny = gatherPairs((either | (either >> 1)) & 0x5555u);
        const std::uint32_t blockAll = gatherPairs(both & (both >> 1) & 0x5555u);

        const std::uint32_t left = lowWidth - (byteIndex << 3);
        const std::uint32_t columns = left < 8 ? left : 8;
        const std::uint32_t present = (0xFF00u >> columns) & 0xFFu;
        if ((white & blockAny & present) != 0 || (black & ~blockAll & present) != 0)
            return false;
        if (columns == 8 && (white == 0xFFu || (white | black) == 0)) {
            // All white around, or nothing uniform: the common bytes, stored whole.
            std::memset(state, white != 0 ? TpColumnWhite : TpColumnMixed, 8);
        } else {
            for (std::uint32_t j = 0; j < columns; ++j) {
                const std::uint32_t bit = 0x80u >> j;
                state[j] = (white & bit) != 0 ? TpColumnWhite : (black & bit) != 0 ? TpColumnBlack : TpColumnMixed;
            }
        }
        lowAbove <<= 8;
        low <<= 8;
        lowBelow <<= 8;
    }
    return true;
}

void codeDifferentialLine(ArithEncoder* coder, OutputSink* sink, const DifferentialLine* line)
{
    JBG_ASSERT(line->line != nullptr && line->low != nullptr && line->lowBelow != nullptr);
    JBG_ASSERT(line->lowWidth == (std::uint64_t{line->width} + 1) / 2);
    const std::uint32_t width = line->width;
    const std::size_t lineBytes = packedLineBytes(width);
    const std::size_t lowBytes = packedLineBytes(line->lowWidth);
    const AtReader at = atReaderFor(line->atOffset);
    const std::uint32_t aboveMask = at.mask != 0 ? 0x0Cu : 0x1Cu;
    const std::uint32_t linePhase = line->oddLine != 0 ? 0x800u : 0u;
    const std::uint8_t* tpState = line->tpColumnState;
    const std::uint8_t* dp = line->dpTable;
    const std::uint8_t* dpPhase[2] = {nullptr, nullptr};
    if (dp != nullptr) {
        dpPhase[0] = dp + DPPhaseStart[line->oddLine != 0 ? 2 : 0];
        dpPhase[1] = dp + DPPhaseStart[line->oddLine != 0 ? 3 : 1];
    }
    // What a pixel of a high-resolution byte reads, context and prediction index together, over
    // the byte's eight pixels and its four columns, the registers as they stand at the byte's
    // start: bits 7..16 of line y-1, bits 8..16 of line y-2 (8..15 on even lines, where only the
    // context reads it) and bits 11..16 of the low-resolution lines.
    constexpr std::uint32_t WhiteAboveBits = 0x1FF80;
    const std::uint32_t whiteAbove2Bits = linePhase != 0 ? 0x1FF00u : 0xFF00u;
    constexpr std::uint32_t WhiteLowBits = 0x1F800;
    const std::uint32_t whiteHistoryBits = 3u | atHistoryBits(at);
    // Where all of that is white, the left pixels of the byte's columns share one context and the
    // right ones another, and the prediction index is 0 in both phases: whether each phase is
    // coded there is fixed for the line. Outside typical pairs such bytes, white too, wait in a
    // count of columns and are coded together before the next pixel that is not one of them.
    const bool codeWhiteLeft = dp == nullptr || dpPhase[0][0] >= 2;
    const bool codeWhiteRight = dp == nullptr || dpPhase[1][0] >= 2;

    std::uint32_t aboveRegister = firstByteRegister(line->above);
    std::uint32_t above2Register = firstByteRegister(line->above2);
    std::uint32_t lowAbove = firstByteRegister(line->lowAbove);
    std::uint32_t low = firstByteRegister(line->low);
    std::uint32_t lowBelow = firstByteRegister(line->lowBelow);
    std::uint32_t history = 0;
    arithencoding::CodingRun a = arithencoding::beginCodingRun(coder);
    std::uint32_t whiteColumns = 0;
    const auto codeWhiteColumns = [&] {
        if (codeWhiteLeft && codeWhiteRight)
            arithencoding::encodePairRun(a, linePhase, linePhase | 0x400u, whiteColumns, sink);
        else if (codeWhiteLeft)
            arithencoding::encodeRun(a, linePhase, 0, whiteColumns, sink);
        else if (codeWhiteRight)
            arithencoding::encodeRun(a, linePhase | 0x400u, 0, whiteColumns, sink);
        whiteColumns = 0;
    };

    // Every step below reads the registers as they stand at the start of a high-resolution byte:
    // pixel i of the byte reads the lines above moved on by i, the low-resolution lines moved on
    // by its column k = i / 2, and its own line from one register of the byte behind the
    // history, moved down by 8 - i.
    std::uint32_t lineRegister = 0;
    std::uint32_t atRegister = 0;
    // One pixel, `phase` 0 for the left one of its column and 1 for the right one: the right one
    // sees one more pixel of its own line and of the lines above, and the low-resolution pixels
    // one column further on.
    const auto codePixel = [&](unsigned i, bool columnPredicted, std::uint32_t dpLow) JBG_ALWAYS_INLINE {
        if (columnPredicted)
            return;
        const unsigned phase = i & 1u;
        const unsigned k = i >> 1;
        const std::uint32_t above = aboveRegister << i;
        const std::uint32_t above2 = above2Register << i;
        const std::uint32_t ownHistory = lineRegister >> (8 - i);
        if (dpPhase[phase] != nullptr) {
            std::uint32_t index = dpLow | ((ownHistory & (1u | (phase << 1))) << 4) | ((above >> 9) & (0xE0u << phase));
            if (linePhase != 0)
                index |= (above2 >> 6) & (0x700u << phase);
            if (dpPhase[phase][index] < 2)
                return;
        }
        const std::uint32_t lowPart = (((low << k) >> (9 - phase)) & 0xC0u) |
                                      (((lowBelow << k) >> (7 - phase)) & 0x300u) | (phase << 10) | linePhase;
        const unsigned bit = (lineRegister >> (7 - i)) & 1u;
        arithencoding::encode(
            a, differentialContext(above2, above, ownHistory, atRegister >> (8 - i), lowPart, aboveMask, at), bit,
            sink);
    };
    // Column k of the byte, at low-resolution column `column`; `right` is clear where the line
    // ends after its left pixel.
    const auto codeColumn = [&](unsigned k, std::uint32_t column, bool right) JBG_ALWAYS_INLINE {
        const bool columnPredicted = tpState != nullptr && tpState[column] < TpColumnMixed;
        // Bits 0..3 of the prediction index: L(x', k-1), L(x'-1, k-1), L(x', k), L(x'-1, k).
        const std::uint32_t dpLow = (((lowAbove << k) >> 15) & 3u) | (((low << k) >> 13) & 0xCu);
        codePixel(2 * k, columnPredicted, dpLow);
        if (right)
            codePixel(2 * k + 1, columnPredicted, dpLow);
    };

    const std::uint32_t lowWidth = line->lowWidth;
    // Whether every column of high-resolution byte b of a typical pair is predicted; only a mixed
    // column's state has bit 1 set.
    const auto predictedByte = [&](std::uint32_t b) {
        if ((std::uint64_t{b} << 3) + 8 > width)
            return false;
        std::uint32_t states;
        std::memcpy(&states, tpState + (std::size_t{b} << 2), sizeof states);
        return (states & 0x02020202u) == 0;
    };
    for (std::uint32_t byteIndex = 0; byteIndex < lineBytes; ++byteIndex) {
        if (tpState != nullptr && predictedByte(byteIndex)) {
            // Predicted bytes code nothing: the registers are taken up again behind them.
            std::uint32_t end = byteIndex + 1;
            // Two bytes, eight column states, at a time while both are whole.
            while ((std::uint64_t{end + 1} << 3) + 8 <= width) {
                std::uint64_t states;
                std::memcpy(&states, tpState + (std::size_t{end} << 2), sizeof states);
                if ((states & 0x0202020202020202u) != 0)
                    break;
                end += 2;
            }
            while (end < lineBytes && predictedByte(end))
                ++end;
            if (end == lineBytes)
                break;
            history = historyBefore(line->line, end);
            aboveRegister = resumeLoad(line->above, end, lineBytes);
            above2Register = resumeLoad(line->above2, end, lineBytes);
            lowAbove = lowRegisterAt(line->lowAbove, end, lowBytes);
            low = lowRegisterAt(line->low, end, lowBytes);
            lowBelow = lowRegisterAt(line->lowBelow, end, lowBytes);
            byteIndex = end - 1;
            continue;
        }
        const std::uint32_t column = byteIndex << 2;
        if ((byteIndex & 1) == 0) {
            const std::uint32_t lowIndex = byteIndex >> 1;
            lowAbove |= nextByteOf(line->lowAbove, lowIndex, lowBytes);
            low |= nextByteOf(line->low, lowIndex, lowBytes);
            lowBelow |= nextByteOf(line->lowBelow, lowIndex, lowBytes);
        }
        aboveRegister |= nextByteOf(line->above, byteIndex, lineBytes);
        above2Register |= nextByteOf(line->above2, byteIndex, lineBytes);
        const unsigned bytePixels = line->line[byteIndex];
        // Over a white byte whose coding waits only the registers move on.
        const bool wholeByte = (std::uint64_t{byteIndex} << 3) + 8 <= width;
        bool skipped = false;
        if (wholeByte && tpState == nullptr && bytePixels == 0 && (history & whiteHistoryBits) == 0 &&
            (aboveRegister & WhiteAboveBits) == 0 && (above2Register & whiteAbove2Bits) == 0 &&
            ((lowAbove | low | lowBelow) & WhiteLowBits) == 0) {
            whiteColumns += 4;
            skipped = true;
        }
        if (!skipped) {
            if (whiteColumns != 0)
                codeWhiteColumns();
            lineRegister = (history << 8) | bytePixels;
            atRegister = lineRegister >> at.shift;
            if (wholeByte) {
                // The byte's four columns with constant moves.
                codeColumn(0, column, true);
                codeColumn(1, column + 1, true);
                codeColumn(2, column + 2, true);
                codeColumn(3, column + 3, true);
            } else {
                for (unsigned k = 0; column + k < lowWidth; ++k)
                    codeColumn(k, column + k, ((column + k) << 1) + 1 < width);
            }
        }
        history = (history << 8) | bytePixels;
        aboveRegister <<= 8;
        above2Register <<= 8;
        lowAbove <<= 4;
        low <<= 4;
        lowBelow <<= 4;
    }
    if (whiteColumns != 0)
        codeWhiteColumns();
    arithencoding::endCodingRun(a);
}
