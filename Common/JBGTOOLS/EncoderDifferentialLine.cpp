// Per-pixel loops of the differential stripe encoder: the typical-prediction scan of a line
// pair, and the coding of a line with the differential template and deterministic prediction.
#include <cstring>

#include "ArithEncoding.h"
#include "EncoderLineCoding.h"
#include "EncoderRegisters.h"
#include "JbgHints.h"

using namespace encoderregisters;
using coding::firstByteRegister;
using coding::nextByteOf;

namespace {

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

namespace {

// The coding of one differential line, in the steps of its byte loop. Every step reads the
// registers as they stand at the start of a high-resolution byte: pixel i of the byte reads the
// lines above moved on by i, the low-resolution lines moved on by its column k = i / 2, and its
// own line from one register of the byte behind the history, moved down by 8 - i. With FarAt
// the AT pixel lies beyond the history register's reach and is read from the line itself.
template <bool FarAt>
struct DifferentialLineCoder {
    const DifferentialLine* line;
    OutputSink* sink;
    std::uint32_t width;
    std::size_t lineBytes;
    std::size_t lowBytes;
    AtReader at;
    std::uint32_t aboveMask;
    std::uint32_t linePhase;
    const std::uint8_t* tpState;
    const std::uint8_t* dpPhase[2];
    // What a pixel of a high-resolution byte reads, context and prediction index together, over
    // the byte's eight pixels and its four columns, the registers as they stand at the byte's
    // start: bits 7..16 of line y-1, bits 8..16 of line y-2 (8..15 on even lines, where only the
    // context reads it) and bits 11..16 of the low-resolution lines.
    static constexpr std::uint32_t WhiteAboveBits = 0x1FF80;
    static constexpr std::uint32_t WhiteLowBits = 0x1F800;
    std::uint32_t whiteAbove2Bits;
    std::uint32_t whiteHistoryBits;
    // Where all of that is white, the left pixels of the byte's columns share one context and the
    // right ones another, and the prediction index is 0 in both phases: whether each phase is
    // coded there is fixed for the line. Outside typical pairs such bytes, white too, wait in a
    // count of columns and are coded together before the next pixel that is not one of them.
    bool codeWhiteLeft;
    bool codeWhiteRight;
    std::uint32_t whiteColumns;

    std::uint32_t aboveRegister;
    std::uint32_t above2Register;
    std::uint32_t lowAbove;
    std::uint32_t low;
    std::uint32_t lowBelow;
    std::uint32_t history;
    std::uint32_t lineRegister;   // the history and the current byte
    std::uint32_t atRegister;     // lineRegister moved down by the AT shift
    arithencoding::CodingRun a;

    DifferentialLineCoder(ArithEncoder* coder, OutputSink* output, const DifferentialLine* coded)
        : line(coded), sink(output), width(coded->width), lineBytes(packedLineBytes(coded->width)),
          lowBytes(packedLineBytes(coded->lowWidth)), at(FarAt ? AtReader{0, 1u} : atReaderFor(coded->atOffset)),
          aboveMask(at.mask != 0 ? 0x0Cu : 0x1Cu), linePhase(coded->oddLine != 0 ? 0x800u : 0u),
          tpState(coded->tpColumnState), dpPhase{nullptr, nullptr},
          whiteAbove2Bits(linePhase != 0 ? 0x1FF00u : 0xFF00u), whiteHistoryBits(FarAt ? 3u : 3u | atHistoryBits(at)),
          codeWhiteLeft(true), codeWhiteRight(true), whiteColumns(0), aboveRegister(firstByteRegister(coded->above)),
          above2Register(firstByteRegister(coded->above2)), lowAbove(firstByteRegister(coded->lowAbove)),
          low(firstByteRegister(coded->low)), lowBelow(firstByteRegister(coded->lowBelow)), history(0), lineRegister(0),
          atRegister(0), a(arithencoding::beginCodingRun(coder))
    {
        if (const std::uint8_t* dp = coded->dpTable; dp != nullptr) {
            dpPhase[0] = dp + DPPhaseStart[coded->oddLine != 0 ? 2 : 0];
            dpPhase[1] = dp + DPPhaseStart[coded->oddLine != 0 ? 3 : 1];
            codeWhiteLeft = dpPhase[0][0] >= 2;
            codeWhiteRight = dpPhase[1][0] >= 2;
        }
    }

    // The white columns that wait, coded together.
    JBG_ALWAYS_INLINE void codeWhiteColumns()
    {
        if (codeWhiteLeft && codeWhiteRight)
            arithencoding::encodePairRun(a, linePhase, linePhase | 0x400u, whiteColumns, sink);
        else if (codeWhiteLeft)
            arithencoding::encodeRun(a, linePhase, 0, whiteColumns, sink);
        else if (codeWhiteRight)
            arithencoding::encodeRun(a, linePhase | 0x400u, 0, whiteColumns, sink);
        whiteColumns = 0;
    }

    // Pixel i of the byte, phase 0 for the left one of its column and 1 for the right one: the
    // right one sees one more pixel of its own line and of the lines above, and the low-
    // resolution pixels one column further on. Nothing is coded where deterministic prediction
    // fixes the pixel.
    JBG_ALWAYS_INLINE void codePixel(unsigned i, std::uint32_t dpLow)
    {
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
        const std::uint32_t lowPart = differentialLowPart(low << k, lowBelow << k, phase, linePhase);
        const unsigned bit = (lineRegister >> (7 - i)) & 1u;
        arithencoding::encode(
            a, differentialContext(above2, above, ownHistory, atRegister >> (8 - i), lowPart, aboveMask, at), bit,
            sink);
    }

    // Column k of the byte, at low-resolution column `column`; `right` is clear where the line
    // ends after its left pixel. A column of a typical pair that prediction fixes codes nothing.
    JBG_ALWAYS_INLINE void codeColumn(unsigned k, std::uint32_t column, bool right)
    {
        if (tpState != nullptr && tpState[column] < TpColumnMixed)
            return;
        // Bits 0..3 of the prediction index: L(x', k-1), L(x'-1, k-1), L(x', k), L(x'-1, k).
        const std::uint32_t dpLow = (((lowAbove << k) >> 15) & 3u) | (((low << k) >> 13) & 0xCu);
        codePixel(2 * k, dpLow);
        if (right)
            codePixel(2 * k + 1, dpLow);
    }

    // Whether every column of high-resolution byte b of a typical pair is predicted; only a mixed
    // column's state has bit 1 set.
    JBG_ALWAYS_INLINE bool predictedByte(std::uint32_t b) const
    {
        if ((std::uint64_t{b} << 3) + 8 > width)
            return false;
        std::uint32_t states;
        std::memcpy(&states, tpState + (std::size_t{b} << 2), sizeof states);
        return (states & 0x02020202u) == 0;
    }

    // The first byte behind the predicted byte byteIndex that is not predicted, or lineBytes.
    JBG_ALWAYS_INLINE std::uint32_t predictedBytesEnd(std::uint32_t byteIndex) const
    {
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
        return end;
    }

    // Predicted bytes code nothing: the registers are taken up again at byte b behind them.
    JBG_ALWAYS_INLINE void resumeAt(std::uint32_t b)
    {
        history = historyBefore(line->line, b);
        aboveRegister = resumeLoad(line->above, b, lineBytes);
        above2Register = resumeLoad(line->above2, b, lineBytes);
        lowAbove = lowRegisterAt(line->lowAbove, b, lowBytes);
        low = lowRegisterAt(line->low, b, lowBytes);
        lowBelow = lowRegisterAt(line->lowBelow, b, lowBytes);
    }

    // The bytes behind byte byteIndex into the registers of the lines above and the low lines.
    JBG_ALWAYS_INLINE void loadByte(std::uint32_t byteIndex)
    {
        if ((byteIndex & 1) == 0) {
            const std::uint32_t lowIndex = byteIndex >> 1;
            lowAbove |= nextByteOf(line->lowAbove, lowIndex, lowBytes);
            low |= nextByteOf(line->low, lowIndex, lowBytes);
            lowBelow |= nextByteOf(line->lowBelow, lowIndex, lowBytes);
        }
        aboveRegister |= nextByteOf(line->above, byteIndex, lineBytes);
        above2Register |= nextByteOf(line->above2, byteIndex, lineBytes);
    }

    // Whether the whole byte, outside a typical pair, is white and reads white all round, so
    // that its coding waits with the other white columns and only the registers move on.
    JBG_ALWAYS_INLINE bool waitsWhite(std::uint32_t byteIndex, unsigned bytePixels, bool wholeByte) const
    {
        return wholeByte && tpState == nullptr && bytePixels == 0 && (history & whiteHistoryBits) == 0 &&
               (aboveRegister & WhiteAboveBits) == 0 && (above2Register & whiteAbove2Bits) == 0 &&
               ((lowAbove | low | lowBelow) & WhiteLowBits) == 0 &&
               (!FarAt || atWindowByte(line->line, byteIndex, line->atOffset) == 0);
    }

    // Byte byteIndex's columns, behind the white ones that wait.
    JBG_ALWAYS_INLINE void codeByte(std::uint32_t byteIndex, unsigned bytePixels, bool wholeByte)
    {
        if (whiteColumns != 0)
            codeWhiteColumns();
        lineRegister = (history << 8) | bytePixels;
        if constexpr (FarAt)
            atRegister = atWindowByte(line->line, byteIndex, line->atOffset) << 1;
        else
            atRegister = lineRegister >> at.shift;
        const std::uint32_t column = byteIndex << 2;
        if (wholeByte) {
            // The byte's four columns with constant moves.
            codeColumn(0, column, true);
            codeColumn(1, column + 1, true);
            codeColumn(2, column + 2, true);
            codeColumn(3, column + 3, true);
        } else {
            for (unsigned k = 0; column + k < line->lowWidth; ++k)
                codeColumn(k, column + k, ((column + k) << 1) + 1 < width);
        }
    }

    // The registers on to the next byte.
    JBG_ALWAYS_INLINE void moveOn(unsigned bytePixels)
    {
        history = (history << 8) | bytePixels;
        aboveRegister <<= 8;
        above2Register <<= 8;
        lowAbove <<= 4;
        low <<= 4;
        lowBelow <<= 4;
    }
};

}   // namespace

namespace {

template <bool FarAt>
void codeDifferentialLineAs(ArithEncoder* coder, OutputSink* sink, const DifferentialLine* line)
{
    DifferentialLineCoder<FarAt> c(coder, sink, line);
    for (std::uint32_t byteIndex = 0; byteIndex < c.lineBytes; ++byteIndex) {
        if (c.tpState != nullptr && c.predictedByte(byteIndex)) {
            const std::uint32_t end = c.predictedBytesEnd(byteIndex);
            if (end == c.lineBytes)
                break;
            c.resumeAt(end);
            byteIndex = end - 1;
            continue;
        }
        c.loadByte(byteIndex);
        const unsigned bytePixels = line->line[byteIndex];
        const bool wholeByte = (std::uint64_t{byteIndex} << 3) + 8 <= c.width;
        if (c.waitsWhite(byteIndex, bytePixels, wholeByte))
            c.whiteColumns += 4;
        else
            c.codeByte(byteIndex, bytePixels, wholeByte);
        c.moveOn(bytePixels);
    }
    if (c.whiteColumns != 0)
        c.codeWhiteColumns();
    arithencoding::endCodingRun(c.a);
}

}   // namespace

void codeDifferentialLine(ArithEncoder* coder, OutputSink* sink, const DifferentialLine* line)
{
    JBG_ASSERT(line->line != nullptr && line->low != nullptr && line->lowBelow != nullptr);
    JBG_ASSERT(line->lowWidth == (std::uint64_t{line->width} + 1) / 2);
    codeDifferentialLineAs<false>(coder, sink, line);
}

void codeFarAtDifferentialLine(ArithEncoder* coder, OutputSink* sink, const DifferentialLine* line)
{
    JBG_ASSERT(line->line != nullptr && line->low != nullptr && line->lowBelow != nullptr);
    JBG_ASSERT(line->lowWidth == (std::uint64_t{line->width} + 1) / 2);
    codeDifferentialLineAs<true>(coder, sink, line);
}
