// The decoder as its callers see it: what it is aimed at, where it delivers its lines, and the
// operations that set it up, feed it a stream in chunks of any size and release it. The record
// is the decoder's own (DecoderInternal.h); a caller that keeps one in its frame includes that
// header for the size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgFormat.h"

struct JbgDecoder;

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

// A stripe decoder consumes stripe data of the current stripe and returns the bytes it took;
// it never takes the 0xFF that begins a marker.
using StripeDecoder = std::uint32_t (*)(JbgDecoder* decoder, const std::uint8_t* bytes, std::uint32_t count);

// Builds the record from the 20 header bytes and the target. JbgOk; JbgErrBadParameter without a
// record, a header or a target; JbgErrNotJbig or JbgErrUnsupported for a header it cannot
// decode; JbgErrNoMemory. A failed set-up leaves nothing allocated.
JbgResult setupDecoder(JbgDecoder* decoder, const std::uint8_t* header, const DecoderTarget* target);
void releaseDecoder(JbgDecoder* decoder);

// JbgNeedMoreData (the chunk is used up), JbgOk (image or requested layer complete),
// JbgAborted, or an error: JbgErrBadParameter, JbgErrCorrupt, or what line delivery gave. The
// stripe decoder follows from the header: the lowest layer's alone, or the layered one.
JbgResult decodeChunk(JbgDecoder* decoder, const std::uint8_t* chunk, std::uint32_t length, std::uint32_t* position,
                      const DecoderLineSink& sink);
