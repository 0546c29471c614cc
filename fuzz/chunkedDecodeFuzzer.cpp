// A stream followed by a trailer of settings: either fltLoad over a temporary file, with the
// trailer's format code, requested size, pass count and callback behaviour, or the decoder fed
// in pieces whose sizes the trailer draws. Either way every path must end with a status and
// with no allocation or file left behind.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "DecoderInternal.h"
#include "FuzzLimits.h"
#include "FuzzTemporary.h"
#include "JbgFilter.h"
#include "JbgFilterInternal.h"
#include "KernelTesting.h"
#include "LoadLines.h"

namespace {

// Trailer, the input's last bytes:
//   0  bit 0: 1 = decoder in pieces, 0 = fltLoad; bits 1-2: format code 115, 270, 271, 0
//   1  piece-size exponent (pieces of 1 to 2^(n & 15) bytes)
//   2  piece-size seed
//   3  halvings of the requested size
//   4  pass count (signed)
//   5  callback: a non-zero n makes every n-th line return 0
constexpr std::size_t TrailerSize = 6;
constexpr std::int32_t FormatCodes[4] = {FormatJbigFile, FormatJbigPlain, FormatJbigBitReversed, 0};

struct CallbackState {
    std::uint32_t rowBytes;
    std::uint32_t stopEvery;
    std::uint32_t calls;
    std::uint32_t checksum;
};

int touchLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags, std::uint32_t lineNumber,
              std::uint32_t lineCount, std::intptr_t userValue)
{
    auto* state = reinterpret_cast<CallbackState*>(userValue);
    if (lineCount != 1 || (flags & ~0xFu) != 0)
        std::abort();
    // Reading the whole delivery buffer shows a line shorter than the bitmap's width.
    for (std::uint32_t i = 0; i < state->rowBytes; ++i)
        state->checksum += line[i];
    state->checksum += lineNumber;
    ++state->calls;
    return state->stopEvery != 0 && state->calls % state->stopEvery == 0 ? 0 : 1;
}

const std::string& temporaryPath()
{
    static const std::string path = fuzztemporary::pathFor("chunkedDecodeFuzzer");
    return path;
}

void loadThroughFile(const std::uint8_t* stream, std::size_t size, const JbgHeader& header, const std::uint8_t* trailer)
{
    const unsigned halvings = trailer[3] % 32;
    const std::uint32_t width = ceilShift(header.XD, halvings);
    const std::uint32_t height = std::min(ceilShift(header.YD, halvings), fuzzlimits::MaxSide);
    KernelBitmap* bitmap = kernelCreateBitmap(width, height, header.P);
    if (bitmap == nullptr)
        return;
    const fuzztemporary::RemovedAtEnd removed(temporaryPath());
    std::FILE* file = std::fopen(temporaryPath().c_str(), "wb");
    if (file == nullptr) {
        kernelDestroyBitmap(bitmap);
        return;
    }
    std::fwrite(stream, 1, size, file);
    std::fclose(file);
    // A height from 0xFFFF on is replaced by the first NEWLEN before set-up, so the cap must see
    // that height: one SDNORM finishes a stripe of every line of it.
    if (header.YD >= 0xFFFF) {
        JbgHeader recovered = header;
        const std::int32_t handle = kernelOpen(temporaryPath().c_str(), KernelOpenRead, KernelPermissionRead);
        const int status = handle != -1 ? scanForNewLength(handle, &recovered.YD) : JbgErrOpen;
        if (handle != -1)
            kernelClose(handle);
        if (status == JbgOk && !fuzzlimits::fitsBudget(recovered, true)) {
            kernelDestroyBitmap(bitmap);
            return;
        }
    }

    FileInfoRecord fileInfo{};
    fileInfo.formatCode = FormatCodes[(trailer[0] >> 1) & 3];
    LoadOptions options{static_cast<std::int8_t>(trailer[4])};
    CallbackState state{static_cast<std::uint32_t>(((std::uint64_t{width} + 7) / 8) * header.P), trailer[5], 0, 0};
    LoadRequest request{
        temporaryPath().c_str(), bitmap, touchLine, reinterpret_cast<std::intptr_t>(&state), &fileInfo, &options};
    fltLoad(&request);
    kernelDestroyBitmap(bitmap);
    if (kernelOpenFileCount() != 0)
        std::abort();
}

void decodeInPieces(const std::uint8_t* stream, std::size_t size, const JbgHeader& header, const std::uint8_t* trailer)
{
    if (header.YD > fuzzlimits::MaxSide)
        return;
    const unsigned halvings = trailer[3] % 32;
    const std::uint32_t width = ceilShift(header.XD, halvings);
    const std::uint32_t height = ceilShift(header.YD, halvings);
    // Lines land at y * (plane-line bytes) * P: the widest layer and the tallest bound them.
    std::vector<std::uint8_t> destination(
        std::max(fuzzlimits::lineBytes(header.XD), fuzzlimits::lineBytes(width)) * header.P * header.YD + 1);
    JbgDecoder decoder;
    const DecoderTarget target{width, height, 0};
    if (setupDecoder(&decoder, stream, &target) != JbgOk)
        return;
    MemoryRows rows{destination.data()};
    const DecoderLineSink sink = memoryRowSink(&rows);
    const std::uint32_t maxPiece = 1u << (trailer[1] & 15);
    std::uint32_t seed = trailer[2] | 1u;
    std::size_t offset = BIHSize;
    int status = JbgNeedMoreData;
    while (status == JbgNeedMoreData && offset < size) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t piece = std::min<std::size_t>(1 + (seed >> 8) % maxPiece, size - offset);
        // Each piece in a buffer of its own size, so that reading beyond it is caught.
        const std::vector<std::uint8_t> bytes(stream + offset, stream + offset + piece);
        std::uint32_t position = 0;
        status = decodeChunk(&decoder, bytes.data(), static_cast<std::uint32_t>(piece), &position, sink).code();
        if (status == JbgNeedMoreData && position != piece)
            std::abort();
        offset += piece;
    }
    releaseDecoder(&decoder);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < BIHSize + TrailerSize || size > 0x7FFFFFFF)
        return 0;
    const std::uint8_t* trailer = data + size - TrailerSize;
    const std::size_t streamSize = size - TrailerSize;
    const JbgHeader header = parseHeader(data);
    const bool inPieces = (trailer[0] & 1) != 0;
    if (!fuzzlimits::fitsBudget(header, !inPieces) || !fuzzlimits::tallImageWorkFits(header, data, streamSize))
        return 0;
    if (inPieces)
        decodeInPieces(data, streamSize, header, trailer);
    else
        loadThroughFile(data, streamSize, header, trailer);
    if (kernelOutstandingAllocations() != 0)
        std::abort();
    return 0;
}
