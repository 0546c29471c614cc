// Pieces of the encoder that only the encoder and its tests see: size helpers that stay exact
// for any 32-bit size, the input stage with its line cache, and the file transfers that put
// the layers of a progressive file into their final order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgEncoder.h"

// ceil(a / 2^b) for any b: a layer of a 32-bit size never rounds below one pixel, and a shift of
// 32 or more must not be handed to the hardware.
inline std::uint32_t encoderCeilShift(std::uint32_t a, unsigned b)
{
    if (b >= 32)
        return a != 0 ? 1u : 0u;
    const std::uint64_t wide = (std::uint64_t{a} + ((std::uint64_t{1} << b) - 1)) >> b;
    return static_cast<std::uint32_t>(wide);
}

inline std::uint64_t lineBytesFor(std::uint64_t pixels)
{
    return (pixels + 7) >> 3;
}

// Width and height of layer `layer` of an encoder whose input is layer R.
inline std::uint32_t layerWidth(const JbgEncoder* encoder, int layer)
{
    return encoderCeilShift(encoder->X, static_cast<unsigned>(encoder->R - layer));
}

inline std::uint32_t layerHeight(const JbgEncoder* encoder, int layer)
{
    return encoderCeilShift(encoder->Y, static_cast<unsigned>(encoder->R - layer));
}

// Input lines per stripe: L0 lines at layer 0 are L0 * 2^R lines of the input.
inline std::uint64_t inputLinesPerStripe(const JbgEncoder* encoder)
{
    return std::uint64_t{encoder->L0} << encoder->R;
}

// The lines around a stripe that its window holds, at input resolution.
struct StripeWindow {
    std::uint32_t first;   // first input line in the window
    std::uint32_t count;   // lines in the window
};

StripeWindow stripeWindow(const JbgEncoder* encoder, std::uint32_t stripe);

// The coding options of a stream whose highest layer is `highestLayer`; the set-up passes
// whether our reduction table is the standard's, a test may pass what it would be.
std::uint8_t encoderOptionsFor(std::uint32_t highestLayer, bool reductionTableIsStandard);

// State of the input stage across the stripes of one encoding: the cache that lets a bitmap
// deliver every line once, when its save request asks for that.
struct InputLineCache {
    std::uint8_t* lines;   // window-sized: (h + 3) lines of lineBytes
    std::uint32_t lineBytes;
    std::uint32_t lineCount;       // h + 3
    std::int64_t lastFetched;      // -1 before the first line
    std::uint32_t previousFirst;   // first line of the previous window
    std::uint32_t stripesLoaded;
};

void initInputLineCache(InputLineCache* cache);
void releaseInputLineCache(InputLineCache* cache);

// Fills stripeBuffers[stripe][R][p] of every plane; 1, -13, -1, or the line callback's result.
int loadInputStripe(JbgEncoder* encoder, std::uint32_t stripe, SaveRequest* request, LineFormat* lineFormat,
                    PaletteRecord* palette, std::uint8_t* lineBuffer, const std::uint8_t* memoryImage,
                    InputLineCache* cache);

// The rearranging transfers; 1, or -5 when a seek, read or write falls short.
int appendFileRegion(std::int32_t fileHandle, std::int64_t position, std::int64_t count);
int moveFileTail(std::int32_t fileHandle, std::int64_t source, std::int64_t destination);

// Puts layers written highest first (layer l from offsets[l] to offsets[l - 1], layer 0 to the
// end of the file) into the order lowest first, from offsets[D] on; 1 or -5.
int rearrangeLayers(std::int32_t fileHandle, const std::int64_t* offsets, int highestLayer);

// The plain bit-by-bit split that the fast one must agree with.
int splitPlanesPlain(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                     std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::uint32_t lineCount);
