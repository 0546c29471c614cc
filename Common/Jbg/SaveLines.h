// The save side's two line sources for the encoder: a host's save callbacks, and an image laid
// out as fltSaveBuffer takes it. Every rule of the format codes that shapes a line before it is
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
    // Bi-level lines only: the line format's invert flag is already in the encoder's invertInput,
    // which inverts the bytes of a line as they are placed.
    bool invertFlagInEncoder;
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
