// Line delivery: the finished lines of a stripe, their bit planes merged into pixels, handed to
// the caller's line sink.
#include <array>
#include <cstring>

#include "DecoderInternal.h"
#include "JbgHints.h"

namespace {

// Appends bits to a zeroed byte buffer, most significant bit first.
struct BitWriter {
    std::uint8_t* output;
    std::uint64_t bitPosition;
    std::uint64_t bitLimit;

    bool full() const { return bitPosition >= bitLimit; }
    void put(std::uint32_t bit)
    {
        if (bit != 0)
            output[bitPosition >> 3] |= static_cast<std::uint8_t>(0x80u >> (bitPosition & 7));
        ++bitPosition;
    }
};

// Eight pixels of up to eight planes at once: byte c of the result holds, in bit j, bit c of the
// plane byte of plane first + j, so pixel k (bit 7 - k of the plane bytes) is byte 7 - k.
inline std::uint64_t transposedPixels(const std::uint8_t* const* planeLines, int first, int count, std::size_t i)
{
    std::uint64_t x = 0;
    for (int j = 0; j < count; ++j)
        x |= std::uint64_t{planeLines[first + j][i]} << (8 * j);
    // The transpose is the same read from either end of the word.
    return coding::transposeBits8x8(x);
}

// P-bit pixel values appended most significant bit first; whole lines end on a byte boundary.
struct PixelPacker {
    std::uint8_t* output;
    int planes;
    std::uint64_t held = 0;
    int heldBits = 0;

    void put(std::uint32_t value)
    {
        if (planes % 8 == 0) {
            for (int shift = planes - 8; shift >= 0; shift -= 8)
                *output++ = static_cast<std::uint8_t>(value >> shift);
            return;
        }
        held = (held << planes) | value;
        heldBits += planes;
        while (heldBits >= 8) {
            heldBits -= 8;
            *output++ = static_cast<std::uint8_t>(held >> heldBits);
        }
    }
};

// Gray code with its top bit first to binary: each bit XOR every bit above it.
constexpr std::array<std::uint8_t, 256> makeGrayToBinary()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned g = 0; g < 256; ++g) {
        unsigned b = g;
        for (unsigned shift = 1; shift < 8; shift <<= 1)
            b ^= b >> shift;
        table[g] = static_cast<std::uint8_t>(b);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> GrayToBinary = makeGrayToBinary();

// The bit-by-bit forms: the definition the fast forms are held to, and the only form of a binary
// merge whose output ends before the last source bit.
void mergeBinaryBitwise(int planes, std::uint8_t* output, std::size_t outputSize, const std::uint8_t* const* planeLines,
                        std::size_t bytesPerPlaneLine)
{
    BitWriter writer{output, 0, std::uint64_t{outputSize} * 8};
    for (std::size_t i = 0; i < bytesPerPlaneLine; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            for (int plane = planes - 1; plane >= 0; --plane) {   // plane P - 1 is the top bit
                if (writer.full())
                    return;
                writer.put((planeLines[plane][i] >> bit) & 1u);
            }
        }
    }
}

}   // namespace

JbgResult mergePlanesBinary(int planes, std::uint8_t* output, std::size_t outputSize,
                            const std::uint8_t* const* planeLines, std::size_t bytesPerPlaneLine)
{
    if (output == nullptr || planeLines == nullptr || planes <= 0)
        return JbgErrBadParameter;
    std::memset(output, 0, outputSize);
    if (planes > 32 || outputSize != bytesPerPlaneLine * static_cast<std::size_t>(planes)) {
        mergeBinaryBitwise(planes, output, outputSize, planeLines, bytesPerPlaneLine);
        return JbgOk;
    }
    PixelPacker packer{output, planes};
    std::uint64_t groups[4] = {};
    for (std::size_t i = 0; i < bytesPerPlaneLine; ++i) {
        for (int first = 0, g = 0; first < planes; first += 8, ++g)
            groups[g] = transposedPixels(planeLines, first, planes - first < 8 ? planes - first : 8, i);
        for (int c = 7; c >= 0; --c) {
            std::uint32_t value = 0;
            for (int first = 0, g = 0; first < planes; first += 8, ++g)
                value |= static_cast<std::uint32_t>((groups[g] >> (8 * c)) & 0xFFu) << first;
            packer.put(value);
        }
    }
    return JbgOk;
}

JbgResult mergePlanesGray(const JbgDecoder* decoder, std::uint8_t* output, const std::uint8_t* const* planeLines,
                          std::size_t bytesPerPlaneLine)
{
    const int planes = decoder->P;
    const std::size_t size = bytesPerPlaneLine * static_cast<std::size_t>(planes);
    std::memset(output, 0, size);
    if (planes > 8) {   // Gray code is used up to eight planes only; above, the planes are binary
        BitWriter writer{output, 0, std::uint64_t{size} * 8};
        for (std::size_t i = 0; i < bytesPerPlaneLine; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                // Plane 0 is the top bit; each further plane holds its bit XOR the bit above it.
                std::uint32_t value = 0;
                for (int plane = 0; plane < planes; ++plane)
                    value = (value << 1) | (((planeLines[plane][i] >> bit) & 1u) ^ (value & 1u));
                for (int k = planes - 1; k >= 0; --k)
                    writer.put((value >> k) & 1u);
            }
        }
        return JbgOk;
    }
    // Bit j of a transposed byte is plane j, whose bit is the Gray code's bit P - 1 - j: reversed
    // and moved down, the byte is the code with plane 0 on top.
    PixelPacker packer{output, planes};
    const unsigned down = 8u - static_cast<unsigned>(planes);
    for (std::size_t i = 0; i < bytesPerPlaneLine; ++i) {
        const std::uint64_t pixels = transposedPixels(planeLines, 0, planes, i);
        for (int c = 7; c >= 0; --c) {
            const std::uint8_t code = static_cast<std::uint8_t>(BitReversalTable[(pixels >> (8 * c)) & 0xFFu] >> down);
            packer.put(GrayToBinary[code]);
        }
    }
    return JbgOk;
}

namespace {

// What every line of one deliverLines call shares.
struct DeliveryShape {
    std::uint32_t layerHeight;
    std::size_t planeBytes;    // plane lines are read at the layer's own length
    std::uint64_t lineBytes;   // a merged line of the layer
    bool gray;
    bool stripeRelative;   // lines of a stripe buffer are counted from the stripe's first line
    bool stepLines;        // every plane line of the call lies one after the other in its buffer
};

DeliveryShape deliveryShapeOf(const JbgDecoder* decoder, const DecoderLineSink& sink, std::uint32_t lineCount,
                              std::uint32_t firstLine)
{
    DeliveryShape shape{};
    const int planes = decoder->P;
    const std::uint32_t layer = decoder->D == 0 ? 0u : decoder->linesLayer;
    shape.layerHeight = decoder->D == 0 ? decoder->YD : layerSize(decoder, decoder->YD, layer);
    const std::uint32_t layerWidth = decoder->D == 0 ? decoder->XD : layerSize(decoder, decoder->XD, layer);
    shape.planeBytes = packedLineBytes(layerWidth);
    shape.lineBytes = std::uint64_t{shape.planeBytes} * static_cast<std::uint64_t>(planes);
    shape.gray = planes > 1 && sink.grayPlanes == 1;
    shape.stripeRelative = decoder->D == 0 && !decoder->wholePlanes;
    // A plane's lines lie one after the other in its buffer, which holds a prefix of them: where
    // the call's last line is there, so is every line before it, and the pointers step on.
    shape.stepLines = true;
    for (int j = 0; j < planes && lineCount > 0; ++j)
        if (decoderLinePointer(decoder, j, (shape.stripeRelative ? 0 : firstLine) + lineCount - 1, shape.planeBytes) ==
            nullptr)
            shape.stepLines = false;
    return shape;
}

// The plane lines of line i of the call (line y of the layer) into the decoder's pointers:
// JbgOk, or JbgErrCorrupt where one is not in the buffers.
JbgResult takePlaneLines(JbgDecoder* decoder, const DeliveryShape& shape, std::uint32_t i, std::uint32_t y)
{
    const std::uint8_t** planeLines = decoder->deliveryPlaneLines;
    for (int j = 0; j < decoder->P; ++j) {
        if (shape.stepLines && i > 0) {
            planeLines[j] += shape.planeBytes;
            continue;
        }
        planeLines[j] = decoderLinePointer(decoder, j, shape.stripeRelative ? i : y, shape.planeBytes);
        if (planeLines[j] == nullptr)
            return JbgErrCorrupt;
    }
    return JbgOk;
}

// The line of pixels from the plane lines just taken: the one plane itself, or the planes
// merged into the decoder's merged line. Null where the merge refused (it never does with the
// buffers set up for it).
const std::uint8_t* pixelLine(const JbgDecoder* decoder, const DeliveryShape& shape)
{
    const std::uint8_t* const* planeLines = decoder->deliveryPlaneLines;
    if (decoder->P == 1)
        return planeLines[0];
    const JbgResult status =
        shape.gray ? mergePlanesGray(decoder, decoder->mergedLine, planeLines, shape.planeBytes)
                   : mergePlanesBinary(decoder->P, decoder->mergedLine, static_cast<std::size_t>(shape.lineBytes),
                                       planeLines, shape.planeBytes);
    return jbgIsOk(status) ? decoder->mergedLine : nullptr;
}

}   // namespace

JbgResult deliverLines(JbgDecoder* decoder, const DecoderLineSink& sink, std::uint32_t lineCount,
                       std::uint32_t firstLine, std::uint32_t passFlags)
{
    JBG_ASSERT(decoder->deliveryPlaneLines != nullptr && (decoder->P == 1 || decoder->mergedLine != nullptr));
    const DeliveryShape shape = deliveryShapeOf(decoder, sink, lineCount, firstLine);
    JBG_ASSERT(decoder->P == 1 || shape.lineBytes <= decoder->mergedLineBytes);
    for (std::uint32_t i = 0; i < lineCount; ++i) {
        const std::uint32_t y = firstLine + i;
        const JbgResult status = takePlaneLines(decoder, shape, i, y);
        if (!jbgIsOk(status))
            return status;
        const std::uint8_t* line = pixelLine(decoder, shape);
        if (line == nullptr)
            return JbgErrBadParameter;
        std::uint32_t flags = passFlags;
        if (y == 0)
            flags |= DecodedFirstLine;
        if (std::uint64_t{y} + 1 == shape.layerHeight)
            flags |= DecodedLastLine;
        // A sink that declines a line ends this stripe's deliveries, not the decoding.
        const int answer = sink.deliver(sink.context, line, static_cast<std::size_t>(shape.lineBytes), y, flags);
        if (!jbgIsOk(answer))
            break;
    }
    return JbgOk;
}
