// The save side's adapters: the encoder's set-up from a save request or fltSaveBuffer's header,
// and its line sources over a host's line callback or rows in memory.
#include <cstddef>

#include "EncoderInternal.h"
#include "JbgFilterInternal.h"
#include "SaveLines.h"

namespace {

// The line callback into the line buffer, then the line in the encoder's bit order: format 271
// holds the leftmost pixel in the least significant bit. A line of the kernel's invert flag is
// turned over here, unless the flag is folded into the source's inversion.
int fetchCallbackLine(void* context, std::uint32_t lineNumber, const std::uint8_t** line)
{
    const CallbackLines& lines = *static_cast<const CallbackLines*>(context);
    SaveRequest* request = lines.request;
    const std::int64_t lineBytes = lines.lineFormat->lineBytes;
    const int fetched = request->lineCallback(request->bitmap, lines.lineFormat, lines.lineBuffer, lineNumber, 1,
                                              request->flags, request->relayWord1, request->relayWord2, lines.palette);
    if (request->formatCode == FormatJbigBitReversed)
        reverseBitsInBytes(lines.lineBuffer, lineBytes);
    if (lines.lineFormat->invertFlag == 1 && !lines.invertFlagInSource)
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
    return EncoderLineSource{fetchCallbackLine, lines, lines->lineFormat->lineBytes, once, lines->invertBilevel};
}

MemoryLines memoryLinesOf(const std::uint8_t* image, std::uint32_t width, unsigned planes)
{
    return MemoryLines{image, static_cast<std::size_t>((std::uint64_t{width} * planes + 31) / 32 * 4)};
}

EncoderLineSource memoryLineSource(MemoryLines* lines)
{
    // Rows stay in the caller's memory, so a second fetch of a line costs nothing.
    return EncoderLineSource{fetchMemoryLine, lines, static_cast<std::uint32_t>(lines->rowBytes), false, false};
}
