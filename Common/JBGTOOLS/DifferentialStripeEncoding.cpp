// The stripe encoder of a differential resolution layer: AT statistics and decision, typical
// prediction of line pairs, deterministic prediction, and the coding of the remaining pixels
// with the differential template over the layer and the one below it.
#include <cstring>

#include "JbgEncoder.h"
#include "StripeLineCoding.h"

namespace {

// Both arguments are evaluated before the call, so a write passed as `next` still runs after an
// earlier failure; only the first failing status is kept.
int firstFailure(int status, int next)
{
    return status != JbgOk ? status : next;
}

}  // namespace

// Goes over the stripe twice: the first pass only gathers AT statistics, so that a move can be
// announced ahead of the coded data, and the second codes the lines in pairs. Stripes of a layer
// must come in order from 0, because the coder states and the AT offset carry over from one to the
// next.
int encodeDifferentialStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane)
{
    // Layer 0 is refused because the template reads a layer below, and R is capped at 31 so that
    // the 64-bit shift of L0 cannot overflow.
    if (encoder == nullptr || layer < 1 || layer > encoder->R || encoder->R > 31 || plane < 0 ||
        plane >= encoder->P || encoder->sink == nullptr || encoder->arith == nullptr || encoder->atShift == nullptr ||
        encoder->stripeLines == nullptr || encoder->lowerLines == nullptr ||
        ((encoder->options & OptionTPDON) != 0 && encoder->tpColumnState == nullptr) ||
        ((encoder->options & OptionDPON) != 0 && encoder->dpTable == nullptr))
        return JbgErrBadParameter;

    OutputSink* sink = encoder->sink;
    // The coder and the AT offset are indexed by plane alone, so what they hold when a later
    // stripe begins must come from the same layer.
    ArithEncoder* coder = &encoder->arith[plane];
    std::uint8_t* atShift = &encoder->atShift[plane];
    const unsigned halvings = static_cast<unsigned>(encoder->R - layer);
    const std::uint32_t width = layerExtent(encoder->X, halvings);
    const std::uint32_t height = layerExtent(encoder->Y, halvings);
    const std::uint32_t lowWidth = layerExtent(width, 1);
    const std::uint32_t lowHeight = layerExtent(height, 1);
    const std::uint32_t lineBytes = bytesForPixels(width);
    const std::uint32_t lowBytes = bytesForPixels(lowWidth);
    const std::uint64_t stripeHeight = std::uint64_t{encoder->L0} << layer;   // even: pairs never straddle stripes
    const std::uint64_t lowStripeHeight = stripeHeight >> 1;
    const std::uint64_t firstLine = std::uint64_t{stripe} * stripeHeight;
    const std::uint32_t lineCount = firstLine >= height ? 0u
                                    : height - firstLine < stripeHeight ? static_cast<std::uint32_t>(height - firstLine)
                                                                        : static_cast<std::uint32_t>(stripeHeight);
    const unsigned largestOffset = encoder->MX < LargestAtOffset ? encoder->MX : LargestAtOffset;
    const bool typicalPrediction = (encoder->options & OptionTPDON) != 0;
    const std::uint8_t* dpTable = (encoder->options & OptionDPON) != 0 ? encoder->dpTable : nullptr;
    const std::uint8_t* lines = encoder->stripeLines;
    const std::uint8_t* lowLines = encoder->lowerLines;

    auto lineAt = [&](std::uint32_t n) { return lines + std::size_t{n} * lineBytes; };
    // Null only above the image's top. In later stripes the pointer goes back before stripeLines,
    // so the two preceding lines must lie directly ahead of it in memory.
    auto lineAbove = [&](std::uint32_t n, std::uint32_t distance) -> const std::uint8_t* {
        return firstLine + n >= distance ? lineAt(n) - std::size_t{distance} * lineBytes : nullptr;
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
        countDifferentialAgreements(&statistics, lineAt(n), lineAbove(n, 1), width, largestOffset);
    }

    DifferentialLine coded{};
    coded.width = width;
    coded.lowWidth = lowWidth;
    coded.dpTable = dpTable;
    bool pairTypical = false;
    for (std::uint32_t n = 0; n < lineCount; ++n) {
        // Lines before atLine are still coded with the old offset, as the announced move tells the
        // decoder.
        if (newOffset >= 0 && n == atLine)
            *atShift = static_cast<std::uint8_t>(newOffset);
        const std::uint64_t y = firstLine + n;
        const std::uint64_t k = y >> 1;
        const std::uint32_t lowIndex = n >> 1;
        const std::uint8_t* low = lowLines + std::size_t{lowIndex} * lowBytes;
        coded.line = lineAt(n);
        coded.above = lineAbove(n, 1);
        coded.above2 = lineAbove(n, 2);
        coded.low = low;
        coded.lowAbove = k >= 1 ? low - lowBytes : nullptr;
        // The stripe's last low line stands in for the one below it even where the lower layer
        // goes on: a decoder may reach this stripe before the lower layer's next one.
        const bool lastLowLine = lowIndex + 1 >= lowStripeHeight || k + 1 >= lowHeight;
        coded.lowBelow = lastLowLine ? low : low + lowBytes;
        coded.oddLine = static_cast<std::uint32_t>(y & 1);
        // Tested on the even line; the odd line reuses the result and the column state.
        if ((n & 1) == 0) {
            pairTypical = false;
            if (typicalPrediction) {
                // An odd height leaves the last line without a partner, so it stands in for its
                // own.
                const std::uint8_t* lineBelow = y + 1 < height ? lineAt(n + 1) : coded.line;
                pairTypical = testTypicalPair(&coded, lineBelow, encoder->tpColumnState) != 0;
                encodePixel(coder, ContextLNTP, pairTypical ? 0 : 1, sink);
            }
        }
        coded.atOffset = *atShift;
        coded.tpColumnState = pairTypical ? encoder->tpColumnState : nullptr;
        codeDifferentialLine(coder, sink, &coded);
    }

    // The coder's remaining output has to precede the end marker.
    finishStripeCoding(coder, sink);
    int status = putByte(sink, MarkerESC);
    status = firstFailure(status, putByte(sink, MarkerSDNORM));
    status = firstFailure(status, flushSink(sink));
    return status;
}
