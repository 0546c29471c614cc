// fltLoad and fltLoadBuffer: the lines they deliver gathered into the picture of the target
// layer and of every progressive pass, with the lines that never came left white.
#include <algorithm>
#include <cstring>
#include <memory>

#include "ModuleCalls.h"
#include "StatusMessages.h"
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/PackedLines.h>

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
    LineStore lines;
    bool lastLineSeen = false;
    std::uint32_t lastLine = 0;
};

struct LoadSink {
    std::size_t lineStride = 0;    // bytes of the delivery buffer: a packed line per plane
    std::uint32_t lineLimit = 0;   // lines kept per pass; later ones are dropped
    bool reversed = false;
    bool keepEarly = false;   // passes before the final one are kept, not only counted
    DirectRows direct;
    std::vector<std::uint8_t> scratch;   // a line on its way to the file
    std::vector<std::uint8_t> samples;   // and the file's samples of it
    std::vector<Pass> passes;
};

int collectLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags, std::uint32_t lineNumber,
                std::uint32_t, std::intptr_t userValue)
{
    auto* sink = reinterpret_cast<LoadSink*>(userValue);
    const std::uint32_t passFlags = flags & (LineFlagFirstPass | LineFlagLastPass);
    if (sink->passes.empty() || (flags & LineFlagFirstLine) != 0 || sink->passes.back().passFlags != passFlags) {
        // Only the last pass so far can still be written: an earlier one that nobody asked
        // for gives its lines back.
        if (!sink->keepEarly && !sink->passes.empty())
            sink->passes.back().lines = LineStore{};
        sink->passes.emplace_back();
        sink->passes.back().passFlags = passFlags;
        sink->passes.back().lines.setStride(sink->lineStride);
    }
    Pass& pass = sink->passes.back();
    if ((flags & LineFlagLastLine) != 0) {
        pass.lastLineSeen = true;
        pass.lastLine = lineNumber;
    }
    if (lineNumber >= sink->lineLimit)
        return JbgOk;
    const bool toFile = sink->direct.file != nullptr && (passFlags & LineFlagLastPass) != 0;
    if (toFile) {
        sink->scratch.assign(line, line + sink->lineStride);
        if (sink->reversed)
            reverseBits(sink->scratch.data(), sink->lineStride);
        pass.lines.mark(lineNumber);
        const NetpbmRowWriter* writer = sink->direct.writer;
        if (writer == nullptr) {
            sink->direct.file->writeAt(sink->direct.dataStart + std::uint64_t(lineNumber) * sink->lineStride,
                                       sink->scratch.data(), sink->lineStride);
            return JbgOk;
        }
        sink->samples.resize(writer->rowBytes());
        writer->convert(sink->scratch.data(), sink->samples.data());
        sink->direct.file->writeAt(sink->direct.dataStart + std::uint64_t(lineNumber) * writer->rowBytes(),
                                   sink->samples.data(), sink->samples.size());
        return JbgOk;
    }
    std::uint8_t* row = pass.lines.put(lineNumber);
    std::memcpy(row, line, sink->lineStride);
    if (sink->reversed)
        reverseBits(row, sink->lineStride);
    return JbgOk;
}

PassLines takePass(Pass& pass, std::uint32_t width, std::uint32_t height, int planes)
{
    PassLines taken;
    taken.width = width;
    taken.height = height;
    taken.planes = planes;
    taken.lines = std::move(pass.lines);
    return taken;
}

// Bytes of one delivered line: a packed line of each plane.
std::size_t deliveredLineBytes(std::uint32_t width, int planes)
{
    return jbghost::packedLineBytes(width) * std::size_t(planes);
}

// fltLoadBuffer stops with JbgOk at the end of the image, or short of it with JbgNeedMoreData
// or JbgAborted, having written the lines it decoded; any other status wrote nothing usable.
bool bufferHoldsLines(int status)
{
    return jbgIsOk(status) || status == JbgNeedMoreData || status == JbgAborted;
}

}   // namespace

void LineStore::setStride(std::size_t stride)
{
    *this = LineStore{};
    stride_ = std::max<std::size_t>(stride, 1);
    // Blocks of about a megabyte: few allocations for a page, little waste for a short stream.
    linesPerBlock_ = std::max<std::size_t>(1, (std::size_t(1) << 20) / stride_);
}

bool LineStore::mark(std::uint32_t y)
{
    if (y >= delivered_.size())
        delivered_.resize(std::size_t(y) + 1, false);
    if (delivered_[y])
        return false;
    delivered_[y] = true;
    ++deliveredCount_;
    return true;
}

std::uint8_t* LineStore::put(std::uint32_t y)
{
    mark(y);
    const std::size_t block = y / linesPerBlock_;
    if (block >= blocks_.size())
        blocks_.resize(block + 1);
    if (!blocks_[block])
        blocks_[block] = std::make_unique<std::uint8_t[]>(linesPerBlock_ * stride_);
    return blocks_[block].get() + (y % linesPerBlock_) * stride_;
}

const std::uint8_t* LineStore::find(std::uint32_t y) const
{
    const std::size_t block = y / linesPerBlock_;
    if (y >= delivered_.size() || !delivered_[y] || block >= blocks_.size() || !blocks_[block])
        return nullptr;
    return blocks_[block].get() + (y % linesPerBlock_) * stride_;
}

PlaneImage planesOf(const PassLines& pass)
{
    PlaneImage image;
    image.width = pass.width;
    image.height = pass.height;
    image.planes = pass.planes;
    const std::size_t rowBytes = image.rowBytes();
    const std::size_t stride = pass.lines.stride();
    image.pixels.assign(rowBytes * pass.height, pass.planes == 1 ? 0x00 : 0xFF);
    for (std::uint32_t y = 0; y < pass.height; ++y)
        if (const std::uint8_t* line = pass.lines.find(y))
            std::memcpy(image.pixels.data() + rowBytes * y, line, std::min(rowBytes, stride));
    return image;
}

int decodeWithLoad(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                   const std::vector<SizePair>& layers, unsigned target, std::uint32_t requestHeight,
                   const DecodeOptions& options, const DirectRows& direct, bool keepPasses, DecodedPicture& picture)
{
    const int planes = facts.P;
    const SizePair layer = layers[target];
    LoadSink sink;
    sink.lineStride = deliveredLineBytes(layer.width, planes);
    sink.lineLimit = layer.height;
    sink.reversed = options.formatCode == FormatJbigBitReversed;
    sink.keepEarly = keepPasses;
    sink.direct = direct;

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

    Pass* finalPass = nullptr;
    if (!sink.passes.empty() && (sink.passes.back().passFlags & LineFlagLastPass) != 0)
        finalPass = &sink.passes.back();
    std::uint32_t height = layer.height;
    if (finalPass != nullptr && finalPass->lastLineSeen)
        height = std::min(layer.height, finalPass->lastLine + 1);   // a NEWLEN may have shortened the image
    const std::uint32_t delivered = finalPass != nullptr ? finalPass->lines.deliveredCount() : 0;
    picture.complete = finalPass != nullptr && finalPass->lastLineSeen && delivered >= height;
    if (!picture.complete)
        picture.shortfall = "truncated: " + std::to_string(delivered) + " of " + std::to_string(layer.height) +
                            " lines decoded" + statusNameNote(JbgNeedMoreData);

    // Early passes are layers 0, 1, ... in turn; the pass flagged last is the target layer.
    if (keepPasses) {
        unsigned early = 0;
        for (Pass& pass : sink.passes) {
            if (&pass == finalPass)
                break;
            const SizePair size = layers[std::min<unsigned>(early++, target)];
            const std::uint32_t passHeight = pass.lastLineSeen ? std::min(size.height, pass.lastLine + 1) : size.height;
            picture.passes.push_back(takePass(pass, size.width, passHeight, planes));
        }
    }
    picture.finalPassSeen = finalPass != nullptr;
    if (finalPass != nullptr) {
        picture.picture = takePass(*finalPass, layer.width, height, planes);
    } else {
        picture.picture.width = layer.width;
        picture.picture.height = height;
        picture.picture.planes = planes;
        picture.picture.lines.setStride(sink.lineStride);
    }
    return JbgOk;
}

int decodeInMemory(const FilterModule& module, const std::string& name, const std::vector<std::uint8_t>& bytes,
                   const StreamFacts& facts, const SizePair& layer, const SizePair& asked, DecodedPicture& picture)
{
    const int planes = facts.P;
    if (asked.height > 0x7FFFFFFFu || asked.width > 0x7FFFFFFFu)
        return JbgErrBadParameter;
    // The destination as the entry point asks for it: for the request it is given, a line of
    // every plane for each line of the layer fltInfo describes for that same request.
    FileInfoRecord described{};
    const int infoStatus = callInfo(module, name, asked.width, asked.height, described);
    if (!jbgIsOk(infoStatus))
        return infoStatus;
    if (described.width != layer.width || described.height != layer.height)
        return JbgErrCorrupt;
    const std::size_t stride = deliveredLineBytes(layer.width, planes);
    const std::uint64_t rows = layer.height;
    if (rows * stride > (std::uint64_t(1) << 34))
        return JbgErrNoMemory;
    auto decodeInto = [&](std::vector<std::uint8_t>& destination, std::uint8_t fill) {
        destination.assign(std::size_t(rows * stride), fill);
        return module.fltLoadBuffer(
            reinterpret_cast<std::intptr_t>(bytes.data()), static_cast<std::intptr_t>(bytes.size()),
            reinterpret_cast<std::intptr_t>(destination.data()), 0, static_cast<std::intptr_t>(asked.width),
            static_cast<std::intptr_t>(asked.height), 0, 0, 0);
    };
    std::vector<std::uint8_t> first;
    picture.status = decodeInto(first, 0x00);
    if (!bufferHoldsLines(picture.status))
        return picture.status;
    picture.complete = jbgIsOk(picture.status);

    std::uint32_t height = layer.height;
    std::vector<bool> written(layer.height, true);
    // No line count comes back from memory decoding. Where it matters (a stream cut short, or a
    // height that a NEWLEN may lower) decode again over the opposite fill: a line written both
    // times is identical, a line never written differs in every byte.
    if (!picture.complete || (facts.options & JbgOptionVLENGTH) != 0) {
        std::vector<std::uint8_t> second;
        if (decodeInto(second, 0xFF) != picture.status)
            return JbgErrCorrupt;
        std::uint32_t delivered = 0, last = 0;
        for (std::uint32_t y = 0; y < layer.height; ++y) {
            written[y] = std::memcmp(first.data() + stride * y, second.data() + stride * y, stride) == 0;
            if (written[y]) {
                ++delivered;
                last = y;
            }
        }
        if (picture.complete && delivered > 0 && delivered == last + 1)
            height = delivered;
        if (!picture.complete)
            picture.shortfall = std::string(picture.status == JbgAborted ? "aborted: " : "truncated: ") +
                                std::to_string(delivered) + " of " + std::to_string(layer.height) + " lines decoded" +
                                statusNameNote(picture.status);
    }
    picture.finalPassSeen = true;
    PassLines& whole = picture.picture;
    whole.width = layer.width;
    whole.height = height;
    whole.planes = planes;
    whole.lines.setStride(stride);
    for (std::uint32_t y = 0; y < height; ++y)
        if (written[y])
            std::memcpy(whole.lines.put(y), first.data() + stride * y, stride);
    return JbgOk;
}

}   // namespace jbigtool
