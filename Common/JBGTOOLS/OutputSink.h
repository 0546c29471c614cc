// The encoder's output sink: a 1024-byte staging buffer drained to a file or to the caller's
// memory, with the byte-wise put that the coder calls inline.
#pragma once

#include <cstdint>

#include "JbgFormat.h"

constexpr std::uint32_t SinkStagingSize = 1024;

struct OutputSink {
    std::uint8_t* stagingBuffer;
    std::uint32_t stagingCapacity;
    std::uint32_t stagingFill;
    std::int32_t fileHandle;
    std::uint8_t* memoryTarget;
    std::uint32_t* memoryLimit;
    std::uint32_t memoryWritten;
    std::uint32_t toMemory;
    std::uint32_t writeFailed;   // a file write fell short: every later drain fails too
    std::uint32_t memoryCut;     // bytes were dropped for want of room in the memory area
};

// JbgOk; JbgErrCreate when the file cannot be opened; JbgErrNoMemory without a staging buffer,
// the file then staying open in the sink for closeFileSink.
[[nodiscard]] int openFileSink(OutputSink* sink, const char* fileName);
// JbgOk; JbgErrBadParameter without a destination or size word; JbgErrNoMemory.
[[nodiscard]] int openMemorySink(OutputSink* sink, std::uint8_t* destination, std::uint32_t* sizeWord);
// JbgOk, or JbgErrWrite once a file write has fallen short.
[[nodiscard]] int flushSink(OutputSink* sink);
[[nodiscard]] int closeFileSink(OutputSink* sink);
// JbgOk; the size word receives the count of bytes stored.
[[nodiscard]] int closeMemorySink(OutputSink* sink);

// Every byte of the output file passes through the operations below or the staging buffer, so
// the sink alone knows whether the file can still be trusted. The file operations refuse a
// memory sink with JbgErrBadParameter; a failed or short transfer is JbgErrWrite.

// Bytes that stand apart from the coded data (header, private table, palette segment): staged
// bytes go first, then these in one write of their own.
[[nodiscard]] int writeToSink(OutputSink* sink, const void* bytes, std::uint32_t count);
// Ends the file at the position reached, after the staged bytes: a file that was longer before
// must not keep its old tail.
[[nodiscard]] int truncateSinkHere(OutputSink* sink);

// The file itself, for the moves of written regions: in-line, as the moves call them once a
// block.
inline bool sinkHoldsFile(const OutputSink* sink)
{
    return sink != nullptr && sink->toMemory == 0 && sink->fileHandle > 0;
}

// Where the next drained byte will land (every stripe ends with a drain), or the file's end;
// -1 when the kernel cannot tell.
inline std::int64_t sinkFilePosition(const OutputSink* sink)
{
    return sinkHoldsFile(sink) ? kernelSeek(sink->fileHandle, 0, KernelSeekCurrent) : -1;
}

inline std::int64_t sinkFileEnd(const OutputSink* sink)
{
    return sinkHoldsFile(sink) ? kernelSeek(sink->fileHandle, 0, KernelSeekEnd) : -1;
}

// Reads back up to `capacity` bytes from `position`: the count read, or -1.
inline std::int32_t readBackFromSink(const OutputSink* sink, std::int64_t position, std::uint8_t* bytes,
                                     std::uint32_t capacity)
{
    if (!sinkHoldsFile(sink) || kernelSeek(sink->fileHandle, position, KernelSeekStart) != position)
        return -1;
    return kernelRead(sink->fileHandle, bytes, capacity);
}

// The whole count at the file's current position, or JbgErrWrite, after which the sink fails
// every later drain.
[[nodiscard]] inline int writeWholeToSink(OutputSink* sink, const void* bytes, std::uint32_t count)
{
    const std::int32_t written = kernelWrite(sink->fileHandle, bytes, count);
    if (written < 0 || static_cast<std::uint32_t>(written) != count) {
        // A write that fell short leaves a gap in the file: nothing written behind it can be
        // trusted.
        sink->writeFailed = 1;
        return JbgErrWrite;
    }
    return JbgOk;
}

// Writes at a position, or at the file's end; a write of nothing moves the position only.
[[nodiscard]] inline int writeSinkAt(OutputSink* sink, std::int64_t position, const std::uint8_t* bytes,
                                     std::uint32_t count)
{
    if (!sinkHoldsFile(sink))
        return JbgErrBadParameter;
    if (kernelSeek(sink->fileHandle, position, KernelSeekStart) != position)
        return JbgErrWrite;
    return count > 0 ? writeWholeToSink(sink, bytes, count) : JbgOk;
}

[[nodiscard]] inline int appendToSink(OutputSink* sink, const std::uint8_t* bytes, std::uint32_t count)
{
    if (!sinkHoldsFile(sink))
        return JbgErrBadParameter;
    if (kernelSeek(sink->fileHandle, 0, KernelSeekEnd) < 0)
        return JbgErrWrite;
    return count > 0 ? writeWholeToSink(sink, bytes, count) : JbgOk;
}

// The buffer drains exactly when its 1024th byte arrives. It stays full only after a failed
// write; bytes put after that are dropped and the failure is reported again. The coder may drop
// the result through putCodedByte: a failed drain stays in the sink, and the flush that ends
// every stripe reports it.
[[nodiscard]] inline int putByte(OutputSink* sink, std::uint8_t byte)
{
    if (sink->stagingFill >= sink->stagingCapacity)
        return flushSink(sink);
    sink->stagingBuffer[sink->stagingFill++] = byte;
    if (sink->stagingFill >= sink->stagingCapacity)
        return flushSink(sink);
    return JbgOk;
}

// A byte of coded data, whose write failure the stripe's closing flush reports (see putByte).
inline void putCodedByte(OutputSink* sink, std::uint8_t byte)
{
    static_cast<void>(putByte(sink, byte));   // the failure stays in the sink until the stripe's flush
}
