// Bitmaps of the kernel: their rows and palettes, pixel access in either row and bit order, the
// palette and reordering services the filter module calls, and the line callback of a load.
#include "KernelHost.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int32_t RowOrderTopFirst = 1;
constexpr std::int32_t RowOrderBottomFirst = 2;

bool isKnownDepth(std::int32_t bitsPerPixel)
{
    return bitsPerPixel >= 1 && bitsPerPixel <= 32;
}

// Row bytes for a width and depth, or 0 when they cannot be held in memory. A row of zero
// pixels has zero bytes, which is not an error.
bool rowBytesFor(std::uint32_t width, std::int32_t bitsPerPixel, std::size_t* rowBytes)
{
    const std::uint64_t bits = std::uint64_t{width} * static_cast<std::uint64_t>(bitsPerPixel);
    const std::uint64_t bytes = (bits + 7) / 8;
    if (bytes > PTRDIFF_MAX)
        return false;
    *rowBytes = static_cast<std::size_t>(bytes);
    return true;
}

bool totalBytesFor(std::size_t rowBytes, std::uint32_t height, std::size_t* total)
{
    if (rowBytes != 0 && height > PTRDIFF_MAX / rowBytes)
        return false;
    *total = rowBytes * height;
    return true;
}

// Rows are stored in `rowOrder`; callers always count y from the top line of the image.
std::size_t storedRowIndex(const KernelBitmap* bitmap, std::uint32_t y)
{
    return bitmap->rowOrder == RowOrderBottomFirst ? bitmap->height - 1u - y : y;
}

// Bit i of a row, counted from the leftmost pixel's first bit; the bit order decides which
// end of each byte comes first.
unsigned rowBit(const std::uint8_t* row, std::uint64_t i, std::int32_t bitOrder)
{
    const unsigned shift =
        bitOrder == KernelLsbFirst ? static_cast<unsigned>(i & 7u) : 7u - static_cast<unsigned>(i & 7u);
    return (std::uint32_t{row[i >> 3]} >> shift) & 1u;
}

void setRowBit(std::uint8_t* row, std::uint64_t i, std::int32_t bitOrder, unsigned bit)
{
    const unsigned shift =
        bitOrder == KernelLsbFirst ? static_cast<unsigned>(i & 7u) : 7u - static_cast<unsigned>(i & 7u);
    const auto mask = static_cast<std::uint8_t>(1u << shift);
    if (bit != 0)
        row[i >> 3] = static_cast<std::uint8_t>(row[i >> 3] | mask);
    else
        row[i >> 3] = static_cast<std::uint8_t>(row[i >> 3] & ~mask);
}

std::uint32_t readPixel(const std::uint8_t* row, std::uint32_t x, std::int32_t bitsPerPixel, std::int32_t bitOrder)
{
    const auto depth = static_cast<unsigned>(bitsPerPixel);
    if (bitOrder == KernelMsbFirst && depth % 8 == 0) {
        const std::uint8_t* p = row + std::size_t{x} * (depth / 8);
        std::uint32_t value = 0;
        for (unsigned i = 0; i < depth / 8; ++i)
            value = (value << 8) | p[i];
        return value;
    }
    const std::uint64_t first = std::uint64_t{x} * depth;
    std::uint32_t value = 0;
    for (unsigned i = 0; i < depth; ++i)
        value = (value << 1) | rowBit(row, first + i, bitOrder);
    return value;
}

void writePixel(std::uint8_t* row, std::uint32_t x, std::int32_t bitsPerPixel, std::int32_t bitOrder,
                std::uint32_t value)
{
    const auto depth = static_cast<unsigned>(bitsPerPixel);
    if (bitOrder == KernelMsbFirst && depth % 8 == 0) {
        std::uint8_t* p = row + std::size_t{x} * (depth / 8);
        for (unsigned i = depth / 8; i-- > 0; value >>= 8)
            p[i] = static_cast<std::uint8_t>(value);
        return;
    }
    const std::uint64_t first = std::uint64_t{x} * depth;
    for (unsigned i = 0; i < depth; ++i)
        setRowBit(row, first + i, bitOrder, (value >> (depth - 1u - i)) & 1u);
}

// The colour of a pixel in palette-entry layout (bytes 0 to 2). Paletted depths look the index
// up; 24 and 32 bits carry the entry bytes themselves; the other deep depths count as grey.
void pixelColour(const KernelBitmap* bitmap, std::uint32_t value, std::uint8_t colour[3])
{
    const std::int32_t depth = bitmap->bitsPerPixel;
    if (depth <= 8) {
        const std::uint8_t* entry = bitmap->palette + std::size_t{value} * KernelPaletteEntryBytes;
        if (static_cast<std::int64_t>(value) >= bitmap->paletteCount)
            entry = nullptr;   // an index without entry has no colour: take it as black
        for (int c = 0; c < 3; ++c)
            colour[c] = entry != nullptr ? entry[c] : 0;
        return;
    }
    if (depth == 24 || depth == 32) {
        const unsigned shift = static_cast<unsigned>(depth) - 8u;
        for (int c = 0; c < 3; ++c)
            colour[c] = static_cast<std::uint8_t>(value >> (shift - 8u * static_cast<unsigned>(c)));
        return;
    }
    const auto grey = static_cast<std::uint8_t>(value >> (static_cast<unsigned>(depth) - 8u));
    colour[0] = colour[1] = colour[2] = grey;
}

int nearestEntry(const std::uint8_t colour[3], const std::uint8_t* entries, std::int32_t count)
{
    int best = 0;
    std::uint32_t bestDistance = UINT32_MAX;
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint32_t distance = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = int{colour[c]} - int{entries[i * KernelPaletteEntryBytes + c]};
            distance += static_cast<std::uint32_t>(d * d);
        }
        if (distance < bestDistance) {   // ties keep the lower index
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

void writeDefaultPalette(KernelBitmap* bitmap)
{
    std::memset(bitmap->palette, 0, sizeof bitmap->palette);
    const std::int32_t depth = bitmap->bitsPerPixel;
    if (depth < 1 || depth > 8) {
        bitmap->paletteCount = 0;   // deep pixels carry their colour themselves
        return;
    }
    const int count = 1 << depth;
    bitmap->paletteCount = count;
    if (depth == 1) {
        // Bi-level images are paper and ink: 0 is white, as the format's 1 is black.
        std::memset(bitmap->palette, 0xFF, 3);
        return;
    }
    for (int i = 0; i < count; ++i) {
        const auto grey = static_cast<std::uint8_t>(i * 255 / (count - 1));
        std::memset(bitmap->palette + i * KernelPaletteEntryBytes, grey, 3);
    }
}

}   // namespace

extern "C" {

KernelBitmap* kernelCreateBitmap(std::uint32_t width, std::uint32_t height, std::int32_t bitsPerPixel)
{
    std::size_t rowBytes = 0;
    std::size_t total = 0;
    if (!isKnownDepth(bitsPerPixel) || !rowBytesFor(width, bitsPerPixel, &rowBytes) ||
        !totalBytesFor(rowBytes, height, &total))
        return nullptr;
    auto* bitmap = static_cast<KernelBitmap*>(std::calloc(1, sizeof(KernelBitmap)));
    if (bitmap == nullptr)
        return nullptr;
    bitmap->rows = static_cast<std::uint8_t*>(std::calloc(total == 0 ? 1 : total, 1));
    if (bitmap->rows == nullptr) {
        std::free(bitmap);
        return nullptr;
    }
    bitmap->width = width;
    bitmap->height = height;
    bitmap->rowOrder = RowOrderTopFirst;
    bitmap->bitsPerPixel = bitsPerPixel;
    bitmap->bitOrder = KernelMsbFirst;
    bitmap->bytesPerRow = rowBytes;
    writeDefaultPalette(bitmap);
    return bitmap;
}

void kernelDestroyBitmap(KernelBitmap* bitmap)
{
    if (bitmap == nullptr)
        return;
    std::free(bitmap->rows);
    std::free(bitmap);
}

std::uint8_t* kernelBitmapRow(KernelBitmap* bitmap, std::uint32_t y)
{
    if (bitmap == nullptr || bitmap->rows == nullptr || y >= bitmap->height)
        return nullptr;
    return bitmap->rows + storedRowIndex(bitmap, y) * bitmap->bytesPerRow;
}

std::uint32_t kernelGetPixel(const KernelBitmap* bitmap, std::uint32_t x, std::uint32_t y)
{
    if (bitmap == nullptr || bitmap->rows == nullptr || x >= bitmap->width || y >= bitmap->height ||
        !isKnownDepth(bitmap->bitsPerPixel))
        return 0;
    const std::uint8_t* row = bitmap->rows + storedRowIndex(bitmap, y) * bitmap->bytesPerRow;
    return readPixel(row, x, bitmap->bitsPerPixel, bitmap->bitOrder);
}

void kernelSetPixel(KernelBitmap* bitmap, std::uint32_t x, std::uint32_t y, std::uint32_t value)
{
    if (bitmap == nullptr || bitmap->rows == nullptr || x >= bitmap->width || y >= bitmap->height ||
        !isKnownDepth(bitmap->bitsPerPixel))
        return;
    std::uint8_t* row = bitmap->rows + storedRowIndex(bitmap, y) * bitmap->bytesPerRow;
    writePixel(row, x, bitmap->bitsPerPixel, bitmap->bitOrder, value);
}

int kernelSetPalette(KernelBitmap* bitmap, const std::uint8_t* entries, std::int32_t count)
{
    if (bitmap == nullptr || count < 0 || count > KernelMaxPaletteEntries || (entries == nullptr && count != 0))
        return 0;
    std::memset(bitmap->palette, 0, sizeof bitmap->palette);
    if (count != 0)
        std::memcpy(bitmap->palette, entries, static_cast<std::size_t>(count) * KernelPaletteEntryBytes);
    bitmap->paletteCount = count;
    return 1;
}

int kernelSetDefaultPalette(KernelBitmap* bitmap)
{
    if (bitmap == nullptr)
        return 0;
    writeDefaultPalette(bitmap);
    return 1;
}

int kernelSetRowOrder(void* /*reserved*/, KernelBitmap* bitmap, std::int32_t /*headerWord*/, std::int32_t rowOrder)
{
    if (bitmap == nullptr || (rowOrder != RowOrderTopFirst && rowOrder != RowOrderBottomFirst))
        return 0;
    if (bitmap->rowOrder != rowOrder && bitmap->rows != nullptr && bitmap->height > 1 && bitmap->bytesPerRow != 0) {
        // Swapping rows pairwise from both ends turns one order into the other in place.
        auto* spare = static_cast<std::uint8_t*>(std::malloc(bitmap->bytesPerRow));
        if (spare == nullptr)
            return 0;
        const std::size_t n = bitmap->bytesPerRow;
        for (std::uint32_t top = 0, bottom = bitmap->height - 1; top < bottom; ++top, --bottom) {
            std::uint8_t* a = bitmap->rows + std::size_t{top} * n;
            std::uint8_t* b = bitmap->rows + std::size_t{bottom} * n;
            std::memcpy(spare, a, n);
            std::memcpy(a, b, n);
            std::memcpy(b, spare, n);
        }
        std::free(spare);
    }
    bitmap->rowOrder = rowOrder;
    return 1;
}

int kernelConvertColors(KernelBitmap* target, KernelBitmap* source, std::int32_t /*headerWord*/,
                        std::int32_t bitsPerPixel, std::int32_t /*flags*/, const std::uint8_t* entries,
                        void* /*reserved1*/, std::int32_t count, void* /*reserved2*/, void* /*reserved3*/)
{
    if (target == nullptr || source == nullptr || entries == nullptr || source->rows == nullptr ||
        !isKnownDepth(source->bitsPerPixel) || bitsPerPixel < 1 || bitsPerPixel > 8 || count < 1 ||
        count > (1 << bitsPerPixel))
        return 0;
    std::size_t rowBytes = 0;
    std::size_t total = 0;
    if (!rowBytesFor(source->width, bitsPerPixel, &rowBytes) || !totalBytesFor(rowBytes, source->height, &total))
        return 0;
    auto* rows = static_cast<std::uint8_t*>(std::calloc(total == 0 ? 1 : total, 1));
    if (rows == nullptr)
        return 0;
    // The result keeps the source's row and bit order, so that a bitmap converted in place is
    // read back the way its owner stored it.
    KernelBitmap converted = *source;
    converted.bitsPerPixel = bitsPerPixel;
    converted.bytesPerRow = rowBytes;
    converted.rows = rows;
    // Identical colours repeat along a row: remember the last one instead of searching again.
    std::uint32_t lastValue = 0;
    int lastIndex = -1;
    for (std::uint32_t y = 0; y < source->height; ++y) {
        for (std::uint32_t x = 0; x < source->width; ++x) {
            const std::uint32_t value = kernelGetPixel(source, x, y);
            if (lastIndex < 0 || value != lastValue) {
                std::uint8_t colour[3];
                pixelColour(source, value, colour);
                lastIndex = nearestEntry(colour, entries, count);
                lastValue = value;
            }
            kernelSetPixel(&converted, x, y, static_cast<std::uint32_t>(lastIndex));
        }
    }
    std::uint8_t* oldRows = target->rows;
    target->width = source->width;
    target->height = source->height;
    target->rowOrder = source->rowOrder;
    target->bitOrder = source->bitOrder;
    target->bitsPerPixel = bitsPerPixel;
    target->bytesPerRow = rowBytes;
    target->rows = rows;
    std::free(oldRows);   // converted in place, these were the source's rows: nothing else holds them
    kernelSetPalette(target, entries, count);
    return 1;
}

int kernelLoadLine(FileInfoRecord* /*fileInfo*/, KernelBitmap* bitmap, const std::uint8_t* line,
                   std::uint32_t /*flags*/, std::uint32_t lineNumber, std::uint32_t /*lineCount*/,
                   std::intptr_t /*userValue*/)
{
    if (bitmap == nullptr || line == nullptr)
        return 0;
    // A delivered line is never shorter than a row of the bitmap it was decoded for, and lines
    // beyond the bitmap (a taller stream) are dropped without stopping the delivery.
    std::uint8_t* row = kernelBitmapRow(bitmap, lineNumber);
    if (row != nullptr)
        std::memcpy(row, line, bitmap->bytesPerRow);
    return 1;
}

}   // extern "C"
