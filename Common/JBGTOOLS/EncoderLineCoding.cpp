// Per-pixel loops of the lowest-layer stripe encoder: context formation over shift registers
// and runs of white bytes; the stripe's begin and end, which both stripe encoders share.
#include "EncoderLineCoding.h"

#include <cstring>

#include "ArithEncoding.h"
#include "EncoderRegisters.h"
#include "JbgHints.h"

using namespace encoderregisters;
using coding::firstByteRegister;
using coding::nextByteOf;

namespace {

// Whether bytes index .. index+7 of the line are all 0; null reads white.
inline bool whiteBytes(const std::uint8_t* line, std::uint32_t index)
{
    if (line == nullptr)
        return true;
    std::uint64_t bytes;
    std::memcpy(&bytes, line + index, sizeof bytes);
    return bytes == 0;
}

}   // namespace

void beginEncodedStripe(ArithEncoder* coder, std::uint8_t* atShift, std::uint32_t stripe)
{
    coder->keepStates = stripe != 0 ? 1 : 0;
    beginStripeCoding(coder);
    if (stripe == 0)
        *atShift = 0;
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

namespace {

// What the white run of the lowest-layer loop reads: the three lines and the history masks.
struct LowestRunShape {
    const std::uint8_t* line;
    const std::uint8_t* above;
    const std::uint8_t* above2;
    std::size_t lineBytes;
    std::uint32_t fullBytes;
    std::uint32_t historyMask;
    // The bits of the history at a byte's start that any of the seven bytes from there on reads;
    // the history is gone after four.
    std::uint32_t historyReach;
};

// The byte behind the white run that starts at byteIndex, whose every pixel sees white all
// round and so has context 0: the run goes on over the following bytes for as long as theirs
// see white too. `history` is the line's history register at byteIndex.
JBG_ALWAYS_INLINE inline std::uint32_t whiteRunEnd(const LowestRunShape& shape, std::uint32_t byteIndex,
                                                   std::uint32_t history)
{
    std::uint32_t end = byteIndex + 1;
    std::uint32_t runHistory = history << 8;
    // Eight bytes white in all three lines take in the first seven of them: every byte before
    // them is in the run, so white in the lines above, and only the last one reads the byte
    // behind the eight.
    while (end + 8 <= shape.fullBytes && (runHistory & shape.historyReach) == 0 && whiteBytes(shape.line, end) &&
           whiteBytes(shape.above, end) && whiteBytes(shape.above2, end)) {
        end += 7;
        runHistory = 0;
    }
    const std::size_t lineBytes = shape.lineBytes;
    while (end < shape.fullBytes && shape.line[end] == 0 && (runHistory & shape.historyMask) == 0 &&
           ((resumeLoad(shape.above, end, lineBytes) | nextByteOf(shape.above, end, lineBytes)) & LowestAboveBits) ==
               0 &&
           ((resumeLoad(shape.above2, end, lineBytes) | nextByteOf(shape.above2, end, lineBytes)) & LowestAbove2Bits) ==
               0) {
        ++end;
        runHistory <<= 8;
    }
    return end;
}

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
    std::uint32_t historyReach = 0;
    for (unsigned k = 0; k < 4; ++k)
        historyReach |= historyMask >> (8 * k);
    const LowestRunShape shape{line, above, above2, lineBytes, fullBytes, historyMask, historyReach};
    arithencoding::CodingRun a = arithencoding::beginCodingRun(coder);
    for (std::uint32_t byteIndex = 0; byteIndex < lineBytes; ++byteIndex) {
        aboveRegister |= nextByteOf(above, byteIndex, lineBytes);
        above2Register |= nextByteOf(above2, byteIndex, lineBytes);
        const unsigned pixels = line[byteIndex];
        if (pixels == 0 && byteIndex < fullBytes && (aboveRegister & LowestAboveBits) == 0 &&
            (above2Register & LowestAbove2Bits) == 0 && (history & historyMask) == 0) {
            // Every pixel of the byte sees white all round, so all have context 0: a run.
            const std::uint32_t end = whiteRunEnd(shape, byteIndex, history);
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

// The loop of the two-line template, and of the three-line one with an AT pixel beyond the
// history register's reach: the AT pixels of a byte come from the line itself, and a byte whose
// every pixel reads white all round is one run of eight. Kept apart from the loop above so that
// the default form, the three-line template with a near AT pixel, keeps its reads.
template <bool TwoLine, bool WithAt>
JBG_NOINLINE void codeLowestLineByWindow(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line,
                                         const std::uint8_t* above, const std::uint8_t* above2, std::uint32_t width,
                                         unsigned atOffset)
{
    const std::size_t lineBytes = packedLineBytes(width);
    constexpr AtReader at = WithAt ? AtReader{0, 1u} : AtReader{0, 0u};
    constexpr std::uint32_t aboveMask = TwoLine ? (WithAt ? 0x3E0u : 0x3F0u) : (WithAt ? 0x78u : 0x7Cu);
    constexpr std::uint32_t whiteAbove =
        TwoLine ? (WithAt ? TwoLineAboveBitsWithAt : TwoLineAboveBits) : LowestAboveBits;
    constexpr std::uint32_t whiteAbove2 = TwoLine ? 0u : LowestAbove2Bits;
    // Pixels of the line itself that the first pixel of a byte reads from the bytes before it.
    constexpr std::uint32_t historyMask = TwoLine ? 0xFu : 3u;
    if (TwoLine)
        above2 = nullptr;
    std::uint32_t aboveRegister = firstByteRegister(above);
    std::uint32_t above2Register = firstByteRegister(above2);
    std::uint32_t history = 0;
    const std::uint32_t fullBytes = width >> 3;
    arithencoding::CodingRun a = arithencoding::beginCodingRun(coder);
    for (std::uint32_t byteIndex = 0; byteIndex < lineBytes; ++byteIndex) {
        aboveRegister |= nextByteOf(above, byteIndex, lineBytes);
        if (!TwoLine)
            above2Register |= nextByteOf(above2, byteIndex, lineBytes);
        const unsigned pixels = line[byteIndex];
        // Bit 8 - i: the AT pixel of pixel i, as the history moved down by 8 - i reads it.
        const std::uint32_t atRegister = WithAt ? atWindowByte(line, byteIndex, atOffset) << 1 : 0u;
        const std::uint32_t lineRegister = (history << 8) | pixels;
        if (pixels == 0 && byteIndex < fullBytes && (aboveRegister & whiteAbove) == 0 &&
            (above2Register & whiteAbove2) == 0 && (history & historyMask) == 0 && atRegister == 0) {
            arithencoding::encodeRun(a, 0, 0, 8, sink);
        } else {
            const unsigned count = byteIndex < fullBytes ? 8u : (width & 7u);
            for (unsigned i = 0; i < count; ++i) {
                const unsigned bit = (lineRegister >> (7 - i)) & 1u;
                const unsigned context =
                    TwoLine ? twoLineContext(aboveRegister << i, lineRegister >> (8 - i), atRegister >> (8 - i),
                                             aboveMask, at)
                            : lowestContext(above2Register << i, aboveRegister << i, lineRegister >> (8 - i),
                                            atRegister >> (8 - i), aboveMask, at);
                arithencoding::encode(a, context, bit, sink);
            }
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

void codeFarAtLowestLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                         const std::uint8_t* above2, std::uint32_t width, unsigned atOffset)
{
    codeLowestLineByWindow<false, true>(coder, sink, line, above, above2, width, atOffset);
}

void codeTwoLineLowestLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                           std::uint32_t width, unsigned atOffset)
{
    if (atOffset != 0)
        codeLowestLineByWindow<true, true>(coder, sink, line, above, nullptr, width, atOffset);
    else
        codeLowestLineByWindow<true, false>(coder, sink, line, above, nullptr, width, atOffset);
}
