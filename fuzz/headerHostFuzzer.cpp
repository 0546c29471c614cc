// A stream followed by a trailer that holds a requested size, decoded the way a host that
// follows the public header does: fltInfo over the stream as a file, then fltLoadBuffer with the
// same request, or with the size fltInfo reported, into a heap block of exactly the size
// fltInfo's answer gives (P x ceil(w / 8) bytes a line, h lines), so that AddressSanitizer sees
// any byte written past it. On the way, the height scan of the file through a small window is
// held to the same walk over the stream in memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzLimits.h"
#include "FuzzTemporary.h"
#include "JbgFilter.h"
#include "JbgFilterInternal.h"
#include "KernelTesting.h"

namespace {

// Trailer, the input's last bytes:
//   0  bit 0: a requested width is given; bit 1: a requested height is given; bit 2: the height
//      goes to fltLoadBuffer negated; bit 3: the request goes on as fltInfo lowered it, else
//      as it was given; bit 4: fltLoadBuffer is asked for the size fltInfo reported instead
//   1  requested width, big-endian 16 bits
//   3  requested height, big-endian 16 bits
constexpr std::size_t TrailerSize = 5;

// Destinations are allocated at the size fltInfo tells; larger ones are skipped.
constexpr std::uint64_t MaxDestinationBytes = std::uint64_t{1} << 24;

// The statuses fltLoadBuffer may answer; anything else is a fault in itself.
bool documentedStatus(int status)
{
    switch (status) {
    case JbgOk:
    case JbgNeedMoreData:
    case JbgAborted:
    case JbgErrNoMemory:
    case JbgErrNotJbig:
    case JbgErrBadParameter:
    case JbgErrUnsupported:
    case JbgErrCorrupt:
        return true;
    default:
        return false;
    }
}

const std::string& temporaryPath()
{
    static const std::string path = fuzztemporary::pathFor("headerHostFuzzer");
    return path;
}

struct Described {
    bool ok = false;
    FileInfoRecord full{};    // with no size requested
    FileInfoRecord layer{};   // for the trailer's request
    std::uint32_t loweredWidth = 0;
    std::uint32_t loweredHeight = 0;
};

// The height scan walks a file through a window that slides over it, and a stream in memory in
// place: both must come to the same result and height wherever the window's edges fall.
void compareScans(std::int32_t handle, const std::uint8_t* stream, std::size_t size, std::uint32_t window)
{
    constexpr std::uint32_t Untouched = 0x5A5A5A5A;
    std::uint32_t fromFile = Untouched;
    std::uint32_t inMemory = Untouched;
    const int fileStatus = scanForNewLengthInChunks(handle, &fromFile, window);
    const int memoryStatus = findNewLength(stream, size, &inMemory);
    if (fileStatus != memoryStatus || fromFile != inMemory)
        std::abort();
}

Described describe(const std::uint8_t* stream, std::size_t size, std::uint32_t width, std::uint32_t height,
                   std::uint32_t scanWindow)
{
    Described described;
    std::FILE* file = std::fopen(temporaryPath().c_str(), "wb");
    if (file == nullptr)
        return described;
    const bool written = std::fwrite(stream, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    const std::int32_t handle =
        written && closed ? kernelOpen(temporaryPath().c_str(), KernelOpenRead, KernelPermissionRead) : -1;
    if (handle == -1) {
        std::remove(temporaryPath().c_str());
        return described;
    }
    InfoRequest full{handle, &described.full, 0, 0};
    InfoRequest asked{handle, &described.layer, width, height};
    described.ok = fltInfo(&full) == JbgOk && fltInfo(&asked) == JbgOk;
    described.loweredWidth = asked.requestedWidth;
    described.loweredHeight = asked.requestedHeight;
    compareScans(handle, stream, size, scanWindow);
    kernelClose(handle);
    std::remove(temporaryPath().c_str());   // a replay run leaves nothing behind
    return described;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < BIHSize + TrailerSize || size > 0x7FFFFFFF)
        return 0;
    const std::uint8_t* trailer = data + size - TrailerSize;
    const std::size_t streamSize = size - TrailerSize;
    const std::uint32_t width = (trailer[0] & 1) != 0 ? (std::uint32_t{trailer[1]} << 8) | trailer[2] : 0;
    const std::uint32_t height = (trailer[0] & 2) != 0 ? (std::uint32_t{trailer[3]} << 8) | trailer[4] : 0;

    const std::uint32_t scanWindow = ScanChunkMinimum + (trailer[1] ^ trailer[4]) % 48u;
    const Described described = describe(data, streamSize, width, height, scanWindow);
    if (kernelOpenFileCount() != 0 || kernelOutstandingAllocations() != 0)
        std::abort();
    if (!described.ok)
        return 0;   // a host that follows the header stops here

    // The decoder's own buffers follow the height that fltInfo recovered.
    JbgHeader header = parseHeader(data);
    header.YD = described.full.height;
    if (!fuzzlimits::fitsBudget(header, true) || !fuzzlimits::tallImageWorkFits(header, data, streamSize))
        return 0;
    const FileInfoRecord& layer = described.layer;
    const std::uint64_t stride = fuzzlimits::lineBytes(layer.width) * static_cast<std::uint64_t>(layer.bitsPerPixel);
    const std::uint64_t destinationBytes = stride * layer.height;
    if (destinationBytes == 0 || destinationBytes > MaxDestinationBytes)
        return 0;

    // Both on the heap at exactly their sizes: the stream, so that a read past its end is caught
    // even when the input lives in a larger buffer, and the destination.
    const std::vector<std::uint8_t> stream(data, data + streamSize);
    const std::unique_ptr<std::uint8_t[]> destination(new std::uint8_t[destinationBytes]);
    const bool lowered = (trailer[0] & 8) != 0;
    const bool reported = (trailer[0] & 16) != 0;
    std::int64_t askedWidth = lowered ? described.loweredWidth : width;
    std::int64_t askedHeight = lowered ? described.loweredHeight : height;
    if (reported) {
        askedWidth = layer.width;
        askedHeight = layer.height;
    }
    if ((trailer[0] & 4) != 0)
        askedHeight = -askedHeight;
    const int status =
        fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                      reinterpret_cast<std::intptr_t>(destination.get()), 0, static_cast<std::intptr_t>(askedWidth),
                      static_cast<std::intptr_t>(askedHeight), 0, 0, 0);
    if (!documentedStatus(status) || kernelOutstandingAllocations() != 0)
        std::abort();
    return 0;
}
