// What the decoder's stages share beyond the public operations: the lowest-layer line decoder
// that both stripe decoders run, and the stripe count that set-up and NEWLEN recompute.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgDecoder.h"

// One stripe of a lowest-resolution layer as the line decoder sees it.
struct LowestStripe {
    std::uint8_t* firstLine;   // line 0 of the stripe; the lines above it lie before it
    std::size_t lineBytes;
    std::uint32_t width;
    std::uint64_t firstLineNumber;   // in the layer
    std::uint64_t lineCount;         // lines of the stripe inside the layer's current height
    bool continuesAbove;             // the previous stripe's lines are context (not the first, no SDRST)
    bool firstOrRestart;             // the first stripe of its plane and layer, or one after SDRST
    ArithDecoder* arith;
    std::uint32_t* atColumn;
    std::uint8_t* lineNotTypical;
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

// Stripes per layer for the decoder's current YD.
std::uint32_t stripeCountFor(const JbgDecoder* decoder);
