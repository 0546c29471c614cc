// The encoder: its state record and set-up, the input stage that fetches stripe windows and
// splits them into bit planes, the two stripe encoders, the driver that walks the layers, and
// the header writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgFormat.h"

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
    OutputSink* sink;                  // allocated by the set-up, opened and closed by the caller
    std::uint8_t* atShift;             // per plane, the current AT offset
    ArithEncoder* arith;               // per plane
    const std::uint8_t* stripeLines;   // first line of the stripe being encoded
    const std::uint8_t* lowerLines;    // first lower-layer line of the stripe being encoded
    std::uint8_t**** stripeBuffers;    // [stripe][layer 0..R][plane]: input-resolution windows
    std::uint8_t* tpColumnState;       // ceil(X / 2) bytes of differential typical prediction
    std::uint32_t invertInput;         // P = 1: invert every input line
    std::uint32_t inputInMemory;       // lines come from a memory image
};

int setupEncoderForBitmap(JbgEncoder* encoder, SaveRequest* request);
int setupEncoderForMemory(JbgEncoder* encoder, const BufferImageHeader* header);
void releaseEncoderArrays(JbgEncoder* encoder);
void releaseEncoder(JbgEncoder* encoder);

int encodeImage(JbgEncoder* encoder, SaveRequest* request, LineFormat* lineFormat, PaletteRecord* palette,
                std::uint8_t* lineBuffer, const std::uint8_t* memoryImage);

int encodeLowestStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane);
int encodeDifferentialStripe(JbgEncoder* encoder, std::uint32_t stripe, int layer, int plane);

int splitPlanes(int planes, const std::uint8_t* source, std::size_t sourceLineBytes, std::uint8_t* const* planeBuffers,
                std::size_t planeLineBytes, std::uint32_t lineCount);
void invertBytes(std::uint8_t* bytes, std::int64_t count);

int writeHeaderToFile(const JbgEncoder* encoder);
int writeHeaderToMemory(const JbgEncoder* encoder, std::uint8_t* destination);
