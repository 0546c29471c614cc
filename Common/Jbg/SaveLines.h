// The save side's adapters to the encoder: its set-up from a save request or from fltSaveBuffer's
// image header, and its two line sources, a host's save callbacks and an image laid out as
// fltSaveBuffer takes it. Every rule of the format codes that shapes a line before it is
// coded (the bit order of format 271, the kernel's invert flag) is kept here, so that the codec
// sees plain lines and nothing of the kernel's records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgEncoder.h"

// What the start callback handed out, which every line callback gets again.
struct CallbackLines {
    SaveRequest* request;
    LineFormat* lineFormat;
    PaletteRecord* palette;
    std::uint8_t* lineBuffer;
    // Bi-level lines only: the line format's invert flag is folded into invertBilevel, which
    // the encoder applies to the bytes of a line as it places them.
    bool invertFlagInSource;
    // Bi-level lines are stored inverted: the polarity of the format code and palette, the
    // kernel's flag folded in where invertFlagInSource says so.
    bool invertBilevel;
};

// Lines of lineFormat->lineBytes from the request's line callback, each line once when the
// request's flags ask for that. None of the pointers may be null.
EncoderLineSource callbackLineSource(CallbackLines* lines);

// Rows of P-bit pixels, most significant bit first, each padded to whole 32-bit words.
struct MemoryLines {
    const std::uint8_t* image;
    std::size_t rowBytes;
};

MemoryLines memoryLinesOf(const std::uint8_t* image, std::uint32_t width, unsigned planes);
EncoderLineSource memoryLineSource(MemoryLines* lines);

// The set-up from a save request: the bitmap's size, the planes, the layers and the stored size
// asked for. The layers and the size the encoder keeps go back into the request (its size
// array where it has one), refused or not.
[[nodiscard]] int setupEncoderForRequest(JbgEncoder* encoder, SaveRequest* request);
// The set-up from fltSaveBuffer's image header: one layer at full size.
[[nodiscard]] int setupEncoderForBuffer(JbgEncoder* encoder, const BufferImageHeader* header);
