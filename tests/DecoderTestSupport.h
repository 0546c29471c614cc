// Helpers of the decoder tests: running setupDecoder and decodeChunk over a stream in pieces,
// into memory or through a line callback.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DecoderInternal.h"
#include "LoadLines.h"
#include "TestSupport.h"

namespace dectest {

constexpr std::size_t WholeStream = SIZE_MAX;

struct DecodeOutcome {
    int setupStatus = 0;
    int status = 0;                    // last decodeChunk result; JbgNeedMoreData when the stream ran out
    std::vector<std::uint8_t> image;   // the memory destination
};

// The set-up for a decode into memory at a requested size, with no early passes.
inline int setupDecoderAt(JbgDecoder* decoder, const std::uint8_t* header, std::uint32_t width, std::uint32_t height)
{
    const DecoderTarget target{width, height, 0};
    return setupDecoder(decoder, header, &target).code();
}

// What feedStream returns for a chunk that asked for more without using it up: no status of the
// decoder's has this value.
constexpr int ChunkNotUsedUp = -1000;

// Feeds the bytes behind the header in pieces of `piece` bytes until decodeChunk stops asking.
// Lines go to the request's line callback as a load hands them over, or into memory.
inline int feedStream(JbgDecoder* decoder, const std::vector<std::uint8_t>& stream, std::size_t piece,
                      const LoadRequest* request, std::uint8_t* destination, bool gray = false)
{
    MemoryRows rows{destination};
    DecoderLineSink sink = memoryRowSink(&rows);
    RequestLines lines{};
    if (request != nullptr) {
        if (!jbgIsOk(openRequestLines(&lines, request, decoder->requestedWidth, decoder->P))) {
            closeRequestLines(&lines);
            return JbgErrNoMemory;
        }
        sink = requestLineSink(&lines);
    }
    sink.grayPlanes = gray ? 1 : 0;
    int status = JbgNeedMoreData;
    std::size_t at = BIHSize;
    while (at < stream.size() && status == JbgNeedMoreData) {
        const std::size_t length = std::min(piece, stream.size() - at);
        std::uint32_t position = 0;
        status = decodeChunk(decoder, stream.data() + at, static_cast<std::uint32_t>(length), &position, sink).code();
        if (status == JbgNeedMoreData && position != length) {
            status = ChunkNotUsedUp;
            break;
        }
        at += length;
    }
    closeRequestLines(&lines);
    return status;
}

// Decodes into memory at a requested size; the destination has room for `outputBytes`.
inline DecodeOutcome decodeToMemory(const std::vector<std::uint8_t>& stream, std::size_t piece, std::uint32_t width,
                                    std::uint32_t height, std::size_t outputBytes, bool gray = false)
{
    DecodeOutcome outcome;
    JbgDecoder decoder;
    outcome.setupStatus = setupDecoderAt(&decoder, stream.data(), width, height);
    if (outcome.setupStatus != JbgOk)
        return outcome;
    outcome.image.assign(outputBytes, 0);
    outcome.status = feedStream(&decoder, stream, piece, nullptr, outcome.image.data(), gray);
    releaseDecoder(&decoder);
    return outcome;
}

inline DecodeOutcome decodeFull(const std::vector<std::uint8_t>& stream, std::size_t piece = WholeStream)
{
    const JbgHeader header = parseHeader(stream.data());
    const std::size_t bytes = packedLineBytes(header.XD) * header.P * std::size_t{header.YD};
    return decodeToMemory(stream, piece, header.XD, header.YD, bytes);
}

// The size of layer `layer` of a stream, from its header, and the bytes of that layer in memory.
struct LayerSize {
    std::uint32_t width;
    std::uint32_t height;
};

inline LayerSize layerOf(const std::vector<std::uint8_t>& stream, unsigned layer)
{
    const JbgHeader header = parseHeader(stream.data());
    return {ceilShift(header.XD, header.D - layer), ceilShift(header.YD, header.D - layer)};
}

inline std::size_t layerBytes(const std::vector<std::uint8_t>& stream, unsigned layer)
{
    const LayerSize size = layerOf(stream, layer);
    return packedLineBytes(size.width) * stream[2] * std::size_t{size.height};
}

// Lines received by a line callback, with their flags.
struct CollectedLine {
    std::uint32_t number;
    std::uint32_t flags;
    std::vector<std::uint8_t> bytes;
};

struct LineCollector {
    std::vector<CollectedLine> lines;
    std::size_t lineBytes = 0;
    int declineAfter = -1;   // JbgFailure for every line after this many accepted ones
    int accepted = 0;
};

inline int collectLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags,
                       std::uint32_t lineNumber, std::uint32_t, std::intptr_t userValue)
{
    auto* collector = reinterpret_cast<LineCollector*>(userValue);
    collector->lines.push_back({lineNumber, flags, std::vector<std::uint8_t>(line, line + collector->lineBytes)});
    if (collector->declineAfter >= 0 && collector->accepted >= collector->declineAfter)
        return JbgFailure;
    collector->accepted += 1;
    return JbgOk;
}

// A load request over a bitmap record of the requested size (the rows are never touched: the
// collector receives the lines).
struct CallbackLoad {
    KernelBitmap bitmap{};
    FileInfoRecord fileInfo{};
    LoadOptions options{};
    LineCollector collector;
    LoadRequest request{};

    CallbackLoad(std::uint32_t width, std::uint32_t height, int planes, std::int32_t formatCode, std::int32_t passes)
    {
        bitmap.width = width;
        bitmap.height = height;
        fileInfo.formatCode = formatCode;
        options.passCount = passes;
        collector.lineBytes = packedLineBytes(width) * static_cast<std::size_t>(planes);
        request.bitmap = &bitmap;
        request.lineCallback = collectLine;
        request.userValue = reinterpret_cast<std::intptr_t>(&collector);
        request.fileInfo = &fileInfo;
        request.loadOptions = &options;
    }
};

}   // namespace dectest
