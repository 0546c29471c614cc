// The lowest-resolution stripe decoder: three-line and two-line templates with the moving AT
// pixel and typical prediction, eight pixels to each stored byte, resumable after any pixel.
#include <algorithm>
#include <cstring>

#include "ArithDecoding.h"
#include "DecoderContexts.h"
#include "DecoderInternal.h"
#include "DecoderWhiteRuns.h"
#include "DecoderZeroBits.h"
#include "JbgHints.h"

using namespace arithdecoding;
using namespace decodercontexts;
using namespace zerobits;
using namespace whiteruns;

namespace {

// Runs the pixels of the line from run.column; false when the data ran out first. With Runs,
// white runs are taken at once; both forms decode alike, so a line may be resumed in either.
// With Predict the line is decoded as zero bits would decode it, each pixel its context's MPS,
// with nothing of the coder moved: the decisions go to run.cycle, and false means that a
// context might not keep its MPS.
template <bool TwoLine, AtSource At, bool Runs, bool Predict = false>
bool decodeLinePixels(LineRun& run, ArithDecoder& arith)
{
    std::uint32_t r0 = run.r0;
    std::uint32_t r1 = run.r1;
    std::uint32_t r2 = run.r2;
    std::uint32_t x = run.column;
    const std::uint32_t width = run.width;
    const std::uint32_t reloadLimit = run.reloadLimit;
    const std::uint32_t tx = run.tx;
    std::uint8_t* const line = run.line;
    const std::uint8_t* const above = run.above;
    const std::uint8_t* const aboveTwo = TwoLine ? nullptr : run.aboveTwo;
    constexpr std::uint32_t aboveWhiteMask = At == AtSource::Default ? DefaultAtAboveWhiteMask : MovedAtAboveWhiteMask;
    ArithDecoder a = arith;
    bool complete = true;
    while (x < width) {
        if ((x & 7u) == 0 && x < reloadLimit) {
            const std::size_t next = (x >> 3) + 1;
            if (above != nullptr)
                r1 |= above[next];
            if (aboveTwo != nullptr)
                r2 |= aboveTwo[next];
        }
        std::uint32_t context;
        if constexpr (TwoLine)
            context = twoLineContext<At>(r0, r1, line, x, tx);
        else
            context = threeLineContext<At>(r0, r1, r2, line, x, tx);
        // A white run is only worth its set-up where the registers show the next pixels of
        // the lines above white too (as far as x + 8, which they always hold).
        if (Runs && At != AtSource::Buffer && (context | (r1 & aboveWhiteMask)) == 0 && !owesRenormalisation(a)) {
            const WhiteRun white =
                takeWhiteRun<TwoLine, At>(run, a.intervalSize, a.codeRegister, a.contextStates[0], x, r0, r2);
            if (white.span != 0) {
                a.intervalSize = white.intervalSize;
                r0 = white.span >= 32 ? 0u : r0 << white.span;
                x += white.span;
                r1 = white.r1;
                r2 = white.r2;
                continue;
            }
        }
        std::uint32_t bit = 0;
        if constexpr (Predict) {
            if (!recordDecision(*run.cycle, a.contextStates, context, &bit)) {
                complete = false;
                break;
            }
        } else {
            const Decision pixel = decide(a, a.contextStates + context);
            if (!isDecided(pixel)) {
                complete = false;
                break;
            }
            bit = decidedBit(pixel);
        }
        r0 = (r0 << 1) | bit;
        r1 <<= 1;
        if constexpr (!TwoLine)
            r2 <<= 1;
        ++x;
        if ((x & 7u) == 0)
            line[(x >> 3) - 1] = static_cast<std::uint8_t>(r0);
    }
    arith = a;
    run.r0 = r0;
    run.r1 = r1;
    run.r2 = r2;
    run.column = x;
    return complete;
}

using PixelRun = bool (*)(LineRun&, ArithDecoder&);

template <bool TwoLine, bool Runs>
PixelRun pixelRunFor(AtSource at)
{
    switch (at) {
    case AtSource::Default:
        return decodeLinePixels<TwoLine, AtSource::Default, Runs>;
    case AtSource::Register:
        return decodeLinePixels<TwoLine, AtSource::Register, Runs>;
    case AtSource::Buffer:
        return decodeLinePixels<TwoLine, AtSource::Buffer, false>;
    case AtSource::Zero:
        break;
    }
    return decodeLinePixels<TwoLine, AtSource::Zero, Runs>;
}

PixelRun pixelRunFor(bool twoLine, AtSource at, bool runs)
{
    if (twoLine)
        return runs ? pixelRunFor<true, true>(at) : pixelRunFor<true, false>(at);
    return runs ? pixelRunFor<false, true>(at) : pixelRunFor<false, false>(at);
}

PixelRun predictionFor(bool twoLine, AtSource at)
{
    switch (at) {
    case AtSource::Default:
        return twoLine ? decodeLinePixels<true, AtSource::Default, false, true>
                       : decodeLinePixels<false, AtSource::Default, false, true>;
    case AtSource::Register:
        return twoLine ? decodeLinePixels<true, AtSource::Register, false, true>
                       : decodeLinePixels<false, AtSource::Register, false, true>;
    case AtSource::Buffer:
        return twoLine ? decodeLinePixels<true, AtSource::Buffer, false, true>
                       : decodeLinePixels<false, AtSource::Buffer, false, true>;
    case AtSource::Zero:
        break;
    }
    return twoLine ? decodeLinePixels<true, AtSource::Zero, false, true>
                   : decodeLinePixels<false, AtSource::Zero, false, true>;
}

// Whether white runs may pay on a line: where at least an eighth of the line above is whole
// white words. On dense content the loop without them is faster, as the run test costs it
// registers.
bool runsMayPay(const std::uint8_t* above, std::size_t lineBytes)
{
    if (above == nullptr)
        return true;
    constexpr std::size_t word = sizeof(std::uint64_t);
    const std::size_t words = lineBytes / word;
    std::size_t white = 0;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, above + i * word, word);
        white += bits == 0 ? 1u : 0u;
    }
    return 8 * white >= words;
}

// The line's registers: fresh at column 0, else as the last call left them.
LineRun resumeLineRun(const JbgDecoder* decoder, const LowestStripe& stripe, std::uint8_t* line, bool hasAbove,
                      bool hasAboveTwo)
{
    const std::size_t b = stripe.lineBytes;
    LineRun run{};
    run.line = line;
    run.above = hasAbove ? line - b : nullptr;
    run.aboveTwo = hasAboveTwo ? line - 2 * b : nullptr;
    run.lineBytes = b;
    run.width = stripe.width;
    run.reloadLimit = static_cast<std::uint32_t>(8 * (b - 1));
    run.tx = *stripe.coding.atColumn;
    run.column = decoder->column;
    if (run.column == 0) {
        run.r0 = 0;
        run.r1 = firstByteRegister(run.above);
        run.r2 = firstByteRegister(run.aboveTwo);
    } else {
        run.r0 = decoder->savedContext[0];
        run.r1 = decoder->savedContext[1];
        run.r2 = decoder->savedContext[2];
    }
    return run;
}

void saveLineRun(JbgDecoder* decoder, const LineRun& run)
{
    decoder->savedContext[0] = run.r0;
    decoder->savedContext[1] = run.r1;
    decoder->savedContext[2] = run.r2;
    decoder->column = run.column;
}

// SLNTP says whether the line differs from the line above: LNTP of this line is
// NOT (SLNTP XOR LNTP of the line before). False when the data ran out first.
bool decodeLineNotTypical(ArithDecoder& a, std::uint32_t tpContext, std::uint8_t* lineNotTypical)
{
    const Decision slntp = decide(a, a.contextStates + tpContext);
    if (!isDecided(slntp))
        return false;
    *lineNotTypical = decidedBit(slntp) == std::uint32_t{*lineNotTypical} ? 1 : 0;
    return true;
}

// A typical line repeats the line above; where no line above is context, it is white.
void repeatLineAbove(std::uint8_t* line, std::size_t lineBytes, bool hasAbove)
{
    if (hasAbove)
        std::memcpy(line, line - lineBytes, lineBytes);
    else
        std::memset(line, 0, lineBytes);
}

// The coding choices that hold for every line of a stripe.
struct LowestCoding {
    bool twoLine;
    bool typicalPrediction;
    std::uint32_t tpContext;
    std::uint32_t smallestTx;
};

// Shorter tails cost more to prove than to decode.
constexpr std::uint64_t MinimumRepeatingTail = 4;

// The first line from `from` on at which an ATMOVE entry of the stripe moves the AT pixel, or
// `end` if none does before it: a tail is only taken as far as the template stays as it is.
std::uint64_t nextAtMoveLine(const JbgDecoder* decoder, std::uint64_t from, std::uint64_t end)
{
    for (std::int32_t k = 0; k < decoder->atMoveCount; ++k)
        if (decoder->atMoveLine[k] >= from && decoder->atMoveLine[k] < end)
            end = decoder->atMoveLine[k];
    return end;
}

// Longer periods are not looked for: zero bits seldom settle into them.
constexpr std::uint64_t MaxPeriod = 8;

// The shortest period p >= 2 with which lines i and i - 1 repeat lines i - p and i - p - 1, of
// the lines the buffer holds from line -rowsAbove on; 0 for none.
std::uint64_t repeatPeriod(const std::uint8_t* line, std::size_t b, std::uint64_t i, std::uint64_t rowsAbove)
{
    for (std::uint64_t p = 2; p <= MaxPeriod && p + 1 <= i + rowsAbove; ++p)
        if (std::memcmp(line, line - p * b, b) == 0 && std::memcmp(line - b, line - (p + 1) * b, b) == 0)
            return p;
    return 0;
}

// Lines i + 1 on, where only zero bits are left to read. Lines i and i - 1 repeat two lines
// p lines above them; it predicts lines i + 1 to i + p as the zero bits decide them. When every
// decision of theirs keeps its context's MPS and they repeat the p lines above them, each
// later line repeats the line p above it: it meets the same lines above, so the same contexts
// with the same MPS, and typical prediction keeps the period where LNTP comes back to its value.
// The tail is written as copies and the coder moved on by the decisions counted. False, with
// nothing of the decoder's changed, where the lines do not repeat so; the slow path then
// decodes the predicted lines again.
bool takeRepeatingTail(JbgDecoder* decoder, const LowestStripe& stripe, const LowestCoding& coding, ArithDecoder& a,
                       std::uint64_t i)
{
    const std::size_t b = stripe.lineBytes;
    std::uint8_t* const last = stripe.firstLine + i * b;
    const std::uint64_t rowsAbove = static_cast<std::uint64_t>(stripe.firstLine - stripe.bufferStart) / b;
    const std::uint64_t period = repeatPeriod(last, b, i, rowsAbove);
    const std::uint64_t end = nextAtMoveLine(decoder, i + 1, stripe.lineCount);
    if (period == 0 || end < i + 1 + period + MinimumRepeatingTail)
        return false;
    const std::uint64_t count = end - (i + 1);
    clearPlaneBuffer(decoder, stripe.buffer, stripe.plane,
                     static_cast<std::uint64_t>(last + (period + 1) * b - stripe.bufferStart));

    DecisionCycle cycle;
    cycle.runCount = 0;
    cycle.partRuns = 0;
    const std::uint8_t notTypicalBefore = *stripe.coding.lineNotTypical;
    std::uint8_t notTypical = notTypicalBefore;
    std::uint8_t notTypicalAfterPart = notTypical;
    const std::uint64_t partLines = count % period;   // lines of the last, unfinished period
    const PixelRun predict = predictionFor(coding.twoLine, atSourceFor(*stripe.coding.atColumn, coding.smallestTx));
    for (std::uint64_t k = 1; k <= period; ++k) {
        std::uint8_t* const line = last + k * b;
        beginCycleLine(cycle);
        if (coding.typicalPrediction) {
            std::uint32_t slntp = 0;
            if (!recordDecision(cycle, a.contextStates, coding.tpContext, &slntp))
                return false;
            notTypical = slntp == notTypical ? 1 : 0;
        }
        if (coding.typicalPrediction && notTypical == 0) {
            repeatLineAbove(line, b, true);
        } else {
            LineRun run{};
            run.line = line;
            run.above = line - b;
            run.aboveTwo = line - 2 * b;
            run.lineBytes = b;
            run.width = stripe.width;
            run.reloadLimit = static_cast<std::uint32_t>(8 * (b - 1));
            run.tx = *stripe.coding.atColumn;
            run.r1 = firstByteRegister(run.above);
            run.r2 = firstByteRegister(run.aboveTwo);
            run.cycle = &cycle;
            if (!predict(run, a))
                return false;
            alignLastByte(line, b, stripe.width, run.r0);
        }
        if (std::memcmp(line, line - period * b, b) != 0)
            return false;
        if (k == partLines) {
            cycle.partRuns = cycle.runCount;
            notTypicalAfterPart = notTypical;
        }
    }
    if (notTypical != notTypicalBefore)
        return false;

    takeCycleDecisions(a, cycle, count / period, partLines != 0);
    clearPlaneBuffer(decoder, stripe.buffer, stripe.plane,
                     static_cast<std::uint64_t>(last + (count + 1) * b - stripe.bufferStart));
    // Copies of ever longer blocks: a block starting a whole number of periods on keeps the phase.
    std::uint64_t filled = period;
    while (filled < count) {
        const std::uint64_t lines = filled < count - filled ? filled : count - filled;
        std::memcpy(last + (1 + filled) * b, last + b, static_cast<std::size_t>(lines * b));
        filled += lines;
    }
    *stripe.coding.lineNotTypical = notTypicalAfterPart;
    decoder->testing.repeatedLines += count;
    decoder->lineInStripe = static_cast<std::uint32_t>(end);
    decoder->column = 0;
    decoder->tpPending = 1;
    return true;
}

// Tries of takeRepeatingTail are spaced out while they fail, by at most this many lines, so
// that lines which never repeat cost little more than their decoding.
constexpr std::uint64_t MaxTailTryGap = 16;

}   // namespace

std::uint32_t decodeLowestLines(JbgDecoder* decoder, const LowestStripe& stripe, const std::uint8_t* bytes,
                                std::uint32_t count)
{
    const bool twoLine = (decoder->options & OptionLRLTWO) != 0;
    const bool typicalPrediction = (decoder->options & OptionTPBON) != 0;
    const std::uint32_t tpContext = twoLine ? TwoLineTpContext : ThreeLineTpContext;
    const std::uint32_t smallestTx = twoLine ? TwoLineSmallestTx : ThreeLineSmallestTx;
    const LowestCoding coding{twoLine, typicalPrediction, tpContext, smallestTx};
    std::uint64_t nextTailTry = 0;
    std::uint64_t tailTryGap = 1;
    const bool continuesAbove = !stripe.coding.firstOrRestart;
    restartStripeCoding(decoder, stripe.coding);
    ArithDecoder a = beginArithRun(stripe.coding.arith, bytes, count);

    const std::size_t b = stripe.lineBytes;
    while (decoder->lineInStripe < stripe.lineCount) {
        const std::uint64_t i = decoder->lineInStripe;
        // Between two lines, once only zero bits are left: line i - 1 and the one above it must
        // be context lines of line i + 1.
        if (decoder->column == 0 && decoder->tpPending && readsOnlyZeroBits(a) && !decoder->testing.decodeEveryPixel &&
            i >= nextTailTry && (i >= 2 || (i == 1 && continuesAbove))) {
            if (takeRepeatingTail(decoder, stripe, coding, a, i - 1))
                continue;
            nextTailTry = i + tailTryGap;
            tailTryGap = tailTryGap * 2 < MaxTailTryGap ? tailTryGap * 2 : MaxTailTryGap;
        }
        std::uint8_t* const line = stripe.firstLine + i * b;
        clearPlaneBuffer(decoder, stripe.buffer, stripe.plane,
                         static_cast<std::uint64_t>(line + b - stripe.bufferStart));
        const bool hasAbove = i >= 1 || continuesAbove;
        const bool hasAboveTwo = i >= 2 || (continuesAbove && stripe.firstLineNumber + i >= 2);
        if (decoder->column == 0)
            applyAtMoves(decoder, i, stripe.coding.atColumn);

        if (typicalPrediction && decoder->tpPending) {
            if (!decodeLineNotTypical(a, tpContext, stripe.coding.lineNotTypical))
                break;
            if (*stripe.coding.lineNotTypical == 0) {
                repeatLineAbove(line, b, hasAbove);
                decoder->lineInStripe += 1;
                continue;
            }
            decoder->tpPending = 0;   // a resumed call must not decode SLNTP again
        }

        LineRun run = resumeLineRun(decoder, stripe, line, hasAbove, hasAboveTwo);
        const AtSource at = atSourceFor(run.tx, smallestTx);
        const PixelRun pixels = pixelRunFor(twoLine, at, runsMayPay(run.above, b));
        const bool complete = pixels(run, a);
        saveLineRun(decoder, run);
        if (!complete)
            break;
        alignLastByte(line, b, stripe.width, run.r0);
        decoder->column = 0;
        decoder->tpPending = 1;
        decoder->lineInStripe += 1;
    }
    return endArithRun(a, stripe.coding.arith, bytes);
}

std::uint32_t decodeLowestStripe(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count)
{
    if (decoder == nullptr || bytes == nullptr || decoder->stripeBuffer == nullptr)
        return 0;
    const std::uint32_t p = currentPlane(decoder);
    const std::uint32_t s = currentStripe(decoder);
    const std::size_t b = packedLineBytes(decoder->XD);
    const std::uint64_t y0 = std::uint64_t{s} * decoder->L0;

    LowestStripe stripe{};
    stripe.lineBytes = b;
    stripe.width = decoder->XD;
    stripe.firstLineNumber = y0;
    stripe.lineCount = linesInStripe(y0, decoder->L0, decoder->YD);
    if (stripe.lineCount > 0) {
        // Whole planes keep every line at its own row; a stripe buffer starts each stripe anew.
        stripe.firstLine = decoder->stripeBuffer[p] + (decoder->wholePlanes ? (2 + y0) * b : 2 * b);
    }
    stripe.coding = stripeCodingFor(decoder, p, 0, s);
    // The stripe's lines lie inside the buffer sized at set-up: NEWLEN only ever lowers YD, and
    // ATMOVE offsets beyond MX are refused where they are read.
    JBG_ASSERT((std::uint64_t{2} + (decoder->wholePlanes ? y0 : 0) + stripe.lineCount) * b <=
               decoder->stripeBufferBytes);
    JBG_ASSERT(*stripe.coding.atColumn <= decoder->MX);
    stripe.bufferStart = decoder->stripeBuffer[p];
    stripe.buffer = 0;
    stripe.plane = p;
    return decodeLowestLines(decoder, stripe, bytes, count);
}
