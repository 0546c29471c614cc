// fltSave and fltSaveBuffer: a kernel bitmap to a JBIG file with its palette segment, and an
// image in memory to a stream in the caller's buffer.
#include <climits>

#include "JbgEncoder.h"
#include "JbgFilterInternal.h"

namespace {

constexpr std::uint8_t PaletteTag[3] = {'J', 'B', 'G'};
constexpr std::int32_t FixedPaletteDepth = 3;
constexpr std::int32_t ConvertToPaletteFlags = 0x10010;
constexpr std::int32_t FixedPaletteEntries = 8;
constexpr std::int32_t TopLineFirst = 1;

bool entryIs(const std::uint8_t* entry, std::uint8_t value)
{
    return entry[0] == value && entry[1] == value && entry[2] == value;
}

// Images of up to 8 planes carry their palette, bi-level ones only in format 115.
bool writesPaletteSegment(int planes, std::int32_t formatCode)
{
    return planes <= 8 && (formatCode == FormatJbigFile || planes != 1);
}

int writePaletteSegment(std::int32_t fileHandle, const KernelBitmap* bitmap, const PaletteRecord* palette, int planes)
{
    const std::uint32_t count = 1u << planes;
    std::uint8_t head[PaletteSegmentHeadSize];
    head[0] = MarkerESC;
    head[1] = MarkerCOMMENT;
    writeBigEndian32(head + 2, 4 * count + 4);
    head[PaletteSegmentOrderCodeOffset] = static_cast<std::uint8_t>(bitmap->orderCode);
    for (std::size_t i = 0; i < 3; ++i)
        head[PaletteSegmentTagOffset + i] = PaletteTag[i];
    if (kernelWrite(fileHandle, head, PaletteSegmentHeadSize) != static_cast<std::int32_t>(PaletteSegmentHeadSize))
        return JbgErrWrite;
    if (!writePaletteEntries(fileHandle, palette->entries, count))
        return JbgErrWrite;
    return JbgOk;
}

void convertToFixedPalette(KernelBitmap* bitmap)
{
    std::uint8_t entries[FixedPaletteEntries * KernelPaletteEntryBytes];
    for (int i = 0; i < FixedPaletteEntries; ++i) {
        std::uint8_t* entry = entries + i * KernelPaletteEntryBytes;
        entry[0] = (i & 1) != 0 ? 0xFF : 0x00;
        entry[1] = (i & 2) != 0 ? 0xFF : 0x00;
        entry[2] = (i & 4) != 0 ? 0xFF : 0x00;
        entry[3] = 0;
    }
    kernelConvertColors(bitmap, bitmap, bitmap->headerWord, FixedPaletteDepth, ConvertToPaletteFlags, entries, nullptr,
                        FixedPaletteEntries, nullptr, nullptr);
}

void releaseSinkRecord(JbgEncoder* encoder)
{
    if (encoder->sink != nullptr) {
        jbgToolsRelease(encoder->sink);
        encoder->sink = nullptr;
    }
}

// Header and stream data of a memory image at `output`; the size word gives the room behind the
// header and receives the bytes stored there.
int encodeToMemory(const BufferImageHeader* description, const std::uint8_t* image, std::uint8_t* output,
                   std::uint32_t* size, bool* cut)
{
    JbgEncoder encoder{};
    int status = setupEncoderForMemory(&encoder, description);
    if (status < JbgOk)
        return status;
    writeHeaderToMemory(&encoder, output);
    status = openMemorySink(encoder.sink, output + BIHSize, size);
    if (status != JbgOk) {
        releaseEncoder(&encoder);
        closeMemorySink(encoder.sink);
        releaseSinkRecord(&encoder);
        return status;
    }
    status = encodeImage(&encoder, nullptr, nullptr, nullptr, nullptr, image);
    closeMemorySink(encoder.sink);
    *cut = encoder.sink->memoryCut != 0;
    releaseSinkRecord(&encoder);
    return status;
}

}   // namespace

bool writePaletteEntries(std::int32_t fileHandle, const std::uint8_t* entries, std::uint32_t count)
{
    const std::uint64_t bytes = std::uint64_t{count} * KernelPaletteEntryBytes;
    if (entries == nullptr || bytes > INT32_MAX)
        return false;
    if (bytes == 0)
        return true;
    return kernelWrite(fileHandle, entries, static_cast<std::uint32_t>(bytes)) == static_cast<std::int32_t>(bytes);
}

extern "C" int fltSave(SaveRequest* request)
{
    if (request == nullptr || request->bitmap == nullptr || request->startCallback == nullptr ||
        request->finishCallback == nullptr || request->lineCallback == nullptr)
        return JbgErrBadParameter;
    if (request->fileName == nullptr)
        return JbgErrNoFileName;

    JbgEncoder encoder{};
    const int status = setupEncoderForBitmap(&encoder, request);
    if (status < JbgOk)
        return status;
    return saveWithEncoder(request, &encoder);
}

int saveWithEncoder(SaveRequest* request, JbgEncoder* preparedEncoder)
{
    JbgEncoder& encoder = *preparedEncoder;
    int status = JbgOk;
    KernelBitmap* bitmap = request->bitmap;
    LineFormat* lineFormat = nullptr;
    std::uint8_t* lineBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    std::uint32_t flags = request->flags;
    bool fileOpened = false;
    bool paletteWritten = false;
    int encodeStatus = JbgOk;
    int closeStatus = JbgOk;

    status = request->startCallback(bitmap, &lineFormat, request->bitsPerPixel, &flags, &lineBuffer, 1,
                                    request->relayWord1, request->relayWord2, &palette);
    request->flags = flags;
    if (status < JbgOk)
        goto giveUp;
    // A kernel that reports success but provides nothing to work with cannot be saved from.
    if (lineFormat == nullptr || lineBuffer == nullptr || palette == nullptr) {
        status = JbgErrBadParameter;
        goto giveUp;
    }

    if (request->formatCode == FormatJbigPlain && request->bitsPerPixel == FixedPaletteDepth)
        convertToFixedPalette(bitmap);
    if (bitmap->rowOrder != TopLineFirst)
        kernelSetRowOrder(nullptr, bitmap, bitmap->headerWord, TopLineFirst);

    status = openFileSink(request, encoder.sink, request->fileName);
    // A sink whose staging buffer could not be had still holds the open file.
    fileOpened = status == JbgOk || status == JbgErrNoMemory;
    if (status != JbgOk)
        goto giveUp;
    status = writeHeaderToFile(&encoder);
    if (status != JbgOk)
        goto giveUp;
    if (writesPaletteSegment(encoder.P, request->formatCode)) {
        status = writePaletteSegment(encoder.sink->fileHandle, bitmap, palette, encoder.P);
        if (status != JbgOk)
            goto giveUp;
        paletteWritten = true;
    }
    if (encoder.P == 1) {
        const bool blackThenWhite = entryIs(palette->entries, 0x00) && entryIs(palette->entries + 4, 0xFF);
        encoder.invertInput = paletteWritten && blackThenWhite ? 0 : 1;
    }

    encodeStatus = encodeImage(&encoder, request, lineFormat, palette, lineBuffer, nullptr);
    if (encodeStatus >= JbgOk) {
        // The file may have been longer before: it ends where the stream ends.
        encodeStatus = flushSink(encoder.sink);
        if (encodeStatus == JbgOk && kernelWrite(encoder.sink->fileHandle, encoder.sink->stagingBuffer, 0) != 0)
            encodeStatus = JbgErrWrite;
    }
    request->finishCallback(bitmap, &lineFormat, &flags, &lineBuffer, &palette);
    closeStatus = closeFileSink(encoder.sink);
    releaseSinkRecord(&encoder);
    if (encodeStatus < JbgOk)
        return encodeStatus;
    if (closeStatus < JbgOk)
        return closeStatus;
    return JbgOk;

giveUp:
    request->finishCallback(bitmap, &lineFormat, &flags, &lineBuffer, &palette);
    releaseEncoder(&encoder);
    if (fileOpened)
        closeFileSink(encoder.sink);
    releaseSinkRecord(&encoder);
    return status;
}

extern "C" int fltSaveBuffer(std::intptr_t imageBits, std::intptr_t header, std::intptr_t outputBuffer,
                             std::intptr_t sizeWord, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                             std::intptr_t)
{
    const auto* image = reinterpret_cast<const std::uint8_t*>(imageBits);
    auto* description = reinterpret_cast<BufferImageHeader*>(header);
    auto* output = reinterpret_cast<std::uint8_t*>(outputBuffer);
    auto* size = reinterpret_cast<std::uint32_t*>(sizeWord);
    if (image == nullptr || description == nullptr || output == nullptr || size == nullptr)
        return JbgErrBadParameter;
    if (description->height == INT32_MIN)
        return JbgErrBadParameter;
    if (description->height < 0)
        description->height = -description->height;

    bool cut = false;
    const int status = encodeToMemory(description, image, output, size, &cut);
    if (status < JbgOk)
        return status;
    *size += BIHSize;
    // What fits is stored, but a stream cut short is no success.
    return cut ? JbgErrWrite : JbgOk;
}
