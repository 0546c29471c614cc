// fltInfo, which describes a file from its header without decoding it, and the height recovery
// that finds the first NEWLEN segment of a file whose header leaves the height open.
#include <algorithm>

#include "JbgFilterInternal.h"

namespace {

constexpr wchar_t FormatName[] = L"JBIG";
constexpr std::size_t FormatNameCapacity = sizeof(FileInfoRecord{}.formatName) / sizeof(wchar_t);
constexpr std::int32_t TwelvePlaneOrderCode = 2;

// The bytes of the stream that the walk can see at once: the whole stream when it lies in
// memory, else a window over the file that slides forward as the walk goes on. The walk only
// ever moves forward and looks at no more than the header at once, so a small window serves
// a file of any size; skipped bytes (the private table, COMMENT contents) are seeked over.
struct ScanWindow {
    std::int32_t fileHandle;   // -1 for a stream in memory
    std::uint64_t size;        // of the whole stream
    std::uint8_t* bytes;
    std::uint32_t capacity;
    std::uint64_t base;           // stream offset of bytes[0]
    std::uint64_t filled;         // bytes held from base on
    std::uint64_t filePosition;   // where the next read of the file starts
};

// The largest marker-segment head the walk looks into: ESC, the marker code and LC.
constexpr std::uint32_t ScanHeadBytes = 6;

const std::uint8_t* heldAt(const ScanWindow& window, std::uint64_t offset)
{
    return window.bytes + (offset - window.base);
}

// Makes the `need` bytes from `offset` visible, which the caller has checked lie inside the
// stream. False when the file cannot be read there in full: it changed under us or failed.
bool hold(ScanWindow* window, std::uint64_t offset, std::uint32_t need)
{
    const std::uint64_t heldEnd = window->base + window->filled;
    if (offset >= window->base && offset + need <= heldEnd)
        return true;
    if (window->fileHandle < 0)
        return false;
    std::uint64_t kept = 0;
    if (offset < heldEnd) {
        kept = heldEnd - offset;
        kernelCopy(window->bytes, heldAt(*window, offset), static_cast<std::size_t>(kept));
    }
    window->base = offset;
    window->filled = kept;
    const std::uint64_t next = offset + kept;
    if (next != window->filePosition && kernelSeek(window->fileHandle, static_cast<std::int64_t>(next),
                                                   KernelSeekStart) != static_cast<std::int64_t>(next))
        return false;
    window->filePosition = next;
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(window->capacity - kept, window->size - next));
    const std::int32_t got = kernelRead(window->fileHandle, window->bytes + kept, want);
    if (got < 0 || static_cast<std::uint32_t>(got) != want)
        return false;
    window->filled += want;
    window->filePosition += want;
    return window->filled >= need;
}

// A stripe data entity ends at the first marker that is not a stuffed 0xFF: its offset, or
// the stream's size when none follows (with a byte behind it to tell it from a stuffed one).
// False on a failed read.
bool findMarkerFrom(ScanWindow* window, std::uint64_t* offset)
{
    std::uint64_t at = *offset;
    while (window->size - at >= 2) {
        if (!hold(window, at, 2))
            return false;
        const std::uint8_t* p = heldAt(*window, at);
        if (p[0] == MarkerESC) {
            if (p[1] != MarkerSTUFF) {
                *offset = at;
                return true;
            }
            at += 2;   // a stuffed data byte, never a marker
            continue;
        }
        // The window's last byte is left out so that the byte behind a found 0xFF is held too;
        // it is looked at again once the window has moved on.
        const std::uint64_t limit = window->base + window->filled - 1;
        const auto* found =
            static_cast<const std::uint8_t*>(kernelFindByte(p, MarkerESC, static_cast<std::size_t>(limit - at)));
        at = found != nullptr ? at + static_cast<std::uint64_t>(found - p) : limit;
    }
    *offset = window->size;
    return true;
}

enum class WalkStep { GoOn, Stop };

// One position of the walk: a decision (ABORT, a NEWLEN with its value, no way on, a clean
// end) or the offset of the next segment. Mirrors nextSegment over a sliding window.
WalkStep walkOnce(ScanWindow* window, std::uint64_t* offset, std::uint32_t* height, int* status)
{
    const std::uint64_t at = *offset;
    const std::uint64_t left = window->size - at;
    *status = JbgFailure;
    if (left < 2)
        return WalkStep::Stop;
    if (!hold(window, at, static_cast<std::uint32_t>(std::min<std::uint64_t>(left, ScanHeadBytes)))) {
        *status = JbgErrRead;
        return WalkStep::Stop;
    }
    const std::uint8_t* p = heldAt(*window, at);
    std::uint64_t next = 0;
    if (p[0] == MarkerESC && p[1] != MarkerSTUFF) {
        switch (p[1]) {
        case MarkerSDNORM:
        case MarkerSDRST:
            next = at + 2;
            break;
        case MarkerABORT:
            return WalkStep::Stop;
        case MarkerNEWLEN:
            if (left < 6)
                return WalkStep::Stop;   // a cut-off NEWLEN gives no usable height
            *height = readBigEndian32(p + 2);
            *status = JbgOk;
            return WalkStep::Stop;
        case MarkerATMOVE:
            if (left < 8)
                return WalkStep::Stop;
            next = at + 8;
            break;
        case MarkerCOMMENT: {
            if (left < 6)
                return WalkStep::Stop;
            const std::uint32_t lc = readBigEndian32(p + 2);
            if (left - 6 < lc)
                return WalkStep::Stop;
            next = at + 6 + lc;
            break;
        }
        default:
            return WalkStep::Stop;
        }
    } else {
        next = at;
        if (!findMarkerFrom(window, &next)) {
            *status = JbgErrRead;
            return WalkStep::Stop;
        }
        if (next == window->size)
            return WalkStep::Stop;   // stripe data with no marker behind it
    }
    if (next == window->size) {
        *status = JbgOk;   // a clean end without NEWLEN: the height stays as the header says
        return WalkStep::Stop;
    }
    *offset = next;
    return WalkStep::GoOn;
}

// DPON and DPPRIV with DPLAST clear: a private prediction table of its own follows the header.
bool privateDPTableFollows(const JbgHeader& header)
{
    return (header.options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) == (OptionDPON | OptionDPPRIV);
}

// The walk from the byte behind the header (and its private table) to the first NEWLEN.
int walkForNewLength(ScanWindow* window, std::uint32_t* height)
{
    if (window->size < BIHSize)
        return JbgFailure;
    if (!hold(window, 0, BIHSize))
        return JbgErrRead;
    std::uint64_t offset = BIHSize;
    if (privateDPTableFollows(parseHeader(heldAt(*window, 0)))) {
        if (window->size - offset <= PrivateDPTableSize)
            return JbgErrRead;   // nothing behind the private table
        offset += PrivateDPTableSize;
    }
    if (offset >= window->size)
        return JbgErrRead;
    // The segment directly behind the header is examined too: a NEWLEN written there, before
    // any stripe, would otherwise be stepped over by the first advance of the walk.
    int status = JbgFailure;
    while (walkOnce(window, &offset, height, &status) == WalkStep::GoOn) {}
    return status;
}

// Written before the order code is read, so that a file too short for it still has these.
void describeLayer(FileInfoRecord* info, LayerChoice layer, std::uint8_t planes)
{
    info->width = layer.width;
    info->height = layer.height;
    info->formatCode = FormatJbigFile;
    info->bitsPerPixel = planes;
}

// 16-plane files carry the kernel's order code in their palette segment; 12-plane files have a
// fixed one.
int readOrderCode(std::int32_t fileHandle, std::uint8_t planes, std::int32_t* orderCode)
{
    *orderCode = planes == 12 ? TwelvePlaneOrderCode : 0;
    if (planes != 16)
        return JbgOk;
    std::uint8_t head[PaletteSegmentHeadSize];
    if (kernelRead(fileHandle, head, PaletteSegmentHeadSize) != static_cast<std::int32_t>(PaletteSegmentHeadSize))
        return JbgErrRead;
    if (isPaletteSegment(head))
        *orderCode = head[PaletteSegmentOrderCodeOffset];
    return JbgOk;
}

void describeLayout(FileInfoRecord* info, LayerChoice layer, std::uint8_t planes, std::int32_t orderCode)
{
    info->orderCode = orderCode;
    info->rowOrder = TopLineFirst;
    // Unsigned 32-bit on purpose: the kernel's record holds the size in this width.
    info->sizeInBytes = (((layer.width * std::uint32_t{planes} + 31u) >> 3) & ~std::uint32_t{3}) * layer.height;
    for (std::size_t i = 0; i < FormatNameCapacity; ++i) {
        info->formatName[i] = i + 1 < FormatNameCapacity ? FormatName[i] : L'\0';
        if (FormatName[i] == L'\0')
            break;
    }
}

}   // namespace

LayerChoice chooseLayer(const JbgHeader& header, std::uint32_t* requestedWidth, std::uint32_t* requestedHeight)
{
    *requestedWidth = std::min(*requestedWidth, header.XD);
    *requestedHeight = std::min(*requestedHeight, header.YD);
    const JbgPlanStream stream{header.XD, header.YD, header.D};
    const JbgPlanRequest request{*requestedWidth, *requestedHeight, 0, JbgPlanByWidthFirst};
    const JbgPlan plan = jbgPlanDecode(&stream, &request);
    return LayerChoice{plan.width, plan.height, plan.halvings};
}

int findNewLength(const std::uint8_t* stream, std::size_t size, std::uint32_t* height)
{
    if (stream == nullptr || height == nullptr)
        return JbgErrBadParameter;
    // Read in place: the window is the whole stream and never moves.
    ScanWindow window{-1, size, const_cast<std::uint8_t*>(stream), 0, 0, size, 0};
    return walkForNewLength(&window, height);
}

int scanForNewLengthInChunks(std::int32_t fileHandle, std::uint32_t* height, std::uint32_t chunkBytes)
{
    int status = JbgFailure;
    ScanWindow window{fileHandle, 0, nullptr, std::max(chunkBytes, ScanChunkMinimum), 0, 0, 0};
    const std::int64_t size = kernelSeek(fileHandle, 0, KernelSeekEnd);

    if (height == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    if (size < static_cast<std::int64_t>(BIHSize))
        goto done;   // also a failed seek: no usable height either way
    if (kernelSeek(fileHandle, 0, KernelSeekStart) != 0) {
        status = JbgErrRead;
        goto done;
    }
    window.size = static_cast<std::uint64_t>(size);
    window.capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(window.capacity, window.size));
    window.bytes = static_cast<std::uint8_t*>(jbgFilterAllocate(window.capacity, 1));
    if (window.bytes == nullptr)
        goto done;
    status = walkForNewLength(&window, height);
    // Callers rely on the scan ending where a read of the whole file would have left the file.
    if (status != JbgErrRead)
        kernelSeek(fileHandle, 0, KernelSeekEnd);

done:
    jbgFilterRelease(window.bytes);
    return status;
}

int scanForNewLength(std::int32_t fileHandle, std::uint32_t* height)
{
    return scanForNewLengthInChunks(fileHandle, height, ScanChunkSize);
}

// The height scan for a caller that reads on: the position it noted is restored afterwards.
int recoverHeight(std::int32_t fileHandle, std::uint32_t* height)
{
    const std::int64_t resume = kernelSeek(fileHandle, 0, KernelSeekCurrent);
    int status = resume < 0 ? JbgErrRead : scanForNewLength(fileHandle, height);
    if (jbgIsOk(status) && kernelSeek(fileHandle, resume, KernelSeekStart) != resume)
        status = JbgErrRead;
    return status;
}

extern "C" int fltInfo(InfoRequest* request)
{
    int status = JbgOk;
    JbgHeader header{};
    LayerChoice layer{};
    std::int32_t orderCode = 0;

    if (request == nullptr || request->fileInfo == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    status = readFirstHeader(request->fileHandle, &header);
    if (!jbgIsOk(status))
        goto done;
    if (heightToRecover(header.YD)) {
        status = recoverHeight(request->fileHandle, &header.YD);
        if (!jbgIsOk(status))
            goto done;
    }
    // Nothing of the request or the record is written before this point: a refused file leaves
    // both as they were.
    layer = chooseLayer(header, &request->requestedWidth, &request->requestedHeight);
    describeLayer(request->fileInfo, layer, header.P);
    status = readOrderCode(request->fileHandle, header.P, &orderCode);
    if (!jbgIsOk(status))
        goto done;
    describeLayout(request->fileInfo, layer, header.P, orderCode);

done:
    return status;
}
