// fltLoad and fltLoadBuffer: the lines they deliver gathered into the picture of the target
// layer and of every progressive pass, with the lines that never came left white.
#include <algorithm>
#include <cstring>

#include "CodecRules.h"
#include "ModuleCalls.h"
#include "StatusMessages.h"

namespace jbigtool {

namespace {

void reverseBits(std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t b = bytes[i];
        b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
        bytes[i] = b;
    }
}

// One progressive pass as the line callback receives it.
struct Pass {
    std::uint32_t passFlags = 0;
    std::vector<std::uint8_t> lines;   // lineStride bytes a line, grown as lines arrive
    std::vector<bool> delivered;
    std::uint32_t deliveredCount = 0;
    bool lastLineSeen = false;
    std::uint32_t lastLine = 0;
};

struct LoadSink {
    std::size_t lineStride = 0;    // bytes of the delivery buffer: a packed line per plane
    std::uint32_t lineLimit = 0;   // lines kept per pass; later ones are dropped
    bool reversed = false;
    std::vector<Pass> passes;
};

int collectLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags, std::uint32_t lineNumber,
                std::uint32_t, std::intptr_t userValue)
{
    auto* sink = reinterpret_cast<LoadSink*>(userValue);
    const std::uint32_t passFlags = flags & (LineFlagFirstPass | LineFlagLastPass);
    if (sink->passes.empty() || (flags & LineFlagFirstLine) != 0 || sink->passes.back().passFlags != passFlags) {
        sink->passes.emplace_back();
        sink->passes.back().passFlags = passFlags;
    }
    Pass& pass = sink->passes.back();
    if ((flags & LineFlagLastLine) != 0) {
        pass.lastLineSeen = true;
        pass.lastLine = lineNumber;
    }
    if (lineNumber >= sink->lineLimit)
        return JbgOk;
    const std::size_t needed = (std::size_t(lineNumber) + 1) * sink->lineStride;
    if (pass.lines.size() < needed) {
        pass.lines.resize(needed, 0);
        pass.delivered.resize(std::size_t(lineNumber) + 1, false);
    }
    std::uint8_t* row = pass.lines.data() + std::size_t(lineNumber) * sink->lineStride;
    std::memcpy(row, line, sink->lineStride);
    if (sink->reversed)
        reverseBits(row, sink->lineStride);
    if (!pass.delivered[lineNumber]) {
        pass.delivered[lineNumber] = true;
        ++pass.deliveredCount;
    }
    return JbgOk;
}

// The picture of `height` lines of a pass; lines that never came are white.
PlaneImage passPlanes(const Pass& pass, std::size_t stride, std::uint32_t width, std::uint32_t height, int planes)
{
    PlaneImage image;
    image.width = width;
    image.height = height;
    image.planes = planes;
    const std::size_t rowBytes = image.rowBytes();
    image.pixels.assign(rowBytes * height, planes == 1 ? 0x00 : 0xFF);
    for (std::uint32_t y = 0; y < height; ++y)
        if (y < pass.delivered.size() && pass.delivered[y])
            std::memcpy(image.pixels.data() + rowBytes * y, pass.lines.data() + stride * y, std::min(rowBytes, stride));
    return image;
}

// Bytes of one delivered line: a packed line of each plane.
std::size_t deliveredLineBytes(std::uint32_t width, int planes)
{
    return packedLineBytes(width) * std::size_t(planes);
}

// fltLoadBuffer stops with JbgOk at the end of the image, or short of it with JbgNeedMoreData
// or JbgAborted, having written the lines it decoded; any other status wrote nothing usable.
bool bufferHoldsLines(int status)
{
    return jbgIsOk(status) || status == JbgNeedMoreData || status == JbgAborted;
}

}   // namespace

int decodeWithLoad(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                   const std::vector<SizePair>& layers, unsigned target, std::uint32_t requestHeight,
                   const DecodeOptions& options, DecodedPicture& picture)
{
    const int planes = facts.P;
    const SizePair layer = layers[target];
    LoadSink sink;
    sink.lineStride = deliveredLineBytes(layer.width, planes);
    sink.lineLimit = layer.height;
    sink.reversed = options.formatCode == FormatJbigBitReversed;

    KernelBitmap bitmap{};   // lines go to our callback; the bitmap only carries the size and palette
    bitmap.width = layer.width;
    bitmap.height = requestHeight;
    bitmap.bitsPerPixel = planes;
    bitmap.rowOrder = 1;
    FileInfoRecord info{};
    info.formatCode = options.formatCode;
    LoadOptions loadOptions{options.passesGiven ? options.passes : 0};
    LoadRequest request{name.c_str(), &bitmap,     collectLine, reinterpret_cast<std::intptr_t>(&sink),
                        &info,        &loadOptions};
    picture.status = module.fltLoad(&request);
    if (!jbgIsOk(picture.status))
        return picture.status;

    const Pass* finalPass = nullptr;
    if (!sink.passes.empty() && (sink.passes.back().passFlags & LineFlagLastPass) != 0)
        finalPass = &sink.passes.back();
    std::uint32_t height = layer.height;
    if (finalPass != nullptr && finalPass->lastLineSeen)
        height = std::min(layer.height, finalPass->lastLine + 1);   // a NEWLEN may have shortened the image
    const std::uint32_t delivered = finalPass != nullptr ? finalPass->deliveredCount : 0;
    picture.complete = finalPass != nullptr && finalPass->lastLineSeen && delivered >= height;
    if (!picture.complete)
        picture.shortfall = "truncated: " + std::to_string(delivered) + " of " + std::to_string(layer.height) +
                            " lines decoded (" + statusName(JbgNeedMoreData) + ")";
    static const Pass none;
    picture.planes = passPlanes(finalPass != nullptr ? *finalPass : none, sink.lineStride, layer.width, height, planes);

    // Early passes are layers 0, 1, ... in turn; the pass flagged last is the target layer.
    unsigned early = 0;
    for (const Pass& pass : sink.passes) {
        const bool isFinal = (pass.passFlags & LineFlagLastPass) != 0;
        const unsigned d = isFinal ? target : std::min<unsigned>(early++, target);
        const SizePair size = layers[d];
        const std::uint32_t passHeight = pass.lastLineSeen ? std::min(size.height, pass.lastLine + 1) : size.height;
        picture.passes.push_back(passPlanes(pass, sink.lineStride, size.width, passHeight, planes));
    }
    return JbgOk;
}

int decodeInMemory(const FilterModule& module, const std::vector<std::uint8_t>& bytes, const StreamFacts& facts,
                   const SizePair& layer, std::uint32_t requestHeight, unsigned target, DecodedPicture& picture)
{
    const int planes = facts.P;
    const std::size_t stride = deliveredLineBytes(layer.width, planes);
    // The decoder writes each line of the layer at its row and is given no size: room for the
    // layer and one stripe more covers a height that a NEWLEN sets late.
    const std::uint64_t stripe = facts.L0 == 0xFFFFFFFFu ? 0 : std::uint64_t(facts.L0) << std::min(target, 31u);
    const std::uint64_t rows = std::uint64_t(layer.height) + std::min<std::uint64_t>(stripe, 1u << 16);
    if (rows * stride > (std::uint64_t(1) << 34))
        return JbgErrNoMemory;
    if (layer.width > 0x7FFFFFFFu || requestHeight > 0x7FFFFFFFu)
        return JbgErrBadParameter;
    auto decodeInto = [&](std::vector<std::uint8_t>& destination, std::uint8_t fill) {
        destination.assign(std::size_t(rows * stride), fill);
        return module.fltLoadBuffer(
            reinterpret_cast<std::intptr_t>(bytes.data()), static_cast<std::intptr_t>(bytes.size()),
            reinterpret_cast<std::intptr_t>(destination.data()), 0, static_cast<std::intptr_t>(layer.width),
            static_cast<std::intptr_t>(requestHeight), 0, 0, 0);
    };
    std::vector<std::uint8_t> first;
    picture.status = decodeInto(first, 0x00);
    if (!bufferHoldsLines(picture.status))
        return picture.status;
    picture.complete = jbgIsOk(picture.status);

    Pass whole;
    std::uint32_t height = layer.height;
    whole.delivered.assign(layer.height, true);
    // No line count comes back from memory decoding. Where it matters (a stream cut short, or a
    // height that a NEWLEN may lower) decode again over the opposite fill: a line written both
    // times is identical, a line never written differs in every byte.
    if (!picture.complete || (facts.options & OptionVLENGTH) != 0) {
        std::vector<std::uint8_t> second;
        if (decodeInto(second, 0xFF) != picture.status)
            return JbgErrCorrupt;
        std::uint32_t delivered = 0, last = 0;
        for (std::uint32_t y = 0; y < layer.height; ++y) {
            const bool written = std::memcmp(first.data() + stride * y, second.data() + stride * y, stride) == 0;
            whole.delivered[y] = written;
            if (written) {
                ++delivered;
                last = y;
            }
        }
        if (picture.complete && delivered > 0 && delivered == last + 1)
            height = delivered;
        if (!picture.complete)
            picture.shortfall = std::string(picture.status == JbgAborted ? "aborted: " : "truncated: ") +
                                std::to_string(delivered) + " of " + std::to_string(layer.height) + " lines decoded (" +
                                statusName(picture.status) + ")";
    }
    whole.lines = std::move(first);
    picture.planes = passPlanes(whole, stride, layer.width, height, planes);
    return JbgOk;
}

}   // namespace jbigtool
