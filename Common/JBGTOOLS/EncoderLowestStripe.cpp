// The stripe encoder of the lowest resolution layer: the AT statistics and decision, typical
// prediction of whole lines, and the coding of the remaining lines with the three-line or the
// two-line template.
#include <cstring>

#include "EncoderInternal.h"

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

using LowestLineCoder = void (*)(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line,
                                 const std::uint8_t* above, const std::uint8_t* above2, std::uint32_t width,
                                 unsigned atOffset);

void codeTwoLineLine(ArithEncoder* coder, OutputSink* sink, const std::uint8_t* line, const std::uint8_t* above,
                     const std::uint8_t*, std::uint32_t width, unsigned atOffset)
{
    codeTwoLineLowestLine(coder, sink, line, above, width, atOffset);
}

// The line coder of the template and AT offset, chosen once per offset rather than per line.
LowestLineCoder lowestLineCoderFor(bool twoLine, unsigned atOffset)
{
    if (twoLine)
        return codeTwoLineLine;
    return atOffset > LargestAtOffset ? codeFarAtLowestLine : codeLowestLine;
}

}   // namespace

int encodeLowestStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane)
{
    if (!readyForStripe(encoder, plane) || layer != 0)
        return JbgErrBadParameter;

    OutputSink* sink = encoder->sink;
    ArithEncoder* coder = &encoder->arith[plane];
    std::uint8_t* atShift = &encoder->atShift[plane];
    const std::uint32_t width = layerWidth(encoder, 0);
    const StripeLines lines = layerStripeLines(encoder, stripe, 0);
    const bool typicalPrediction = (encoder->options & OptionTPBON) != 0;
    const bool twoLine = twoLineTemplate(encoder);
    const int tpContext = static_cast<int>(twoLine ? coding::TwoLineTpContext : coding::ThreeLineTpContext);

    beginEncodedStripe(coder, atShift, stripe);
    const AtMove move = planAtMove(lines, countLowestAgreements, width, largestAtOffset(encoder), *atShift, sink,
                                   twoLine ? SmallestTwoLineAtOffset : SmallestAtOffset);

    // The typical flag of the line above the stripe continues the chain from the previous stripe.
    bool previousTypical = false;
    if (typicalPrediction && stripe != 0 && lines.firstLine >= 1 && lines.count > 0)
        previousTypical = lineIsTypical(lines.above(0, 1), lines.above(0, 2), lines.lineBytes);

    // Pass 2: coding.
    LowestLineCoder codeLine = lowestLineCoderFor(twoLine, *atShift);
    for (std::uint32_t n = 0; n < lines.count; ++n) {
        if (move.offset != NoAtMove && n == move.line) {
            takeAtMoveAt(move, n, atShift);
            codeLine = lowestLineCoderFor(twoLine, *atShift);
        }
        const std::uint8_t* line = lines.at(n);
        const std::uint8_t* above = lines.above(n, 1);
        if (typicalPrediction) {
            const bool typical = lineIsTypical(line, above, lines.lineBytes);
            encodePixel(coder, tpContext, typical == previousTypical ? 1 : 0, sink);
            previousTypical = typical;
            if (typical)
                continue;
        }
        codeLine(coder, sink, line, above, lines.above(n, 2), width, *atShift);
    }
    return endEncodedStripe(coder, sink);
}
