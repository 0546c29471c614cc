// The stripe encoder of a differential resolution layer: AT statistics and decision, typical
// prediction of line pairs, deterministic prediction, and the coding of the remaining pixels
// with the differential template over the layer and the one below it.
#include "EncoderInternal.h"

int encodeDifferentialStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane)
{
    if (!readyForStripe(encoder, plane) || layer < 1 || layer > encoder->R || encoder->lowerLines == nullptr ||
        ((encoder->options & OptionTPDON) != 0 && encoder->tpColumnState == nullptr) ||
        ((encoder->options & OptionDPON) != 0 && encoder->dpTable == nullptr))
        return JbgErrBadParameter;

    OutputSink* sink = encoder->sink;
    ArithEncoder* coder = &encoder->arith[plane];
    std::uint8_t* atShift = &encoder->atShift[plane];
    const std::uint32_t width = layerWidth(encoder, layer);
    const std::uint32_t height = layerHeight(encoder, layer);
    const std::uint32_t lowWidth = layerWidth(encoder, layer - 1);
    const std::uint32_t lowHeight = layerHeight(encoder, layer - 1);
    const std::size_t lowBytes = packedLineBytes(lowWidth);
    const StripeLines lines = layerStripeLines(encoder, stripe, layer);
    const std::uint64_t firstLine = lines.firstLine;
    // Stripes at layer d hold L0 * 2^d lines, an even count: line pairs never straddle stripes.
    const std::uint64_t lowStripeHeight = std::uint64_t{encoder->L0} << (layer - 1);
    const bool typicalPrediction = (encoder->options & OptionTPDON) != 0;
    const std::uint8_t* dpTable = (encoder->options & OptionDPON) != 0 ? encoder->dpTable : nullptr;
    const std::uint8_t* lowLines = encoder->lowerLines;

    beginEncodedStripe(coder, atShift, stripe);
    const AtMove move = planAtMove(lines, countDifferentialAgreements, width, largestAtOffset(encoder), *atShift, sink);

    DifferentialLine coded{};
    coded.width = width;
    coded.lowWidth = lowWidth;
    coded.dpTable = dpTable;
    bool pairTypical = false;
    // The line coder of the AT offset, chosen once per offset rather than per line.
    auto coderFor = [](unsigned atOffset) {
        return atOffset > LargestAtOffset ? codeFarAtDifferentialLine : codeDifferentialLine;
    };
    void (*codeLine)(ArithEncoder*, OutputSink*, const DifferentialLine*) = coderFor(*atShift);
    for (std::uint32_t n = 0; n < lines.count; ++n) {
        if (move.offset != NoAtMove && n == move.line) {
            takeAtMoveAt(move, n, atShift);
            codeLine = coderFor(*atShift);
        }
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
                pairTypical = testTypicalPair(&coded, lineBelow, encoder->tpColumnState);
                encodePixel(coder, static_cast<int>(coding::DifferentialTpContext), pairTypical ? 0 : 1, sink);
            }
        }
        coded.atOffset = *atShift;
        coded.tpColumnState = pairTypical ? encoder->tpColumnState : nullptr;
        codeLine(coder, sink, &coded);
    }
    return endEncodedStripe(coder, sink);
}
