// What the decoder's stages share beyond the public operations: the record and its test hooks,
// the stage operations, the coding state of the stripe being decoded and the steps both stripe
// decoders take on it, the lowest-layer line decoder that both run, and the stripe count that
// set-up and NEWLEN recompute.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArithDecoding.h"
#include "JbgDecoder.h"
#include "JbgResult.h"

constexpr int MaxAtMoves = 64;
constexpr std::uint8_t NoTargetLayer = 255;
// Layer buffers a plane can have: one for each layer of the deepest stream decoded.
constexpr unsigned MaxLayerBuffers = 32;

// What becomes of the stripe data the stream brings next: decoded as it arrives, kept until the
// stripes it depends on are decoded, or skipped as part of a layer finer than the one asked for.
enum class StripeMode : std::uint8_t { Decode, Keep, Skip };

// The coded stripes of one plane and layer that wait for the layer below, one frame each in the
// order they came: the stripe data with its stuffed bytes as received, then its SDRST mark and
// the ATMOVE entries of the stripe. Grown as data arrive, released when it runs empty.
struct KeptStripes {
    std::uint8_t* bytes;
    std::uint64_t begin;   // the oldest frame
    std::uint64_t end;     // behind the newest
    std::uint64_t capacity;
};

// What the tests switch and watch inside one decoding; nothing else reads or writes it, and
// set-up leaves it zero.
struct JbgDecoderTesting {
    // 1: every decision is made one by one, with no shortcut over the lines that zero bits alone
    // decide; the reference that the shortcut is held to.
    std::uint8_t decodeEveryPixel;
    std::uint64_t repeatedLines;   // lines the shortcut wrote as copies, to see it taken
};

// Everything the decoder keeps between two chunks. A field kept "per plane and layer" is P
// pointers, each to an array of D - DL + 1 entries indexed by layer - DL. Line numbers and line
// counts are 32-bit so that layers of more than 65535 lines decode.
struct JbgDecoder {
    std::uint8_t D;
    std::uint8_t DL;
    std::uint8_t P;
    std::uint32_t XD;
    std::uint32_t YD;   // lowered by NEWLEN
    std::uint32_t L0;
    std::uint32_t stripeCount;   // stripes per layer; recomputed by NEWLEN
    std::uint8_t MX;
    std::uint8_t MY;
    std::uint8_t order;
    std::uint8_t options;
    const std::uint8_t* dpTable;   // deterministic-prediction table in use, or null
    // DPON and DPPRIV with DPLAST clear: the stream's own table, one entry a byte, filled from
    // the packed bytes behind the header before any stripe data is taken.
    std::uint8_t* privateDpTable;
    std::uint32_t privateTableLeft;   // packed table bytes still to come
    std::uint8_t markerBuffer[8];     // the marker segment being assembled
    std::uint8_t markerLength;        // 0 when no marker is open
    std::uint32_t column;             // next pixel column of the line being decoded
    std::uint32_t lineInStripe;       // line of the current stripe, from 0, at the current layer
    std::int32_t atMoveCount;
    std::uint32_t atMoveLine[MaxAtMoves];
    std::int32_t atMoveColumn[MaxAtMoves];
    std::uint32_t savedContext[6];   // shift registers of the stripe decoders between calls
    std::uint8_t tpPending;          // the typical-prediction pseudo-pixel is still to come
    std::uint32_t loopCounter[3];    // stripe, layer and plane counters by loop position
    ArithDecoder** arith;            // per plane and layer
    std::uint32_t** atColumn;        // per plane and layer; 0 = default AT position
    std::uint32_t commentSkip;       // COMMENT bytes still to skip
    std::uint32_t requestedWidth;
    std::uint32_t requestedHeight;
    std::uint8_t targetLayer;   // D > 0: the layer delivered last; NoTargetLayer = none
    // D > 0: whole-layer buffers per plane. Where every layer is complete before the next one
    // begins, two serve in turn (layer d in buffer d AND 1), allocated at set-up; otherwise each
    // layer has its own (layer d in buffer d), allocated when its first stripe is decoded, so
    // that the layers above the one delivered take no memory.
    std::uint8_t** layerImage[MaxLayerBuffers];
    std::uint32_t layerBufferCount;
    std::uint8_t bufferPerLayer;
    std::uint8_t** sdrstSeen;        // per plane and layer
    std::uint8_t** lineNotTypical;   // per plane and layer
    std::uint8_t** stripeBuffer;     // D = 0: per plane, two context lines then one stripe
    std::int32_t lastLayer;
    std::int32_t earlyPassesLeft;
    std::uint32_t earlyPassCount;
    JbgDecoderTesting testing;   // only the tests reach it, through decoderTesting
    // D = 0 with several planes coded one after the other: each stripeBuffer holds the whole
    // plane (two context rows, then every line), since a stripe of the first plane is long
    // gone from a stripe-sized buffer by the time the last plane's stripe arrives.
    std::uint8_t wholePlanes;
    std::uint64_t stripeBufferBytes;                   // D = 0: size of each stripeBuffer[p]
    std::uint64_t layerBufferBytes[MaxLayerBuffers];   // D > 0: size of each layerImage[i][p]
    // Leading bytes of each plane buffer that are decoded or zeroed: stripeBuffer[p] at [p],
    // layerImage[i][p] at [i * P + p]. The rest is left untouched until decoding reaches it.
    std::uint64_t* clearedBytes;
    // What line delivery works in, allocated at set-up for the widest layer decoded: a pointer
    // per plane to the line being merged and the merged line (P > 1).
    const std::uint8_t** deliveryPlaneLines;
    std::uint8_t* mergedLine;
    std::uint64_t mergedLineBytes;
    std::uint32_t linesLayer;   // D > 0: the layer whose lines delivery reads
    // D > 0: how the stream's stripes are taken. Per plane and layer, the stripes decoded so
    // far (a layer's stripes decode in order) and those kept for later; the layers complete in
    // every plane, which complete lowest first.
    std::uint32_t** decodedStripes;
    KeptStripes** keptStripes;
    std::uint32_t completeLayers;
    StripeMode stripeMode;           // of the stripe the counters stand at
    std::uint8_t firstStripeBegun;   // the mode of the stream's first stripe is chosen
    std::uint64_t keptFrameStart;    // where that stripe's frame begins, when it is kept
};

inline JbgDecoderTesting* decoderTesting(JbgDecoder* decoder)
{
    return &decoder->testing;
}

// Layer d of the decoder's stream: ceil(size / 2^(D - d)).
inline std::uint32_t layerSize(const JbgDecoder* decoder, std::uint32_t size, unsigned layer)
{
    return ceilShift(size, static_cast<unsigned>(decoder->D) - layer);
}

// Counters of the stripe, layer and plane of the stripe being decoded.
inline std::uint32_t currentStripe(const JbgDecoder* decoder)
{
    return decoder->loopCounter[stripeOrderTable[decoder->order & 7][StripeLoop]];
}
// HITOLO brings the layers from D down: the layer counter then counts the layers from the top.
inline std::uint32_t currentLayer(const JbgDecoder* decoder)
{
    const std::uint32_t counter = decoder->loopCounter[stripeOrderTable[decoder->order & 7][LayerLoop]];
    return (decoder->order & OrderHITOLO) != 0 ? decoder->D - counter : counter;
}
inline std::uint32_t currentPlane(const JbgDecoder* decoder)
{
    return decoder->loopCounter[stripeOrderTable[decoder->order & 7][PlaneLoop]];
}

// The bytes the buffers of kept stripes hold together.
std::uint64_t keptStripeBytes(const JbgDecoder* decoder);
// A decoded line of one plane, or null where that line is not (yet) in the buffers.
std::uint8_t* decoderLinePointer(const JbgDecoder* decoder, int plane, std::uint32_t line, std::size_t bytesPerLine);

[[nodiscard]] std::uint32_t decodeLowestStripe(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);
[[nodiscard]] std::uint32_t decodeLayerStripe(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);

// Lines firstLine to firstLine + lineCount - 1 of the layer just decoded, to the sink. JbgOk
// (also when the sink declines a line: the rest of this call's lines are skipped),
// JbgErrBadParameter, or JbgErrCorrupt where a plane line is missing.
JbgResult deliverLines(JbgDecoder* decoder, const DecoderLineSink& sink, std::uint32_t lineCount,
                       std::uint32_t firstLine, std::uint32_t passFlags);
// JbgOk, or JbgErrBadParameter without an output or plane lines.
JbgResult mergePlanesBinary(int planes, std::uint8_t* output, std::size_t outputSize,
                            const std::uint8_t* const* planeLines, std::size_t bytesPerPlaneLine);
JbgResult mergePlanesGray(const JbgDecoder* decoder, std::uint8_t* output, const std::uint8_t* const* planeLines,
                          std::size_t bytesPerPlaneLine);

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
JbgResult provideLayerBuffer(JbgDecoder* decoder, std::uint32_t layer, std::uint32_t plane);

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
JbgResult beginStreamStripe(JbgDecoder* decoder);
// Appends stripe data of the kept stripe: JbgOk or JbgErrNoMemory.
JbgResult keepStripeBytes(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);
// Ends the stripe the counters stand at, whatever its mode, and decodes every kept stripe that
// it makes ready. JbgOk, or the error of a delivery or an allocation.
JbgResult endLayerStripe(const StripeRun& run, bool reset);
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
