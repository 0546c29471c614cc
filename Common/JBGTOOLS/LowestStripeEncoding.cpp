// The stripe encoder of the lowest resolution layer: the AT statistics and decision, typical
// prediction of whole lines, and the coding of the remaining lines with the three-line template.
#include <cstring>

#include "JbgEncoder.h"
#include "StripeLineCoding.h"

namespace {

// A line is typical when it repeats the line above; the first line of the image repeats the
// white line that stands above it.
bool lineIsTypical(const std::uint8_t* line, const std::uint8_t* above, std::uint32_t lineBytes)
{
    if (above != nullptr)
        return std::memcmp(line, above, lineBytes) == 0;
    for (std::uint32_t i = 0; i < lineBytes; ++i)
        if (line[i] != 0)
            return false;
    return true;
}

// The sink's results at the end of a stripe: the first failure counts.
int firstFailure(int status, int next)
{
    return status != JbgOk ? status : next;
}

}  // namespace

int encodeLowestStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane)
{
    if (encoder == nullptr || layer != 0 || plane < 0 || plane >= encoder->P || encoder->sink == nullptr ||
        encoder->arith == nullptr || encoder->atShift == nullptr || encoder->stripeLines == nullptr ||
        encoder->R > 31)
        return JbgErrBadParameter;

    OutputSink* sink = encoder->sink;
    ArithEncoder* coder = &encoder->arith[plane];
    std::uint8_t* atShift = &encoder->atShift[plane];
    const std::uint32_t width = layerExtent(encoder->X, encoder->R);
    const std::uint32_t height = layerExtent(encoder->Y, encoder->R);
    const std::uint32_t lineBytes = bytesForPixels(width);
    const std::uint64_t firstLine = std::uint64_t{stripe} * encoder->L0;
    const std::uint32_t lineCount = firstLine >= height ? 0u
                                    : static_cast<std::uint32_t>(height - firstLine) < encoder->L0
                                        ? static_cast<std::uint32_t>(height - firstLine)
                                        : encoder->L0;
    const unsigned largestOffset = encoder->MX < LargestAtOffset ? encoder->MX : LargestAtOffset;
    const bool typicalPrediction = (encoder->options & OptionTPBON) != 0;
    const std::uint8_t* lines = encoder->stripeLines;

    // Lines above the stripe lie directly before it; above the image there are none.
    auto lineAt = [&](std::uint32_t n) { return lines + std::size_t{n} * lineBytes; };
    auto lineAbove = [&](std::uint32_t n, std::uint32_t distance) -> const std::uint8_t* {
        return firstLine + n >= distance ? lines + std::size_t{n} * lineBytes - std::size_t{distance} * lineBytes
                                         : nullptr;
    };

    coder->keepStates = stripe != 0 ? 1 : 0;
    beginStripeCoding(coder);
    if (stripe == 0)
        *atShift = 0;

    AtStatistics statistics;
    std::memset(&statistics, 0, sizeof statistics);
    bool decided = largestOffset == 0;
    int newOffset = -1;
    std::uint32_t atLine = 0;

    // Pass 1: statistics until enough pixels are counted; a move is announced before any coded
    // byte of the stripe, so the decoder knows it before the line it applies to.
    for (std::uint32_t n = 0; n < lineCount && !decided; ++n) {
        if (statistics.counted > AtDecisionMinimum) {
            newOffset = decideAtMove(&statistics, largestOffset, *atShift);
            decided = true;
            if (newOffset >= 0) {
                atLine = n;
                writeAtMove(sink, n, static_cast<unsigned>(newOffset));
            }
            break;
        }
        countLowestAgreements(&statistics, lineAt(n), lineAbove(n, 1), width, largestOffset);
    }

    // The typical flag of the line above the stripe continues the chain from the previous stripe.
    bool previousTypical = false;
    if (typicalPrediction && stripe != 0 && firstLine >= 1 && lineCount > 0)
        previousTypical = lineIsTypical(lineAbove(0, 1), lineAbove(0, 2), lineBytes);

    // Pass 2: coding.
    for (std::uint32_t n = 0; n < lineCount; ++n) {
        if (newOffset >= 0 && n == atLine)
            *atShift = static_cast<std::uint8_t>(newOffset);
        const std::uint8_t* line = lineAt(n);
        const std::uint8_t* above = lineAbove(n, 1);
        if (typicalPrediction) {
            const bool typical = lineIsTypical(line, above, lineBytes);
            encodePixel(coder, ContextSLNTP, typical == previousTypical ? 1 : 0, sink);
            previousTypical = typical;
            if (typical)
                continue;
        }
        codeLowestLine(coder, sink, line, above, lineAbove(n, 2), width, *atShift);
    }

    finishStripeCoding(coder, sink);
    int status = putByte(sink, MarkerESC);
    status = firstFailure(status, putByte(sink, MarkerSDNORM));
    status = firstFailure(status, flushSink(sink));
    return status;
}
