// encode, decode and info on one file, through the filter module's entry points only; the
// header facts that no entry point returns come from the tool's own reading of the header.
#include "Commands.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sstream>

#include "Files.h"
#include "PixelMapping.h"

namespace jbigtool {

// ---------------------------------------------------------------------------------------------
// Reporting

void Reporter::clearProgressLocked()
{
    // The caller must hold lock_. The escape goes back to the line start and erases to its end,
    // and the flag keeps it from being sent when no progress line stands there, so a redirected
    // stderr gets no control characters.
    if (progressShown_) {
        std::fputs("\r\033[K", stderr);
        progressShown_ = false;
    }
}

bool Reporter::claimOutput(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock_);
    // insert reports whether the path was new, so the first caller gets true and a later one with
    // the same string gets false. Test and insertion happen under one lock, so two workers cannot
    // both win a name. Paths are compared as text: two spellings of one file count as two.
    return claimedOutputs_.insert(path).second;
}

void Reporter::error(const std::string& file, const std::string& what)
{
    // The lock covers both the erasing and the message, so lines from several workers never mix.
    // The progress line is not redrawn here; it comes back with the next finished file.
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
    std::fprintf(stderr, "jbig: %s: %s\n", file.c_str(), what.c_str());
}

void Reporter::warning(const std::string& file, const std::string& what)
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
    std::fprintf(stderr, "jbig: %s: warning: %s\n", file.c_str(), what.c_str());
}

void Reporter::out(const std::string& text)
{
    // The text goes out in one write under the lock, so a report that infoFile has built in full
    // stays in one piece when several workers print.
    std::lock_guard<std::mutex> guard(lock_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Reporter::progress(std::size_t done, std::size_t total)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The batch runner switches this on only for more than one input with stderr on a terminal;
    // otherwise the call does nothing.
    if (!progressEnabled_)
        return;
    // No newline is written: each call erases the line and draws it again in place. The flag set
    // below tells the next message or endProgress that there is something to erase.
    std::fprintf(stderr, "\r\033[Kjbig: %zu of %zu files", done, total);
    std::fflush(stderr);
    progressShown_ = true;
}

void Reporter::endProgress()
{
    std::lock_guard<std::mutex> guard(lock_);
    clearProgressLocked();
}

bool parseSize(const std::string& text, SizeOption& size)
{
    // size is written only after every check has passed, so a caller's value survives a refused
    // text.
    unsigned long long width = 0, height = 0;
    char x = 0;
    char rest = 0;
    // Exactly three conversions must succeed. "640x480" gives 3, "640x" gives 2, and "640x480a"
    // gives 4 because the last %c catches trailing text, which is its only purpose.
    if (std::sscanf(text.c_str(), "%llu%c%llu%c", &width, &x, &height, &rest) != 3 || (x != 'x' && x != 'X'))
        return false;
    // The numbers are read in 64 bits so that values beyond 32 bits can be refused instead of cut.
    // The minus sign needs its own test: %llu accepts it and wraps, so "-18446744073709551615"
    // would arrive as 1 and pass the range check.
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || text.find('-') != std::string::npos)
        return false;
    size.given = true;
    size.width = static_cast<std::uint32_t>(width);
    size.height = static_cast<std::uint32_t>(height);
    return true;
}

namespace {

std::string failure(int status)
{
    return statusText(status) + " (" + statusName(status) + ")";
}

// A save refuses with JbgErrBadParameter only when the lowest layer would fall below 8 pixels.
std::string saveFailure(int status)
{
    if (status == JbgErrBadParameter)
        return std::string("image too small for the chosen layers: the lowest layer needs 8 x 8 pixels (") +
               statusName(status) + ")";
    return failure(status);
}

// The image file of a decode: named by --to, else by the output's extension, else (a batch
// into a directory) the one that holds the decoded picture.
ImageFormat chooseFormat(const DecodeOptions& options, const std::string& output, bool outputIsDirectory,
                         const Image& image)
{
    if (options.to != ImageFormat::Unknown)
        return options.to;
    // A directory has no extension to go by, so a batch falls through to the format that suits the
    // picture.
    if (!outputIsDirectory) {
        const ImageFormat byName = formatFromExtension(output);
        if (byName != ImageFormat::Unknown)
            return byName;
    }
    return naturalFormat(image);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    // "out" and "out/" both give "out/a.jbg" for the name "a.jbg"; an empty directory gives the
    // bare name, not a path from the root.
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// A file the kernel can open by name: the input itself, or standard input saved to a
// temporary file.
bool nameForKernel(const std::string& input, const std::vector<std::uint8_t>& bytes, TempFile& temp, std::string& name,
                   std::string& error)
{
    if (!isStdio(input)) {
        name = input;
        return true;
    }
    // Standard input can be read only once, so the bytes already in memory are written out again.
    // The name stays usable only as long as temp lives, which is why InspectedStream keeps the two
    // together.
    if (!temp.createInTempDir(error) || !temp.write(bytes, error))
        return false;
    name = temp.path();
    return true;
}

int callInfo(const FilterModule& module, const std::string& name, std::uint32_t wantWidth, std::uint32_t wantHeight,
             FileInfoRecord& info)
{
    // The record is cleared first, so a failed open leaves zeros and not the facts of an earlier
    // call. A wanted size of 0 x 0 is the plain query of inspectStream; decodeFile passes a real
    // size to learn which layer it selects.
    info = FileInfoRecord{};
    const std::int32_t handle = kernelOpen(name.c_str(), KernelOpenRead, KernelPermissionRead);
    if (handle == -1)
        return JbgErrOpen;
    InfoRequest request{handle, &info, wantWidth, wantHeight};
    const int status = module.fltInfo(&request);
    // The handle belongs to this function and is closed before the status is looked at, so a
    // refused file does not leak it.
    kernelClose(handle);
    return status;
}

// Layer sizes from fltEnumDimensions, or from the header where it refuses the file (it does
// for a file that does not end with a stripe end).
std::vector<SizePair> layerSizes(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                                 std::uint32_t height, bool& fromHeader)
{
    std::int32_t count = 0;
    // The first call passes no array and only asks for the count; the second fills an array of
    // that size. A count other than D + 1, the lowest layer plus D differential ones, is not used,
    // since the callers index the result by layer number.
    EnumRequest countRequest{name.c_str(), nullptr, &count};
    fromHeader = true;
    if (module.fltEnumDimensions(&countRequest) == JbgOk && count == facts.D + 1) {
        std::vector<SizePair> pairs(static_cast<std::size_t>(count));
        EnumRequest request{name.c_str(), pairs.data(), &count};
        if (module.fltEnumDimensions(&request) == JbgOk) {
            fromHeader = false;
            return pairs;
        }
    }
    std::vector<SizePair> pairs;
    // Layer 0 is the smallest and layer D the full size. With XD 1729 and D 2 the widths are 433,
    // 865 and 1729, each rounded up. The height is the one the module reported, because the
    // header's own may still be open.
    for (unsigned d = 0; d <= facts.D; ++d)
        pairs.push_back({ceilShift(facts.XD, facts.D - d), ceilShift(height, facts.D - d)});
    return pairs;
}

// The decoder picks its layer from the requested height by the halving rule, which for some
// heights lands one layer too high; find a height that the rule maps to layer `target`.
std::uint32_t heightForLayer(std::uint32_t yd, unsigned D, unsigned target)
{
    // The top layer needs no halving, and asking for the full height gives the quotient 1.
    if (target >= D)
        return yd;
    const int wanted = static_cast<int>(D - target);
    // The count is capped at D, so for layer 0 a height that asks for more halvings than exist
    // also serves. A count of -1, for no usable quotient, never matches because wanted is at least
    // 1 here.
    auto reaches = [&](std::uint32_t h) {
        const int levels = std::min(halvingCount(double(yd), double(h)), int(D));
        return levels == wanted;
    };
    // The search starts at the layer's own height and moves outwards, trying the smaller height
    // first. With yd 9, D 2 and target 0 it starts at 3; 9 / 3 is 3, which means one halving. Next
    // comes 2: 4.5 rounds up to 5, which means two halvings, so 2 is returned.
    const std::uint32_t start = std::max<std::uint32_t>(1, ceilShift(yd, D - target));
    for (std::uint32_t step = 0; step < 4096; ++step) {
        // The comparison keeps the unsigned difference from wrapping and the candidate at 1 or
        // more.
        if (start > step && reaches(start - step))
            return start - step;
        if (reaches(start + step))
            return start + step;
    }
    // Zero is never a valid candidate, so it can stand for a failed search; decodeFile turns it
    // into an error.
    return 0;
}

void reverseBits(std::uint8_t* bytes, std::size_t count)
{
    // Each byte is mirrored by swapping its halves, then the pairs of bits, then neighbouring
    // bits: 0x01 becomes 0x10, 0x40 and finally 0x80. The order of the bytes stays as it is.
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
    // Only the first-pass and last-pass bits are kept here, because collectLine compares them to
    // notice that a new pass has begun.
    std::uint32_t passFlags = 0;
    std::vector<std::uint8_t> lines;   // lineStride bytes a line, grown as lines arrive
    std::vector<bool> delivered;
    // Counts distinct lines: one that arrives twice is counted once, so the number can be compared
    // with the height.
    std::uint32_t deliveredCount = 0;
    bool lastLineSeen = false;
    // Means something only when lastLineSeen is set; 0 is also the number of a real line.
    std::uint32_t lastLine = 0;
};

// What collectLine and decodeWithLoad share. The callback receives its address as the user value,
// so the object must stay in place until fltLoad returns.
struct LoadSink {
    std::size_t lineStride = 0;    // bytes of the delivery buffer: (width + 7) / 8 × P
    std::uint32_t lineLimit = 0;   // lines kept per pass; later ones are dropped
    bool reversed = false;
    std::vector<Pass> passes;
};

int collectLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t flags, std::uint32_t lineNumber,
                std::uint32_t, std::intptr_t userValue)
{
    auto* sink = reinterpret_cast<LoadSink*>(userValue);
    const std::uint32_t passFlags = flags & (LineFlagFirstPass | LineFlagLastPass);
    // A new pass begins with the first call, with a line flagged as first, or when the pass flags
    // change. The last test still separates two passes when the first line of the second one never
    // arrives.
    if (sink->passes.empty() || (flags & LineFlagFirstLine) != 0 || sink->passes.back().passFlags != passFlags) {
        sink->passes.emplace_back();
        sink->passes.back().passFlags = passFlags;
    }
    Pass& pass = sink->passes.back();
    // This comes before the limit test, so a last line that is itself dropped still marks its pass
    // as ended; decodeWithLoad then clamps the height to the layer's.
    if ((flags & LineFlagLastLine) != 0) {
        pass.lastLineSeen = true;
        pass.lastLine = lineNumber;
    }
    if (lineNumber >= sink->lineLimit)
        return 1;
    const std::size_t needed = (std::size_t(lineNumber) + 1) * sink->lineStride;
    if (pass.lines.size() < needed) {
        pass.lines.resize(needed, 0);
        pass.delivered.resize(std::size_t(lineNumber) + 1, false);
    }
    // Taken after the resize, which may move the buffer.
    std::uint8_t* row = pass.lines.data() + std::size_t(lineNumber) * sink->lineStride;
    std::memcpy(row, line, sink->lineStride);
    // The bits are turned in the copy, since the delivered line is const and belongs to the
    // caller.
    if (sink->reversed)
        reverseBits(row, sink->lineStride);
    if (!pass.delivered[lineNumber]) {
        pass.delivered[lineNumber] = true;
        ++pass.deliveredCount;
    }
    return 1;
}

// The picture of `height` lines of a pass; lines that never came are white.
PlaneImage passPlanes(const Pass& pass, std::size_t stride, std::uint32_t width, std::uint32_t height, int planes)
{
    PlaneImage image;
    image.width = width;
    image.height = height;
    image.planes = planes;
    const std::size_t rowBytes = image.rowBytes();
    // The fill is what a missing line shows: clear bits in a single plane, set bits in several.
    image.pixels.assign(rowBytes * height, planes == 1 ? 0x00 : 0xFF);
    // A pass that was cut short may have fewer flags than the picture has lines, hence the size
    // test before the lookup. Source and destination rows can differ in length, as when an early,
    // narrower layer sits in the stride of the target layer, so rows are copied one by one and
    // only as far as both reach.
    for (std::uint32_t y = 0; y < height; ++y)
        if (y < pass.delivered.size() && pass.delivered[y])
            std::memcpy(image.pixels.data() + rowBytes * y, pass.lines.data() + stride * y, std::min(rowBytes, stride));
    return image;
}

bool writePicture(const Image& image, ImageFormat format, const std::string& target, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    // The file is built in memory first, and an empty error string means success. A picture that
    // cannot be converted therefore never reaches the output path.
    error = writeImage(image, format, bytes);
    return error.empty() && writeOutputFile(target, bytes, error);
}

std::string outputName(const std::string& input, const std::string& output, bool outputIsDirectory,
                       const char* extension)
{
    // A single output keeps the name it was given and the extension is not used. In a directory,
    // standard input with ".jbg" becomes "stdin.jbg".
    if (!outputIsDirectory)
        return output;
    return joinPath(output, (isStdio(input) ? std::string("stdin") : fileStem(input)) + extension);
}

std::vector<std::uint8_t> paletteFor(const StreamFacts& facts)
{
    // An empty result stands for no palette. More than 8 planes get none even if the file has the
    // segment.
    if (!facts.hasPaletteSegment || facts.P > 8)
        return {};
    return facts.palette;
}

// ---------------------------------------------------------------------------------------------
// encode

std::vector<std::uint8_t> fixedEightColourPalette()
{
    std::vector<std::uint8_t> entries(8 * PaletteEntryBytes, 0);
    // Bit k of the index switches byte k of its entry fully on, and the fourth byte stays 0. Entry
    // 5, binary 101, is FF 00 FF 00.
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned k = 0; k < 3; ++k)
            entries[i * 4 + k] = (i >> k) & 1u ? 0xFF : 0x00;
    return entries;
}

int encodeWithSave(const FilterModule& module, const PlaneImage& planes, const std::string& fileName,
                   const EncodeOptions& options)
{
    // The bitmap is owned here and destroyed right after fltSave; a return added in between would
    // have to destroy it too.
    KernelBitmap* bitmap = kernelCreateBitmap(planes.width, planes.height, planes.planes);
    if (bitmap == nullptr)
        return JbgErrNoMemory;
    // The bitmap sets its own row length, which may include padding, so each row is copied
    // separately and only up to the shorter of the two.
    const std::size_t rowBytes = planes.rowBytes();
    for (std::uint32_t y = 0; y < planes.height; ++y)
        std::memcpy(kernelBitmapRow(bitmap, y), planes.pixels.data() + rowBytes * y,
                    std::min(rowBytes, bitmap->bytesPerRow));
    // Format 270 turns a 3-bit bitmap into indices of its fixed 8-colour palette by nearest
    // colour; with that very palette every index maps onto itself and the values survive.
    std::vector<std::uint8_t> palette = planes.palette;
    if (options.formatCode == FormatJbigPlain && planes.planes == 3)
        palette = fixedEightColourPalette();
    if (!palette.empty())
        kernelSetPalette(bitmap, palette.data(), static_cast<std::int32_t>(palette.size() / 4));
    bitmap->orderCode = 0;

    // The request holds plain pointers to this array, to the file name and to the bitmap, so all
    // of them must live until fltSave has returned.
    std::uint32_t requestedSize[2] = {options.size.width, options.size.height};
    SaveRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = planes.planes;
    request.formatCode = options.formatCode;
    request.flags = options.linesOnce ? SaveFlagLinesOnce : 0;
    request.relayWord1 = options.formatCode;
    request.relayWord2 = 0;
    request.layerCount = options.layers;
    request.requestedSize = requestedSize;
    request.startCallback = kernelSaveStart;
    request.finishCallback = kernelSaveFinish;
    request.lineCallback = kernelSaveLine;
    const int status = module.fltSave(&request);
    kernelDestroyBitmap(bitmap);
    return status;
}

int encodeInMemory(const FilterModule& module, const PlaneImage& planes, std::vector<std::uint8_t>& stream)
{
    // Rows in memory are padded to whole 32-bit words. A width of 100 in one plane gives 16 bytes,
    // and in three planes 40. The copy below takes a full rowBytes, so it relies on that being no
    // longer than this row.
    const std::size_t memoryRow = (std::size_t(planes.width) * std::size_t(planes.planes) + 31) / 32 * 4;
    const std::size_t rowBytes = planes.rowBytes();
    std::vector<std::uint8_t> image(memoryRow * planes.height, 0);
    for (std::uint32_t y = 0; y < planes.height; ++y)
        std::memcpy(image.data() + memoryRow * y, planes.pixels.data() + rowBytes * y, rowBytes);
    // The buffer header stores both sizes as signed 32-bit numbers; a larger value would turn
    // negative there.
    if (planes.width > 0x7FFFFFFFu || planes.height > 0x7FFFFFFFu)
        return JbgErrBadParameter;
    BufferImageHeader header{0, static_cast<std::int32_t>(planes.width), static_cast<std::int32_t>(planes.height), 0,
                             static_cast<std::int16_t>(planes.planes)};
    // Coded data seldom outgrows the raw planes, but byte stuffing can nearly double them; one
    // retry with a larger buffer covers what the first guess missed.
    std::uint64_t capacity = std::uint64_t(image.size()) * 2 + 65536;
    int status = JbgErrBadParameter;
    // For an image of 100000 bytes the attempts use 265536 and then 1062144 bytes.
    for (int attempt = 0; attempt < 2; ++attempt, capacity *= 4) {
        // The size goes to the module in a 32-bit word, and the buffer is 20 bytes longer than
        // that size; the cap keeps the sum within 32 bits as well.
        if (capacity > 0xFFFFFFFFull - 20)
            capacity = 0xFFFFFFFFull - 20;
        stream.assign(std::size_t(capacity) + 20, 0);
        // The word carries the capacity in and the stream's length out, so it is set afresh for
        // each attempt.
        std::uint32_t sizeWord = static_cast<std::uint32_t>(capacity);
        status = module.fltSaveBuffer(
            reinterpret_cast<std::intptr_t>(image.data()), reinterpret_cast<std::intptr_t>(&header),
            reinterpret_cast<std::intptr_t>(stream.data()), reinterpret_cast<std::intptr_t>(&sizeWord), 0, 0, 0, 0, 0);
        if (status == JbgOk) {
            stream.resize(std::min<std::size_t>(sizeWord, stream.size()));
            return status;
        }
        // Only a failed write can mean that the buffer was too small; for other failures a larger
        // one would change nothing.
        if (status != JbgErrWrite)
            break;
    }
    stream.clear();
    return status;
}

// ---------------------------------------------------------------------------------------------
// decode

struct DecodedPicture {
    PlaneImage planes;
    // Filled only by decodeWithLoad. After an in-memory decode it stays empty, and a pass prefix
    // then yields no files.
    std::vector<PlaneImage> passes;
    int status = JbgOk;   // of the entry point
    // A picture cut short is not a failure of the decode functions: they return JbgOk with this
    // cleared, so that decodeFile can save what there is before it reports the shortfall.
    bool complete = true;
    std::string shortfall;   // what the error line says when not complete
};

int decodeWithLoad(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                   const std::vector<SizePair>& layers, unsigned target, std::uint32_t requestHeight,
                   const DecodeOptions& options, DecodedPicture& picture)
{
    const int planes = facts.P;
    const SizePair layer = layers[target];
    LoadSink sink;
    // One line holds a packed row for every plane: a width of 100 in three planes takes 13 x 3 =
    // 39 bytes.
    sink.lineStride = std::size_t((layer.width + 7) >> 3) * std::size_t(planes);
    // Also bounds the memory, since the buffer grows with the line numbers that arrive.
    sink.lineLimit = layer.height;
    sink.reversed = options.formatCode == FormatJbigBitReversed;

    KernelBitmap bitmap{};   // lines go to our callback; the bitmap only carries the size and palette
    bitmap.width = layer.width;
    // The decoder chooses its layer from this height, so it must be the value found by
    // heightForLayer, which can differ from the layer's real height.
    bitmap.height = requestHeight;
    bitmap.bitsPerPixel = planes;
    bitmap.rowOrder = 1;
    FileInfoRecord info{};
    info.formatCode = options.formatCode;
    LoadOptions loadOptions{options.passesGiven ? options.passes : 0};
    LoadRequest request{name.c_str(), &bitmap,     collectLine, reinterpret_cast<std::intptr_t>(&sink),
                        &info,        &loadOptions};
    picture.status = module.fltLoad(&request);
    if (picture.status != JbgOk)
        return picture.status;

    // Only a pass flagged as last holds the target layer. If the data ends in an earlier pass this
    // stays null, and the main picture is blank with a shortfall of 0 lines.
    const Pass* finalPass = nullptr;
    if (!sink.passes.empty() && (sink.passes.back().passFlags & LineFlagLastPass) != 0)
        finalPass = &sink.passes.back();
    std::uint32_t height = layer.height;
    // A layer of 100 lines whose last line is number 79 becomes a picture of 80.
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
    // With target 2, two early passes map to layers 0 and 1 and the final one to layer 2. The cap
    // at target keeps surplus early passes from indexing beyond it. The final pass is in the list
    // too, so its file repeats the main picture.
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
    const std::size_t stride = std::size_t((layer.width + 7) >> 3) * std::size_t(planes);
    // The decoder writes each line of the layer at its row and is given no size: room for the
    // layer and one stripe more covers a height that a NEWLEN sets late.
    const std::uint64_t stripe = facts.L0 == 0xFFFFFFFFu ? 0 : std::uint64_t(facts.L0) << std::min(target, 31u);
    const std::uint64_t rows = std::uint64_t(layer.height) + std::min<std::uint64_t>(stripe, 1u << 16);
    // Sizes come from the file's header, so a buffer beyond 16 GiB is refused before it is
    // allocated.
    if (rows * stride > (std::uint64_t(1) << 34))
        return JbgErrNoMemory;
    if (layer.width > 0x7FFFFFFFu || requestHeight > 0x7FFFFFFFu)
        return JbgErrBadParameter;
    auto decodeInto = [&](std::vector<std::uint8_t>& destination, std::uint8_t fill) {
        // The whole buffer is filled again on each call; the comparison of two runs rests on every
        // unwritten byte still holding its fill.
        destination.assign(std::size_t(rows * stride), fill);
        return module.fltLoadBuffer(
            reinterpret_cast<std::intptr_t>(bytes.data()), static_cast<std::intptr_t>(bytes.size()),
            reinterpret_cast<std::intptr_t>(destination.data()), 0, static_cast<std::intptr_t>(layer.width),
            static_cast<std::intptr_t>(requestHeight), 0, 0, 0);
    };
    std::vector<std::uint8_t> first;
    picture.status = decodeInto(first, 0x00);
    // Data that ends early or is aborted still leaves usable lines, so these two statuses go on;
    // the others end the decode without a picture.
    if (picture.status != JbgOk && picture.status != JbgNeedMoreData && picture.status != JbgAborted)
        return picture.status;
    picture.complete = picture.status == JbgOk;

    Pass whole;
    std::uint32_t height = layer.height;
    // Every line counts as delivered unless the second decode below shows otherwise. A complete
    // stream of fixed height skips that decode and its cost.
    whole.delivered.assign(layer.height, true);
    // No line count comes back from memory decoding. Where it matters (a stream cut short, or a
    // height that a NEWLEN may lower) decode again over the opposite fill: a line written both
    // times is identical, a line never written differs in every byte.
    if (!picture.complete || (facts.options & OptionVLENGTH) != 0) {
        std::vector<std::uint8_t> second;
        // The runs differ only in the fill, so they must end alike; if they do not, comparing
        // their lines would prove nothing.
        if (decodeInto(second, 0xFF) != picture.status)
            return JbgErrCorrupt;
        std::uint32_t delivered = 0, last = 0;
        for (std::uint32_t y = 0; y < layer.height; ++y) {
            // The full stride must match, so a line written only in part counts as missing and is
            // shown blank.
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
    // Moved, not copied, since the buffer can be very large. It may hold the extra stripe as well,
    // but passPlanes reads no further than height.
    whole.lines = std::move(first);
    picture.planes = passPlanes(whole, stride, layer.width, height, planes);
    return JbgOk;
}

std::string jsonEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out;
}

// What decode and info both learn of a JBIG file before their own work.
struct InspectedStream {
    // The in-memory decoder reads from here, so decodeFile lets go of it only after decoding.
    std::vector<std::uint8_t> bytes;
    TempFile stdinCopy;   // standard input on disk, for as long as the kernel reads it
    std::string name;     // what the kernel opens
    FileInfoRecord info{};
    StreamFacts facts;
    std::vector<SizePair> layers;
    bool layersFromHeader = false;
};

// Reads the file, has the module describe it and reads its header; false once the failure is
// reported.
bool inspectStream(const FilterModule& module, const std::string& input, InspectedStream& stream, Reporter& reporter)
{
    std::string error;
    if (!readWholeFile(input, stream.bytes, error)) {
        reporter.error(input, error);
        return false;
    }
    if (!nameForKernel(input, stream.bytes, stream.stdinCopy, stream.name, error)) {
        reporter.error(input, error);
        return false;
    }
    // The module judges the file first, and the tool's own header reading runs only on one it
    // accepted.
    int status = callInfo(module, stream.name, 0, 0, stream.info);
    if (status == JbgOk && !readStreamFacts(stream.bytes, stream.facts))
        status = JbgErrRead;
    if (status != JbgOk) {
        reporter.error(input, failure(status));
        return false;
    }
    stream.layers = layerSizes(module, stream.name, stream.facts, stream.info.height, stream.layersFromHeader);
    return true;
}

}   // namespace

int encodeFile(const FilterModule& module, const std::string& input, const std::string& output, bool outputIsDirectory,
               const EncodeOptions& options, Reporter& reporter)
{
    // Nothing may escape from here: the function can run on a batch worker, where an uncaught
    // exception would end the whole process. Running out of memory thus fails one input, and the
    // others go on.
    try {
        const std::string target = outputName(input, output, outputIsDirectory, ".jbg");
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!readWholeFile(input, bytes, error)) {
            reporter.error(input, error);
            return 1;
        }
        // Checked before anything is written, as are the claims below. A claim is needed only for
        // a directory, where output names are derived from the inputs and can coincide.
        if (sameFile(input, target)) {
            reporter.error(input, "the output would overwrite the input");
            return 1;
        }
        if (outputIsDirectory && !reporter.claimOutput(target)) {
            reporter.error(input, target + " is already written by another input of this batch");
            return 1;
        }
        Image image;
        error = readImage(bytes, image);
        if (!error.empty()) {
            reporter.error(input, error);
            return 1;
        }
        // The file bytes, and later the image, are released once the next form exists, so that
        // large inputs are not held in several forms during the encode.
        bytes.clear();
        bytes.shrink_to_fit();
        PlaneImage planes;
        error = imageToPlanes(image, options.bilevel, planes);
        if (!error.empty()) {
            reporter.error(input, error);
            return 1;
        }
        image = Image{};

        if (options.inMemory) {
            std::vector<std::uint8_t> stream;
            const int status = encodeInMemory(module, planes, stream);
            if (status != JbgOk) {
                reporter.error(input, saveFailure(status));
                return 1;
            }
            if (!writeOutputFile(target, stream, error)) {
                reporter.error(target, error);
                return 1;
            }
            return 0;
        }
        // fltSave writes by file name, so it gets a temporary one; the target is touched only by
        // commit, after the save has succeeded.
        TempFile temp;
        if (!temp.createBeside(target, error)) {
            reporter.error(target, error);
            return 1;
        }
        const int status = encodeWithSave(module, planes, temp.path(), options);
        if (status != JbgOk) {
            reporter.error(input, saveFailure(status));
            return 1;
        }
        if (!temp.commit(target, error)) {
            reporter.error(target, error);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        reporter.error(input, std::string("failed: ") + e.what());
        return 1;
    }
}

int decodeFile(const FilterModule& module, const std::string& input, const std::string& output, bool outputIsDirectory,
               const DecodeOptions& options, Reporter& reporter)
{
    try {
        InspectedStream stream;
        if (!inspectStream(module, input, stream, reporter))
            return 1;
        std::vector<std::uint8_t>& bytes = stream.bytes;
        const std::string& name = stream.name;
        const FileInfoRecord& info = stream.info;
        const StreamFacts& facts = stream.facts;
        const std::vector<SizePair>& layers = stream.layers;
        std::string error;
        int status = JbgOk;

        // Without a size, or with a single layer, the full picture is decoded.
        unsigned target = facts.D;
        if (options.size.given && facts.D > 0) {
            // An exact layer size is looked up first, because the halving rule could answer it
            // with the layer above. The loop does not stop at a match, so of equal layers, as tiny
            // images can have, the highest is taken.
            bool listed = false;
            for (unsigned d = 0; d < layers.size(); ++d)
                if (layers[d].width == options.size.width && layers[d].height == options.size.height) {
                    target = d;
                    listed = true;
                }
            if (!listed) {
                FileInfoRecord chosen{};
                status = callInfo(module, name, options.size.width, options.size.height, chosen);
                if (status != JbgOk) {
                    reporter.error(input, failure(status));
                    return 1;
                }
                // The module's answer is a size, turned back into a layer number here. If it
                // matches no listed layer, the target stays the full one.
                for (unsigned d = 0; d < layers.size(); ++d)
                    if (layers[d].width == chosen.width && layers[d].height == chosen.height)
                        target = d;
            }
        }
        // fltLoad recovers only a height of exactly 0xFFFF or 0xFFFFFFFF before setting up the
        // decoder, and fltLoadBuffer none: the halving rule meets the height that each sees.
        const bool loadRecovers = facts.YD == 0xFFFFu || facts.YD == 0xFFFFFFFFu;
        // With YD 0xFFFF and a recovered height of 2200, fltLoad needs a request computed from
        // 2200 but fltLoadBuffer one computed from 65535.
        const std::uint32_t ruleHeight = (loadRecovers && !options.inMemory) ? info.height : facts.YD;
        // A single layer is decoded whole whatever the height asked for.
        const std::uint32_t requestHeight =
            facts.D == 0 ? layers[0].height : heightForLayer(ruleHeight, facts.D, target);
        if (requestHeight == 0) {
            reporter.error(input, "no requested height reaches layer " + std::to_string(target));
            return 1;
        }
        if ((facts.options & OptionDPON) != 0 && facts.D > 0)
            reporter.warning(input, "differential layers use deterministic prediction, whose table is not "
                                    "verified against other encoders");

        DecodedPicture picture;
        status = options.inMemory
                     ? decodeInMemory(module, bytes, facts, layers[target], requestHeight, target, picture)
                     : decodeWithLoad(module, name, facts, layers, target, requestHeight, options, picture);
        if (status != JbgOk) {
            reporter.error(input, failure(status));
            return 1;
        }
        bytes.clear();
        bytes.shrink_to_fit();

        const std::vector<std::uint8_t> palette = paletteFor(facts);
        const Image image = planesToImage(picture.planes, palette, options.raw);
        // The format can depend on the decoded picture, so the output name is known only now. That
        // is why the overwrite and claim checks come after the decode here but before it in
        // encodeFile.
        const ImageFormat format = chooseFormat(options, output, outputIsDirectory, image);
        const std::string outputPath = outputName(input, output, outputIsDirectory, extensionOf(format));
        if (sameFile(input, outputPath)) {
            reporter.error(input, "the output would overwrite the input");
            return 1;
        }
        if (outputIsDirectory && !reporter.claimOutput(outputPath)) {
            reporter.error(input, outputPath + " is already written by another input of this batch");
            return 1;
        }
        if (!writePicture(image, format, outputPath, error)) {
            reporter.error(outputPath, error);
            return 1;
        }
        if (!options.passPrefix.empty()) {
            // Pass files count from 1 and share the main picture's palette and format: a prefix
            // "p" gives "p-1", "p-2" and so on, plus the extension.
            for (std::size_t k = 0; k < picture.passes.size(); ++k) {
                const Image passImage = planesToImage(picture.passes[k], palette, options.raw);
                const std::string passName = options.passPrefix + "-" + std::to_string(k + 1) + extensionOf(format);
                if (!writePicture(passImage, format, passName, error)) {
                    reporter.error(passName, error);
                    return 1;
                }
            }
        }
        // Reported last, so that the partial picture is already saved; the result is still 1,
        // which the batch runner carries into its exit status.
        if (!picture.complete) {
            reporter.error(input, picture.shortfall);
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        reporter.error(input, std::string("failed: ") + e.what());
        return 1;
    }
}

int infoFile(const FilterModule& module, const std::string& input, bool json, Reporter& reporter)
{
    try {
        InspectedStream stream;
        if (!inspectStream(module, input, stream, reporter))
            return 1;
        const FileInfoRecord& info = stream.info;
        const StreamFacts& facts = stream.facts;
        const std::vector<SizePair>& layers = stream.layers;
        const bool fromHeader = stream.layersFromHeader;
        const std::uint32_t lowestHeight = layers.empty() ? info.height : layers.front().height;
        // Rounded up, as the last stripe may be short: 550 lines in stripes of 128 give 5. The sum
        // is taken in 64 bits because L0 can be near the 32-bit limit, and an L0 of 0 gives 0
        // stripes instead of a division by zero.
        const std::uint64_t stripes = facts.L0 == 0 ? 0 : (std::uint64_t(lowestHeight) + facts.L0 - 1) / facts.L0;
        // Multiplied as doubles, since the product of two 32-bit sizes can exceed 32 bits. A file
        // of 10000 bytes for 1000 x 1000 pixels gives 0.0800.
        const double pixels = double(info.width) * double(info.height);
        const double bitsPerPixel = pixels > 0 ? double(facts.fileBytes) * 8.0 / pixels : 0.0;
        char bpp[32];
        std::snprintf(bpp, sizeof bpp, "%.4f", bitsPerPixel);
        // From 0xFFFF up the header's height is treated as open, and both forms of the report then
        // add the height the module found.
        const bool heightOpen = facts.YD >= 0xFFFFu;

        std::ostringstream text;
        // Each file becomes one object on one line, so a batch prints a line per input, in the
        // order in which the workers finish.
        if (json) {
            text << "{\"file\": \"" << jsonEscape(input) << "\", \"width\": " << info.width
                 << ", \"height\": " << info.height << ", \"planes\": " << int(facts.P)
                 << ", \"layers\": " << layers.size() << ", \"layer_sizes\": [";
            for (std::size_t d = 0; d < layers.size(); ++d)
                text << (d ? ", " : "") << "[" << layers[d].width << ", " << layers[d].height << "]";
            text << "], \"layer_sizes_from_header\": " << (fromHeader ? "true" : "false")
                 << ", \"lowest_layer\": " << int(facts.DL) << ", \"stripe_height\": " << facts.L0
                 << ", \"stripes\": " << stripes << ", \"order\": \"" << orderNames(facts.order)
                 << "\", \"options\": \"" << optionNames(facts.options) << "\", \"mx\": " << int(facts.MX)
                 << ", \"my\": " << int(facts.MY) << ", \"palette\": ";
            if (facts.hasPaletteSegment)
                text << "{\"entries\": " << facts.paletteEntryCount
                     << ", \"order_code\": " << int(facts.paletteOrderCode) << "}";
            else
                text << "null";
            text << ", \"bytes\": " << facts.fileBytes << ", \"bits_per_pixel\": " << bpp;
            if (heightOpen)
                text << ", \"height_recovered\": " << info.height;
            text << "}\n";
        } else {
            text << "file: " << input << "\n"
                 << "width: " << info.width << "\n"
                 << "height: " << info.height << "\n"
                 << "planes: " << int(facts.P) << "\n"
                 << "layers: " << layers.size() << "\n";
            for (std::size_t d = 0; d < layers.size(); ++d)
                text << "layer " << d << ": " << layers[d].width << "x" << layers[d].height
                     << (fromHeader ? " (from the header)" : "") << "\n";
            if (facts.DL != 0)
                text << "lowest layer stored: " << int(facts.DL) << "\n";
            text << "stripe height: " << facts.L0 << "\n"
                 << "stripes: " << stripes << "\n"
                 << "order: " << orderNames(facts.order) << "\n"
                 << "options: " << optionNames(facts.options) << "\n"
                 << "adaptive template: MX " << int(facts.MX) << ", MY " << int(facts.MY) << "\n";
            if (facts.hasPaletteSegment)
                text << "palette: " << facts.paletteEntryCount << " entries (order code " << int(facts.paletteOrderCode)
                     << ")\n";
            else
                text << "palette: none\n";
            text << "bytes: " << facts.fileBytes << "\n"
                 << "bits per pixel: " << bpp << "\n";
            if (heightOpen)
                text << "height recovered: " << info.height << "\n";
        }
        reporter.out(text.str());
        return 0;
    } catch (const std::exception& e) {
        reporter.error(input, std::string("failed: ") + e.what());
        return 1;
    }
}

}   // namespace jbigtool
