// fltSave and fltSaveBuffer: a kernel bitmap to a JBIG file with its palette segment, and an
// image in memory to a stream in the caller's buffer.
#include <climits>
#include <cstddef>

#include "JbgEncoder.h"
#include "JbgFilterInternal.h"
#include "SaveLines.h"

namespace {

// The line callback into the line buffer, then the line in the encoder's bit order: format 271
// holds the leftmost pixel in the least significant bit. A line of the kernel's invert flag is
// turned over here, unless the flag is folded into the encoder's invertInput.
int fetchCallbackLine(void* context, std::uint32_t lineNumber, const std::uint8_t** line)
{
    const CallbackLines& lines = *static_cast<const CallbackLines*>(context);
    SaveRequest* request = lines.request;
    const std::int64_t lineBytes = lines.lineFormat->lineBytes;
    const int fetched = request->lineCallback(request->bitmap, lines.lineFormat, lines.lineBuffer, lineNumber, 1,
                                              request->flags, request->relayWord1, request->relayWord2, lines.palette);
    if (request->formatCode == FormatJbigBitReversed)
        reverseBitsInBytes(lines.lineBuffer, lineBytes);
    if (lines.lineFormat->invertFlag == 1 && !lines.invertFlagInEncoder)
        invertBytes(lines.lineBuffer, lineBytes);
    *line = lines.lineBuffer;
    return fetched;
}

int fetchMemoryLine(void* context, std::uint32_t lineNumber, const std::uint8_t** line)
{
    const MemoryLines& lines = *static_cast<const MemoryLines*>(context);
    *line = lines.image + std::size_t{lineNumber} * lines.rowBytes;
    return JbgOk;
}

constexpr std::int32_t FixedPaletteDepth = 3;
constexpr std::int32_t ConvertToPaletteFlags = 0x10010;
constexpr std::int32_t FixedPaletteEntries = 8;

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
    writeBigEndian32(head + PaletteSegmentLCOffset, paletteLCFor(count));
    head[PaletteSegmentOrderCodeOffset] = static_cast<std::uint8_t>(bitmap->orderCode);
    for (std::size_t i = 0; i < sizeof PaletteSegmentTag; ++i)
        head[PaletteSegmentTagOffset + i] = PaletteSegmentTag[i];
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

// The bitmap as the encoder reads it: the fixed 8-colour palette for format 270 at 3 bits, and
// line 0 the top line.
void prepareBitmap(const SaveRequest* request)
{
    KernelBitmap* bitmap = request->bitmap;
    if (request->formatCode == FormatJbigPlain && request->bitsPerPixel == FixedPaletteDepth)
        convertToFixedPalette(bitmap);
    if (bitmap->rowOrder != TopLineFirst)
        kernelSetRowOrder(nullptr, bitmap, bitmap->headerWord, TopLineFirst);
}

// The header and, where the format carries one, the palette segment; then the polarity of
// bi-level input, which follows the palette the file carries: lines are coded as delivered only
// under a written black-then-white palette, inverted in every other bi-level file.
int writeFileHead(JbgEncoder* encoder, const SaveRequest* request, const PaletteRecord* palette)
{
    const bool withSegment = writesPaletteSegment(encoder->P, request->formatCode);
    int status = writeHeaderToFile(encoder);
    if (jbgIsOk(status) && withSegment)
        status = writePaletteSegment(encoder->sink->fileHandle, request->bitmap, palette, encoder->P);
    if (jbgIsOk(status) && encoder->P == 1)
        encoder->invertInput = withSegment && isBlackThenWhite(palette->entries) ? 0 : 1;
    return status;
}

// The file may have been longer before: it ends where the stream ends.
int endFileHere(OutputSink* sink)
{
    int status = flushSink(sink);
    if (jbgIsOk(status) && kernelWrite(sink->fileHandle, sink->stagingBuffer, 0) != 0)
        status = JbgErrWrite;
    return status;
}

// Header and stream data of a memory image at `output`; the size word gives the room behind the
// header and receives the bytes stored there.
int encodeToMemory(const BufferImageHeader* description, const std::uint8_t* image, std::uint8_t* output,
                   std::uint32_t* size, bool* cut)
{
    JbgEncoder encoder{};
    int status = setupEncoderForBuffer(&encoder, description);
    if (!jbgIsReady(status))
        return status;   // the set-up leaves nothing allocated
    // Both pointers are checked by the caller and the encoder is set up: the header cannot fail.
    status = writeHeaderToMemory(&encoder, output);
    bool sinkOpen = false;
    if (jbgIsReady(status)) {
        status = openMemorySink(encoder.sink, output + BIHSize, size);
        sinkOpen = jbgIsReady(status);
    }
    MemoryLines lines = memoryLinesOf(image, encoder.X, encoder.P);
    if (sinkOpen)
        status = encodeImage(&encoder, memoryLineSource(&lines));
    // The close also stores the count in the size word, after a failed open too. Drains into
    // memory never fail (a full area cuts, which `cut` tells), so its status adds nothing to
    // the encoding's; it is taken all the same, should that ever change.
    const int closeStatus = closeMemorySink(encoder.sink);
    if (sinkOpen && jbgIsReady(status) && !jbgIsReady(closeStatus))
        status = closeStatus;
    // Read after the close, whose last drain may still find the area full.
    if (sinkOpen)
        *cut = encoder.sink->memoryCut != 0;
    releaseEncoder(&encoder);
    return status;
}

}   // namespace

int setupEncoderForRequest(JbgEncoder* encoder, SaveRequest* request)
{
    if (request == nullptr || request->bitmap == nullptr)
        return setupEncoder(encoder, nullptr);
    EncoderImage image{};
    image.width = request->bitmap->width;
    image.height = request->bitmap->height;
    image.planes = static_cast<std::uint32_t>(request->bitsPerPixel);
    image.layerCount = request->layerCount;
    if (request->requestedSize != nullptr) {
        image.wantedSize[0] = request->requestedSize[0];
        image.wantedSize[1] = request->requestedSize[1];
    }
    const int status = setupEncoder(encoder, &image);
    if (encoder != nullptr) {
        request->layerCount = image.layerCount;
        if (request->requestedSize != nullptr) {
            request->requestedSize[0] = image.wantedSize[0];
            request->requestedSize[1] = image.wantedSize[1];
        }
    }
    return status;
}

int setupEncoderForBuffer(JbgEncoder* encoder, const BufferImageHeader* header)
{
    if (header == nullptr)
        return setupSingleLayerEncoder(encoder, nullptr);
    // A negative side is refused as one too small.
    EncoderImage image{};
    image.width = header->width > 0 ? static_cast<std::uint32_t>(header->width) : 0u;
    image.height = header->height > 0 ? static_cast<std::uint32_t>(header->height) : 0u;
    image.planes = static_cast<std::uint16_t>(header->bitsPerPixel);
    return setupSingleLayerEncoder(encoder, &image);
}

EncoderLineSource callbackLineSource(CallbackLines* lines)
{
    const bool once = (lines->request->flags & SaveFlagLinesOnce) != 0;
    return EncoderLineSource{fetchCallbackLine, lines, lines->lineFormat->lineBytes, once};
}

MemoryLines memoryLinesOf(const std::uint8_t* image, std::uint32_t width, unsigned planes)
{
    return MemoryLines{image, static_cast<std::size_t>((std::uint64_t{width} * planes + 31) / 32 * 4)};
}

EncoderLineSource memoryLineSource(MemoryLines* lines)
{
    // Rows stay in the caller's memory, so a second fetch of a line costs nothing.
    return EncoderLineSource{fetchMemoryLine, lines, static_cast<std::uint32_t>(lines->rowBytes), false};
}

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
    const int status = setupEncoderForRequest(&encoder, request);
    if (!jbgIsReady(status))
        return status;
    return saveWithEncoder(request, &encoder);
}

int saveWithEncoder(SaveRequest* request, JbgEncoder* preparedEncoder)
{
    JbgEncoder& encoder = *preparedEncoder;
    KernelBitmap* bitmap = request->bitmap;
    // What the start callback provides; the finish callback gets the same addresses back.
    LineFormat* lineFormat = nullptr;
    std::uint8_t* lineBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    std::uint32_t flags = request->flags;
    bool fileOpened = false;
    bool encoded = false;   // encodeImage ran
    int encodeStatus = JbgOk;
    CallbackLines lines{};
    int closeStatus = JbgOk;

    int status = request->startCallback(bitmap, &lineFormat, request->bitsPerPixel, &flags, &lineBuffer, 1,
                                        request->relayWord1, request->relayWord2, &palette);
    request->flags = flags;
    if (!jbgIsReady(status))
        goto done;
    // A kernel that reports success but provides nothing to work with cannot be saved from.
    if (lineFormat == nullptr || lineBuffer == nullptr || palette == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    prepareBitmap(request);
    status = openFileSink(request, encoder.sink, request->fileName);
    // A sink whose staging buffer could not be had still holds the open file.
    fileOpened = jbgIsOk(status) || status == JbgErrNoMemory;
    if (!jbgIsOk(status))
        goto done;
    status = writeFileHead(&encoder, request, palette);
    if (!jbgIsOk(status))
        goto done;

    lines = CallbackLines{request, lineFormat, palette, lineBuffer, false};
    // A bi-level line is inverted as the encoder places it anyway: the kernel's flag joins that
    // one inversion rather than costing a pass of its own over every fetched line.
    if (encoder.P == 1 && lineFormat->invertFlag == 1) {
        encoder.invertInput ^= 1u;
        lines.invertFlagInEncoder = true;
    }
    encodeStatus = encodeImage(&encoder, callbackLineSource(&lines));
    encoded = true;
    if (jbgIsReady(encodeStatus))
        encodeStatus = endFileHere(encoder.sink);

done:
    // The finish callback's result is not the save's: the kernel's callbacks return nothing of
    // use there, and the save's status is already decided.
    static_cast<void>(request->finishCallback(bitmap, &lineFormat, &flags, &lineBuffer, &palette));
    if (fileOpened)
        closeStatus = closeFileSink(encoder.sink);
    releaseEncoder(&encoder);
    // Once the stream is coded, a close that fails to write the rest spoils the file as well.
    if (encoded) {
        status = encodeStatus;
        if (jbgIsReady(status))
            status = jbgIsReady(closeStatus) ? JbgOk : closeStatus;
    }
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
    if (!jbgIsReady(status))
        return status;
    *size += BIHSize;
    // What fits is stored, but a stream cut short is no success.
    return cut ? JbgErrWrite : JbgOk;
}
