// The stripe encoder of a differential resolution layer: AT statistics and decision, typical
// prediction of line pairs, deterministic prediction, and the coding of the remaining pixels
// with the differential template over the layer and the one below it.
#include "EncoderLineCoding.h"
#include "JbgEncoder.h"

int encodeDifferentialStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane)
{
    if (encoder == nullptr || layer < 1 || layer > encoder->R || encoder->R > 31 || plane < 0 || plane >= encoder->P ||
        encoder->sink == nullptr || encoder->arith == nullptr || encoder->atShift == nullptr ||
        encoder->stripeLines == nullptr || encoder->lowerLines == nullptr ||
        ((encoder->options & OptionTPDON) != 0 && encoder->tpColumnState == nullptr) ||
        ((encoder->options & OptionDPON) != 0 && encoder->dpTable == nullptr))
        return JbgErrBadParameter;

    OutputSink* sink = encoder->sink;
    ArithEncoder* coder = &encoder->arith[plane];
    std::uint8_t* atShift = &encoder->atShift[plane];
    const unsigned halvings = static_cast<unsigned>(encoder->R - layer);
    const std::uint32_t width = ceilShift(encoder->X, halvings);
    const std::uint32_t height = ceilShift(encoder->Y, halvings);
    const std::uint32_t lowWidth = ceilShift(width, 1);
    const std::uint32_t lowHeight = ceilShift(height, 1);
    const std::uint32_t lineBytes = bytesForPixels(width);
    const std::uint32_t lowBytes = bytesForPixels(lowWidth);
    const std::uint64_t stripeHeight = std::uint64_t{encoder->L0} << layer;   // even: pairs never straddle stripes
    const std::uint64_t lowStripeHeight = stripeHeight >> 1;
    const std::uint64_t firstLine = std::uint64_t{stripe} * stripeHeight;
    const std::uint32_t lineCount = firstLine >= height                 ? 0u
                                    : height - firstLine < stripeHeight ? static_cast<std::uint32_t>(height - firstLine)
                                                                        : static_cast<std::uint32_t>(stripeHeight);
    const unsigned largestOffset = encoder->MX < LargestAtOffset ? encoder->MX : LargestAtOffset;
    const bool typicalPrediction = (encoder->options & OptionTPDON) != 0;
    const std::uint8_t* dpTable = (encoder->options & OptionDPON) != 0 ? encoder->dpTable : nullptr;
    const std::uint8_t* lowLines = encoder->lowerLines;
    const StripeLines lines{encoder->stripeLines, lineBytes, firstLine, lineCount};

    beginEncodedStripe(coder, atShift, stripe);
    const AtMove move = planAtMove(lines, countDifferentialAgreements, width, largestOffset, *atShift, sink);

    DifferentialLine coded{};
    coded.width = width;
    coded.lowWidth = lowWidth;
    coded.dpTable = dpTable;
    bool pairTypical = false;
    for (std::uint32_t n = 0; n < lineCount; ++n) {
        if (move.offset >= 0 && n == move.line)
            *atShift = static_cast<std::uint8_t>(move.offset);
        const std::uint64_t y = firstLine + n;
        const std::uint64_t k = y >> 1;
        const std::uint32_t lowIndex = n >> 1;
        const std::uint8_t* low = lowLines + std::size_t{lowIndex} * lowBytes;
        coded.line = lines.at(n);
        coded.above = lines.above(n, 1);
        coded.above2 = lines.above(n, 2);
        coded.low = low;
        coded.lowAbove = k >= 1 ? low - lowBytes : nullptr;
        // The stripe's last low line stands in for the one below it even where the lower layer
        // goes on: a decoder may reach this stripe before the lower layer's next one.
        const bool lastLowLine = lowIndex + 1 >= lowStripeHeight || k + 1 >= lowHeight;
        coded.lowBelow = lastLowLine ? low : low + lowBytes;
        coded.oddLine = static_cast<std::uint32_t>(y & 1);
        if ((n & 1) == 0) {
            pairTypical = false;
            if (typicalPrediction) {
                const std::uint8_t* lineBelow = y + 1 < height ? lines.at(n + 1) : coded.line;
                pairTypical = testTypicalPair(&coded, lineBelow, encoder->tpColumnState) != 0;
                encodePixel(coder, ContextLNTP, pairTypical ? 0 : 1, sink);
            }
        }
        coded.atOffset = *atShift;
        coded.tpColumnState = pairTypical ? encoder->tpColumnState : nullptr;
        codeDifferentialLine(coder, sink, &coded);
    }
    return endEncodedStripe(coder, sink);
}
