// Pieces of the encoder that only the encoder, the filter that holds its record and the tests
// see: the record, the stage operations, the sizes of layers and stripes, the table of stripe
// windows, the input stage with its line cache, resolution
// reduction, and the file transfers that put the layers of a progressive file into their final
// order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArithEncoding.h"
#include "EncoderLineCoding.h"
#include "JbgEncoder.h"
#include "JbgHints.h"
#include "JbgResult.h"
#include "OutputSink.h"

// ---------------------------------------------------------------------------------------------
// The record and its stages

// The input windows of one encoding, one buffer per stripe and plane: the input lines that the
// stripe's coding and reduction read. Only the input resolution is ever held in windows, every
// lower layer being a whole image of the driver, so the table has no layer index.
struct StripeWindowTable {
    std::uint8_t** windows;   // stripeCount x planes entries, stripe-major; null where none is held
    std::uint32_t stripeCount;
    std::uint32_t planes;

    // The stripe's windows of planes 0 .. planes-1, one after the other: what the split fills.
    std::uint8_t** planesOf(std::uint32_t stripe) const { return windows + std::size_t{stripe} * planes; }
    std::uint8_t* window(std::uint32_t stripe, std::uint32_t plane) const { return planesOf(stripe)[plane]; }
};

// Everything one encoding needs. Counts that the stream format keeps in 16 bits are wider here,
// so that wide and tall images are handled, not cut.
struct JbgEncoder {
    std::uint8_t R;    // halvings from the input image down to layer 0
    std::uint8_t DL;   // always 0
    std::uint8_t D;    // highest layer written; never above R
    std::uint8_t P;
    std::uint32_t X;   // input width
    std::uint32_t Y;   // input height
    std::uint32_t L0;
    std::uint32_t stripeCount;
    std::uint8_t MX;
    std::uint8_t MY;
    std::uint8_t order;
    std::uint8_t options;
    const std::uint8_t* dpTable;
    OutputSink* sink;                  // allocated by the set-up and released with the encoder; opened and
                                       // closed by the caller
    std::uint8_t* atShift;             // per plane, the current AT offset
    ArithEncoder* arith;               // per plane
    const std::uint8_t* stripeLines;   // first line of the stripe being encoded
    const std::uint8_t* lowerLines;    // first lower-layer line of the stripe being encoded
    StripeWindowTable stripeBuffers;   // built and emptied by the driver; none after set-up
    std::uint8_t* tpColumnState;       // ceil(X / 2) bytes of differential typical prediction
    std::uint32_t inputInMemory;       // lines come from a memory image
    // A height known only at the end (one layer): the header carries headerHeight as YD with
    // VLENGTH, and the line source may answer JbgEndOfImage; the driver then writes NEWLEN with
    // the real height in front of the stripe that holds the last line.
    std::uint32_t heightAtEnd;
    std::uint32_t headerHeight;
    std::uint32_t stoppedAtLine;   // the line whose fetch answered other than JbgOk
};

void releaseEncoderArrays(JbgEncoder* encoder);

// JbgOk, JbgErrBadParameter for an encoder not ready for the stripe, or the sink's first
// failure at the stripe's end (JbgErrWrite).
[[nodiscard]] int encodeLowestStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane);
[[nodiscard]] int encodeDifferentialStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane);

// JbgOk, or JbgErrBadParameter when the source or a plane buffer is missing.
JbgResult splitPlanes(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                      std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::uint32_t lineCount);
void invertBytes(std::uint8_t* bytes, std::int64_t count);

// The 1728 bytes of the private deterministic-prediction table that follows the header when
// DPON and DPPRIV are set and DPLAST is clear: the encoder's own prediction table (derived from
// its resolution reduction, the one encoder.dpTable holds after set-up), 6912 two-bit entries
// in the order of the prediction index, four to a byte, the first in the two most significant
// bits. Nothing is written for a null destination.
void derivePrivateDpTable(std::uint8_t* packed);

// ---------------------------------------------------------------------------------------------
// Layers and stripes

// A table of `count` pointers, every one none, from the kernel; none when it cannot be had.
template <typename T>
T* allocateNulls(std::uint64_t count)
{
    T* table = static_cast<T*>(jbgToolsAllocate(static_cast<std::size_t>(count), sizeof(T)));
    if (table != nullptr)
        for (std::uint64_t i = 0; i < count; ++i)
            table[i] = nullptr;
    return table;
}

// Width and height of layer `layer` of an encoder whose input is layer R.
inline std::uint32_t layerWidth(const JbgEncoder* encoder, int layer)
{
    return ceilShift(encoder->X, static_cast<unsigned>(encoder->R - layer));
}

inline std::uint32_t layerHeight(const JbgEncoder* encoder, int layer)
{
    return ceilShift(encoder->Y, static_cast<unsigned>(encoder->R - layer));
}

// Input lines per stripe: L0 lines at layer 0 are L0 * 2^R lines of the input.
inline std::uint64_t inputLinesPerStripe(const JbgEncoder* encoder)
{
    return std::uint64_t{encoder->L0} << encoder->R;
}

// Stripe `stripe` of layer `layer`, from encoder->stripeLines on: L0 * 2^layer lines, or what is
// left of the layer in its last stripe.
inline StripeLines layerStripeLines(const JbgEncoder* encoder, std::uint32_t stripe, int layer)
{
    const std::uint64_t height = layerHeight(encoder, layer);
    const std::uint64_t stripeHeight = std::uint64_t{encoder->L0} << layer;
    const std::uint64_t firstLine = std::uint64_t{stripe} * stripeHeight;
    const std::uint64_t left = firstLine < height ? height - firstLine : 0;
    // The driver codes only the stripes a layer has.
    JBG_ASSERT(firstLine < height);
    StripeLines lines{};
    lines.first = encoder->stripeLines;
    lines.lineBytes = static_cast<std::uint32_t>(packedLineBytes(layerWidth(encoder, layer)));
    lines.firstLine = firstLine;
    lines.count = static_cast<std::uint32_t>(left < stripeHeight ? left : stripeHeight);
    return lines;
}

// What both stripe encoders need of the encoder to code a stripe of `plane`: the coding state
// of a set-up, the stripe's lines, and layers the line registers can address.
inline bool readyForStripe(const JbgEncoder* encoder, int plane)
{
    return encoder != nullptr && plane >= 0 && plane < encoder->P && encoder->sink != nullptr &&
           encoder->arith != nullptr && encoder->atShift != nullptr && encoder->stripeLines != nullptr &&
           encoder->R <= 31;
}

// The largest AT offset the stripe encoders may move to: MX, as far as a stream may move.
inline unsigned largestAtOffset(const JbgEncoder* encoder)
{
    return encoder->MX < MaximumAtOffset ? encoder->MX : MaximumAtOffset;
}

// Whether the lowest layer is coded with the two-line template.
inline bool twoLineTemplate(const JbgEncoder* encoder)
{
    return (encoder->options & OptionLRLTWO) != 0;
}

// The lines around a stripe that its window holds, at input resolution.
struct StripeWindow {
    std::uint32_t first;   // first input line in the window
    std::uint32_t count;   // lines in the window
};

StripeWindow stripeWindow(const JbgEncoder* encoder, std::uint32_t stripe);

// An empty table for every stripe and plane of the encoder: JbgOk or JbgErrNoMemory.
[[nodiscard]] int buildStripeWindowTable(StripeWindowTable* table, std::uint32_t stripeCount, std::uint32_t planes);
// Releases the stripe's windows that are present; the table stays.
void releaseStripeWindows(StripeWindowTable* table, std::uint32_t stripe);
// Hands the stripe's windows on to the next stripe, where it has none, for its input to be
// loaded into; releases those it cannot hand on.
void passStripeWindows(StripeWindowTable* table, std::uint32_t stripe);
// Releases every window and the table; safe on an empty or half-built table, and again.
void releaseStripeWindowTable(StripeWindowTable* table);

// The coding options of a stream whose highest layer is `highestLayer`; the set-up passes
// whether our reduction table is the standard's, a test may pass what it would be.
std::uint8_t encoderOptionsFor(std::uint32_t highestLayer, bool reductionTableIsStandard);

// ---------------------------------------------------------------------------------------------
// Input stage

// State of the input stage across the stripes of one encoding: the cache that lets a source
// deliver every line once, when it asks for that, and the buffer of interleaved
// lines that the stripes of a multi-plane input share.
struct InputLineCache {
    std::uint8_t* lines;   // window-sized: (h + 3) lines of lineBytes
    std::uint32_t lineBytes;
    std::uint32_t lineCount;       // h + 3
    std::int64_t lastFetched;      // -1 before the first line
    std::uint32_t previousFirst;   // first line of the previous window
    std::uint32_t stripesLoaded;
    std::uint8_t* interleaved;   // P > 1: the largest window's lines before the split
    std::size_t interleavedBytes;
    std::int64_t sharedKeptFor;   // first line of the window whose shared lines were moved
};

void initInputLineCache(InputLineCache* cache);
void releaseInputLineCache(InputLineCache* cache);

// Fills the stripe's window of every plane. JbgOk; JbgErrBadParameter when the source or the
// window table does not fit the encoder; JbgErrNoMemory; or, at once, the line source's result
// when it is not JbgOk. The cache may be null.
JbgResult loadInputStripe(JbgEncoder* encoder, std::uint32_t stripe, const EncoderLineSource& source,
                          InputLineCache* cache);

// The plain bit-by-bit split that the fast one must agree with.
JbgResult splitPlanesPlain(int planes, const std::uint8_t* source, std::size_t sourceLineBytes,
                           std::uint8_t* const* planeBuffers, std::size_t planeLineBytes, std::uint32_t lineCount);

// ---------------------------------------------------------------------------------------------
// Resolution reduction

// Whether ResolutionReductionTable is the verified table of the standard. While it is not, a
// reader with the standard's prediction table would mispredict our differential layers, so the
// encoder writes them without deterministic prediction.
extern const bool ResolutionReductionIsStandard;

struct LineReduction {
    const std::uint8_t* highBelow;    // high-resolution line 2k+1
    const std::uint8_t* highCentre;   // high-resolution line 2k
    const std::uint8_t* highAbove;    // high-resolution line 2k-1
    const std::uint8_t* lowAbove;     // low-resolution line k-1
    std::uint8_t* lowLine;            // low-resolution line k, written
    std::uint32_t highWidth;          // w, pixels
};

// JbgOk, or JbgErrBadParameter for a missing image or a side below 8 pixels.
[[nodiscard]] int reduceImage(const std::uint8_t* high, std::uint8_t* low, std::uint32_t width, std::uint32_t height);
void reduceLine(const LineReduction* reduction);

// ---------------------------------------------------------------------------------------------
// Rearranging a progressive file

// The rearranging transfers, through the sink: JbgOk, or JbgErrWrite when a seek, read or
// write falls short.
[[nodiscard]] int appendFileRegion(OutputSink* sink, std::int64_t position, std::int64_t count);
[[nodiscard]] int moveFileTail(OutputSink* sink, std::int64_t source, std::int64_t destination);

// Puts layers written highest first (layer l from offsets[l] to offsets[l - 1], layer 0 to the
// end of the file) into the order lowest first, from offsets[D] on: JbgOk or JbgErrWrite.
[[nodiscard]] int rearrangeLayers(OutputSink* sink, const std::int64_t* offsets, int highestLayer);
