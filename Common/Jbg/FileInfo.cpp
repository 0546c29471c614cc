// fltInfo, which describes a file from its header without decoding it, and the height recovery
// that finds the first NEWLEN segment of a file whose header leaves the height open.
#include "JbgFilterInternal.h"

namespace {

// Files larger than one read can move are read in pieces of this size.
constexpr std::uint32_t ScanReadPiece = 0x40000000;

constexpr wchar_t FormatName[] = L"JBIG";
constexpr std::size_t FormatNameCapacity = sizeof(FileInfoRecord{}.formatName) / sizeof(wchar_t);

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

}   // namespace

int scanForNewLength(std::int32_t fileHandle, std::uint32_t* height)
{
    int status = JbgFailure;
    std::uint8_t* buffer = nullptr;
    const std::int64_t size = kernelSeek(fileHandle, 0, KernelSeekEnd);
    const std::uint8_t* p = nullptr;
    const std::uint8_t* end = nullptr;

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
    end = buffer + size;
    p = buffer + BIHSize;
    if ((buffer[19] & 7) == (OptionDPON | OptionDPPRIV)) {
        if (static_cast<std::uint64_t>(end - p) <= PrivateDPTableSize) {
            status = JbgErrRead;   // nothing behind the private table
            goto done;
        }
        p += PrivateDPTableSize;
    }
    if (p >= end) {
        status = JbgErrRead;
        goto done;
    }
    // The segment directly behind the header is examined too: a NEWLEN written there, before
    // any stripe, would otherwise be stepped over by the first advance of the walk.
    for (;;) {
        if (examineSegment(p, end, height, &status) == ScanStep::Stop)
            goto done;
        p = nextSegment(p, static_cast<std::size_t>(end - p));
        if (p == nullptr) {
            status = JbgFailure;
            goto done;
        }
        if (p == end) {
            status = JbgOk;   // a clean end without NEWLEN: the height stays as the header says
            goto done;
        }
    }

done:
    jbgFilterRelease(buffer);
    return status;
}

extern "C" int fltInfo(InfoRequest* request)
{
    int status = JbgOk;
    std::uint8_t segmentHead[PaletteSegmentHeadSize];
    FileInfoRecord* info = nullptr;
    JbgHeader header{};
    std::uint32_t height = 0;
    std::uint32_t requestedWidth = 0;
    std::uint32_t requestedHeight = 0;
    std::uint32_t width = 0;
    std::uint32_t layerHeight = 0;
    std::int32_t orderCode = 0;

    if (request == nullptr || request->fileInfo == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    info = request->fileInfo;
    status = readFirstHeader(request->fileHandle, &header);
    if (status != JbgOk)
        goto done;
    height = header.YD;
    if (height >= 0xFFFF) {
        const std::int64_t resumeAt = kernelSeek(request->fileHandle, 0, KernelSeekCurrent);
        status = scanForNewLength(request->fileHandle, &height);
        if (status != JbgOk)
            goto done;
        if (resumeAt < 0 || kernelSeek(request->fileHandle, resumeAt, KernelSeekStart) != resumeAt) {
            status = JbgErrRead;
            goto done;
        }
    }

    requestedWidth = request->requestedWidth < header.XD ? request->requestedWidth : header.XD;
    requestedHeight = request->requestedHeight < height ? request->requestedHeight : height;
    request->requestedWidth = requestedWidth;
    request->requestedHeight = requestedHeight;
    width = header.XD;
    layerHeight = height;
    if (requestedWidth != 0 || requestedHeight != 0) {
        // Only the width counts when both are given.
        int k = requestedWidth != 0 ? halvingCount(header.XD, requestedWidth) : halvingCount(height, requestedHeight);
        if (k > header.D)
            k = header.D;
        if (k < 0)
            k = 0;
        width = ceilShift(header.XD, static_cast<unsigned>(k));
        layerHeight = ceilShift(height, static_cast<unsigned>(k));
    }
    info->width = width;
    info->height = layerHeight;
    info->formatCode = FormatJbigFile;
    info->bitsPerPixel = header.P;

    if (header.P == 16) {
        if (kernelRead(request->fileHandle, segmentHead, PaletteSegmentHeadSize) !=
            static_cast<std::int32_t>(PaletteSegmentHeadSize)) {
            status = JbgErrRead;
            goto done;
        }
        orderCode = isPaletteSegment(segmentHead) ? segmentHead[PaletteSegmentOrderCodeOffset] : 0;
    } else if (header.P == 12) {
        orderCode = 2;
    }
    info->orderCode = orderCode;
    info->rowOrder = 1;
    // Unsigned 32-bit on purpose: the kernel's record holds the size in this width.
    info->sizeInBytes = (((width * std::uint32_t{header.P} + 31u) >> 3) & ~std::uint32_t{3}) * layerHeight;
    for (std::size_t i = 0; i < FormatNameCapacity; ++i) {
        info->formatName[i] = i + 1 < FormatNameCapacity ? FormatName[i] : L'\0';
        if (FormatName[i] == L'\0')
            break;
    }
    status = JbgOk;

done:
    return status;
}
