// Encodes an image made from the input, then decodes it: the memory stream must decode to the
// same pixels; a file saved at full size, with or without a settings record, must load back the
// same through fltLoad at its own format code and to the same plane values through
// fltLoadBuffer; every other save must end with a status; and nothing may stay allocated or
// open. The first eight bytes choose the image and the request, the next six the settings
// record (none when the first of them is even); the rest are the pixels, repeated as needed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "FuzzTemporary.h"
#include "JbgFilter.h"
#include "KernelTesting.h"

namespace {

constexpr int PlaneChoices[] = {1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32};
constexpr std::int32_t FormatChoices[] = {115, 270, 271};
constexpr std::size_t RequestBytes = 8;
constexpr std::size_t SettingsBytes = 6;
constexpr std::size_t ParameterBytes = RequestBytes + SettingsBytes;
constexpr std::int32_t Default = JbgSettingDefault;

// One word a pixel, top line first. No bit above the plane count may be set, since the round trips
// compare whole words.
struct Image {
    std::uint32_t width, height;
    int planes;
    std::vector<std::uint32_t> pixels;
};

std::uint32_t pixelMask(int planes)
{
    // Shifting a 32-bit one by 32 is undefined, so full depth needs its own case.
    return planes >= 32 ? 0xFFFFFFFFu : (1u << planes) - 1;
}

// Packs each line from its leftmost pixel, highest plane first, with no gap between pixels. With 3
// planes, value 5 at x = 1 sets bits 3 and 5 of the row, giving 0x14. rowBytes must hold width x
// planes bits; whatever lies beyond them stays zero.
std::vector<std::uint8_t> packRows(const Image& image, std::size_t rowBytes)
{
    std::vector<std::uint8_t> rows(rowBytes * image.height, 0);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint64_t bit = 0;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint32_t value = image.pixels[std::size_t{y} * image.width + x];
            for (int b = image.planes - 1; b >= 0; --b, ++bit)
                if ((value >> b) & 1u)
                    rows[y * rowBytes + bit / 8] |= static_cast<std::uint8_t>(0x80u >> (bit % 8));
        }
    }
    return rows;
}

// May be called while a bitmap is alive: kernelCreateBitmap takes its memory from calloc, not from
// kernelAllocate.
void checkNothingLeft()
{
    if (kernelOutstandingAllocations() != 0 || kernelOpenFileCount() != 0)
        std::abort();
}

void memoryRoundTrip(const Image& image)
{
    // Rows are padded to 4 bytes: 11 pixels of 3 planes are 33 bits, so 8 bytes.
    const std::size_t rowBytes = (std::size_t{image.width} * image.planes + 31) / 32 * 4;
    const std::vector<std::uint8_t> rows = packRows(image, rowBytes);
    BufferImageHeader header{};
    header.width = static_cast<std::int32_t>(image.width);
    header.height = -static_cast<std::int32_t>(image.height);
    header.bitsPerPixel = static_cast<std::int16_t>(image.planes);
    std::uint32_t sizeWord = static_cast<std::uint32_t>(rows.size() * 2 + 4096);
    std::vector<std::uint8_t> stream(20 + std::size_t{sizeWord});
    const int saved = fltSaveBuffer(
        reinterpret_cast<std::intptr_t>(rows.data()), reinterpret_cast<std::intptr_t>(&header),
        reinterpret_cast<std::intptr_t>(stream.data()), reinterpret_cast<std::intptr_t>(&sizeWord), 0, 0, 0, 0, 0);
    // Checked before the status, so a refused save must release its memory too.
    checkNothingLeft();
    if (saved != 1)
        return;   // too small for the encoder: refused with a status, which is all that is asked
    stream.resize(sizeWord);
    // A decoded line takes planes x ceil(width / 8) bytes, which can exceed the packed pixels: 11
    // pixels of 3 planes get 6 bytes where 5 would do. The comparison packs to the same length, so
    // the spare bits must come back zero.
    const std::size_t lineBytes = (std::size_t{image.width} + 7) / 8 * image.planes;
    std::vector<std::uint8_t> lines(lineBytes * image.height, 0);
    const int loaded =
        fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                      reinterpret_cast<std::intptr_t>(lines.data()), 0, image.width, image.height, 0, 0, 0);
    checkNothingLeft();
    if (loaded != 1 || lines != packRows(image, lineBytes))
        std::abort();
}

// Two bits of a settings byte: the default, 0, 1, or the default again.
std::int32_t switchOf(std::uint8_t bits)
{
    static const std::int32_t values[] = {Default, 0, 1, Default};
    return values[bits & 3];
}

// The record the six settings bytes describe; false when they ask for none.
bool settingsOf(const std::uint8_t* bytes, std::uint32_t height, JbgEncoderSettings* settings)
{
    jbgDefaultEncoderSettings(settings);
    if ((bytes[0] & 1) == 0)
        return false;
    static const std::int32_t templates[] = {Default, 2, 3, Default};
    settings->templateLines = templates[(bytes[0] >> 1) & 3];
    settings->typicalPrediction = switchOf(bytes[0] >> 3);
    settings->deterministicPrediction = switchOf(bytes[0] >> 5);
    // 0xFF reaches the largest stripe a loader reads; 0 leaves the choice to the module.
    settings->stripeLines = bytes[1] == 0 ? Default : bytes[1] == 0xFF ? 0xFFFF : bytes[1];
    settings->atMax = (bytes[2] & 0x80) != 0 ? Default : bytes[2];
    settings->order = (bytes[3] & 0x10) != 0 ? Default : bytes[3] & 0x0F;
    settings->heightAtEnd = switchOf(bytes[3] >> 5);
    settings->paletteSegment = switchOf(bytes[4]);
    static const std::int32_t profiles[] = {Default, JbgProfileNone, JbgProfileFax, Default};
    settings->profile = profiles[(bytes[4] >> 2) & 3];
    settings->best = switchOf(bytes[4] >> 4);
    static const std::uint32_t bounds[] = {0, 0xFFFFFFFF, 1, 0};
    settings->headerHeight = bounds[bytes[4] >> 6] == 1 ? height + bytes[5] : bounds[bytes[4] >> 6];
    // Both an unknown profile and a record cut short are for the module to meet as well.
    if ((bytes[3] & 0x80) != 0)
        settings->size = 4 + 4u * (bytes[5] % 11);
    return true;
}

// A page told line by line ends at this line (none: the bitmap's height).
std::uint32_t endOfImageAt = 0xFFFFFFFF;

int lineUntilTheEnd(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber,
                    std::int32_t one, std::uint32_t flags, std::intptr_t relayWord1, std::intptr_t relayWord2,
                    PaletteRecord* palette)
{
    if (lineNumber >= endOfImageAt)
        return JbgEndOfImage;
    return kernelSaveLine(bitmap, lineFormat, lineBuffer, lineNumber, one, flags, relayWord1, relayWord2, palette);
}

// The saved file through fltLoadBuffer: the plane values merged as plain binary, whatever the
// format code, the palette segment skipped as a comment.
void checkMemoryLoad(const std::string& path, const Image& image, std::uint32_t height)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        std::abort();
    std::vector<std::uint8_t> bytes;
    std::uint8_t piece[4096];
    for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;)
        bytes.insert(bytes.end(), piece, piece + got);
    std::fclose(file);
    const std::size_t lineBytes = (std::size_t{image.width} + 7) / 8 * image.planes;
    std::vector<std::uint8_t> lines(lineBytes * height, 0);
    const int loaded =
        fltLoadBuffer(reinterpret_cast<std::intptr_t>(bytes.data()), static_cast<std::intptr_t>(bytes.size()),
                      reinterpret_cast<std::intptr_t>(lines.data()), 0, image.width, height, 0, 0, 0);
    checkNothingLeft();
    std::vector<std::uint8_t> expected = packRows(image, lineBytes);
    expected.resize(lineBytes * height);
    if (loaded != 1 || lines != expected)
        std::abort();
}

void fileRoundTrip(const Image& image, const std::uint8_t* parameters)
{
    const std::int32_t formatCode = FormatChoices[parameters[5] % 3];
    const bool linesOnce = (parameters[6] & 1) != 0;
    const bool blackFirst = (parameters[6] & 2) != 0;
    const bool askSize = (parameters[6] & 4) != 0;
    KernelBitmap* bitmap = kernelCreateBitmap(image.width, image.height, image.planes);
    if (bitmap == nullptr)
        return;
    bitmap->bitOrder = formatCode == 271 ? KernelLsbFirst : KernelMsbFirst;
    if (image.planes == 1 && blackFirst) {
        const std::uint8_t entries[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
        kernelSetPalette(bitmap, entries, 2);
    }
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            kernelSetPixel(bitmap, x, y,
                           image.pixels[std::size_t{y} * image.width + x] ^ (image.planes == 1 && blackFirst));

    const std::string path = fuzztemporary::pathFor("roundTripFuzzer");
    std::uint32_t size[2] = {askSize ? 1 + image.width * parameters[7] / 256 : 0, 0};
    SaveRequestWithSettings save{};
    const bool withSettings = settingsOf(parameters + RequestBytes, image.height, &save.settings);
    SaveRequest& request = save.request;
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = image.planes;
    request.formatCode = formatCode;
    request.flags = (linesOnce ? SaveFlagLinesOnce : 0) | (withSettings ? SaveFlagEncoderSettings : 0);
    request.relayWord1 = formatCode;
    request.layerCount = parameters[4] % 5;
    request.requestedSize = size;
    request.startCallback = kernelSaveStart;
    request.finishCallback = kernelSaveFinish;
    request.lineCallback = kernelSaveLine;
    // A page told line by line may end early, at a line the last settings byte picks.
    std::uint32_t height = image.height;
    endOfImageAt = 0xFFFFFFFF;
    if (withSettings && save.settings.heightAtEnd == 1 && parameters[RequestBytes + 5] < 0x80) {
        endOfImageAt = 1 + (image.height - 1) * parameters[RequestBytes + 5] / 0x80;
        request.lineCallback = lineUntilTheEnd;
    }
    // The 8-colour conversion of format 270 changes pixels by design; only a plain save must return intact.
    const bool converts = formatCode == 270 && image.planes == 3;
    const int saved = fltSave(&request);
    checkNothingLeft();
    if (saved == 1 && endOfImageAt < height)
        height = endOfImageAt;
    const bool fullSize = request.layerCount == 0 || !askSize || size[0] == image.width;
    if (saved == 1 && fullSize && !converts) {
        checkMemoryLoad(path, image, height);
        KernelBitmap* loaded = kernelCreateBitmap(image.width, height, image.planes);
        loaded->bitOrder = bitmap->bitOrder;
        FileInfoRecord info{};
        info.formatCode = formatCode;
        LoadOptions options{0};
        LoadRequest load{path.c_str(), loaded, kernelLoadLine, 0, &info, &options};
        const int status = fltLoad(&load);
        checkNothingLeft();
        if (status != 1)
            std::abort();
        const std::uint8_t* ink = loaded->palette;
        const std::uint32_t inkIndex =
            image.planes == 1 && (ink[0] + ink[1] + ink[2]) < (ink[4] + ink[5] + ink[6]) ? 0 : 1;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                std::uint32_t value = kernelGetPixel(loaded, x, y);
                if (image.planes == 1)
                    value = value == inkIndex ? 1 : 0;
                if (value != image.pixels[std::size_t{y} * image.width + x])
                    std::abort();
            }
        kernelDestroyBitmap(loaded);
    }
    std::remove(path.c_str());
    kernelDestroyBitmap(bitmap);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < ParameterBytes)
        return 0;
    Image image;
    // Width and height each run from 1 to 512, so the image is never empty.
    image.width = 1 + data[0] + 256u * (data[2] & 1);
    image.height = 1 + data[1] + 256u * ((data[2] >> 1) & 1);
    image.planes = PlaneChoices[data[3] % (sizeof PlaneChoices / sizeof PlaneChoices[0])];
    image.pixels.resize(std::size_t{image.width} * image.height);
    const std::uint8_t* pixels = data + ParameterBytes;
    const std::size_t pixelBytes = size - ParameterBytes;
    // Without the mask, bits above the depth would be lost in packing and reported as a mismatch.
    const std::uint32_t mask = pixelMask(image.planes);
    // Each pixel takes four bytes, big-endian, wrapping at the end: with 6 pixel bytes, pixel 1
    // reads bytes 4, 5, 0 and 1.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        std::uint32_t value = 0;
        // An input of exactly eight bytes has no pixel data, and the modulo would divide by zero.
        if (pixelBytes != 0)
            for (std::size_t b = 0; b < 4; ++b)
                value = (value << 8) | pixels[(i * 4 + b) % pixelBytes];
        // Long runs of equal bytes make flat areas; mixing in the position keeps some detail.
        image.pixels[i] = (value ^ static_cast<std::uint32_t>((i / image.width) * (data[3] >> 4))) & mask;
    }
    memoryRoundTrip(image);
    fileRoundTrip(image, data);
    return 0;
}
