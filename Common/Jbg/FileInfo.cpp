// fltInfo, which describes a file from its header without decoding it, and the height recovery
// that finds the first NEWLEN segment of a file whose header leaves the height open.
#include <algorithm>

#include "JbgFilterInternal.h"

namespace {

// Files larger than one read can move are read in pieces of this size.
constexpr std::uint32_t ScanReadPiece = 0x40000000;

constexpr wchar_t FormatName[] = L"JBIG";
constexpr std::size_t FormatNameCapacity = sizeof(FileInfoRecord{}.formatName) / sizeof(wchar_t);
constexpr std::int32_t TwelvePlaneOrderCode = 2;

// Reads `size` bytes in full; a short piece means the file changed under us or failed.
bool readWholeFile(std::int32_t fileHandle, std::uint8_t* buffer, std::uint64_t size)
{
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t left = size - done;
        const std::uint32_t piece = left < ScanReadPiece ? static_cast<std::uint32_t>(left) : ScanReadPiece;
        const std::int32_t got = kernelRead(fileHandle, buffer + done, piece);
        if (got < 0 || static_cast<std::uint32_t>(got) != piece)
            return false;
        done += piece;
    }
    return true;
}

// The outcome of looking at one position of the walk: go on, or stop with a status.
enum class ScanStep { GoOn, Stop };

ScanStep examineSegment(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t* height, int* status)
{
    if (end - p < 2 || p[0] != MarkerESC)
        return ScanStep::GoOn;
    if (p[1] == MarkerABORT) {
        *status = JbgFailure;
        return ScanStep::Stop;
    }
    if (p[1] == MarkerNEWLEN && end - p >= 6) {
        *height = readBigEndian32(p + 2);
        *status = JbgOk;
        return ScanStep::Stop;
    }
    return ScanStep::GoOn;   // a cut-off NEWLEN is refused by the next step of the walk
}

// DPON and DPPRIV with DPLAST clear: a private prediction table of its own follows the header.
bool privateDPTableFollows(const JbgHeader& header)
{
    return (header.options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) == (OptionDPON | OptionDPPRIV);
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
    if (*requestedWidth == 0 && *requestedHeight == 0)
        return LayerChoice{header.XD, header.YD, 0};
    int halvings =
        *requestedWidth != 0 ? halvingCount(header.XD, *requestedWidth) : halvingCount(header.YD, *requestedHeight);
    // The requested sizes never exceed the image, so the count is never negative; D bounds it.
    halvings = std::clamp(halvings, 0, int{header.D});
    const auto k = static_cast<unsigned>(halvings);
    return LayerChoice{ceilShift(header.XD, k), ceilShift(header.YD, k), k};
}

int findNewLength(const std::uint8_t* stream, std::size_t size, std::uint32_t* height)
{
    if (stream == nullptr || height == nullptr)
        return JbgErrBadParameter;
    if (size < BIHSize)
        return JbgFailure;
    const std::uint8_t* const end = stream + size;
    const std::uint8_t* p = stream + BIHSize;
    if (privateDPTableFollows(parseHeader(stream))) {
        if (static_cast<std::uint64_t>(end - p) <= PrivateDPTableSize)
            return JbgErrRead;   // nothing behind the private table
        p += PrivateDPTableSize;
    }
    if (p >= end)
        return JbgErrRead;
    // The segment directly behind the header is examined too: a NEWLEN written there, before
    // any stripe, would otherwise be stepped over by the first advance of the walk.
    int status = JbgFailure;
    for (;;) {
        if (examineSegment(p, end, height, &status) == ScanStep::Stop)
            return status;
        p = nextSegment(p, static_cast<std::size_t>(end - p));
        if (p == nullptr)
            return JbgFailure;
        if (p == end)
            return JbgOk;   // a clean end without NEWLEN: the height stays as the header says
    }
}

int scanForNewLength(std::int32_t fileHandle, std::uint32_t* height)
{
    int status = JbgFailure;
    std::uint8_t* buffer = nullptr;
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
    if (static_cast<std::uint64_t>(size) > SIZE_MAX)
        goto done;
    buffer = static_cast<std::uint8_t*>(jbgFilterAllocate(static_cast<std::size_t>(size), 1));
    if (buffer == nullptr)
        goto done;
    if (!readWholeFile(fileHandle, buffer, static_cast<std::uint64_t>(size))) {
        status = JbgErrRead;
        goto done;
    }
    status = findNewLength(buffer, static_cast<std::size_t>(size), height);

done:
    jbgFilterRelease(buffer);
    return status;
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
