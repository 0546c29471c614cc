// fltLoad and fltLoadBuffer: the file-level glue around the decoder (header retry, height
// recovery, the palette segment, reading in chunks) and the decoding of a stream held in memory.
#include <algorithm>

#include "JbgDecoder.h"
#include "JbgFilterInternal.h"

namespace {

constexpr std::uint32_t LoadChunkSize = 1024;

// At most this much per call, the chunk length the data-input stage's positions were made
// for; a longer stream in memory goes in several pieces rather than being cut.
constexpr std::uint32_t BufferPieceLimit = 0xFFFF;

// The two heights a writer puts in the header when it only knows the height at the end.
constexpr std::uint32_t OpenHeightShort = 0xFFFF;
constexpr std::uint32_t OpenHeightLong = 0xFFFFFFFF;
constexpr std::size_t HeaderHeightOffset = 8;

// LC covers the order-code byte and the "JBG" tag (4 bytes) before the entries; a segment
// shorter than one entry carries no palette at all.
constexpr std::uint32_t PaletteSegmentFixedLength = 4;
constexpr std::uint32_t PaletteSegmentMinLength = PaletteSegmentFixedLength + KernelPaletteEntryBytes;

// The stream's own bi-level convention: 0 is white, 1 is black.
constexpr std::uint8_t BiLevelPalette[2 * KernelPaletteEntryBytes] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

bool entryIsAll(const std::uint8_t* entry, std::uint8_t value)
{
    return entry[0] == value && entry[1] == value && entry[2] == value;
}

bool heightLeftOpen(const std::uint8_t* header)
{
    const std::uint32_t height = readBigEndian32(header + HeaderHeightOffset);
    return height == OpenHeightShort || height == OpenHeightLong;
}

// The scan reads the whole file; the position is put back so that the palette segment and
// the stripe data are read from where the header ended.
int recoverHeight(std::int32_t fileHandle, std::uint8_t* header)
{
    const std::int64_t resume = kernelSeek(fileHandle, 0, KernelSeekCurrent);
    if (resume < 0)
        return JbgErrRead;
    std::uint32_t height = readBigEndian32(header + HeaderHeightOffset);
    const int status = scanForNewLength(fileHandle, &height);
    if (status != JbgOk)
        return status;
    if (kernelSeek(fileHandle, resume, KernelSeekStart) != resume)
        return JbgErrRead;
    writeBigEndian32(header + HeaderHeightOffset, height);
    return JbgOk;
}

// Images of up to 8 planes: the palette segment when the stream starts with one, else the
// palette the planes imply. The decoder is set up already, so grayPlanes can be chosen here.
int installPalette(LoadRequest* request, std::int32_t fileHandle, JbgDecoder* decoder)
{
    std::uint8_t head[PaletteSegmentHeadSize];
    const std::int32_t got = kernelRead(fileHandle, head, PaletteSegmentHeadSize);
    if (got < 0)
        return JbgErrRead;
    const std::int32_t formatCode = request->fileInfo->formatCode;
    if (static_cast<std::size_t>(got) == PaletteSegmentHeadSize && isPaletteSegment(head)) {
        // More entries than the planes can index would leave the kernel with a palette that
        // does not fit the bitmap.
        const std::uint32_t length = readBigEndian32(head + 2);
        if (length >= PaletteSegmentMinLength &&
            (length - PaletteSegmentFixedLength) / KernelPaletteEntryBytes > (1u << decoder->P))
            return JbgErrCorrupt;
        return readPaletteSegment(request, fileHandle, head);
    }
    // A tiny image may have fewer than 10 bytes of stripe data: whatever came is stripe data
    // and is read again by the chunk loop.
    if (got > 0 && kernelSeek(fileHandle, -static_cast<std::int64_t>(got), KernelSeekCurrent) < 0)
        return JbgErrRead;
    decoder->grayPlanes = (formatCode == FormatJbigPlain || formatCode == FormatJbigBitReversed) ? 0 : 1;
    if (formatCode == FormatJbigFile) {
        if (decoder->P == 1)
            kernelSetPalette(request->bitmap, BiLevelPalette, 2);
        else
            kernelSetDefaultPalette(request->bitmap);
        request->bitmap->orderCode = 0;
    }
    return JbgOk;
}

}   // namespace

int readLoadHeader(std::int32_t fileHandle, std::int32_t formatCode, std::uint8_t* header)
{
    if (kernelRead(fileHandle, header, BIHSize) != static_cast<std::int32_t>(BIHSize))
        return JbgErrRead;
    if (validateHeader(header) == JbgOk)
        return JbgOk;
    if (formatCode == FormatJbigFile)
        return JbgErrNotJbig;
    // Other format codes may hand over a file whose reading starts one header too late.
    if (kernelSeek(fileHandle, -2 * static_cast<std::int64_t>(BIHSize), KernelSeekCurrent) < 0)
        return JbgErrNotJbig;
    if (kernelRead(fileHandle, header, BIHSize) != static_cast<std::int32_t>(BIHSize))
        return JbgErrNotJbig;
    return validateHeader(header) == JbgOk ? JbgOk : JbgErrNotJbig;
}

int readFirstHeader(std::int32_t fileHandle, JbgHeader* header)
{
    std::uint8_t bih[BIHSize];
    if (kernelSeek(fileHandle, 0, KernelSeekStart) != 0 ||
        kernelRead(fileHandle, bih, BIHSize) != static_cast<std::int32_t>(BIHSize))
        return JbgErrRead;
    const int status = validateHeader(bih);
    if (status != JbgOk)
        return status;
    *header = parseHeader(bih);
    return JbgOk;
}

bool readPaletteEntries(std::int32_t fileHandle, std::uint8_t* entries, std::uint32_t count)
{
    const std::uint64_t bytes = std::uint64_t{count} * KernelPaletteEntryBytes;
    if (bytes > 0x7FFFFFFF)
        return false;
    if (bytes == 0)
        return true;
    return kernelRead(fileHandle, entries, static_cast<std::uint32_t>(bytes)) == static_cast<std::int32_t>(bytes);
}

int readPaletteSegment(LoadRequest* request, std::int32_t fileHandle, const std::uint8_t* head)
{
    std::uint8_t* entries = nullptr;
    int status = JbgOk;
    const std::uint32_t length = readBigEndian32(head + 2);
    std::uint32_t count = 0;
    std::uint32_t leftover = 0;

    if (length < PaletteSegmentMinLength) {
        status = JbgErrCorrupt;
        goto done;
    }
    count = (length - PaletteSegmentFixedLength) / KernelPaletteEntryBytes;
    leftover = (length - PaletteSegmentFixedLength) % KernelPaletteEntryBytes;
    if (count > static_cast<std::uint32_t>(KernelMaxPaletteEntries)) {
        status = JbgErrCorrupt;
        goto done;
    }
    entries = static_cast<std::uint8_t*>(jbgFilterAllocate(count, KernelPaletteEntryBytes));
    if (entries == nullptr) {
        status = JbgErrNoMemory;
        goto done;
    }
    if (!readPaletteEntries(fileHandle, entries, count)) {
        status = JbgErrRead;
        goto done;
    }
    // Bytes of a length that is no whole number of entries still belong to the segment, not to
    // the stripe data behind it.
    if (leftover != 0 && kernelSeek(fileHandle, leftover, KernelSeekCurrent) < 0) {
        status = JbgErrRead;
        goto done;
    }
    if (request->fileInfo->formatCode == FormatJbigFile) {
        request->bitmap->paletteCount = static_cast<std::int32_t>(count);
        // A bi-level palette stored black first is installed white first, the order the kernel
        // expects of bi-level bitmaps; the fourth bytes stay with their entries.
        if (count == 2 && entryIsAll(entries, 0x00) && entryIsAll(entries + KernelPaletteEntryBytes, 0xFF)) {
            for (std::size_t i = 0; i < 3; ++i)
                std::swap(entries[i], entries[KernelPaletteEntryBytes + i]);
        }
        kernelSetPalette(request->bitmap, entries, static_cast<std::int32_t>(count));
        request->bitmap->orderCode = 0;
    }

done:
    if (entries != nullptr)
        jbgFilterRelease(entries);
    return status;
}

extern "C" int fltLoad(LoadRequest* request)
{
    JbgDecoder decoder;
    bool decoderReady = false;
    std::int32_t fileHandle = -1;
    std::uint8_t* chunk = nullptr;
    std::uint8_t header[BIHSize];
    std::int32_t formatCode = 0;
    StripeDecoder stripeDecoder = nullptr;
    int status = JbgOk;

    if (request == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    if (request->fileName == nullptr) {
        status = JbgErrNoFileName;
        goto done;
    }
    // Each of these is used on the way; refusing them here keeps a bad request from reaching
    // the decoder. Missing load options mean no early passes, as the decoder reads them.
    if (request->bitmap == nullptr || request->lineCallback == nullptr || request->fileInfo == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    formatCode = request->fileInfo->formatCode;

    fileHandle = kernelOpen(request->fileName, KernelOpenRead, KernelPermissionRead);
    if (fileHandle == -1) {
        status = JbgErrOpen;
        goto done;
    }
    status = readLoadHeader(fileHandle, formatCode, header);
    if (status != JbgOk)
        goto done;
    if (heightLeftOpen(header)) {
        status = recoverHeight(fileHandle, header);
        if (status != JbgOk)
            goto done;
    }

    status = setupDecoder(&decoder, header, request, 0, 0);
    if (status < JbgOk)
        goto done;
    decoderReady = true;

    if (decoder.P <= 8) {
        status = installPalette(request, fileHandle, &decoder);
        if (status != JbgOk)
            goto done;
    } else if (formatCode == FormatJbigFile) {
        request->bitmap->orderCode = 0;
    }
    if (formatCode == FormatJbigFile)
        request->bitmap->rowOrder = 1;

    chunk = static_cast<std::uint8_t*>(jbgFilterAllocate(LoadChunkSize, 1));
    if (chunk == nullptr) {
        status = JbgErrNoMemory;
        goto done;
    }
    stripeDecoder = decoder.D == 0 ? decodeLowestStripe : decodeLayerStripe;
    status = JbgNeedMoreData;
    while (status == JbgNeedMoreData) {
        const std::int32_t got = kernelRead(fileHandle, chunk, LoadChunkSize);
        if (got < 0) {
            status = JbgErrRead;
            break;
        }
        if (got == 0)
            break;
        std::uint32_t position = 0;
        status =
            decodeChunk(&decoder, chunk, static_cast<std::uint32_t>(got), &position, request, nullptr, stripeDecoder);
    }
    // A file cut short or ended by ABORT still counts as loaded: the caller has the lines of
    // every stripe completed before that point.
    if (status > JbgOk)
        status = JbgOk;

done:
    if (chunk != nullptr)
        jbgFilterRelease(chunk);
    if (decoderReady)
        releaseDecoder(&decoder);
    if (fileHandle != -1)
        kernelClose(fileHandle);
    return status;
}

extern "C" int fltLoadBuffer(std::intptr_t streamWord, std::intptr_t sizeWord, std::intptr_t destinationWord,
                             std::intptr_t /*word4*/, std::intptr_t widthWord, std::intptr_t heightWord,
                             std::intptr_t /*word7*/, std::intptr_t /*word8*/, std::intptr_t /*word9*/)
{
    const auto* stream = reinterpret_cast<const std::uint8_t*>(streamWord);
    auto* destination = reinterpret_cast<std::uint8_t*>(destinationWord);
    // The words are 32-bit quantities of the kernel's; only their low halves carry meaning.
    const auto size = static_cast<std::uint32_t>(sizeWord);
    const auto width = static_cast<std::uint32_t>(widthWord);
    const auto heightBits = static_cast<std::uint32_t>(heightWord);
    const std::uint32_t height = (heightBits & 0x80000000u) != 0 ? 0u - heightBits : heightBits;

    if (size < BIHSize || stream == nullptr || destination == nullptr)
        return JbgErrBadParameter;

    std::uint8_t header[BIHSize];
    kernelCopy(header, stream, BIHSize);
    JbgDecoder decoder;
    int status = setupDecoder(&decoder, header, nullptr, width, height);
    if (status < JbgOk)
        return status;

    const StripeDecoder stripeDecoder = decoder.D == 0 ? decodeLowestStripe : decodeLayerStripe;
    const std::uint8_t* next = stream + BIHSize;
    std::uint32_t remaining = size - static_cast<std::uint32_t>(BIHSize);
    // At least one call, so that a stream without any data behind its header is refused by
    // the decoder as an empty chunk.
    do {
        const std::uint32_t piece = std::min(remaining, BufferPieceLimit);
        std::uint32_t position = 0;
        status = decodeChunk(&decoder, next, piece, &position, nullptr, destination, stripeDecoder);
        next += piece;
        remaining -= piece;
    } while (status == JbgNeedMoreData && remaining > 0);

    releaseDecoder(&decoder);
    return status;
}
