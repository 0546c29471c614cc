// The load side's adapters to the decoder: its set-up from a load request, and its two line
// sinks, a host's line callback and rows in the caller's memory as fltLoadBuffer lays them out.
// Every rule of the format codes that shapes a delivered line (the bit order of format 271, the
// padding to the bitmap's width) is kept here, so that the codec hands over plain lines and
// sees nothing of the kernel's records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgDecoder.h"

// The set-up from a load request: the bitmap's size and the early passes its load options ask
// for, aimed at the layer of the bitmap's size where it is one (fltLoad's rule of the plan).
// JbgErrBadParameter without a bitmap, as the decoder refuses a missing target.
[[nodiscard]] int setupDecoderForRequest(JbgDecoder* decoder, const std::uint8_t* header, const LoadRequest* request);

// What the request's line callback is handed: each line as the decoder delivers it where it
// fills the requested width as it is, else copied into `line`, cut or padded with white to that
// width and, for format 271, its bits reversed within each byte.
struct RequestLines {
    const LoadRequest* request;
    std::uint8_t* line;   // lineBytes bytes, allocated by openRequestLines
    std::size_t lineBytes;
    bool reverseBits;
};

// JbgOk or JbgErrNoMemory; the record is safe to close either way. `width` is the width the
// decoder was set up for (the bitmap's), `planes` its P.
[[nodiscard]] int openRequestLines(RequestLines* lines, const LoadRequest* request, std::uint32_t width,
                                   unsigned planes);
void closeRequestLines(RequestLines* lines);
DecoderLineSink requestLineSink(RequestLines* lines);

// Rows of the decoded layer one after the other from `destination`, each as long as the
// decoder's line of that layer.
struct MemoryRows {
    std::uint8_t* destination;
};

DecoderLineSink memoryRowSink(MemoryRows* rows);
