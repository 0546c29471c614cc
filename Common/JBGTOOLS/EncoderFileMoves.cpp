// Moving regions of the output file: a progressive file is coded highest layer first and its
// stripe data entities are moved into the order the header's order byte gives, within the file
// itself, a block at a time, so that no layer is held in memory for it.
#include "EncoderInternal.h"

namespace {

constexpr std::uint32_t TransferBlock = 1024;

}

int appendFileRegion(std::int32_t fileHandle, std::int64_t position, std::int64_t count)
{
    std::uint8_t block[TransferBlock];
    do {
        const std::uint32_t wanted =
            count < TransferBlock ? static_cast<std::uint32_t>(count > 0 ? count : 0) : TransferBlock;
        if (kernelSeek(fileHandle, position, KernelSeekStart) != position)
            return JbgErrWrite;
        const std::int32_t got = kernelRead(fileHandle, block, wanted);
        if (got != static_cast<std::int32_t>(wanted))
            return JbgErrWrite;
        if (kernelSeek(fileHandle, 0, KernelSeekEnd) < 0)
            return JbgErrWrite;
        if (got > 0 && kernelWrite(fileHandle, block, static_cast<std::uint32_t>(got)) != got)
            return JbgErrWrite;
        position += got;
        count -= TransferBlock;
    } while (count > 0);
    return JbgOk;
}

int moveFileTail(std::int32_t fileHandle, std::int64_t source, std::int64_t destination)
{
    std::uint8_t block[TransferBlock];
    // Knowing where the file ends tells a short read in the middle from the end of the tail.
    const std::int64_t end = kernelSeek(fileHandle, 0, KernelSeekEnd);
    if (end < 0 || end < source)
        return JbgErrWrite;
    std::int32_t got = 0;
    do {
        const std::int64_t remaining = end - source;
        const std::uint32_t wanted = remaining < TransferBlock ? static_cast<std::uint32_t>(remaining) : TransferBlock;
        if (kernelSeek(fileHandle, source, KernelSeekStart) != source)
            return JbgErrWrite;
        got = kernelRead(fileHandle, block, TransferBlock);
        if (got < 0 || static_cast<std::uint32_t>(got) != wanted)
            return JbgErrWrite;
        if (kernelSeek(fileHandle, destination, KernelSeekStart) != destination)
            return JbgErrWrite;
        if (got > 0 && kernelWrite(fileHandle, block, static_cast<std::uint32_t>(got)) != got)
            return JbgErrWrite;
        source += got;
        destination += got;
    } while (got == static_cast<std::int32_t>(TransferBlock));
    // A write of nothing ends the file here: the bytes behind are the copies just moved down.
    if (kernelWrite(fileHandle, block, 0) != 0)
        return JbgErrWrite;
    return JbgOk;
}

int rearrangeLayers(std::int32_t fileHandle, const std::int64_t* offsets, int highestLayer)
{
    for (int l = 0; l < highestLayer; ++l) {
        const int status = appendFileRegion(fileHandle, offsets[l + 1], offsets[l] - offsets[l + 1]);
        if (!jbgIsReady(status))
            return status;
    }
    return moveFileTail(fileHandle, offsets[0], offsets[highestLayer]);
}
