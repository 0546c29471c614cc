// The decoder: its state record, set-up and release, the data-input stage that takes a stream
// in chunks of any size, the two stripe decoders, and line delivery with plane merging.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArithDecoding.h"
#include "JbgFormat.h"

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
    // 1: every decision is made one by one, with no shortcut over the lines that zero bits alone
    // decide; the reference that the shortcut is held to. Set-up leaves it 0.
    std::uint8_t decodeEveryPixel;
    std::uint64_t repeatedLines;   // lines the shortcut wrote as copies, for the tests to see it taken
    // D = 0 with several planes coded one after the other: each stripeBuffer holds the whole
    // plane (two context rows, then every line), since a stripe of the first plane is long
    // gone from a stripe-sized buffer by the time the last plane's stripe arrives.
    std::uint8_t wholePlanes;
    std::uint64_t stripeBufferBytes;                   // D = 0: size of each stripeBuffer[p]
    std::uint64_t layerBufferBytes[MaxLayerBuffers];   // D > 0: size of each layerImage[i][p]
    // Leading bytes of each plane buffer that are decoded or zeroed: stripeBuffer[p] at [p],
    // layerImage[i][p] at [i * P + p]. The rest is left untouched until decoding reaches it.
    std::uint64_t* clearedBytes;
    // What line delivery works in, allocated at set-up for the widest layer decoded (the merged
    // line anew with the first data where a loader aimed wider): a pointer per plane to the line
    // being merged and the merged line (P > 1).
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

// The decoder's own flags of a delivered line, beside the pass it belongs to.
constexpr std::uint32_t DecodedFirstPass = 0x1;   // the first pass that delivers the image
constexpr std::uint32_t DecodedLastPass = 0x2;    // the pass of the target layer
constexpr std::uint32_t DecodedFirstLine = 0x4;   // line 0 of its layer
constexpr std::uint32_t DecodedLastLine = 0x8;    // the last line of its layer

// Where the decoder delivers its lines: a function and its context. `deliver` gets line y of
// the layer just decoded as lineBytes bytes of P-bit pixels, leftmost pixel in the most
// significant bit, the planes merged as the sink's grayPlanes says, and the Decoded... flags of
// the line; the bytes are valid for the call only. What the lines become (a host's callback, rows in
// memory) and every rule of the format codes that shapes them is the caller's. A result for
// which jbgIsOk is false ends the deliveries of that stripe, not the decoding.
using DecoderLineDeliver = int (*)(void* context, const std::uint8_t* line, std::size_t lineBytes, std::uint32_t y,
                                   std::uint32_t flags);

struct DecoderLineSink {
    DecoderLineDeliver deliver;
    void* context;
    // 1: the planes are merged as Gray code, else as binary numbers; the receiver's choice, since
    // a loader learns it from the bytes behind the header, after the set-up.
    std::int32_t grayPlanes = 0;
};

// What a decoding is asked for: the size the caller wants, how many passes of lower layers come
// before it (0: none; a negative count or one beyond the layers: every layer), and the entry
// point's rule by which the set-up plans the layer (jbgPlanDecode). By the height alone unless
// said otherwise: the set-up then decodes the layer the height picks and stops at the first one
// wider or taller than asked.
struct DecoderTarget {
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t passCount;
    std::int32_t rule = JbgPlanByHeight;
};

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

// A stripe decoder consumes stripe data of the current stripe and returns the bytes it took;
// it never takes the 0xFF that begins a marker.
using StripeDecoder = std::uint32_t (*)(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);

// Builds the record from the 20 header bytes and the target. JbgOk; JbgErrBadParameter without a
// record, a header or a target; JbgErrNotJbig or JbgErrUnsupported for a header it cannot
// decode; JbgErrNoMemory. A failed set-up leaves nothing allocated.
[[nodiscard]] int setupDecoder(JbgDecoder* decoder, const std::uint8_t* header, const DecoderTarget* target);
void releaseDecoder(JbgDecoder* decoder);
// The bytes the buffers of kept stripes hold together.
std::uint64_t keptStripeBytes(const JbgDecoder* decoder);
// A decoded line of one plane, or null where that line is not (yet) in the buffers.
std::uint8_t* decoderLinePointer(const JbgDecoder* decoder, int plane, std::uint32_t line, std::size_t bytesPerLine);

// JbgNeedMoreData (the chunk is used up), JbgOk (image or requested layer complete),
// JbgAborted, or an error: JbgErrBadParameter, JbgErrCorrupt, or what line delivery gave. The
// stripe decoder follows from the header: the lowest layer's alone, or the layered one.
[[nodiscard]] int decodeChunk(JbgDecoder* decoder, const std::uint8_t* chunk, std::uint32_t length,
                              std::uint32_t* position, const DecoderLineSink& sink);

[[nodiscard]] std::uint32_t decodeLowestStripe(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);
[[nodiscard]] std::uint32_t decodeLayerStripe(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);

// Lines firstLine to firstLine + lineCount - 1 of the layer just decoded, to the sink. JbgOk
// (also when the sink declines a line: the rest of this call's lines are skipped),
// JbgErrBadParameter, or JbgErrCorrupt where a plane line is missing.
[[nodiscard]] int deliverLines(JbgDecoder* decoder, const DecoderLineSink& sink, std::uint32_t lineCount,
                               std::uint32_t firstLine, std::uint32_t passFlags);
// JbgOk, or JbgErrBadParameter without an output or plane lines.
[[nodiscard]] int mergePlanesBinary(int planes, std::uint8_t* output, std::size_t outputSize,
                                    const std::uint8_t* const* planeLines, std::size_t bytesPerPlaneLine);
[[nodiscard]] int mergePlanesGray(const JbgDecoder* decoder, std::uint8_t* output,
                                  const std::uint8_t* const* planeLines, std::size_t bytesPerPlaneLine);
