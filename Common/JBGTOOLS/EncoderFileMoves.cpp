// Moving regions of the output file: a progressive file is coded highest layer first and its
// stripe data entities are moved into the order the header's order byte gives, within the file
// itself, a block at a time, so that no layer is held in memory for it.
#include "EncoderInternal.h"

namespace {

constexpr std::uint32_t TransferBlock = 1024;

}

int appendFileRegion(OutputSink* sink, std::int64_t position, std::int64_t count)
{
    std::uint8_t block[TransferBlock];
    do {
        const std::uint32_t wanted =
            count < TransferBlock ? static_cast<std::uint32_t>(count > 0 ? count : 0) : TransferBlock;
        const std::int32_t got = readBackFromSink(sink, position, block, wanted);
        if (got != static_cast<std::int32_t>(wanted))
            return JbgErrWrite;
        const int status = appendToSink(sink, block, static_cast<std::uint32_t>(got));
        if (!jbgIsOk(status))
            return status;
        position += got;
        count -= TransferBlock;
    } while (count > 0);
    return JbgOk;
}

int moveFileTail(OutputSink* sink, std::int64_t source, std::int64_t destination)
{
    std::uint8_t block[TransferBlock];
    // Knowing where the file ends tells a short read in the middle from the end of the tail.
    const std::int64_t end = sinkFileEnd(sink);
    if (end < 0 || end < source)
        return JbgErrWrite;
    std::int32_t got = 0;
    do {
        const std::int64_t remaining = end - source;
        const std::uint32_t wanted = remaining < TransferBlock ? static_cast<std::uint32_t>(remaining) : TransferBlock;
        got = readBackFromSink(sink, source, block, TransferBlock);
        if (got < 0 || static_cast<std::uint32_t>(got) != wanted)
            return JbgErrWrite;
        const int status = writeSinkAt(sink, destination, block, static_cast<std::uint32_t>(got));
        if (!jbgIsOk(status))
            return status;
        source += got;
        destination += got;
    } while (got == static_cast<std::int32_t>(TransferBlock));
    // The bytes behind this point are the copies just moved down.
    return truncateSinkHere(sink);
}

int rearrangeLayers(OutputSink* sink, const std::int64_t* offsets, int highestLayer)
{
    for (int l = 0; l < highestLayer; ++l) {
        const int status = appendFileRegion(sink, offsets[l + 1], offsets[l] - offsets[l + 1]);
        if (!jbgIsReady(status))
            return status;
    }
    return moveFileTail(sink, offsets[0], offsets[highestLayer]);
}
