// fltSave and fltSaveBuffer: the planes of a picture coded as a JBIG stream.
#include <algorithm>
#include <cstring>

#include <jbgfilter/JbgFilter.h>
#include <jbghost/SaveStart.h>

#include "ModuleCalls.h"

namespace jbigtool {

namespace {

std::vector<std::uint8_t> fixedEightColourPalette()
{
    std::vector<std::uint8_t> entries(8 * PaletteEntryBytes, 0);
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned k = 0; k < 3; ++k)
            entries[i * 4 + k] = (i >> k) & 1u ? 0xFF : 0x00;
    return entries;
}

// The module undoes the bit order of format 271 on every line it fetches, so lines must reach
// it least significant bit first exactly then.
constexpr std::intptr_t FormatBitReversedWord = FormatJbigBitReversed;

std::uint8_t reversedBits(std::uint8_t b)
{
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// What the line callback reads from: the source of rows, and room for one row.
struct RowFile {
    std::uint32_t height = 0;
    const PixelRowSource* source = nullptr;
    std::vector<std::uint8_t> pixels;
};

// The save line callback over a RowFile, which comes in relayWord2: row `lineNumber` from its
// source, as many bytes as the line format holds. 1 when the line is in the buffer, 0
// when it cannot be had, as the kernel's own line callback answers.
int readFileLine(KernelBitmap*, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber,
                 std::int32_t, std::uint32_t, std::intptr_t relayWord1, std::intptr_t relayWord2, PaletteRecord*)
{
    auto* rows = reinterpret_cast<RowFile*>(relayWord2);
    if (rows == nullptr || lineFormat == nullptr || lineBuffer == nullptr || lineNumber >= rows->height ||
        !(*rows->source)(lineNumber, rows->pixels.data()))
        return 0;
    const std::size_t lineBytes = lineFormat->lineBytes;
    const std::size_t copied = std::min(rows->pixels.size(), lineBytes);
    std::memcpy(lineBuffer, rows->pixels.data(), copied);
    std::memset(lineBuffer + copied, 0, lineBytes - copied);
    if (relayWord1 == FormatBitReversedWord)
        for (std::size_t i = 0; i < copied; ++i)
            lineBuffer[i] = reversedBits(lineBuffer[i]);
    return 1;
}

// The start callback for a save of `planes` planes with `palette` in `formatCode`: only a
// palette segment of two colours other than black and white keeps its bits from the kernel's
// ink rule.
SaveStartCallback startCallbackFor(int planes, const std::vector<std::uint8_t>& palette, std::int32_t formatCode)
{
    const bool keepIndices =
        planes == 1 && formatCode == FormatJbigFile && !palette.empty() && !isBlackAndWhite(palette);
    return keepIndices ? jbghost::startKeepingIndices : kernelSaveStart;
}

// The settings record of the options: JbgSettingDefault wherever the command line asks nothing.
JbgEncoderSettings settingsOf(const EncodeOptions& options)
{
    JbgEncoderSettings settings{};
    jbgDefaultEncoderSettings(&settings);
    if (!options.templateName.empty())
        settings.templateLines = options.templateName == "two" ? 2 : 3;
    if (options.stripeLines >= 0)
        settings.stripeLines = options.stripeLines;
    if (options.atMax >= 0)
        settings.atMax = options.atMax;
    if (!options.typicalPrediction.empty())
        settings.typicalPrediction = options.typicalPrediction == "on" ? 1 : 0;
    if (!options.deterministicPrediction.empty())
        settings.deterministicPrediction = options.deterministicPrediction == "on" ? 1 : 0;
    settings.order = options.orderBits;
    if (options.heightAtEnd) {
        settings.heightAtEnd = 1;
        settings.headerHeight = 0xFFFFFFFFu;
    }
    if (options.profile == "fax")
        settings.profile = JbgProfileFax;
    if (options.best)
        settings.best = 1;
    return settings;
}

// fltSave with the options' settings behind the request when they ask for any.
int saveWithOptions(const FilterModule& module, const SaveRequest& request, const EncodeOptions& options)
{
    SaveRequestWithSettings save{};
    save.request = request;
    save.settings = settingsOf(options);
    if (options.asksForSettings())
        save.request.flags |= SaveFlagEncoderSettings;
    return module.fltSave(&save.request);
}

}   // namespace

int encodeRowsWithSave(const FilterModule& module, const Image& image, const PlaneMapping& mapping,
                       const PixelRowSource& source, const std::string& fileName, const EncodeOptions& options)
{
    RowFile rows;
    rows.height = image.height;
    rows.source = &source;
    rows.pixels.resize(jbghost::packedLineBytes(std::uint64_t(image.width) * std::uint64_t(mapping.planes)));
    // A bitmap record without rows: the module reads only its size, order and palette, and the
    // lines come from our callback.
    KernelBitmap bitmap{};
    bitmap.width = image.width;
    bitmap.height = image.height;
    bitmap.rowOrder = 1;
    bitmap.bitsPerPixel = mapping.planes;
    bitmap.bitOrder = KernelMsbFirst;
    bitmap.bytesPerRow = rows.pixels.size();
    if (!mapping.palette.empty())
        kernelSetPalette(&bitmap, mapping.palette.data(), static_cast<std::int32_t>(mapping.palette.size() / 4));
    bitmap.orderCode = 0;

    std::uint32_t requestedSize[2] = {options.size.width, options.size.height};
    SaveRequest request{};
    request.fileName = fileName.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = mapping.planes;
    request.formatCode = options.formatCode;
    request.flags = options.linesOnce ? SaveFlagLinesOnce : 0;
    request.relayWord1 = options.formatCode;
    request.relayWord2 = reinterpret_cast<std::intptr_t>(&rows);
    request.layerCount = options.layers;
    request.requestedSize = requestedSize;
    request.startCallback = startCallbackFor(mapping.planes, mapping.palette, options.formatCode);
    request.finishCallback = kernelSaveFinish;
    request.lineCallback = readFileLine;
    return saveWithOptions(module, request, options);
}

int encodeWithSave(const FilterModule& module, const PlaneImage& planes, const std::string& fileName,
                   const EncodeOptions& options)
{
    KernelBitmap* bitmap = kernelCreateBitmap(planes.width, planes.height, planes.planes);
    if (bitmap == nullptr)
        return JbgErrNoMemory;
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
    request.startCallback = startCallbackFor(planes.planes, palette, options.formatCode);
    request.finishCallback = kernelSaveFinish;
    request.lineCallback = kernelSaveLine;
    const int status = saveWithOptions(module, request, options);
    kernelDestroyBitmap(bitmap);
    return status;
}

int encodeInMemory(const FilterModule& module, const PlaneImage& planes, std::vector<std::uint8_t>& stream)
{
    const std::size_t memoryRow = (std::size_t(planes.width) * std::size_t(planes.planes) + 31) / 32 * 4;
    const std::size_t rowBytes = planes.rowBytes();
    std::vector<std::uint8_t> image(memoryRow * planes.height, 0);
    for (std::uint32_t y = 0; y < planes.height; ++y)
        std::memcpy(image.data() + memoryRow * y, planes.pixels.data() + rowBytes * y, rowBytes);
    if (planes.width > 0x7FFFFFFFu || planes.height > 0x7FFFFFFFu)
        return JbgErrBadParameter;
    BufferImageHeader header{0, static_cast<std::int32_t>(planes.width), static_cast<std::int32_t>(planes.height), 0,
                             static_cast<std::int16_t>(planes.planes)};
    // Coded data seldom outgrows the raw planes, but byte stuffing can nearly double them; one
    // retry with a larger buffer covers what the first guess missed.
    std::uint64_t capacity = std::uint64_t(image.size()) * 2 + 65536;
    int status = JbgErrBadParameter;
    for (int attempt = 0; attempt < 2; ++attempt, capacity *= 4) {
        if (capacity > 0xFFFFFFFFull - 20)
            capacity = 0xFFFFFFFFull - 20;
        stream.assign(std::size_t(capacity) + 20, 0);
        std::uint32_t sizeWord = static_cast<std::uint32_t>(capacity);
        status = module.fltSaveBuffer(
            reinterpret_cast<std::intptr_t>(image.data()), reinterpret_cast<std::intptr_t>(&header),
            reinterpret_cast<std::intptr_t>(stream.data()), reinterpret_cast<std::intptr_t>(&sizeWord), 0, 0, 0, 0, 0);
        if (jbgIsOk(status)) {
            stream.resize(std::min<std::size_t>(sizeWord, stream.size()));
            return status;
        }
        if (status != JbgErrWrite)
            break;
    }
    stream.clear();
    return status;
}

}   // namespace jbigtool
