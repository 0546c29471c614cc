// The stripe decoder of progressive images: the lowest layer through the lowest-layer line
// decoder, and differential layers from the layer below with typical and deterministic
// prediction, resumable after any pixel.
#include <cstring>

#include "ArithDecoding.h"
#include "DecoderContexts.h"
#include "DecoderInternal.h"
#include "JbgHints.h"

using namespace arithdecoding;
using namespace decodercontexts;

namespace {

// Register slots in savedContext between calls.
enum RegisterSlot { SlotR0, SlotR1, SlotR2, SlotN1, SlotN0, SlotNm1 };

constexpr std::uint32_t UniformWhite = 0x000;
constexpr std::uint32_t UniformBlack = 0x1FF;
constexpr std::uint8_t NotPredictable = 2;

// Lower-layer register bits of columns X - 1 to X + 4: the neighbourhoods of the four lower
// columns under the eight pixels from an even x = 2X.
constexpr std::uint32_t ByteNeighbourhoodMask = 0x1F800;
constexpr std::uint32_t NotUniform = 0x100;

// 0x00 or 0xFF where every neighbourhood of the byte's pixels is uniformly white or black;
// NotUniform otherwise.
inline std::uint32_t uniformByte(std::uint32_t n1, std::uint32_t n0, std::uint32_t nm1)
{
    const std::uint32_t any = (n1 | n0 | nm1) & ByteNeighbourhoodMask;
    if (any == 0)
        return 0x00;
    const std::uint32_t all = n1 & n0 & nm1 & ByteNeighbourhoodMask;
    return all == ByteNeighbourhoodMask ? 0xFFu : NotUniform;
}

struct DifferentialStripe {
    std::uint8_t* layer;            // layer d, line 0
    const std::uint8_t* lower;      // layer d - 1, line 0
    std::size_t lineBytes;          // b
    std::size_t lowerLineBytes;     // b'
    std::uint32_t width;            // W
    std::uint32_t lowerHeight;      // H'
    std::uint64_t linesPerStripe;   // m, even
    std::uint64_t firstLineNumber;
    std::uint64_t lineCount;
    StripeCoding coding;
    unsigned buffer;   // of layer d, for clearPlaneBuffer
    std::uint32_t plane;
};

// The context lines of one line of a differential layer; null where a line is not context.
struct DifferentialLines {
    std::uint8_t* line;
    const std::uint8_t* above;
    const std::uint8_t* aboveTwo;
    const std::uint8_t* lowerBelow;
    const std::uint8_t* lowerCentre;
    const std::uint8_t* lowerAbove;
};

DifferentialLines contextLines(const DifferentialStripe& stripe, std::uint64_t lineInStripe)
{
    const std::uint64_t y = stripe.firstLineNumber + lineInStripe;
    const std::uint64_t lowerY = y >> 1;
    const std::size_t b = stripe.lineBytes;
    const std::size_t lowerB = stripe.lowerLineBytes;
    DifferentialLines lines{};
    lines.line = stripe.layer + y * b;
    const bool continuesAbove = !stripe.coding.firstOrRestart;
    const bool hasAbove = lineInStripe >= 1 || continuesAbove;
    const bool hasAboveTwo = lineInStripe >= 2 || (continuesAbove && y >= 2);
    lines.above = hasAbove ? lines.line - b : nullptr;
    lines.aboveTwo = hasAboveTwo ? lines.line - 2 * b : nullptr;
    lines.lowerCentre = stripe.lower + lowerY * lowerB;
    // The lower line above follows the rule of line y - 2.
    lines.lowerAbove = hasAboveTwo ? lines.lowerCentre - lowerB : nullptr;
    // Below the stripe's last lower line, and below the layer, the lower line repeats itself.
    const bool lastOfStripe = lineInStripe / 2 + 1 >= stripe.linesPerStripe / 2;
    const bool lastOfLayer = lowerY + 1 >= stripe.lowerHeight;
    lines.lowerBelow = lastOfStripe || lastOfLayer ? lines.lowerCentre : lines.lowerCentre + lowerB;
    return lines;
}

// The registers of the differential loop between two pixels: r0 the decoded pixels of the
// line, r1 and r2 the lines above, n1, n0 and nm1 the lower lines below, at and above the
// line's own.
struct DifferentialRegisters {
    std::uint32_t r0;
    std::uint32_t r1;
    std::uint32_t r2;
    std::uint32_t n1;
    std::uint32_t n0;
    std::uint32_t nm1;

    static DifferentialRegisters from(const std::uint32_t* slots)
    {
        return DifferentialRegisters{slots[SlotR0], slots[SlotR1], slots[SlotR2],
                                     slots[SlotN1], slots[SlotN0], slots[SlotNm1]};
    }
    void saveTo(std::uint32_t* slots) const
    {
        slots[SlotR0] = r0;
        slots[SlotR1] = r1;
        slots[SlotR2] = r2;
        slots[SlotN1] = n1;
        slots[SlotN0] = n0;
        slots[SlotNm1] = nm1;
    }

    // At the first pixel x of a byte: the next byte of the lines above, and every sixteen pixels
    // that of the lower lines, where the lines have one.
    JBG_ALWAYS_INLINE void loadBytesAt(std::uint32_t x, const DifferentialLines& lines, std::uint32_t reloadLimit,
                                       std::uint32_t lowerReloadLimit)
    {
        if ((x & 15u) == 0 && (x >> 1) < lowerReloadLimit) {
            const std::size_t next = (x >> 4) + 1;
            n1 |= lines.lowerBelow[next];
            n0 |= lines.lowerCentre[next];
            if (lines.lowerAbove != nullptr)
                nm1 |= lines.lowerAbove[next];
        }
        if (x < reloadLimit) {
            const std::size_t next = (x >> 3) + 1;
            if (lines.above != nullptr)
                r1 |= lines.above[next];
            if (lines.aboveTwo != nullptr)
                r2 |= lines.aboveTwo[next];
        }
    }

    // Eight pixels of one value (0x00 or 0xFF) at once.
    JBG_ALWAYS_INLINE void takeByte(std::uint32_t value)
    {
        r0 = (r0 << 8) | value;
        r1 <<= 8;
        r2 <<= 8;
        n1 <<= 4;
        n0 <<= 4;
        nm1 <<= 4;
    }

    // On past pixel x, of value `pixel`; the lower lines move on behind the second pixel of
    // their column.
    JBG_ALWAYS_INLINE void takePixel(std::uint32_t x, std::uint32_t pixel)
    {
        r0 = (r0 << 1) | pixel;
        r1 <<= 1;
        r2 <<= 1;
        if ((x & 1u) != 0) {
            n1 <<= 1;
            n0 <<= 1;
            nm1 <<= 1;
        }
    }
};

// Decodes the pixels of one differential line from `column`; false when the data ran out.
// Typical: the line is of a typical pair under TPDON, so uniform neighbourhoods decide their
// pixels; Dp: deterministic prediction is on. Each combination is its own loop, so that a
// line pays only for the steps it takes.
template <AtSource At, bool Typical, bool Dp>
bool decodeDifferentialPixels(const JbgDecoder* decoder, const DifferentialStripe& stripe,
                              const DifferentialLines& lines, std::uint64_t y, std::uint32_t* registers,
                              std::uint32_t& column, ArithDecoder& arith)
{
    JBG_ASSERT(stripe.lineBytes == packedLineBytes(stripe.width) && stripe.lineBytes >= 1);
    JBG_ASSERT(stripe.lowerLineBytes == packedLineBytes(ceilShift(stripe.width, 1)));
    const std::uint8_t* const dpTable = decoder->dpTable;
    const std::uint32_t tx = *stripe.coding.atColumn;
    JBG_ASSERT(tx <= decoder->MX);
    const std::uint32_t width = stripe.width;
    const std::uint32_t reloadLimit = static_cast<std::uint32_t>(8 * (stripe.lineBytes - 1));
    const std::uint32_t lowerReloadLimit = static_cast<std::uint32_t>(8 * (stripe.lowerLineBytes - 1));
    DifferentialRegisters r = DifferentialRegisters::from(registers);
    std::uint32_t x = column;
    ArithDecoder a = arith;
    bool complete = true;
    while (x < width) {
        // The steps of a byte's first pixel, in one test per pixel.
        if ((x & 7u) == 0) {
            r.loadBytesAt(x, lines, reloadLimit, lowerReloadLimit);
            // A whole byte whose four lower columns all have a uniform neighbourhood takes its
            // eight pixels at once; every pixel of it would take the same value with no decision.
            if (Typical && width - x >= 8) {
                const std::uint32_t uniform = uniformByte(r.n1, r.n0, r.nm1);
                if (uniform != NotUniform) {
                    r.takeByte(uniform);
                    lines.line[x >> 3] = static_cast<std::uint8_t>(uniform);
                    x += 8;
                    continue;
                }
            }
        }
        std::uint32_t pixel;
        // Both pixels of a pair see the same neighbourhood, so a resumed call that starts on
        // the second one takes the path the first one took.
        const std::uint32_t neighbourhood = Typical ? lowerNeighbourhood(r.n1, r.n0, r.nm1) : 1u;
        if (neighbourhood == UniformWhite || neighbourhood == UniformBlack) {
            pixel = neighbourhood & 1u;
        } else {
            const std::uint8_t predicted = Dp ? dpTable[dpIndex(x, y, r.r0, r.r1, r.r2, r.n0, r.nm1)] : NotPredictable;
            if (predicted < NotPredictable) {
                pixel = predicted;
            } else {
                const std::uint32_t atPixel = differentialAtPixel<At>(r.r0, r.r1, lines.line, x, tx);
                const Decision decision =
                    decide(a, a.contextStates + differentialContext(x, y, r.r0, r.r1, r.r2, r.n1, r.n0, atPixel));
                if (!isDecided(decision)) {
                    complete = false;
                    break;
                }
                pixel = decidedBit(decision);
            }
        }
        r.takePixel(x, pixel);
        ++x;
        if ((x & 7u) == 0)
            lines.line[(x >> 3) - 1] = static_cast<std::uint8_t>(r.r0);
    }
    r.saveTo(registers);
    column = x;
    arith = a;
    return complete;
}

using DifferentialRun = bool (*)(const JbgDecoder*, const DifferentialStripe&, const DifferentialLines&, std::uint64_t,
                                 std::uint32_t*, std::uint32_t&, ArithDecoder&);

template <bool Typical, bool Dp>
DifferentialRun differentialRunFor(AtSource at)
{
    switch (at) {
    case AtSource::Default:
        return decodeDifferentialPixels<AtSource::Default, Typical, Dp>;
    case AtSource::Register:
        return decodeDifferentialPixels<AtSource::Register, Typical, Dp>;
    case AtSource::Buffer:
        return decodeDifferentialPixels<AtSource::Buffer, Typical, Dp>;
    case AtSource::Zero:
        break;
    }
    return decodeDifferentialPixels<AtSource::Zero, Typical, Dp>;
}

DifferentialRun differentialRunFor(AtSource at, bool typical, bool dp)
{
    if (typical)
        return dp ? differentialRunFor<true, true>(at) : differentialRunFor<true, false>(at);
    return dp ? differentialRunFor<false, true>(at) : differentialRunFor<false, false>(at);
}

// One pseudo-pixel for each pair of lines, at its even line: 1 when the pair is not typical.
// False when the data ran out first.
bool decodePairNotTypical(ArithDecoder& a, std::uint8_t* lineNotTypical)
{
    const Decision lntp = decide(a, a.contextStates + DifferentialTpContext);
    if (!isDecided(lntp))
        return false;
    *lineNotTypical = static_cast<std::uint8_t>(decidedBit(lntp));
    return true;
}

// The six registers at column 0 of a line: the first byte of each context line.
void startRegisters(std::uint32_t* registers, const DifferentialLines& lines)
{
    registers[SlotR0] = 0;
    registers[SlotR1] = firstByteRegister(lines.above);
    registers[SlotR2] = firstByteRegister(lines.aboveTwo);
    registers[SlotN1] = firstByteRegister(lines.lowerBelow);
    registers[SlotN0] = firstByteRegister(lines.lowerCentre);
    registers[SlotNm1] = firstByteRegister(lines.lowerAbove);
}

std::uint32_t decodeDifferentialLines(JbgDecoder* decoder, const DifferentialStripe& stripe, const std::uint8_t* bytes,
                                      std::uint32_t count)
{
    const bool typicalPrediction = (decoder->options & OptionTPDON) != 0;
    restartStripeCoding(decoder, stripe.coding);
    ArithDecoder a = beginArithRun(stripe.coding.arith, bytes, count);

    while (decoder->lineInStripe < stripe.lineCount) {
        const std::uint64_t i = decoder->lineInStripe;
        const std::uint64_t y = stripe.firstLineNumber + i;
        if (decoder->column == 0)
            applyAtMoves(decoder, i, stripe.coding.atColumn);
        if (typicalPrediction && decoder->tpPending) {
            if (!decodePairNotTypical(a, stripe.coding.lineNotTypical))
                break;
            decoder->tpPending = 0;
        }
        clearPlaneBuffer(decoder, stripe.buffer, stripe.plane, (y + 1) * stripe.lineBytes);
        const DifferentialLines lines = contextLines(stripe, i);
        std::uint32_t* registers = decoder->savedContext;
        if (decoder->column == 0)
            startRegisters(registers, lines);
        const bool typicalPairs = typicalPrediction && *stripe.coding.lineNotTypical == 0;
        const bool dp = (decoder->options & OptionDPON) != 0 && decoder->dpTable != nullptr;
        const DifferentialRun pixels =
            differentialRunFor(atSourceFor(*stripe.coding.atColumn, DifferentialSmallestTx), typicalPairs, dp);
        if (!pixels(decoder, stripe, lines, y, registers, decoder->column, a))
            break;

        alignLastByte(lines.line, stripe.lineBytes, stripe.width, registers[SlotR0]);
        decoder->column = 0;
        if ((i & 1u) != 0 || !typicalPrediction)
            decoder->tpPending = 1;
        decoder->lineInStripe += 1;
    }
    return endArithRun(a, stripe.coding.arith, bytes);
}

// Where the current stripe of a progressive image lies in its layer.
struct LayerStripePlace {
    std::uint32_t plane;
    std::uint32_t stripe;
    std::uint32_t layer;
    std::uint32_t width;    // of the layer
    std::uint32_t height;   // of the layer, as far as NEWLEN has left it
    std::size_t lineBytes;
    std::uint64_t linesPerStripe;
    std::uint64_t firstLineNumber;
    std::uint64_t lineCount;   // lines of the stripe inside the layer
};

LayerStripePlace currentLayerStripe(const JbgDecoder* decoder)
{
    LayerStripePlace place{};
    place.plane = currentPlane(decoder);
    place.stripe = currentStripe(decoder);
    place.layer = currentLayer(decoder);
    place.width = layerSize(decoder, decoder->XD, place.layer);
    place.height = layerSize(decoder, decoder->YD, place.layer);
    place.lineBytes = packedLineBytes(place.width);
    place.linesPerStripe = std::uint64_t{decoder->L0} << place.layer;
    place.firstLineNumber = place.stripe * place.linesPerStripe;
    place.lineCount = linesInStripe(place.firstLineNumber, place.linesPerStripe, place.height);
    return place;
}

// Layer 0 of a progressive image, decoded into its whole-layer buffer by the lowest-layer line
// decoder.
std::uint32_t decodeLowestLayer(JbgDecoder* decoder, const LayerStripePlace& place, const StripeCoding& coding,
                                const std::uint8_t* bytes, std::uint32_t count)
{
    std::uint8_t* layer = decoder->layerImage[layerBufferOf(decoder, 0)][place.plane];
    LowestStripe stripe{};
    stripe.lineBytes = place.lineBytes;
    stripe.width = place.width;
    stripe.firstLineNumber = place.firstLineNumber;
    stripe.lineCount = place.lineCount;
    stripe.firstLine = place.lineCount > 0 ? layer + place.firstLineNumber * place.lineBytes : nullptr;
    stripe.coding = coding;
    stripe.bufferStart = layer;
    stripe.buffer = layerBufferOf(decoder, 0);
    stripe.plane = place.plane;
    return decodeLowestLines(decoder, stripe, bytes, count);
}

std::uint32_t decodeDifferentialLayer(JbgDecoder* decoder, const LayerStripePlace& place, const StripeCoding& coding,
                                      const std::uint8_t* bytes, std::uint32_t count)
{
    const std::uint32_t d = place.layer;
    const std::uint32_t p = place.plane;
    DifferentialStripe stripe{};
    const unsigned buffer = layerBufferOf(decoder, d);
    const unsigned lowerBuffer = layerBufferOf(decoder, d - 1);
    stripe.layer = decoder->layerImage[buffer][p];
    stripe.lower = decoder->layerImage[lowerBuffer][p];
    stripe.lineBytes = place.lineBytes;
    stripe.width = place.width;
    stripe.lowerLineBytes = packedLineBytes(ceilShift(place.width, 1));
    stripe.lowerHeight = ceilShift(place.height, 1);
    stripe.linesPerStripe = place.linesPerStripe;
    stripe.firstLineNumber = place.firstLineNumber;
    stripe.lineCount = place.lineCount;
    stripe.coding = coding;
    stripe.buffer = buffer;
    stripe.plane = p;
    // The lower lines of this stripe are decoded by now, so this zeroes nothing decoded; it
    // only makes sure that every lower line the templates read is defined.
    std::uint64_t lowerLines = (stripe.firstLineNumber + stripe.linesPerStripe) / 2;
    if (lowerLines > stripe.lowerHeight)
        lowerLines = stripe.lowerHeight;
    clearPlaneBuffer(decoder, lowerBuffer, p, std::uint64_t{stripe.lowerLineBytes} * lowerLines);
    return decodeDifferentialLines(decoder, stripe, bytes, count);
}

}   // namespace

std::uint32_t decodeLayerStripe(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count)
{
    if (decoder == nullptr || bytes == nullptr || decoder->D == 0 || decoder->layerImage[0] == nullptr)
        return 0;
    const LayerStripePlace place = currentLayerStripe(decoder);
    // A layer without a buffer is never decoded: its stripes are skipped before they get here,
    // and a differential layer comes after the layer below it.
    const unsigned buffer = layerBufferOf(decoder, place.layer);
    if (buffer >= decoder->layerBufferCount || decoder->layerImage[buffer][place.plane] == nullptr)
        return 0;
    if (place.layer > 0 && decoder->layerImage[layerBufferOf(decoder, place.layer - 1)][place.plane] == nullptr)
        return 0;
    const StripeCoding coding = stripeCodingFor(decoder, place.plane, place.layer - decoder->DL, place.stripe);
    if (place.layer == 0)
        return decodeLowestLayer(decoder, place, coding, bytes, count);
    return decodeDifferentialLayer(decoder, place, coding, bytes, count);
}
