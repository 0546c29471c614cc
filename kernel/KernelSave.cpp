// The kernel's save callbacks over a KernelBitmap: the line format, line buffer and palette that
// a save works with, one row per line call in the bit order the module expects, and their release.
#include "KernelHost.h"

#include <jbgfilter/JbgStatus.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::intptr_t FormatCodeJbigFile = 115;
constexpr std::intptr_t FormatCodeBitReversed = 271;
constexpr std::intptr_t FormatCodePlain = 270;

int entryBrightness(const std::uint8_t* entry)
{
    return int{entry[0]} + int{entry[1]} + int{entry[2]};
}

bool entryIs(const std::uint8_t* entry, std::uint8_t value)
{
    return entry[0] == value && entry[1] == value && entry[2] == value;
}

// For a 1-bit bitmap: whether the module must be told to invert delivered lines so that a
// black pixel always becomes a 1 bit of the coded plane. The module inverts by itself unless it
// writes a palette segment (format 115) for a palette of exactly black then white.
std::int32_t bilevelInvertFlag(const std::uint8_t* palette, std::intptr_t formatCode)
{
    const std::uint8_t* first = palette;
    const std::uint8_t* second = palette + KernelPaletteEntryBytes;
    const bool moduleInverts = !(formatCode == FormatCodeJbigFile && entryIs(first, 0x00) && entryIs(second, 0xFF));
    // The darker entry is the ink; with two equally bright entries index 1 counts as ink.
    const bool inkIsIndexZero = entryBrightness(first) < entryBrightness(second);
    return moduleInverts != inkIsIndexZero ? 1 : 0;
}

// The module reverses the bits of every byte for format 271 only, so rows must reach it least
// significant bit first exactly then.
bool rowsNeedReversal(const KernelBitmap* bitmap, std::intptr_t formatCode)
{
    const bool moduleWantsLsbFirst = formatCode == FormatCodeBitReversed;
    return (bitmap->bitOrder == KernelLsbFirst) != moduleWantsLsbFirst;
}

std::uint8_t reversedByte(std::uint8_t value)
{
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
        if (value & (1u << bit))
            reversed = static_cast<std::uint8_t>(reversed | (0x80u >> bit));
    return reversed;
}

}   // namespace

extern "C" {

int kernelSaveStart(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel, std::uint32_t* flags,
                    std::uint8_t** lineBuffer, std::int32_t /*one*/, std::intptr_t relayWord1,
                    std::intptr_t /*relayWord2*/, PaletteRecord** palette)
{
    // The module passes a start callback's failure up unchanged, so each one is a negative status
    // that jbgIsError counts: a 0 would reach the host as neither success nor error.
    if (bitmap == nullptr || lineFormat == nullptr || flags == nullptr || lineBuffer == nullptr || palette == nullptr)
        return JbgErrBadParameter;
    *lineFormat = nullptr;
    *lineBuffer = nullptr;
    *palette = nullptr;
    const std::int32_t depth = bitsPerPixel & 0xFF;
    // The module converts a bitmap to the fixed 8-colour palette itself for format 270 at 3 bits;
    // any other difference of depth is a conversion this kernel does not offer.
    const bool convertedLater = relayWord1 == FormatCodePlain && depth == 3;
    if (depth < 1 || depth > 32 || (bitmap->bitsPerPixel != depth && !convertedLater))
        return JbgErrBadParameter;

    const std::uint64_t rowBytes = (std::uint64_t{bitmap->width} * static_cast<std::uint64_t>(depth) + 7) / 8;
    if (rowBytes > UINT32_MAX)
        return JbgErrNoMemory;   // a line buffer no allocation can hold
    auto* format = static_cast<LineFormat*>(std::calloc(1, sizeof(LineFormat)));
    auto* entries = static_cast<PaletteRecord*>(std::calloc(1, sizeof(PaletteRecord)));
    auto* buffer = static_cast<std::uint8_t*>(std::calloc(rowBytes == 0 ? 1 : static_cast<std::size_t>(rowBytes), 1));
    if (format == nullptr || entries == nullptr || buffer == nullptr) {
        std::free(format);
        std::free(entries);
        std::free(buffer);
        return JbgErrNoMemory;
    }
    std::memcpy(entries->entries, bitmap->palette, sizeof entries->entries);
    format->lineBytes = static_cast<std::uint32_t>(rowBytes);
    format->invertFlag = depth == 1 ? bilevelInvertFlag(bitmap->palette, relayWord1) : 0;
    *lineFormat = format;
    *lineBuffer = buffer;
    *palette = entries;
    return JbgOk;
}

int kernelSaveLine(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber,
                   std::int32_t /*one*/, std::uint32_t /*flags*/, std::intptr_t relayWord1,
                   std::intptr_t /*relayWord2*/, PaletteRecord* /*palette*/)
{
    if (bitmap == nullptr || lineFormat == nullptr || lineBuffer == nullptr)
        return 0;
    const std::uint8_t* row = kernelBitmapRow(bitmap, lineNumber);
    if (row == nullptr)
        return 0;
    const std::size_t lineBytes = lineFormat->lineBytes;
    const std::size_t copied = bitmap->bytesPerRow < lineBytes ? bitmap->bytesPerRow : lineBytes;
    std::memcpy(lineBuffer, row, copied);
    std::memset(lineBuffer + copied, 0, lineBytes - copied);
    if (rowsNeedReversal(bitmap, relayWord1))
        for (std::size_t i = 0; i < copied; ++i)
            lineBuffer[i] = reversedByte(lineBuffer[i]);
    return 1;
}

int kernelSaveFinish(KernelBitmap* /*bitmap*/, LineFormat** lineFormat, std::uint32_t* /*flags*/,
                     std::uint8_t** lineBuffer, PaletteRecord** palette)
{
    if (lineFormat != nullptr) {
        std::free(*lineFormat);
        *lineFormat = nullptr;
    }
    if (lineBuffer != nullptr) {
        std::free(*lineBuffer);
        *lineBuffer = nullptr;
    }
    if (palette != nullptr) {
        std::free(*palette);
        *palette = nullptr;
    }
    return 1;
}

}   // extern "C"
