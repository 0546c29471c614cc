// fltLoad and fltLoadBuffer: the file-level glue around the decoder (header retry, height
// recovery, the palette segment, reading in chunks) and the decoding of a stream held in memory.
#include <algorithm>

#include "DecoderInternal.h"
#include "JbgFilterInternal.h"
#include "LoadLines.h"

namespace {

constexpr std::uint32_t LoadChunkSize = 1024;

// At most this much per call, the chunk length the data-input stage's positions were made
// for; a longer stream in memory goes in several pieces rather than being cut.
constexpr std::uint32_t BufferPieceLimit = 0xFFFF;

// The stream's own bi-level convention: 0 is white, 1 is black.
constexpr std::uint8_t BiLevelPalette[2 * KernelPaletteEntryBytes] = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};

// What one fltLoad call holds; releaseFileLoad accepts it at every stage of being built.
struct FileLoad {
    std::int32_t fileHandle = -1;   // -1 until the file is open
    JbgDecoder decoder{};
    bool decoderReady = false;       // set up, so releaseDecoder is due
    std::uint8_t* chunk = nullptr;   // where each read of the file goes
    RequestLines lines{};            // what the request's line callback is handed
    std::int32_t grayPlanes = 0;     // 1: the planes merge as Gray code; chosen with the palette
};

void releaseFileLoad(FileLoad* load)
{
    if (load->chunk != nullptr)
        jbgFilterRelease(load->chunk);
    load->chunk = nullptr;
    closeRequestLines(&load->lines);
    if (load->decoderReady)
        releaseDecoder(&load->decoder);
    load->decoderReady = false;
    if (load->fileHandle != -1)
        kernelClose(load->fileHandle);
    load->fileHandle = -1;
}

// Each field is used on the way; refusing them here keeps a bad request from reaching the
// decoder. Missing load options mean no early passes, as the decoder reads them.
int checkLoadRequest(const LoadRequest* request)
{
    if (request == nullptr)
        return JbgErrBadParameter;
    if (request->fileName == nullptr)
        return JbgErrNoFileName;
    if (request->bitmap == nullptr || request->lineCallback == nullptr || request->fileInfo == nullptr)
        return JbgErrBadParameter;
    return JbgOk;
}

// The header the decoder is set up from: read with its retry, and with the height of the first
// NEWLEN for any height that fltInfo recovers too, so that no line at or past the height it
// reports is delivered. The scan puts the position back, so that the palette segment and the
// stripe data are read from where the header ended.
int readHeaderWithHeight(std::int32_t fileHandle, std::int32_t formatCode, std::uint8_t* header)
{
    int status = readLoadHeader(fileHandle, formatCode, header);
    if (jbgIsOk(status)) {
        JbgHeader fields = parseHeader(header);
        if (heightToRecover(fields.YD)) {
            status = recoverHeight(fileHandle, &fields.YD);
            if (jbgIsOk(status))
                formatHeader(fields, header);   // the decoder set-up reads the height from the bytes
        }
    }
    return status;
}

// More entries than the planes can index would leave the kernel with a palette that does not
// fit the bitmap.
int installSegmentPalette(LoadRequest* request, std::int32_t fileHandle, const std::uint8_t* head, std::uint8_t planes)
{
    const std::uint32_t LC = paletteSegmentLC(head);
    if (LC >= PaletteSegmentMinLength && paletteEntriesIn(LC) > (1u << planes))
        return JbgErrCorrupt;
    return readPaletteSegment(request, fileHandle, head);
}

// No palette segment: the `got` bytes read in search of one are stripe data, and the palette
// and the plane merge follow from the format code. A tiny image may have fewer than 10 bytes
// of stripe data, so fewer may have come.
int installImpliedPalette(LoadRequest* request, std::int32_t fileHandle, std::int32_t got, FileLoad* load)
{
    // Put back for the chunk loop to read again.
    if (got > 0 && kernelSeek(fileHandle, -static_cast<std::int64_t>(got), KernelSeekCurrent) < 0)
        return JbgErrRead;
    const std::int32_t formatCode = request->fileInfo->formatCode;
    load->grayPlanes = (formatCode == FormatJbigPlain || formatCode == FormatJbigBitReversed) ? 0 : 1;
    if (formatCode == FormatJbigFile) {
        if (load->decoder.P == 1)
            kernelSetPalette(request->bitmap, BiLevelPalette, 2);
        else
            kernelSetDefaultPalette(request->bitmap);
        request->bitmap->orderCode = 0;
    }
    return JbgOk;
}

// Images of up to 8 planes: the palette segment when the stream starts with one, else the
// palette the planes imply, which chooses the merge of the planes too.
int installPalette(LoadRequest* request, FileLoad* load)
{
    std::uint8_t head[PaletteSegmentHeadSize];
    const std::int32_t got = kernelRead(load->fileHandle, head, PaletteSegmentHeadSize);
    int status = JbgOk;
    if (got < 0)
        status = JbgErrRead;
    else if (static_cast<std::size_t>(got) == PaletteSegmentHeadSize && isPaletteSegment(head))
        status = installSegmentPalette(request, load->fileHandle, head, load->decoder.P);
    else
        status = installImpliedPalette(request, load->fileHandle, got, load);
    return status;
}

// The palette and the bitmap fields that the format code asks for; images of more than 8
// planes have no palette.
int prepareBitmap(LoadRequest* request, FileLoad* load)
{
    const std::int32_t formatCode = request->fileInfo->formatCode;
    int status = JbgOk;
    if (load->decoder.P <= 8)
        status = installPalette(request, load);
    else if (formatCode == FormatJbigFile)
        request->bitmap->orderCode = 0;
    if (jbgIsOk(status) && formatCode == FormatJbigFile)
        request->bitmap->rowOrder = TopLineFirst;
    return status;
}

// The table bytes go to the decoder alone and make no line; a sink that is never reached.
int noLineExpected(void*, const std::uint8_t*, std::size_t, std::uint32_t, std::uint32_t)
{
    return JbgErrCorrupt;
}

// A private prediction table stands between the header and the palette segment: the decoder
// takes its bytes, read in chunks, before the palette is looked for. A file that ends inside it
// ends before any stripe, which a load reports as a stream that needs more data.
int readPrivateTable(FileLoad* load)
{
    if (load->decoder.privateTableLeft == 0)
        return JbgOk;
    load->chunk = static_cast<std::uint8_t*>(jbgFilterAllocate(LoadChunkSize, 1));
    if (load->chunk == nullptr)
        return JbgErrNoMemory;
    const DecoderLineSink sink{noLineExpected, nullptr};
    while (load->decoder.privateTableLeft > 0) {
        const std::uint32_t want = std::min(load->decoder.privateTableLeft, LoadChunkSize);
        const std::int32_t got = kernelRead(load->fileHandle, load->chunk, want);
        if (got < 0)
            return JbgErrRead;
        if (got == 0)
            return JbgNeedMoreData;
        std::uint32_t position = 0;
        const JbgResult status =
            decodeChunk(&load->decoder, load->chunk, static_cast<std::uint32_t>(got), &position, sink);
        if (jbgIsError(status))
            return status.code();
    }
    return JbgOk;
}

// Feeds the rest of the file to the decoder one read at a time. A file cut short or ended by
// ABORT still counts as loaded: the caller has the lines of every stripe completed before.
int decodeFile(const LoadRequest* request, FileLoad* load)
{
    if (load->chunk == nullptr)
        load->chunk = static_cast<std::uint8_t*>(jbgFilterAllocate(LoadChunkSize, 1));
    int status = load->chunk != nullptr ? JbgNeedMoreData : JbgErrNoMemory;
    if (status == JbgNeedMoreData &&
        !jbgIsOk(openRequestLines(&load->lines, request, load->decoder.requestedWidth, load->decoder.P)))
        status = JbgErrNoMemory;
    DecoderLineSink sink = requestLineSink(&load->lines);
    sink.grayPlanes = load->grayPlanes;
    while (status == JbgNeedMoreData) {
        const std::int32_t got = kernelRead(load->fileHandle, load->chunk, LoadChunkSize);
        if (got < 0) {
            status = JbgErrRead;
            break;
        }
        if (got == 0)
            break;
        std::uint32_t position = 0;
        status = decodeChunk(&load->decoder, load->chunk, static_cast<std::uint32_t>(got), &position, sink).code();
    }
    return jbgIsError(status) ? status : JbgOk;
}

// A stream in memory, fed in pieces that each fit one call. At least one call is made, so that
// a stream without any data behind its header is refused by the decoder as an empty chunk.
int decodeInPieces(JbgDecoder* decoder, const std::uint8_t* data, std::uint32_t size, std::uint8_t* destination)
{
    MemoryRows rows{destination};
    const DecoderLineSink sink = memoryRowSink(&rows);
    int status = JbgNeedMoreData;
    do {
        const std::uint32_t piece = std::min(size, BufferPieceLimit);
        std::uint32_t position = 0;
        status = decodeChunk(decoder, data, piece, &position, sink).code();
        data += piece;
        size -= piece;
    } while (status == JbgNeedMoreData && size > 0);
    return status;
}

// The height of a stream in memory found as fltInfo finds it, written into the header copy that
// the decoder is set up from. Without a usable height nothing could bound the lines, so the
// stream is refused as malformed before anything is written; a stream with nothing behind its
// header is left to the decoder, which refuses it as it refuses any empty stream.
int recoverBufferHeight(const std::uint8_t* stream, std::uint32_t size, std::uint8_t* header)
{
    JbgHeader fields = parseHeader(header);
    if (!heightToRecover(fields.YD))
        return JbgOk;
    const int status = findNewLength(stream, size, &fields.YD);
    if (status == JbgErrRead)
        return JbgOk;
    if (!jbgIsOk(status))
        return JbgErrCorrupt;
    formatHeader(fields, header);
    return JbgOk;
}

}   // namespace

int readLoadHeader(std::int32_t fileHandle, std::int32_t formatCode, std::uint8_t* header)
{
    if (kernelRead(fileHandle, header, BIHSize) != static_cast<std::int32_t>(BIHSize))
        return JbgErrRead;
    if (jbgIsOk(validateHeader(header)))
        return JbgOk;
    if (formatCode == FormatJbigFile)
        return JbgErrNotJbig;
    // Other format codes may hand over a file whose reading starts one header too late.
    if (kernelSeek(fileHandle, -2 * static_cast<std::int64_t>(BIHSize), KernelSeekCurrent) < 0)
        return JbgErrNotJbig;
    if (kernelRead(fileHandle, header, BIHSize) != static_cast<std::int32_t>(BIHSize))
        return JbgErrNotJbig;
    return jbgIsOk(validateHeader(header)) ? JbgOk : JbgErrNotJbig;
}

// The header where the file begins is read as a load of format FormatJbigFile reads it: one
// try, no second one before it.
int readFirstHeader(std::int32_t fileHandle, JbgHeader* header)
{
    std::uint8_t bih[BIHSize];
    int status = kernelSeek(fileHandle, 0, KernelSeekStart) == 0 ? JbgOk : JbgErrRead;
    if (jbgIsOk(status))
        status = readLoadHeader(fileHandle, FormatJbigFile, bih);
    if (jbgIsOk(status))
        *header = parseHeader(bih);
    return status;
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
    const std::uint32_t LC = paletteSegmentLC(head);
    std::uint32_t count = 0;
    std::uint32_t leftover = 0;

    if (LC < PaletteSegmentMinLength) {
        status = JbgErrCorrupt;
        goto done;
    }
    count = paletteEntriesIn(LC);
    leftover = LC - paletteLCFor(count);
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
        if (count == 2 && isBlackThenWhite(entries)) {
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
    FileLoad load;
    std::uint8_t header[BIHSize];
    int status = checkLoadRequest(request);
    if (!jbgIsOk(status))
        goto done;
    load.fileHandle = kernelOpen(request->fileName, KernelOpenRead, KernelPermissionRead);
    if (load.fileHandle == -1) {
        status = JbgErrOpen;
        goto done;
    }
    status = readHeaderWithHeight(load.fileHandle, request->fileInfo->formatCode, header);
    if (!jbgIsOk(status))
        goto done;
    status = setupDecoderForRequest(&load.decoder, header, request);
    load.decoderReady = jbgIsReady(status);
    if (!load.decoderReady)
        goto done;
    status = readPrivateTable(&load);
    if (!jbgIsOk(status))
        goto done;
    status = prepareBitmap(request, &load);
    if (!jbgIsOk(status))
        goto done;
    status = decodeFile(request, &load);

done:
    releaseFileLoad(&load);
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
    int status = recoverBufferHeight(stream, size, header);
    if (!jbgIsOk(status))
        return status;
    JbgDecoder decoder;
    const DecoderTarget target{width, height, 0, JbgPlanInBuffer};
    status = setupDecoder(&decoder, header, &target).code();
    if (jbgIsReady(status)) {
        status = decodeInPieces(&decoder, stream + BIHSize, size - static_cast<std::uint32_t>(BIHSize), destination);
        releaseDecoder(&decoder);
    }
    return status;
}
