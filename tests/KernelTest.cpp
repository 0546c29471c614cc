// Our imaging kernel: bitmaps and their services, memory tracking, files and their faults, and
// loading the built filter module at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <vector>

#include "JbgStatus.h"
#include "KernelHost.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

namespace {

// Exercises the host side of the imaging kernel through its C-style functions: a test makes a
// bitmap, block or file handle, acts on it, and then checks both the return value and the bytes
// left behind. The small helpers release bitmaps and handles when a test ends, even if an
// assertion cuts it short, and copy palette entries and rows into vectors for comparison. The
// counts of blocks, bytes and open files, the memory limit and the injected faults are shared by
// the whole process. Tests therefore measure counts against a value taken beforehand and leave no
// limit or fault switched on.
struct BitmapDeleter {
    void operator()(KernelBitmap* bitmap) const { kernelDestroyBitmap(bitmap); }
};
using BitmapPtr = std::unique_ptr<KernelBitmap, BitmapDeleter>;

// The result owns the bitmap and holds null when the kernel refuses the size or depth, so callers
// assert on it before they touch a field. A null unique_ptr does not call the deleter.
BitmapPtr makeBitmap(std::uint32_t width, std::uint32_t height, std::int32_t bitsPerPixel)
{
    return BitmapPtr(kernelCreateBitmap(width, height, bitsPerPixel));
}

std::vector<std::uint8_t> entryOf(const KernelBitmap& bitmap, int index)
{
    // Entries lie one after another, so entry 2 starts at byte 8. Nothing here checks the index
    // against paletteCount, and one test relies on that to look at an entry just past the count.
    const std::uint8_t* entry = bitmap.palette + index * KernelPaletteEntryBytes;
    return std::vector<std::uint8_t>(entry, entry + KernelPaletteEntryBytes);
}

// Row y is counted from the top whatever the row order. It must be below the height:
// kernelBitmapRow gives null beyond it, and the copy would then read from null.
std::vector<std::uint8_t> rowBytes(KernelBitmap* bitmap, std::uint32_t y)
{
    const std::uint8_t* row = kernelBitmapRow(bitmap, y);
    return std::vector<std::uint8_t>(row, row + bitmap->bytesPerRow);
}

}   // namespace

// ---------------------------------------------------------------------------------------------
// Bitmaps

TEST(KernelBitmap, createdBlankTopFirstWithDefaultPalette)
{
    BitmapPtr bitmap = makeBitmap(13, 3, 3);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width, 13u);
    EXPECT_EQ(bitmap->height, 3u);
    EXPECT_EQ(bitmap->bitsPerPixel, 3);
    // 13 pixels of 3 bits round up to whole bytes and no further; padding to a multiple of 4 would
    // give 8.
    EXPECT_EQ(bitmap->bytesPerRow, 5u);   // 39 bits
    EXPECT_EQ(bitmap->rowOrder, 1);
    EXPECT_EQ(bitmap->bitOrder, KernelMsbFirst);
    // One entry for each value a 3-bit pixel can take, 2^3.
    EXPECT_EQ(bitmap->paletteCount, 8);
    for (std::uint32_t y = 0; y < 3; ++y)
        EXPECT_EQ(rowBytes(bitmap.get(), y), std::vector<std::uint8_t>(5, 0));
    // Rows 0 to 2 exist, so 3 is the first index past the end.
    EXPECT_EQ(kernelBitmapRow(bitmap.get(), 3), nullptr);
}

TEST(KernelBitmap, impossibleBitmapsAreRefused)
{
    // 0 and 33 are the nearest depths outside the accepted range, whose upper end, 32, is used by
    // the packing test.
    EXPECT_EQ(kernelCreateBitmap(10, 10, 0), nullptr);
    EXPECT_EQ(kernelCreateBitmap(10, 10, 33), nullptr);
    // One row alone would need 2^34 - 4 bytes, so the size cannot be worked out in 32 bits.
    EXPECT_EQ(kernelCreateBitmap(0xFFFFFFFF, 0xFFFFFFFF, 32), nullptr);   // 2^66 bytes
}

TEST(KernelBitmap, pixelsPackedAsTheRowOrderAndBitOrderSay)
{
    // Each case gives one row of pixels from left to right and the exact bytes they must pack
    // into; the width follows from the number of pixels.
    struct Case {
        const char* name;
        std::int32_t depth;
        std::int32_t bitOrder;
        std::vector<std::uint32_t> pixels;
        std::vector<std::uint8_t> row;
    };
    // Most-significant-first packing runs pixels on without gaps: 5, 3, 7 in 3 bits are 101 011
    // 111, which splits into AF and 80. Least-significant-first puts the first 1-bit pixel in bit
    // 0 and stores the low byte of a 16-bit pixel first, but leaves the first 4-bit pixel in the
    // high half of its byte, as A, 5 giving A5 shows.
    const Case cases[] = {
        {"1 bit msb", 1, KernelMsbFirst, {1, 0, 0, 0, 0, 0, 0, 1, 1}, {0x81, 0x80}},
        {"1 bit lsb", 1, KernelLsbFirst, {1, 0, 0, 0, 0, 0, 0, 1, 1}, {0x81, 0x01}},
        {"1 bit lsb, one pixel", 1, KernelLsbFirst, {0, 1}, {0x02}},
        {"2 bits", 2, KernelMsbFirst, {3, 0, 1, 2, 1}, {0xC6, 0x40}},
        {"3 bits across bytes", 3, KernelMsbFirst, {5, 3, 7}, {0xAF, 0x80}},
        {"4 bits", 4, KernelMsbFirst, {0xA, 0x5, 0xF}, {0xA5, 0xF0}},
        {"4 bits lsb", 4, KernelLsbFirst, {0xA, 0x5}, {0xA5}},
        {"8 bits", 8, KernelMsbFirst, {0x12, 0xFE}, {0x12, 0xFE}},
        {"12 bits", 12, KernelMsbFirst, {0xABC, 0x123}, {0xAB, 0xC1, 0x23}},
        {"16 bits", 16, KernelMsbFirst, {0x1234, 0xBEEF}, {0x12, 0x34, 0xBE, 0xEF}},
        {"24 bits", 24, KernelMsbFirst, {0x102030}, {0x10, 0x20, 0x30}},
        {"32 bits", 32, KernelMsbFirst, {0xDEADBEEF}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"16 bits lsb", 16, KernelLsbFirst, {0x8001}, {0x01, 0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto width = static_cast<std::uint32_t>(c.pixels.size());
        // Two rows, so that row 0 can show that writing row 1 spills nothing into its neighbour.
        BitmapPtr bitmap = makeBitmap(width, 2, c.depth);
        ASSERT_NE(bitmap, nullptr);
        // Set while the bitmap is still blank: the field says how bits are read and written, and
        // assigning it repacks nothing.
        bitmap->bitOrder = c.bitOrder;
        ASSERT_EQ(bitmap->bytesPerRow, c.row.size());
        for (std::uint32_t x = 0; x < width; ++x)
            kernelSetPixel(bitmap.get(), x, 1, c.pixels[x]);
        EXPECT_EQ(rowBytes(bitmap.get(), 1), c.row);
        EXPECT_EQ(rowBytes(bitmap.get(), 0), std::vector<std::uint8_t>(c.row.size(), 0));
        for (std::uint32_t x = 0; x < width; ++x)
            EXPECT_EQ(kernelGetPixel(bitmap.get(), x, 1), c.pixels[x]) << "x " << x;
        // Overwriting a pixel with 0 clears only its own bits.
        kernelSetPixel(bitmap.get(), 0, 1, 0);
        EXPECT_EQ(kernelGetPixel(bitmap.get(), 0, 1), 0u);
        for (std::uint32_t x = 1; x < width; ++x)
            EXPECT_EQ(kernelGetPixel(bitmap.get(), x, 1), c.pixels[x]) << "x " << x;
    }
}

TEST(KernelBitmap, bottomFirstRowsAreCountedFromTheTop)
{
    BitmapPtr bitmap = makeBitmap(8, 3, 1);
    ASSERT_NE(bitmap, nullptr);
    // Assigning the field moves no rows, which does no harm here because they are all zero. Data
    // already stored would need kernelSetRowOrder.
    bitmap->rowOrder = 2;
    kernelSetPixel(bitmap.get(), 0, 0, 1);   // top line is stored last
    EXPECT_EQ(bitmap->rows[2], 0x80);
    EXPECT_EQ(bitmap->rows[0], 0x00);
    EXPECT_EQ(kernelBitmapRow(bitmap.get(), 0), bitmap->rows + 2);
    EXPECT_EQ(kernelGetPixel(bitmap.get(), 0, 0), 1u);
    EXPECT_EQ(kernelGetPixel(bitmap.get(), 0, 2), 0u);
    EXPECT_EQ(kernelGetPixel(bitmap.get(), 8, 0), 0u);   // outside reads as 0
    kernelSetPixel(bitmap.get(), 8, 0, 1);               // outside is not written
    kernelSetPixel(bitmap.get(), 0, 3, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap->rows, bitmap->rows + 3), (std::vector<std::uint8_t>{0, 0, 0x80}));
}

TEST(KernelBitmap, defaultPalettes)
{
    BitmapPtr one = makeBitmap(1, 1, 1);
    ASSERT_NE(one, nullptr);
    // The count and the entries are spoiled first, so the checks below see what
    // kernelSetDefaultPalette writes and not what creation left there.
    one->paletteCount = 0;
    std::memset(one->palette, 0x55, sizeof one->palette);
    kernelSetDefaultPalette(one.get());
    EXPECT_EQ(one->paletteCount, 2);
    // One-bit images run the other way from the deeper ramps: 0 is white and 1 is black.
    EXPECT_EQ(entryOf(*one, 0), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0}));
    EXPECT_EQ(entryOf(*one, 1), (std::vector<std::uint8_t>{0, 0, 0, 0}));

    // Entry i of a ramp is i * 255 / (2^depth - 1), rounded down. At 3 bits, entry 3 is 765 / 7 =
    // 109.3, so 109; at 5 bits, entry 30 is 7650 / 31 = 246.8, so 246, which rounding to nearest
    // would make 247.
    const struct {
        std::int32_t depth;
        int index;
        std::uint8_t grey;
    } ramp[] = {{2, 0, 0},  {2, 1, 85}, {2, 2, 170},   {2, 3, 255},   {3, 3, 109}, {3, 7, 255},
                {4, 1, 17}, {8, 0, 0},  {8, 128, 128}, {8, 255, 255}, {5, 30, 246}};
    for (const auto& r : ramp) {
        SCOPED_TRACE(testing::Message() << r.depth << " bits, entry " << r.index);
        BitmapPtr bitmap = makeBitmap(1, 1, r.depth);
        ASSERT_NE(bitmap, nullptr);
        kernelSetDefaultPalette(bitmap.get());
        EXPECT_EQ(bitmap->paletteCount, 1 << r.depth);
        EXPECT_EQ(entryOf(*bitmap, r.index), (std::vector<std::uint8_t>{r.grey, r.grey, r.grey, 0}));
    }

    // At 16 bits a pixel has no palette to index, so the count is 0.
    BitmapPtr deep = makeBitmap(1, 1, 16);
    ASSERT_NE(deep, nullptr);
    kernelSetDefaultPalette(deep.get());
    EXPECT_EQ(deep->paletteCount, 0);
}

TEST(KernelBitmap, setPaletteTakesTheGivenEntries)
{
    BitmapPtr bitmap = makeBitmap(4, 1, 2);
    ASSERT_NE(bitmap, nullptr);
    const std::uint8_t entries[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Three entries for a 2-bit bitmap: fewer than its four pixel values is accepted.
    EXPECT_EQ(kernelSetPalette(bitmap.get(), entries, 3), 1);
    EXPECT_EQ(bitmap->paletteCount, 3);
    EXPECT_EQ(entryOf(*bitmap, 0), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(entryOf(*bitmap, 2), (std::vector<std::uint8_t>{9, 10, 11, 12}));
    EXPECT_EQ(entryOf(*bitmap, 3), (std::vector<std::uint8_t>{0, 0, 0, 0}));   // old ramp entry gone

    std::vector<std::uint8_t> tooMany((KernelMaxPaletteEntries + 1) * KernelPaletteEntryBytes, 0xAB);
    // One entry over the maximum is refused as a whole, and the count of 3 set earlier stays.
    EXPECT_EQ(kernelSetPalette(bitmap.get(), tooMany.data(), KernelMaxPaletteEntries + 1), 0);
    EXPECT_EQ(bitmap->paletteCount, 3);
    // The limit is the size of the palette array, not the 4 values that 2-bit pixels can hold.
    EXPECT_EQ(kernelSetPalette(bitmap.get(), tooMany.data(), KernelMaxPaletteEntries), 1);
    EXPECT_EQ(entryOf(*bitmap, 255), (std::vector<std::uint8_t>{0xAB, 0xAB, 0xAB, 0xAB}));
}

TEST(KernelBitmap, setRowOrderReordersTheRows)
{
    // A single row, an even number of rows, and an odd number, where the middle row has no partner
    // to swap with.
    for (std::uint32_t height : {1u, 4u, 5u}) {
        SCOPED_TRACE(height);
        BitmapPtr bitmap = makeBitmap(16, height, 8);
        ASSERT_NE(bitmap, nullptr);
        bitmap->rowOrder = 2;
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < 16; ++x)
                kernelSetPixel(bitmap.get(), x, y, y * 16 + x);
        // The stored rows change places while the lines keep their numbers: each pixel must read
        // back the same before and after. The largest value, 4 * 16 + 15 = 79, fits in 8 bits, so
        // every pixel of the image is distinct.
        EXPECT_EQ(kernelSetRowOrder(nullptr, bitmap.get(), bitmap->headerWord, 1), 1);
        EXPECT_EQ(bitmap->rowOrder, 1);
        for (std::uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(bitmap->rows[y * 16], y * 16) << "stored row " << y;   // top line now first in memory
            for (std::uint32_t x = 0; x < 16; ++x)
                EXPECT_EQ(kernelGetPixel(bitmap.get(), x, y), y * 16 + x);
        }
        // Already top first: nothing moves.
        EXPECT_EQ(kernelSetRowOrder(nullptr, bitmap.get(), bitmap->headerWord, 1), 1);
        EXPECT_EQ(bitmap->rows[0], 0);
    }
}

TEST(KernelBitmap, convertColorsMapsToTheNearestEntry)
{
    // The fixed 8-entry palette of a 3-bit save: bit k of the index lights byte k.
    std::uint8_t corners[8 * KernelPaletteEntryBytes] = {};
    // Index 6 is binary 110, so its bytes are 0, FF, FF. The fourth byte of each entry stays 0.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            corners[i * 4 + c] = (i >> c) & 1 ? 0xFF : 0;

    // A 3-bit source whose own palette holds colours near the corners, in a shuffled order.
    BitmapPtr bitmap = makeBitmap(9, 2, 3);
    ASSERT_NE(bitmap, nullptr);
    const std::uint8_t own[8 * 4] = {250, 240, 230, 0,    // near white (7)
                                     10,  20,  5,   0,    // near black (0)
                                     200, 30,  40,  0,    // near byte 0 (1)
                                     20,  220, 230, 0,    // bytes 1 and 2 (6)
                                     127, 127, 127, 0,    // just below the middle (0)
                                     128, 128, 128, 0,    // just above the middle (7)
                                     40,  40,  220, 0,    // byte 2 (4)
                                     230, 200, 60,  0};   // bytes 0 and 1 (3)
    kernelSetPalette(bitmap.get(), own, 8);
    bitmap->rowOrder = 2;
    // Nine pixels of 3 bits take 27 bits, so pixels straddle byte boundaries, and x = 8 uses index
    // 0 again. The second line runs through the indices backwards, so swapped lines would show up.
    for (std::uint32_t x = 0; x < 9; ++x) {
        kernelSetPixel(bitmap.get(), x, 0, x % 8);
        kernelSetPixel(bitmap.get(), x, 1, 7 - x % 8);
    }
    // Source and destination are the same bitmap, so the old palette must serve to look up the
    // colours before the new one replaces it.
    EXPECT_EQ(kernelConvertColors(bitmap.get(), bitmap.get(), bitmap->headerWord, 3, 0x10010, corners, nullptr, 8,
                                  nullptr, nullptr),
              1);
    // Position i is the corner nearest to entry i of the source palette. Every byte is decided on
    // its own: 127 is closer to 0, at distance 127 against 128, and 128 is closer to 255.
    const std::uint32_t expectedIndex[8] = {7, 0, 1, 6, 0, 7, 4, 3};
    EXPECT_EQ(bitmap->bitsPerPixel, 3);
    EXPECT_EQ(bitmap->paletteCount, 8);
    EXPECT_EQ(std::memcmp(bitmap->palette, corners, sizeof corners), 0);
    for (std::uint32_t x = 0; x < 9; ++x) {
        EXPECT_EQ(kernelGetPixel(bitmap.get(), x, 0), expectedIndex[x % 8]) << "x " << x;
        EXPECT_EQ(kernelGetPixel(bitmap.get(), x, 1), expectedIndex[7 - x % 8]) << "x " << x;
    }
}

TEST(KernelBitmap, convertColorsFromDeepPixelsShrinksTheRows)
{
    std::uint8_t corners[8 * KernelPaletteEntryBytes] = {};
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            corners[i * 4 + c] = (i >> c) & 1 ? 0xFF : 0;
    BitmapPtr colour = makeBitmap(4, 1, 24);
    ASSERT_NE(colour, nullptr);
    // The top byte of a 24-bit pixel is byte 0 of its colour. F0 is near FF while 10 and 20 are
    // near 0, so only bit 0 of the index is set and the pixel becomes 1.
    kernelSetPixel(colour.get(), 0, 0, 0xF01020);   // bytes F0 10 20: byte 0 lit
    kernelSetPixel(colour.get(), 1, 0, 0x10E0F0);   // bytes 1 and 2 lit
    kernelSetPixel(colour.get(), 2, 0, 0xFFFFFF);
    kernelSetPixel(colour.get(), 3, 0, 0x000000);
    ASSERT_EQ(kernelConvertColors(colour.get(), colour.get(), 0, 3, 0x10010, corners, nullptr, 8, nullptr, nullptr), 1);
    // Four 3-bit pixels take 12 bits, so the row shrinks from 12 bytes to 2.
    EXPECT_EQ(colour->bytesPerRow, 2u);
    // 001 110 111 000 joined and cut into bytes gives 3B and 80.
    EXPECT_EQ(rowBytes(colour.get(), 0), (std::vector<std::uint8_t>{0x3B, 0x80}));   // 1, 6, 7, 0

    // A grey 8-bit image through its ramp: dark greys go to black, light ones to white.
    BitmapPtr grey = makeBitmap(2, 1, 8);
    ASSERT_NE(grey, nullptr);
    kernelSetPixel(grey.get(), 0, 0, 100);
    kernelSetPixel(grey.get(), 1, 0, 200);
    ASSERT_EQ(kernelConvertColors(grey.get(), grey.get(), 0, 3, 0x10010, corners, nullptr, 8, nullptr, nullptr), 1);
    EXPECT_EQ(kernelGetPixel(grey.get(), 0, 0), 0u);
    EXPECT_EQ(kernelGetPixel(grey.get(), 1, 0), 7u);

    // Nine colours would need index 8, which 3 bits cannot hold, so the call is refused.
    EXPECT_EQ(kernelConvertColors(grey.get(), grey.get(), 0, 3, 0x10010, corners, nullptr, 9, nullptr, nullptr), 0);
}

TEST(KernelBitmap, loadLineCopiesRowsThatExist)
{
    BitmapPtr bitmap = makeBitmap(12, 3, 1);   // 2 bytes a row
    ASSERT_NE(bitmap, nullptr);
    bitmap->rowOrder = 2;
    const std::uint8_t line[4] = {0xAB, 0xCD, 0xEF, 0x12};   // longer than a row
    EXPECT_EQ(kernelLoadLine(nullptr, bitmap.get(), line, LineFlagFirstLine, 0, 1, 0), JbgOk);
    EXPECT_EQ(kernelLoadLine(nullptr, bitmap.get(), line, 0, 3, 1, 0), JbgOk);   // beyond the bitmap: dropped
    EXPECT_EQ(std::vector<std::uint8_t>(bitmap->rows, bitmap->rows + 6),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0xAB, 0xCD}));
    EXPECT_EQ(kernelGetPixel(bitmap.get(), 0, 0), 1u);
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(KernelMemory, blocksAreTrackedWithModuleAndLine)
{
    // One array is passed to every call because the search below compares sourceModule with it by
    // ==, and equal literals need not share an address.
    static const wchar_t module[] = L"Test\\Memory";
    // Blocks may already be outstanding when the test starts, so the checks count from here and
    // not from zero.
    const std::size_t before = kernelOutstandingAllocations();
    void* block = kernelAllocate(3, 5, 4242, module);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0xAA, 15);   // the whole count * size is usable
    ASSERT_EQ(kernelOutstandingAllocations(), before + 1);
    // Room for every outstanding block, since the one just allocated may be anywhere in the list.
    std::vector<KernelAllocationInfo> records(before + 1);
    ASSERT_EQ(kernelListOutstanding(records.data(), records.size()), before + 1);
    bool found = false;
    for (const KernelAllocationInfo& record : records)
        if (record.sourceModule == module && record.sourceLine == 4242 && record.bytes == 15)
            found = true;
    EXPECT_TRUE(found);
    EXPECT_EQ(kernelListOutstanding(nullptr, 0), before + 1);   // count alone
    EXPECT_EQ(kernelRelease(block, 1, module), 1);
    EXPECT_EQ(kernelOutstandingAllocations(), before);
    // A second release, or a block the kernel never gave, is refused and not freed.
    EXPECT_EQ(kernelRelease(block, 2, module), 0);
    int onStack = 0;
    EXPECT_EQ(kernelRelease(&onStack, 3, module), 0);
    EXPECT_EQ(kernelRelease(nullptr, 4, module), 0);
}

TEST(KernelMemory, failureSwitchFailsExactlyTheNthAllocation)
{
    const std::size_t countBefore = kernelAllocationCount();
    // The number counts allocations from this call on, so 2 lets one succeed and fails the next.
    kernelFailAllocationAt(2);
    void* first = kernelAllocate(1, 8, __LINE__, L"Test");
    void* second = kernelAllocate(1, 8, __LINE__, L"Test");
    void* third = kernelAllocate(1, 8, __LINE__, L"Test");
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);   // one failure, then the switch is off again
    // The refused attempt is counted as well, so three calls add 3 although only two blocks were
    // given.
    EXPECT_EQ(kernelAllocationCount(), countBefore + 3);
    kernelRelease(first, __LINE__, L"Test");
    kernelRelease(third, __LINE__, L"Test");

    kernelFailAllocationAt(1);
    kernelFailAllocationAt(0);   // switched off before it struck
    void* fourth = kernelAllocate(1, 8, __LINE__, L"Test");
    EXPECT_NE(fourth, nullptr);
    kernelRelease(fourth, __LINE__, L"Test");
}

TEST(KernelMemory, sizeProductThatWrapsIsRefused)
{
    // On a 64-bit system the count is 2^63 + 1; doubled it is 2^64 + 2, which wraps to 2. Without
    // the check the caller would get a 2-byte block and believe it to be huge.
    EXPECT_EQ(kernelAllocate(SIZE_MAX / 2 + 2, 2, __LINE__, L"Test"), nullptr);
    // Null is kept for failure, so a request for 0 bytes returns a pointer that must be released
    // like the others.
    void* empty = kernelAllocate(0, 16, __LINE__, L"Test");   // an empty block is still a block
    EXPECT_NE(empty, nullptr);
    EXPECT_EQ(kernelRelease(empty, __LINE__, L"Test"), 1);
}

// The memory limit is process-wide: every test that sets one puts "none" back, whatever happens.
struct MemoryLimit {
    explicit MemoryLimit(std::size_t bytes) { kernelSetMemoryLimit(bytes); }
    // Zero means no limit. The destructor does not bring back an earlier limit, so two of these
    // must not be nested.
    ~MemoryLimit() { kernelSetMemoryLimit(0); }
};

TEST(KernelMemory, limitCapsTheBytesOutstanding)
{
    const std::size_t base = kernelOutstandingBytes();
    {
        // The inner block ends the limit's life before the function does, so the checks after it
        // can see that the limit is gone.
        MemoryLimit limit(base + 1000);
        EXPECT_EQ(kernelMemoryLimit(), base + 1000);
        void* a = kernelAllocate(60, 10, __LINE__, L"Test");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(kernelOutstandingBytes(), base + 600);
        EXPECT_EQ(kernelAllocate(500, 1, __LINE__, L"Test"), nullptr);   // 1100 would pass the cap
        void* b = kernelAllocate(400, 1, __LINE__, L"Test");             // exactly at the cap
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(kernelAllocate(1, 1, __LINE__, L"Test"), nullptr);
        EXPECT_EQ(kernelRelease(a, __LINE__, L"Test"), 1);   // released bytes are available again
        // With 600 bytes released, 400 remain outstanding, and 500 more make 900, under the cap of
        // 1000.
        void* c = kernelAllocate(500, 1, __LINE__, L"Test");
        EXPECT_NE(c, nullptr);
        kernelRelease(c, __LINE__, L"Test");
        // 400 bytes are still held against a cap of 300. Lowering the limit takes nothing back:
        // the block stays valid and is released normally below.
        kernelSetMemoryLimit(base + 300);   // a cap below what is outstanding refuses everything new
        EXPECT_EQ(kernelAllocate(1, 1, __LINE__, L"Test"), nullptr);
        kernelRelease(b, __LINE__, L"Test");
        EXPECT_EQ(kernelOutstandingBytes(), base);
    }
    EXPECT_EQ(kernelMemoryLimit(), 0u);
    void* large = kernelAllocate(1 << 20, 1, __LINE__, L"Test");   // no cap: as before
    EXPECT_NE(large, nullptr);
    kernelRelease(large, __LINE__, L"Test");
}

TEST(KernelMemory, byteServices)
{
    std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(kernelFindByte(bytes, 5, 8), bytes + 4);
    // The value 5 sits at index 4, and a count of 4 searches indices 0 to 3.
    EXPECT_EQ(kernelFindByte(bytes, 5, 4), nullptr);   // only count bytes are searched
    EXPECT_EQ(kernelFindByte(bytes, 9, 8), nullptr);
    EXPECT_EQ(kernelFindByte(bytes, 0x105, 8), bytes + 4);   // the value is taken as a byte
    // Bytes 2 to 6 move down to 0 to 4, and 5 to 7 keep their values. Copying from the high end
    // would put 7 at index 4 and later read it back in place of the old 5.
    kernelCopy(bytes, bytes + 2, 5);                         // destination below an overlapping source
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8), (std::vector<std::uint8_t>{3, 4, 5, 6, 7, 6, 7, 8}));
    kernelFill(bytes + 1, 0xEE, 3);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8),
              (std::vector<std::uint8_t>{3, 0xEE, 0xEE, 0xEE, 7, 6, 7, 8}));
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Closes a kernel handle when the test leaves, whatever it asserted.
class KernelFile {
public:
    // The result of kernelOpen is kept as it is, -1 included, so a failed open is seen through
    // handle() and not thrown.
    KernelFile(const char* path, std::int32_t flags, std::int32_t permission)
        : handle_(kernelOpen(path, flags, permission))
    {
    }
    ~KernelFile()
    {
        // A failed open left nothing to close.
        if (handle_ >= 0)
            kernelClose(handle_);
    }
    // A copy would close the same handle twice.
    KernelFile(const KernelFile&) = delete;
    KernelFile& operator=(const KernelFile&) = delete;
    std::int32_t handle() const { return handle_; }

private:
    std::int32_t handle_;
};

}   // namespace

TEST(KernelFiles, writeFlagsCreateAndReadFlagsDoNot)
{
    testsupport::TempFile file("create.bin");
    {
        KernelFile reader(file.c_str(), KernelOpenRead, KernelPermissionRead);
        EXPECT_EQ(reader.handle(), -1);   // reading never creates
    }
    EXPECT_FALSE(std::filesystem::exists(file.path()));
    // Taken after the failed open, so the count rises by just the writer and must drop back when
    // its scope ends.
    const std::size_t openBefore = kernelOpenFileCount();
    {
        KernelFile writer(file.c_str(), KernelOpenReadWriteCreate, KernelPermissionWrite);
        ASSERT_GE(writer.handle(), 0);
        EXPECT_EQ(kernelOpenFileCount(), openBefore + 1);
        EXPECT_EQ(kernelWrite(writer.handle(), "abcdef", 6), 6);
        // Opened for reading and writing: what was written reads back.
        EXPECT_EQ(kernelSeek(writer.handle(), 1, KernelSeekStart), 1);
        char back[4] = {};
        EXPECT_EQ(kernelRead(writer.handle(), back, 3), 3);
        EXPECT_EQ(std::string(back, 3), "bcd");
    }
    EXPECT_EQ(kernelOpenFileCount(), openBefore);
    EXPECT_EQ(testsupport::readFile(file.path()), (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
    {
        // Opening an existing file for writing keeps its bytes until a zero-byte write ends it.
        KernelFile writer(file.c_str(), KernelOpenReadWriteCreate, KernelPermissionWrite);
        ASSERT_GE(writer.handle(), 0);
        EXPECT_EQ(kernelWrite(writer.handle(), "XY", 2), 2);
        // A zero-byte write cuts the file at the current position, here 2. Without it the file
        // would still hold XYcdef.
        EXPECT_EQ(kernelWrite(writer.handle(), nullptr, 0), 0);
    }
    EXPECT_EQ(testsupport::readFile(file.path()), (std::vector<std::uint8_t>{'X', 'Y'}));
    {
        KernelFile reader(file.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(reader.handle(), 0);
        EXPECT_EQ(kernelWrite(reader.handle(), "Z", 1), -1);   // read-only handle
    }
    EXPECT_EQ(testsupport::readFile(file.path()), (std::vector<std::uint8_t>{'X', 'Y'}));
}

TEST(KernelFiles, readsFallShortAtTheEnd)
{
    testsupport::TempFile file("short.bin");
    testsupport::writeFile(file.path(), {1, 2, 3, 4, 5});
    KernelFile reader(file.c_str(), KernelOpenRead, KernelPermissionRead);
    ASSERT_GE(reader.handle(), 0);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(kernelRead(reader.handle(), buffer, 3), 3);
    EXPECT_EQ(kernelRead(reader.handle(), buffer, 8), 2);
    EXPECT_EQ(buffer[1], 5);
    // The end of the file reads as 0 bytes, not as the -1 of an error.
    EXPECT_EQ(kernelRead(reader.handle(), buffer, 8), 0);
}

TEST(KernelFiles, seekOrigins)
{
    testsupport::TempFile file("seek.bin");
    testsupport::writeFile(file.path(), {10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    KernelFile reader(file.c_str(), KernelOpenRead, KernelPermissionRead);
    ASSERT_GE(reader.handle(), 0);
    std::uint8_t byte = 0;
    // The steps depend on their order. A step that expects a value also reads one byte, which
    // moves the position on by one: after seeking to 4 and reading, the file stands at 5, so 2
    // from there is 7. A value of -1 means no read follows, and a position of -1 means the seek is
    // refused, either for landing before the start or for an unknown origin.
    const struct {
        std::int64_t offset;
        std::int32_t origin;
        std::int64_t position;
        int value;
    } steps[] = {{4, KernelSeekStart, 4, 14},    {2, KernelSeekCurrent, 7, 17},
                 {-3, KernelSeekCurrent, 5, 15}, {-2, KernelSeekEnd, 8, 18},
                 {0, KernelSeekEnd, 10, -1},     {-11, KernelSeekEnd, -1, -1},
                 {-1, KernelSeekStart, -1, -1},  {0, 3, -1, -1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.offset << " from " << s.origin);
        EXPECT_EQ(kernelSeek(reader.handle(), s.offset, s.origin), s.position);
        if (s.value >= 0) {
            ASSERT_EQ(kernelRead(reader.handle(), &byte, 1), 1);
            EXPECT_EQ(byte, s.value);
        }
    }
}

TEST(KernelFiles, injectedFaults)
{
    testsupport::TempFile file("fault.bin");
    testsupport::writeFile(file.path(), std::vector<std::uint8_t>(64, 7));
    {
        KernelFile reader(file.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(reader.handle(), 0);
        std::uint8_t buffer[16];
        // The arguments are the operation, which call from now on is hit, and what that call
        // returns: a byte count to fall short at, or -1 to fail.
        kernelInjectFileFault(KernelFileRead, 2, 5);
        EXPECT_EQ(kernelRead(reader.handle(), buffer, 16), 16);
        EXPECT_EQ(kernelRead(reader.handle(), buffer, 16), 5);    // the second call falls short
        EXPECT_EQ(kernelRead(reader.handle(), buffer, 16), 16);   // and only that one
        kernelInjectFileFault(KernelFileRead, 1, -1);
        EXPECT_EQ(kernelRead(reader.handle(), buffer, 16), -1);
        EXPECT_EQ(kernelRead(reader.handle(), buffer, 16), 16);
        kernelInjectFileFault(KernelFileRead, 1, 0);
        kernelClearFileFaults();
        // The earlier reads moved on by 16, 5, 16, 0 and 16 bytes, which is 53: a short read
        // advances by what it delivered and a failed one not at all.
        EXPECT_EQ(kernelRead(reader.handle(), buffer, 16), 11);   // 64 - 53 left; the fault was cleared
    }
    {
        KernelFile writer(file.c_str(), KernelOpenReadWriteCreate, KernelPermissionWrite);
        ASSERT_GE(writer.handle(), 0);
        kernelInjectFileFault(KernelFileWrite, 1, 3);
        // The first three letters do reach the file. The failed write after it leaves nothing, so
        // gh lands directly behind abc.
        EXPECT_EQ(kernelWrite(writer.handle(), "abcdef", 6), 3);
        kernelInjectFileFault(KernelFileWrite, 1, -1);
        EXPECT_EQ(kernelWrite(writer.handle(), "abcdef", 6), -1);
        EXPECT_EQ(kernelWrite(writer.handle(), "gh", 2), 2);
        // Cuts the file at 5 bytes; otherwise the rest of the 64 old bytes would follow.
        EXPECT_EQ(kernelWrite(writer.handle(), nullptr, 0), 0);
    }
    EXPECT_EQ(testsupport::readFile(file.path()), (std::vector<std::uint8_t>{'a', 'b', 'c', 'g', 'h'}));
}

TEST(KernelFiles, foreignAndClosedHandlesAreRefused)
{
    testsupport::TempFile file("closed.bin");
    testsupport::writeFile(file.path(), {1, 2, 3});
    // A bare handle and not a KernelFile, because the test closes it itself and then uses the
    // stale number on purpose.
    const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(kernelClose(handle), 1);
    std::uint8_t byte = 0;
    // The number must be refused by the kernel's own record of open files, since the system may
    // hand the same number to another file.
    EXPECT_EQ(kernelClose(handle), 0);
    EXPECT_EQ(kernelRead(handle, &byte, 1), -1);
    EXPECT_EQ(kernelWrite(handle, &byte, 1), -1);
    EXPECT_EQ(kernelSeek(handle, 0, KernelSeekStart), -1);
    EXPECT_EQ(kernelRead(0, &byte, 1), -1);   // standard input was not opened by the kernel
    EXPECT_EQ(kernelOpen(nullptr, KernelOpenRead, KernelPermissionRead), -1);
}

// ---------------------------------------------------------------------------------------------
// Filter modules

TEST(KernelModule, loadsTheBuiltModuleAndCallsAnEntryPoint)
{
    FilterModule module{};
    // Filled beforehand, so the empty string checked below proves that a successful load clears
    // the reason.
    char reason[256] = "untouched";
    ASSERT_EQ(kernelLoadFilter(JBG_FILTER_MODULE_PATH, &module, reason, sizeof reason), 1) << reason;
    EXPECT_STREQ(reason, "");
    EXPECT_NE(module.moduleHandle, nullptr);
    EXPECT_NE(module.fltInfo, nullptr);
    EXPECT_NE(module.fltLoad, nullptr);
    EXPECT_NE(module.fltLoadBuffer, nullptr);
    EXPECT_NE(module.fltEnumDimensions, nullptr);
    EXPECT_NE(module.fltSave, nullptr);
    EXPECT_NE(module.fltSaveBuffer, nullptr);
    ASSERT_NE(module.fltGetDimension, nullptr);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // This entry point needs no file: it writes its answer through the two pointers, which makes
    // it a simple first call across the module boundary.
    DimensionRequest request{&width, &height, 0, 640, 480};
    EXPECT_EQ(module.fltGetDimension(&request), JbgOk);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);

    // The loaded module reaches this process's kernel: its height scan allocates through the
    // same counter the host sees, and reads the file the host opened.
    testsupport::TempFile file("module.jbg");
    // The header leaves the height open with 0xFFFF and a NEWLEN of 3 follows, so fltInfo can
    // report 3 only by scanning on past the header.
    testsupport::writeFile(
        file.path(),
        testsupport::StreamBuilder({.XD = 8, .YD = 0xFFFF, .L0 = 8}).newLength(3).marker(MarkerSDNORM).bytes);
    const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
    ASSERT_GE(handle, 0);
    FileInfoRecord record{};
    InfoRequest info{handle, &record, 0, 0};
    // Read directly before the call, so that the difference of one belongs to fltInfo alone.
    const std::size_t allocationsBefore = kernelAllocationCount();
    EXPECT_EQ(module.fltInfo(&info), JbgOk);
    EXPECT_EQ(kernelAllocationCount(), allocationsBefore + 1);
    EXPECT_EQ(record.width, 8u);
    EXPECT_EQ(record.height, 3u);
    // fltInfo leaves the handle open; whoever opened it closes it.
    kernelClose(handle);
    kernelUnloadFilter(&module);
    // Unloading clears the handle and the entry points, since the addresses lead into code that
    // may no longer be mapped.
    EXPECT_EQ(module.moduleHandle, nullptr);
    EXPECT_EQ(module.fltGetDimension, nullptr);
}

TEST(KernelModule, refusesWhatIsNotAFilterWithAReason)
{
    FilterModule module{};
    char reason[256] = {};
    EXPECT_EQ(kernelLoadFilter("/nonexistent/jbgfilter.so", &module, reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find("cannot load"), std::string::npos) << reason;
    EXPECT_EQ(module.moduleHandle, nullptr);

    // The kernel library itself loads but offers none of the entry points.
    Dl_info where{};
    // dladdr names the file that holds a given address, which gives the path of a real, loadable
    // library without writing it into the test.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&kernelAllocate), &where), 0);
    module.fltInfo = [](InfoRequest*) -> int { return JbgOk; };   // a stale entry point must be cleared
    // This library opens but lacks the entry points, so the load fails at a later stage than for a
    // missing file. The reason names the entry point not found, and the record must end up empty
    // again.
    EXPECT_EQ(kernelLoadFilter(where.dli_fname, &module, reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find("fltInfo"), std::string::npos) << reason;
    EXPECT_EQ(module.moduleHandle, nullptr);
    EXPECT_EQ(module.fltInfo, nullptr);

    EXPECT_EQ(kernelLoadFilter(nullptr, &module, nullptr, 0), 0);   // no reason buffer: still no crash
    kernelUnloadFilter(&module);                                    // unloading a cleared record does nothing
}

// ---------------------------------------------------------------------------------------------
// Statuses in words

TEST(KernelStatus, everyStatusHasItsOwnNameAndWords)
{
    const int statuses[] = {JbgOk,
                            JbgFailure,
                            JbgNeedMoreData,
                            JbgAborted,
                            JbgErrNoMemory,
                            JbgErrWrite,
                            JbgErrRead,
                            JbgErrNoFileName,
                            JbgErrNotJbig,
                            JbgErrOpen,
                            JbgErrBadParameter,
                            JbgErrCreate,
                            JbgErrUnsupported,
                            JbgErrCorrupt};
    // Names and texts are gathered apart because each set must be free of duplicates on its own.
    std::vector<std::string> names, texts;
    for (int status : statuses) {
        names.emplace_back(kernelStatusName(status));
        texts.emplace_back(kernelStatusText(status));
        EXPECT_NE(names.back(), "unknown status") << status;
        EXPECT_NE(texts.back(), "unknown status") << status;
    }
    // Sorting brings equal strings side by side, so adjacent_find reaching the end means that no
    // two are the same.
    std::sort(names.begin(), names.end());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
    EXPECT_STREQ(kernelStatusName(JbgErrCorrupt), "JbgErrCorrupt");
    EXPECT_STREQ(kernelStatusText(JbgErrCorrupt), "corrupt stream");
    // Numbers outside the list get the fallback words and not null, so a caller can print the
    // result unchecked.
    EXPECT_STREQ(kernelStatusName(-2), "unknown status");
    EXPECT_STREQ(kernelStatusText(12345), "unknown status");
}
