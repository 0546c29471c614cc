// Images for the encoder and save tests and the encoding benchmarks: netpbm files read into pixel values, generated dithered
// and text-like images, the memory layout fltSaveBuffer takes, kernel bitmaps, and a save
// request whose callbacks count what the module asks of the kernel.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "JbgFilter.h"
#include "KernelTesting.h"

namespace encodertest {

struct TestImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int planes = 0;
    std::vector<std::uint32_t> pixels;   // row-major, top line first; 1-bit images: 1 = black

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
    bool operator==(const TestImage& other) const = default;
};

// A failure shows the size and a checksum of an image, not a dump of its record.
inline void PrintTo(const TestImage& image, std::ostream* out)
{
    std::uint64_t sum = 0;
    for (std::uint32_t v : image.pixels)
        sum = sum * 31 + v;
    *out << image.width << " x " << image.height << " x " << image.planes << " (checksum " << sum << ")";
}

inline int planesForMaxval(std::uint32_t maxval)
{
    for (int p : {2, 3, 4, 5, 6, 7, 8, 12, 16})
        if (maxval < (1u << p))
            return p;
    return 0;
}

// PBM P4 (1 = black), PGM P5 (planes from maxval), PPM P6 (24 planes, red on top).
inline TestImage readNetpbm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    auto skipSpace = [&] {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            } else if (std::isspace(bytes[pos])) {
                ++pos;
            } else {
                break;
            }
        }
    };
    auto number = [&] {
        skipSpace();
        std::uint32_t value = 0;
        while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9')
            value = value * 10 + (bytes[pos++] - '0');
        return value;
    };
    TestImage image;
    if (bytes.size() < 2 || bytes[0] != 'P')
        return image;
    const char kind = static_cast<char>(bytes[1]);
    pos = 2;
    image.width = number();
    image.height = number();
    const std::uint32_t maxval = kind == '4' ? 1 : number();
    ++pos;   // the single white-space byte before the raster
    image.pixels.resize(std::size_t{image.width} * image.height);
    if (kind == '4') {
        image.planes = 1;
        const std::size_t rowBytes = (image.width + 7) / 8;
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x)
                image.pixels[std::size_t{y} * image.width + x] =
                    (bytes[pos + y * rowBytes + x / 8] >> (7 - x % 8)) & 1u;
    } else if (kind == '5') {
        image.planes = planesForMaxval(maxval);
        const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            std::uint32_t v = bytes[pos + i * sampleBytes];
            if (sampleBytes == 2)
                v = (v << 8) | bytes[pos + i * 2 + 1];
            image.pixels[i] = v;
        }
    } else if (kind == '6') {
        image.planes = 24;
        for (std::size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = (std::uint32_t{bytes[pos + 3 * i]} << 16) | (std::uint32_t{bytes[pos + 3 * i + 1]} << 8) |
                              bytes[pos + 3 * i + 2];
    }
    return image;
}

inline std::uint32_t nextRandom(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Noise over smooth gradients: every plane gets fine detail and large flat areas alike.
inline TestImage ditheredImage(std::uint32_t width, std::uint32_t height, int planes, std::uint32_t seed)
{
    TestImage image{width, height, planes, {}};
    image.pixels.resize(std::size_t{width} * height);
    const std::uint64_t top = planes >= 32 ? 0xFFFFFFFFull : (1ull << planes) - 1;
    std::uint32_t state = seed;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const double level = 0.5 + 0.5 * ((x * 7 + y * 3) % 257) / 257.0 - 0.25;
            const double noise = (nextRandom(state) % 1000) / 1000.0;
            std::uint64_t value;
            if (planes == 1)
                value = noise < level ? 1 : 0;
            else
                value = static_cast<std::uint64_t>((level * 0.8 + noise * 0.2) * static_cast<double>(top)) & top;
            image.pixels[std::size_t{y} * width + x] = static_cast<std::uint32_t>(value);
        }
    }
    return image;
}

// Rows of glyph-like blocks on white paper, with white gaps between lines of text.
inline TestImage textLikeImage(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    TestImage image{width, height, 1, {}};
    image.pixels.assign(std::size_t{width} * height, 0);
    std::uint32_t state = seed;
    for (std::uint32_t top = 4; top + 12 < height; top += 18) {
        std::uint32_t x = 3 + nextRandom(state) % 5;
        while (x + 8 < width) {
            const std::uint32_t glyphWidth = 3 + nextRandom(state) % 6;
            const std::uint32_t pattern = nextRandom(state);
            for (std::uint32_t dy = 0; dy < 12; ++dy)
                for (std::uint32_t dx = 0; dx < glyphWidth; ++dx)
                    if (((pattern >> ((dx + dy * 3) % 24)) & 1u) != 0 || dx == 0)
                        image.pixels[std::size_t{top + dy} * width + x + dx] = 1;
            x += glyphWidth + 2 + (nextRandom(state) % 7 == 0 ? 6 : 0);
        }
    }
    return image;
}

// The layout fltSaveBuffer reads: P-bit pixels, most significant bit first, rows padded to 4 bytes.
inline std::vector<std::uint8_t> memoryImage(const TestImage& image)
{
    const std::size_t rowBytes = (std::size_t{image.width} * image.planes + 31) / 32 * 4;
    std::vector<std::uint8_t> rows(rowBytes * image.height, 0);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = rows.data() + y * rowBytes;
        std::uint64_t bit = 0;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint32_t value = image.at(x, y);
            for (int b = image.planes - 1; b >= 0; --b, ++bit)
                if ((value >> b) & 1u)
                    row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (0x80u >> (bit % 8)));
        }
    }
    return rows;
}

// The layout fltLoadBuffer writes: lines of ceil(width / 8) * P bytes, planes merged as plain binary.
inline TestImage fromDecodedLines(const std::vector<std::uint8_t>& lines, std::uint32_t width, std::uint32_t height,
                                  int planes)
{
    TestImage image{width, height, planes, {}};
    image.pixels.resize(std::size_t{width} * height);
    const std::size_t lineBytes = (std::size_t{width} + 7) / 8 * planes;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* line = lines.data() + y * lineBytes;
        std::uint64_t bit = 0;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t value = 0;
            for (int b = 0; b < planes; ++b, ++bit)
                value = (value << 1) | ((line[bit / 8] >> (7 - bit % 8)) & 1u);
            image.pixels[std::size_t{y} * width + x] = value;
        }
    }
    return image;
}

// A bitmap holding the image; 1-bit bitmaps get the palette given (white, black by default)
// and their indices chosen so that black pixels show black.
inline KernelBitmap* makeBitmap(const TestImage& image, std::int32_t bitOrder = KernelMsbFirst, bool blackFirst = false)
{
    KernelBitmap* bitmap = kernelCreateBitmap(image.width, image.height, image.planes);
    if (bitmap == nullptr)
        return nullptr;
    bitmap->bitOrder = bitOrder;
    if (image.planes == 1 && blackFirst) {
        const std::uint8_t entries[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
        kernelSetPalette(bitmap, entries, 2);
    }
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint32_t value = image.at(x, y);
            if (image.planes == 1 && blackFirst)
                value ^= 1u;
            kernelSetPixel(bitmap, x, y, value);
        }
    return bitmap;
}

// The colour-independent content of a bitmap: for 1-bit bitmaps 1 where the palette shows the
// darker entry, otherwise the pixel values.
inline TestImage imageOfBitmap(const KernelBitmap* bitmap)
{
    TestImage image{bitmap->width, bitmap->height, bitmap->bitsPerPixel, {}};
    image.pixels.resize(std::size_t{image.width} * image.height);
    std::uint32_t ink = 1;
    if (bitmap->bitsPerPixel == 1) {
        const std::uint8_t* p = bitmap->palette;
        ink = (p[0] + p[1] + p[2]) < (p[4] + p[5] + p[6]) ? 0u : 1u;
    }
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint32_t value = kernelGetPixel(bitmap, x, y);
            if (bitmap->bitsPerPixel == 1)
                value = value == ink ? 1u : 0u;
            image.pixels[std::size_t{y} * image.width + x] = value;
        }
    return image;
}

// What the counting callbacks saw and what they are told to do.
struct SaveCallbackLog {
    int startCalls = 0;
    int finishCalls = 0;
    std::vector<int> fetchesPerLine;
    int startResult = JbgOk;   // a value other than JbgOk replaces the start's result
    bool startSetsLinesOnce = false;
    std::int64_t failLineCall = -1;   // this line call (0 = the first) returns failLineResult
    int failLineResult = JbgFailure;
    int lineCalls = 0;
    std::uint32_t flagsSeenAtFirstLine = 0;
    bool finishGotStartAddresses = true;
    LineFormat* startedFormat = nullptr;
    std::uint8_t* startedBuffer = nullptr;
    PaletteRecord* startedPalette = nullptr;
};

inline SaveCallbackLog& callbackLog()
{
    static SaveCallbackLog log;
    return log;
}

inline int countingStart(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel, std::uint32_t* flags,
                         std::uint8_t** lineBuffer, std::int32_t one, std::intptr_t relayWord1,
                         std::intptr_t relayWord2, PaletteRecord** palette)
{
    SaveCallbackLog& log = callbackLog();
    ++log.startCalls;
    const int result =
        kernelSaveStart(bitmap, lineFormat, bitsPerPixel, flags, lineBuffer, one, relayWord1, relayWord2, palette);
    log.startedFormat = *lineFormat;
    log.startedBuffer = *lineBuffer;
    log.startedPalette = *palette;
    if (log.startSetsLinesOnce)
        *flags |= SaveFlagLinesOnce;
    if (bitmap != nullptr)
        log.fetchesPerLine.assign(bitmap->height, 0);
    return log.startResult != JbgOk ? log.startResult : result;
}

inline int countingLine(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer,
                        std::uint32_t lineNumber, std::int32_t one, std::uint32_t flags, std::intptr_t relayWord1,
                        std::intptr_t relayWord2, PaletteRecord* palette)
{
    SaveCallbackLog& log = callbackLog();
    if (log.lineCalls == 0)
        log.flagsSeenAtFirstLine = flags;
    if (log.lineCalls++ == log.failLineCall)
        return log.failLineResult;
    if (lineNumber < log.fetchesPerLine.size())
        ++log.fetchesPerLine[lineNumber];
    return kernelSaveLine(bitmap, lineFormat, lineBuffer, lineNumber, one, flags, relayWord1, relayWord2, palette);
}

inline int countingFinish(KernelBitmap* bitmap, LineFormat** lineFormat, std::uint32_t* flags,
                          std::uint8_t** lineBuffer, PaletteRecord** palette)
{
    SaveCallbackLog& log = callbackLog();
    ++log.finishCalls;
    if (*lineFormat != log.startedFormat || *lineBuffer != log.startedBuffer || *palette != log.startedPalette)
        log.finishGotStartAddresses = false;
    return kernelSaveFinish(bitmap, lineFormat, flags, lineBuffer, palette);
}

// A save request over the counting callbacks; the size array must outlive the request.
inline SaveRequest saveRequest(const char* fileName, KernelBitmap* bitmap, std::int32_t formatCode,
                               std::uint32_t layers, std::uint32_t* size, std::uint32_t flags = 0)
{
    callbackLog() = SaveCallbackLog{};
    SaveRequest request{};
    request.fileName = fileName;
    request.bitmap = bitmap;
    request.bitsPerPixel = bitmap != nullptr ? bitmap->bitsPerPixel : 1;
    request.formatCode = formatCode;
    request.flags = flags;
    request.relayWord1 = formatCode;
    request.layerCount = layers;
    request.requestedSize = size;
    request.startCallback = countingStart;
    request.finishCallback = countingFinish;
    request.lineCallback = countingLine;
    return request;
}

// Encodes an image in memory with fltSaveBuffer; the status goes to *status.
inline std::vector<std::uint8_t> saveToMemory(const TestImage& image, int* status, std::uint32_t capacity = 0)
{
    std::vector<std::uint8_t> rows = memoryImage(image);
    BufferImageHeader header{};
    header.width = static_cast<std::int32_t>(image.width);
    header.height = static_cast<std::int32_t>(image.height);
    header.bitsPerPixel = static_cast<std::int16_t>(image.planes);
    if (capacity == 0)
        capacity = static_cast<std::uint32_t>(rows.size() * 2 + 4096);
    std::vector<std::uint8_t> out(20 + std::size_t{capacity});
    std::uint32_t sizeWord = capacity;
    *status = fltSaveBuffer(reinterpret_cast<std::intptr_t>(rows.data()), reinterpret_cast<std::intptr_t>(&header),
                            reinterpret_cast<std::intptr_t>(out.data()), reinterpret_cast<std::intptr_t>(&sizeWord), 0,
                            0, 0, 0, 0);
    out.resize(*status == JbgOk || *status == JbgErrWrite ? sizeWord : 0);
    return out;
}

// Decodes a whole stream with fltLoadBuffer at the size its header gives; status to *status.
inline TestImage decodeStream(const std::vector<std::uint8_t>& stream, int* status)
{
    TestImage image;
    *status = JbgErrBadParameter;
    if (stream.size() < 20)
        return image;
    const std::uint32_t width = (std::uint32_t{stream[4]} << 24) | (std::uint32_t{stream[5]} << 16) |
                                (std::uint32_t{stream[6]} << 8) | stream[7];
    const std::uint32_t height = (std::uint32_t{stream[8]} << 24) | (std::uint32_t{stream[9]} << 16) |
                                 (std::uint32_t{stream[10]} << 8) | stream[11];
    const int planes = stream[2];
    std::vector<std::uint8_t> lines((std::size_t{width} + 7) / 8 * planes * height + 16, 0);
    *status = fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                            reinterpret_cast<std::intptr_t>(lines.data()), 0, static_cast<std::intptr_t>(width),
                            static_cast<std::intptr_t>(height), 0, 0, 0);
    return fromDecodedLines(lines, width, height, planes);
}

// Loads a file with fltLoad into a new bitmap of the given size; null when the load fails.
inline KernelBitmap* loadFileBack(const char* path, std::int32_t formatCode, std::uint32_t width, std::uint32_t height,
                                  int planes, int* status)
{
    KernelBitmap* bitmap = kernelCreateBitmap(width, height, planes);
    if (bitmap == nullptr)
        return nullptr;
    // Lines of format 271 arrive least significant bit first, and the bitmap keeps them so.
    if (formatCode == FormatJbigBitReversed)
        bitmap->bitOrder = KernelLsbFirst;
    FileInfoRecord fileInfo{};
    fileInfo.formatCode = formatCode;
    LoadOptions options{0};
    LoadRequest request{path, bitmap, kernelLoadLine, 0, &fileInfo, &options};
    *status = fltLoad(&request);
    if (*status != JbgOk) {
        kernelDestroyBitmap(bitmap);
        return nullptr;
    }
    return bitmap;
}

}   // namespace encodertest
