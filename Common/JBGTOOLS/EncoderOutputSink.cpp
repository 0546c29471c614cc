// The output sink of the encoder: a 1024-byte staging buffer drained to a kernel file or to
// the caller's memory area.
#include "OutputSink.h"

namespace {

// No buffer and no room: until a buffer is allocated the sink looks full, so that a stray
// putByte drains (and drops its byte) rather than writing through null.
void resetSink(OutputSink* sink)
{
    *sink = OutputSink{};
}

int allocateStaging(OutputSink* sink)
{
    sink->stagingBuffer = static_cast<std::uint8_t*>(jbgToolsAllocate(SinkStagingSize, 1));
    if (sink->stagingBuffer == nullptr)
        return JbgErrNoMemory;
    sink->stagingCapacity = SinkStagingSize;
    return JbgOk;
}

void releaseStaging(OutputSink* sink)
{
    if (sink->stagingBuffer != nullptr)
        jbgToolsRelease(sink->stagingBuffer);
    sink->stagingBuffer = nullptr;
    sink->stagingFill = 0;
    sink->stagingCapacity = 0;
}

int drainToMemory(OutputSink* sink)
{
    // Unsigned: a size word already used up leaves no room rather than a huge one.
    const std::uint32_t limit = *sink->memoryLimit;
    const std::uint32_t room = limit > sink->memoryWritten ? limit - sink->memoryWritten : 0;
    const std::uint32_t count = room < sink->stagingFill ? room : sink->stagingFill;
    if (count > 0)
        kernelCopy(sink->memoryTarget + sink->memoryWritten, sink->stagingBuffer, count);
    sink->memoryWritten += count;
    if (count < sink->stagingFill)
        sink->memoryCut = 1;   // the caller learns of the cut; the drain itself does not fail
    sink->stagingFill = 0;
    return JbgOk;
}

// Never called with an empty buffer: a write of nothing would cut the file at the current
// position, which may lie before data written earlier.
int drainToFile(OutputSink* sink)
{
    const std::int32_t written = kernelWrite(sink->fileHandle, sink->stagingBuffer, sink->stagingFill);
    if (written < 0 || static_cast<std::uint32_t>(written) != sink->stagingFill) {
        // Part of the buffer may have reached the file, so nothing behind it can be trusted.
        sink->writeFailed = 1;
        return JbgErrWrite;
    }
    sink->stagingFill = 0;
    return JbgOk;
}

}   // namespace

int openFileSink(OutputSink* sink, const char* fileName)
{
    resetSink(sink);
    // No truncation is asked for here: the encoder cuts the file at its end once it is written.
    sink->fileHandle = kernelOpen(fileName, KernelOpenReadWriteCreate, KernelPermissionWrite);
    if (sink->fileHandle == -1) {
        sink->fileHandle = 0;
        return JbgErrCreate;
    }
    // Without a buffer the handle stays in the sink; closeFileSink closes it.
    return allocateStaging(sink);
}

int openMemorySink(OutputSink* sink, std::uint8_t* destination, std::uint32_t* sizeWord)
{
    resetSink(sink);
    if (destination == nullptr || sizeWord == nullptr)
        return JbgErrBadParameter;
    sink->toMemory = 1;
    sink->memoryTarget = destination;
    sink->memoryLimit = sizeWord;
    return allocateStaging(sink);
}

int flushSink(OutputSink* sink)
{
    if (sink->writeFailed)
        return JbgErrWrite;
    if (sink->stagingFill == 0 || sink->stagingBuffer == nullptr)
        return JbgOk;
    if (sink->toMemory)
        return drainToMemory(sink);
    return drainToFile(sink);
}

int writeToSink(OutputSink* sink, const void* bytes, std::uint32_t count)
{
    if (!sinkHoldsFile(sink) || (bytes == nullptr && count > 0))
        return JbgErrBadParameter;
    int status = flushSink(sink);   // nothing staged at the head of the file: no call at all
    if (jbgIsOk(status) && count > 0)
        status = writeWholeToSink(sink, bytes, count);
    return status;
}

int truncateSinkHere(OutputSink* sink)
{
    if (!sinkHoldsFile(sink))
        return JbgErrBadParameter;
    int status = flushSink(sink);
    // The kernel's write of nothing is its only way to end a file at the current position.
    if (jbgIsOk(status) && kernelWrite(sink->fileHandle, sink->stagingBuffer, 0) != 0)
        status = JbgErrWrite;
    return status;
}

int closeFileSink(OutputSink* sink)
{
    int status = flushSink(sink);
    if (sink->fileHandle > 0)
        kernelClose(sink->fileHandle);
    sink->fileHandle = 0;
    releaseStaging(sink);
    return status;
}

int closeMemorySink(OutputSink* sink)
{
    int status = JbgOk;
    if (sink->memoryLimit != nullptr) {
        status = flushSink(sink);
        *sink->memoryLimit = sink->memoryWritten;
    }
    releaseStaging(sink);
    return status;
}
