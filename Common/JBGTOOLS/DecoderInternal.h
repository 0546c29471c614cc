// What the decoder's stages share beyond the public operations: the coding state of the stripe
// being decoded and the steps both stripe decoders take on it, the lowest-layer line decoder
// that both run, and the stripe count that set-up and NEWLEN recompute.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgDecoder.h"

// Lines of a stripe of `stripeLines` lines from `firstLine` that lie inside a layer of
// `layerHeight` lines: fewer for the last stripe, none for a stripe below a lowered height.
inline std::uint64_t linesInStripe(std::uint64_t firstLine, std::uint64_t stripeLines, std::uint64_t layerHeight)
{
    if (firstLine >= layerHeight)
        return 0;
    const std::uint64_t rest = layerHeight - firstLine;
    return rest < stripeLines ? rest : stripeLines;
}

// What a stripe decoder keeps per plane and layer, for the stripe being decoded.
struct StripeCoding {
    ArithDecoder* arith;
    std::uint32_t* atColumn;
    std::uint8_t* lineNotTypical;
    // The first stripe of its plane and layer, or one after SDRST: no line above it is context.
    bool firstOrRestart;
};

inline StripeCoding stripeCodingFor(JbgDecoder* decoder, std::uint32_t plane, std::uint32_t layerIndex,
                                    std::uint32_t stripe)
{
    return StripeCoding{&decoder->arith[plane][layerIndex], &decoder->atColumn[plane][layerIndex],
                        &decoder->lineNotTypical[plane][layerIndex],
                        stripe == 0 || decoder->sdrstSeen[plane][layerIndex] != 0};
}

// Before the first pixel of a stripe that continues no other, the AT pixel goes back to its
// default place, and the line above the stripe counts as not typical.
inline void restartStripeCoding(const JbgDecoder* decoder, const StripeCoding& coding)
{
    if (decoder->column == 0 && decoder->lineInStripe == 0 && coding.firstOrRestart) {
        *coding.atColumn = 0;
        if (decoder->tpPending)
            *coding.lineNotTypical = 1;
    }
}

// The AT moves that the ATMOVE segments of this stripe make at one of its lines; of several
// entries for the same line the last one wins.
inline void applyAtMoves(const JbgDecoder* decoder, std::uint64_t lineInStripe, std::uint32_t* atColumn)
{
    for (std::int32_t k = 0; k < decoder->atMoveCount; ++k)
        if (decoder->atMoveLine[k] == lineInStripe)
            *atColumn = static_cast<std::uint32_t>(decoder->atMoveColumn[k]);
}

// One stripe of a lowest-resolution layer as the line decoder sees it.
struct LowestStripe {
    std::uint8_t* firstLine;   // line 0 of the stripe; the lines above it lie before it
    std::size_t lineBytes;
    std::uint32_t width;
    std::uint64_t firstLineNumber;   // in the layer
    std::uint64_t lineCount;         // lines of the stripe inside the layer's current height
    StripeCoding coding;
    std::uint8_t* bufferStart;   // the plane buffer holding the stripe
    unsigned buffer;             // its index for clearPlaneBuffer
    std::uint32_t plane;
};

// Decodes lines of the stripe from the bytes given, resuming where the last call stopped;
// returns the bytes taken.
std::uint32_t decodeLowestLines(JbgDecoder* decoder, const LowestStripe& stripe, const std::uint8_t* bytes,
                                std::uint32_t count);

// Zeroes plane buffer `buffer` (0 for a stripe buffer, i for layerImage[i]) of `plane` up to
// byte `end` before lines are written or read there. Buffers are sized from the header, so a
// few bytes could otherwise make the decoder zero gigabytes for lines that never arrive.
void clearPlaneBuffer(JbgDecoder* decoder, unsigned buffer, std::uint32_t plane, std::uint64_t end);

// Makes sure the buffer of a layer of one plane exists: JbgOk or JbgErrNoMemory.
[[nodiscard]] int provideLayerBuffer(JbgDecoder* decoder, std::uint32_t layer, std::uint32_t plane);

// Releases a block of the decoder's, skipping one that was never allocated.
inline void releaseBlock(void* block)
{
    if (block != nullptr)
        jbgToolsRelease(block);
}

// Whether every layer is complete before the next begins: the layer loop is the outermost one,
// or only a plane loop of a single plane stands outside it. Only then do two layer buffers
// serve, and does decoding stop right behind the layer asked for.
inline bool layersOutermost(const JbgDecoder* decoder)
{
    return jbgLayersOneAfterAnother(decoder->order, decoder->P) != 0;
}

// Stripes per layer for the decoder's current YD.
std::uint32_t stripeCountFor(const JbgDecoder* decoder);

// The layer buffer that holds layer d of a progressive image.
inline unsigned layerBufferOf(const JbgDecoder* decoder, std::uint32_t layer)
{
    return decoder->bufferPerLayer ? layer : layer & 1u;
}

// Whether layer d is finer than what was asked for, in width, in height or beyond the target.
inline bool layerBeyondRequest(const JbgDecoder* decoder, std::uint32_t layer)
{
    return layerSize(decoder, decoder->XD, layer) > decoder->requestedWidth ||
           layerSize(decoder, decoder->YD, layer) > decoder->requestedHeight || layer > decoder->targetLayer;
}

// What one decodeChunk call hands through to the stripe ends: the decoder, the sink its lines go
// to and the stripe decoder that fits D.
struct StripeRun {
    JbgDecoder* decoder;
    const DecoderLineSink& sink;
    StripeDecoder stripeDecoder;
};

// Where a stripe data entity lies: its stripe, layer and plane.
struct StripePlace {
    std::uint32_t stripe;
    std::uint32_t layer;
    std::uint32_t plane;
};

inline StripePlace currentPlace(const JbgDecoder* decoder)
{
    return StripePlace{currentStripe(decoder), currentLayer(decoder), currentPlane(decoder)};
}

// The finished stripe's coder starts afresh, keeping its contexts only after an SDNORM that
// another stripe of its plane and layer follows; the stripe's own state is cleared.
void restartFinishedStripe(JbgDecoder* decoder, std::uint32_t layer, std::uint32_t plane, bool lastStripe, bool reset);

// Progressive images. Chooses what becomes of the stripe the counters now stand at, and opens
// its frame when it is kept: JbgOk or JbgErrNoMemory.
[[nodiscard]] int beginStreamStripe(JbgDecoder* decoder);
// Appends stripe data of the kept stripe: JbgOk or JbgErrNoMemory.
[[nodiscard]] int keepStripeBytes(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);
// Ends the stripe the counters stand at, whatever its mode, and decodes every kept stripe that
// it makes ready. JbgOk, or the error of a delivery or an allocation.
[[nodiscard]] int endLayerStripe(const StripeRun& run, bool reset);
// The last layer decoded: the target, or a lower one where the requested width stops it; layer
// 0 is decoded whatever was asked.
inline std::uint32_t finalLayerOf(const JbgDecoder* decoder)
{
    for (std::uint32_t d = decoder->targetLayer; d > 0; --d)
        if (!layerBeyondRequest(decoder, d))
            return d;
    return 0;
}

// The highest layer a decoding can reach: the target, or below it the first layer no wider than
// the width asked for. The height is left out, since a NEWLEN that lowers it may let a layer
// through that the header's height held back; so this is never below finalLayerOf.
inline std::uint32_t highestLayerDecoded(const JbgDecoder* decoder)
{
    const std::uint32_t top = decoder->targetLayer < decoder->D ? decoder->targetLayer : decoder->D;
    for (std::uint32_t d = top; d > 0; --d)
        if (layerSize(decoder, decoder->XD, d) <= decoder->requestedWidth)
            return d;
    return 0;
}

// Whether every layer up to the last one asked for is decoded and delivered.
inline bool finalLayerDone(const JbgDecoder* decoder)
{
    return decoder->completeLayers > finalLayerOf(decoder);
}
