// The load side's line sinks and the decoder's set-up from a load request.
#include "LoadLines.h"

#include <cstring>

#include "JbgFilterInternal.h"
#include "JbgHints.h"

namespace {

// The decoder's flags are the kernel's line flags, handed on as they are.
static_assert(DecodedFirstPass == LineFlagFirstPass && DecodedLastPass == LineFlagLastPass &&
                  DecodedFirstLine == LineFlagFirstLine && DecodedLastLine == LineFlagLastLine,
              "the decoder's line flags are the kernel's");

// The line cut or padded with white to the requested width, and reversed for format 271, in
// the record's own line. Kept out of line, so that a line handed over in place pays for none of
// it.
JBG_NOINLINE const std::uint8_t* shapedLine(const RequestLines* lines, const std::uint8_t* line, std::size_t lineBytes)
{
    if (lineBytes < lines->lineBytes) {
        std::memcpy(lines->line, line, lineBytes);
        std::memset(lines->line + lineBytes, 0, lines->lineBytes - lineBytes);
    } else {
        std::memcpy(lines->line, line, lines->lineBytes);
    }
    if (lines->reverseBits)
        reverseBitsInBytes(lines->line, static_cast<std::int64_t>(lines->lineBytes));
    return lines->line;
}

int deliverToRequest(void* context, const std::uint8_t* line, std::size_t lineBytes, std::uint32_t y,
                     std::uint32_t flags)
{
    const auto* lines = static_cast<const RequestLines*>(context);
    const LoadRequest* request = lines->request;
    // A line that fills the requested width as it is goes out in place; the callback only reads it.
    const std::uint8_t* delivered =
        lines->reverseBits || lineBytes < lines->lineBytes ? shapedLine(lines, line, lineBytes) : line;
    return request->lineCallback(request->fileInfo, request->bitmap, delivered, flags, y, 1, request->userValue);
}

int storeRow(void* context, const std::uint8_t* line, std::size_t lineBytes, std::uint32_t y, std::uint32_t /*flags*/)
{
    const auto* rows = static_cast<const MemoryRows*>(context);
    std::memcpy(rows->destination + std::uint64_t{y} * lineBytes, line, lineBytes);
    return JbgOk;
}

}   // namespace

int setupDecoderForRequest(JbgDecoder* decoder, const std::uint8_t* header, const LoadRequest* request)
{
    if (request == nullptr || request->bitmap == nullptr)
        return setupDecoder(decoder, header, nullptr).code();
    DecoderTarget target{};
    target.width = request->bitmap->width;
    target.height = request->bitmap->height;
    // Missing load options mean no early passes.
    target.passCount = request->loadOptions != nullptr ? request->loadOptions->passCount : 0;
    target.rule = JbgPlanAtBitmap;
    return setupDecoder(decoder, header, &target).code();
}

int openRequestLines(RequestLines* lines, const LoadRequest* request, std::uint32_t width, unsigned planes)
{
    *lines = RequestLines{};
    lines->request = request;
    lines->lineBytes = static_cast<std::size_t>(std::uint64_t{packedLineBytes(width)} * planes);
    lines->reverseBits = request->fileInfo != nullptr && request->fileInfo->formatCode == FormatJbigBitReversed;
    lines->line = static_cast<std::uint8_t*>(jbgFilterAllocate(lines->lineBytes, 1));
    return lines->line != nullptr ? JbgOk : JbgErrNoMemory;
}

void closeRequestLines(RequestLines* lines)
{
    if (lines->line != nullptr)
        jbgFilterRelease(lines->line);
    lines->line = nullptr;
}

DecoderLineSink requestLineSink(RequestLines* lines)
{
    return DecoderLineSink{deliverToRequest, lines};
}

DecoderLineSink memoryRowSink(MemoryRows* rows)
{
    return DecoderLineSink{storeRow, rows};
}
