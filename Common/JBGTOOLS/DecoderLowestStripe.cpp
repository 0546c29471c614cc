// The lowest-resolution stripe decoder: three-line and two-line templates with the moving AT
// pixel and typical prediction, eight pixels to each stored byte, resumable after any pixel.
#include <cstring>

#include "ArithDecoding.h"
#include "DecoderContexts.h"
#include "DecoderInternal.h"

using namespace arithdecoding;
using namespace decodercontexts;

namespace {

// The pixels of one line still to decode, with the registers that carry over between calls.
struct LineRun {
    std::uint8_t* line;
    const std::uint8_t* above;      // line y-1, or null when it is not context
    const std::uint8_t* aboveTwo;   // line y-2, or null when it is not context
    std::uint32_t width;
    std::uint32_t reloadLimit;   // below this column the lines above have a next byte
    std::uint32_t tx;
    std::uint32_t column;
    std::uint32_t r0;
    std::uint32_t r1;
    std::uint32_t r2;
};

// Runs the pixels of the line from run.column; false when the data ran out first.
template <bool TwoLine, AtSource At>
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
        const Decision pixel = decide(a, a.contextStates + context);
        if (!isDecided(pixel)) {
            complete = false;
            break;
        }
        r0 = (r0 << 1) | decidedBit(pixel);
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

template <bool TwoLine>
PixelRun pixelRunFor(AtSource at)
{
    switch (at) {
    case AtSource::Default:
        return decodeLinePixels<TwoLine, AtSource::Default>;
    case AtSource::Register:
        return decodeLinePixels<TwoLine, AtSource::Register>;
    case AtSource::Buffer:
        return decodeLinePixels<TwoLine, AtSource::Buffer>;
    case AtSource::Zero:
        break;
    }
    return decodeLinePixels<TwoLine, AtSource::Zero>;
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

}   // namespace

std::uint32_t decodeLowestLines(JbgDecoder* decoder, const LowestStripe& stripe, const std::uint8_t* bytes,
                                std::uint32_t count)
{
    const bool twoLine = (decoder->options & OptionLRLTWO) != 0;
    const bool typicalPrediction = (decoder->options & OptionTPBON) != 0;
    const std::uint32_t tpContext = twoLine ? TwoLineTpContext : ThreeLineTpContext;
    const std::uint32_t smallestTx = twoLine ? TwoLineSmallestTx : ThreeLineSmallestTx;
    const bool continuesAbove = !stripe.coding.firstOrRestart;
    restartStripeCoding(decoder, stripe.coding);
    ArithDecoder a = beginArithRun(stripe.coding.arith, bytes, count);

    const std::size_t b = stripe.lineBytes;
    while (decoder->lineInStripe < stripe.lineCount) {
        const std::uint64_t i = decoder->lineInStripe;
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
        const PixelRun pixels = twoLine ? pixelRunFor<true>(at) : pixelRunFor<false>(at);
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
    stripe.bufferStart = decoder->stripeBuffer[p];
    stripe.buffer = 0;
    stripe.plane = p;
    return decodeLowestLines(decoder, stripe, bytes, count);
}
