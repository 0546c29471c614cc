// fltSave and fltSaveBuffer: palette segment, polarity of bi-level images at bit level, the
// bitmap adjustments, the callbacks' contract, and every failure path releasing everything.
#include <gtest/gtest.h>

#include <filesystem>

#include "EncoderTestImages.h"
#include "JbgFormat.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

using namespace encodertest;
using testsupport::paletteSegmentBytes;
using testsupport::StreamBuilder;
using testsupport::withoutPaletteSegment;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What one save leaves behind, held as copies: the temporary file and the shared callback log are
// both reused by later saves, while a test may still compare several results.
struct SavedFile {
    int status = 0;
    Bytes bytes;
    SaveCallbackLog log;
};

// Saves the bitmap to a temporary file through fltSave and gathers the outcome. A bitsPerPixel of
// 0 keeps the depth that saveRequest filled in; any other value overrides it, which is how tests
// ask for a conversion or provoke a refusal. Where the save created no file, the bytes come back
// empty.
SavedFile saveBitmap(KernelBitmap* bitmap, std::int32_t formatCode, std::uint32_t layers = 0, std::uint32_t width = 0,
                     std::uint32_t height = 0, std::uint32_t flags = 0, std::int32_t bitsPerPixel = 0)
{
    testsupport::TempFile file("save.jbg");
    std::uint32_t size[2] = {width, height};
    SaveRequest request = saveRequest(file.c_str(), bitmap, formatCode, layers, size, flags);
    if (bitsPerPixel != 0)
        request.bitsPerPixel = bitsPerPixel;
    SavedFile saved;
    saved.status = fltSave(&request);
    // callbackLog gives access to one log shared by all saves, so it is copied before another
    // request can change it.
    saved.log = callbackLog();
    saved.bytes = testsupport::readFile(file.path());
    return saved;
}

// The reference the file tests compare with: the same pixels encoded from memory, with no bitmap
// involved. It carries no palette segment, so a file that has one must lose it before the
// comparison.
Bytes memoryStream(const TestImage& image)
{
    int status = 0;
    Bytes stream = saveToMemory(image, &status);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns one.
    EXPECT_EQ(status, JbgOk);
    return stream;
}

// A single set pixel shows a wrong polarity or bit order at once. Column 13 is bit 5 of the second
// byte of its row, which is mask 0x04 with the high bit first and 0x20 with the low bit first, so
// a missed or doubled reversal moves the pixel.
TestImage onePixelImage()
{
    TestImage image{40, 30, 1, std::vector<std::uint32_t>(40 * 30, 0)};
    image.pixels[7 * 40 + 13] = 1;
    return image;
}

// Each row combines a palette order with the bit order the bitmap keeps in memory. Both 115 and
// 271 also appear with the bit order opposite to their other rows, so the result cannot depend on
// the bitmap already being in a convenient form. For bi-level images only format 115 is expected
// to write a palette segment.
const struct {
    const char* name;
    std::int32_t formatCode;
    bool blackFirst;
    std::int32_t bitOrder;
    bool segment;
} polarityCases[] = {
    {"115, white then black", FormatJbigFile, false, KernelMsbFirst, true},
    {"115, black then white", FormatJbigFile, true, KernelMsbFirst, true},
    {"115 from a bitmap kept LSB first", FormatJbigFile, true, KernelLsbFirst, true},
    {"270, white then black", FormatJbigPlain, false, KernelMsbFirst, false},
    {"270, black then white", FormatJbigPlain, true, KernelMsbFirst, false},
    {"271, white then black", FormatJbigBitReversed, false, KernelLsbFirst, false},
    {"271, black then white", FormatJbigBitReversed, true, KernelLsbFirst, false},
    {"271 from a bitmap kept MSB first", FormatJbigBitReversed, true, KernelMsbFirst, false},
    {"another format code", 300, true, KernelMsbFirst, false},
};

// A black pixel is a 1 bit of the coded plane whatever the palette order and the format code:
// the stream (without the palette segment) is the one of the same pixels given as 1 = black in
// memory, and decoding it gives a plane whose only 1 bit is the black pixel.
TEST(fltSave, blackPixelsAreOneBitsOfTheCodedPlane)
{
    // The second image is 67 pixels wide, so the last byte of a row holds only 3 pixels (67 = 8 *
    // 8 + 3). Inverting or reversing whole bytes also touches the 5 unused bits, and the
    // comparison with the reference stream would show them if they leaked into the coded data.
    const TestImage images[] = {onePixelImage(), textLikeImage(67, 41, 5)};
    for (const TestImage& image : images) {
        const Bytes expected = memoryStream(image);
        for (const auto& c : polarityCases) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << image.width << " wide");
            KernelBitmap* bitmap = makeBitmap(image, c.bitOrder, c.blackFirst);
            // The value has two different bytes, so the segment check can tell the low byte, 0x34,
            // from the high one.
            bitmap->orderCode = 0x1234;
            const SavedFile saved = saveBitmap(bitmap, c.formatCode);
            ASSERT_EQ(saved.status, JbgOk);
            EXPECT_EQ(saved.log.startCalls, 1);
            EXPECT_EQ(saved.log.finishCalls, 1);
            Bytes stream = saved.bytes;
            if (c.segment) {
                // The low byte of the bitmap's order code, then its two palette entries.
                const Bytes segment(saved.bytes.begin() + 20, saved.bytes.begin() + 38);
                // The segment lies directly behind the 20-byte header and takes 18 bytes: 10 of
                // head and two entries of 4 bytes, hence the range 20 to 38.
                EXPECT_EQ(segment,
                          StreamBuilder().paletteSegment(0x34, Bytes(bitmap->palette, bitmap->palette + 8)).bytes);
                stream = withoutPaletteSegment(saved.bytes);
            }
            EXPECT_EQ(stream, expected);
            int status = 0;
            // The file is decoded as it was stored, with its segment still in place, so this also
            // checks that the decoder gets past the segment.
            EXPECT_EQ(decodeStream(saved.bytes, &status), image);
            EXPECT_EQ(status, JbgOk);
            kernelDestroyBitmap(bitmap);
        }
    }
}

// With 2 to 8 planes the segment is expected in all three formats, unlike the bi-level case, where
// it depends on the format code. Above 8 planes the file has to equal the reference stream byte
// for byte.
TEST(fltSave, paletteSegmentForEightPlanesOrLess)
{
    const struct {
        int planes;
        std::int32_t formatCode;
        bool segment;
    } cases[] = {
        {8, FormatJbigFile, true},   {8, FormatJbigPlain, true},         {2, FormatJbigBitReversed, true},
        {5, FormatJbigPlain, true},  {12, FormatJbigFile, false},        {16, FormatJbigPlain, false},
        {24, FormatJbigFile, false}, {32, FormatJbigBitReversed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.planes << " planes, format " << c.formatCode);
        const TestImage image = ditheredImage(19, 17, c.planes, 3);
        // The bitmap is kept in the bit order that goes with its format; the mixed combinations
        // are covered by the polarity cases.
        KernelBitmap* bitmap =
            makeBitmap(image, c.formatCode == FormatJbigBitReversed ? KernelLsbFirst : KernelMsbFirst);
        const SavedFile saved = saveBitmap(bitmap, c.formatCode);
        ASSERT_EQ(saved.status, JbgOk);
        const Bytes expected = memoryStream(image);
        if (c.segment) {
            // The length field counts the order code and the three tag letters, then 4 bytes for
            // each entry: 20 for 2 planes, 1028 for 8. It leaves out the marker and itself, which
            // is why the whole segment is 6 bytes longer.
            const std::uint32_t lc = 4 * (1u << c.planes) + 4;
            // Offset 22 is the 20-byte header plus the two marker bytes in front of the length
            // field.
            EXPECT_EQ(readBigEndian32(saved.bytes.data() + 22), lc);
            EXPECT_EQ(saved.bytes.size(), expected.size() + paletteSegmentBytes(c.planes));
            EXPECT_EQ(withoutPaletteSegment(saved.bytes), expected);
        } else {
            EXPECT_EQ(saved.bytes, expected);
        }
        kernelDestroyBitmap(bitmap);
    }
    // The helper supplies the expected sizes above, so it is checked once against a plain number:
    // 10 + 4 * 256.
    EXPECT_EQ(paletteSegmentBytes(8), 1034u);
}

TEST(fltSave, threeBitsPlainConvertsToTheFixedPaletteFirst)
{
    // Grey 0 and 255 of an 8-bit bitmap become black (entry 0) and white (entry 7) of the fixed palette.
    TestImage grey = ditheredImage(30, 20, 1, 9);
    // The dithered image has one plane with values 0 and 1. Stretching them to 0 and 255 and then
    // declaring 8 planes gives an 8-bit image that uses only the two ends of the grey scale.
    for (std::uint32_t& value : grey.pixels)
        value = value != 0 ? 255 : 0;
    grey.planes = 8;
    KernelBitmap* bitmap = makeBitmap(grey);
    // Copied before the save, since the conversion changes the bitmap itself. The 32 bytes are the
    // first eight entries, as many as a 3-bit file holds.
    const Bytes originalEntries(bitmap->palette, bitmap->palette + 32);
    const SavedFile saved = saveBitmap(bitmap, FormatJbigPlain, 0, 0, 0, 0, 3);
    ASSERT_EQ(saved.status, JbgOk);
    // The conversion happens in the caller's bitmap and stays after the save; it is not done on a
    // temporary copy.
    EXPECT_EQ(bitmap->bitsPerPixel, 3);
    EXPECT_EQ(saved.bytes[2], 3);   // P
    // Entries start at byte 30, behind the 20-byte header and the 10-byte segment head. They are
    // compared with the entries the bitmap had before the conversion.
    EXPECT_EQ(Bytes(saved.bytes.begin() + 30, saved.bytes.begin() + 62), originalEntries);
    TestImage converted = grey;
    converted.planes = 3;
    // The pixel values in the file are indexes into the fixed palette, so 255 has become 7, the
    // entry with all three colour bytes set.
    for (std::uint32_t& value : converted.pixels)
        value = value != 0 ? 7 : 0;
    int status = 0;
    EXPECT_EQ(decodeStream(saved.bytes, &status), converted);
    kernelDestroyBitmap(bitmap);

    // Already in the fixed palette: nothing changes, and the file loads back identical.
    const TestImage fixed = ditheredImage(30, 20, 3, 4);
    KernelBitmap* inPalette = makeBitmap(fixed);
    std::uint8_t entries[32] = {};
    // Bit c of the index switches byte c of the entry fully on. Entry 5, binary 101, becomes FF 00
    // FF 00; the fourth byte stays 0 throughout.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            entries[i * 4 + c] = (i >> c) & 1 ? 0xFF : 0;
    kernelSetPalette(inPalette, entries, 8);
    // No depth is given here, so the request takes the bitmap's own 3 bits, which in format 270 is
    // the combination that converts.
    const SavedFile again = saveBitmap(inPalette, FormatJbigPlain);
    ASSERT_EQ(again.status, JbgOk);
    EXPECT_EQ(imageOfBitmap(inPalette), fixed);
    EXPECT_EQ(decodeStream(again.bytes, &status), fixed);
    kernelDestroyBitmap(inPalette);
}

// The bitmap is turned to row order 2 first. The save has to turn it back before it fetches lines,
// or the stream would hold the picture upside down and differ from the reference.
TEST(fltSave, bottomFirstBitmapIsReorderedBeforeSaving)
{
    const TestImage image = textLikeImage(50, 40, 2);
    KernelBitmap* bitmap = makeBitmap(image);
    ASSERT_EQ(kernelSetRowOrder(nullptr, bitmap, 0, 2), 1);
    const SavedFile saved = saveBitmap(bitmap, FormatJbigPlain);
    ASSERT_EQ(saved.status, JbgOk);
    // The reordering is done in place, so the caller finds its bitmap in order 1 afterwards.
    EXPECT_EQ(bitmap->rowOrder, 1);
    EXPECT_EQ(saved.bytes, memoryStream(image));
    kernelDestroyBitmap(bitmap);
}

// The file is created only after the start callback has agreed, so a refusal leaves nothing on
// disk. Finish still runs, exactly once and with the same addresses that start was given, so that
// whatever start had set up can be released.
TEST(fltSave, startCallbackFailureCreatesNoFile)
{
    KernelBitmap* bitmap = makeBitmap(onePixelImage());
    // Two different statuses show that the callback's own value is returned, not one fixed error.
    for (const int refusal : {int{JbgFailure}, int{JbgErrRead}}) {
        testsupport::TempFile file("refused.jbg");
        std::uint32_t size[2] = {0, 0};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, 0, size);
        // Set after saveRequest, because the log starts afresh with each request; the finish count
        // of 1 in both rounds depends on that.
        callbackLog().startResult = refusal;
        EXPECT_EQ(fltSave(&request), refusal);
        EXPECT_EQ(callbackLog().finishCalls, 1);
        EXPECT_TRUE(callbackLog().finishGotStartAddresses);
        EXPECT_FALSE(std::filesystem::exists(file.path()));
    }
    kernelDestroyBitmap(bitmap);
}

// Goes through fltSave, so it also covers the clean-up after a refusal. The same bitmap is then
// saved successfully at 3 bits, which shows that the refused request left it usable.
TEST(kernelSaveStart, refusesADepthItCannotDeliver)
{
    // Only format 270 at 3 bits converts the bitmap; any other depth than the bitmap's is refused.
    KernelBitmap* bitmap = makeBitmap(ditheredImage(20, 20, 8, 1));
    const SavedFile refused = saveBitmap(bitmap, FormatJbigFile, 0, 0, 0, 0, 4);
    EXPECT_EQ(refused.status, JbgErrBadParameter);
    EXPECT_TRUE(jbgIsError(refused.status));
    EXPECT_EQ(refused.log.finishCalls, 1);
    EXPECT_TRUE(refused.bytes.empty());
    EXPECT_EQ(saveBitmap(bitmap, FormatJbigPlain, 0, 0, 0, 0, 3).status, JbgOk);
    kernelDestroyBitmap(bitmap);
}

// Shows at which stage each request is turned down. A missing name or an impossible size is found
// before the start callback runs. A file that cannot be created is found after it, so finish has
// to be called.
TEST(fltSave, requestsItCannotWork)
{
    EXPECT_EQ(fltSave(nullptr), JbgErrBadParameter);
    KernelBitmap* bitmap = makeBitmap(onePixelImage());
    std::uint32_t size[2] = {0, 0};
    SaveRequest noName = saveRequest(nullptr, bitmap, FormatJbigFile, 0, size);
    EXPECT_EQ(fltSave(&noName), JbgErrNoFileName);
    EXPECT_EQ(callbackLog().startCalls, 0);

    SaveRequest noDirectory = saveRequest("/nonexistent-dir-of-tests/x.jbg", bitmap, FormatJbigFile, 0, size);
    EXPECT_EQ(fltSave(&noDirectory), JbgErrCreate);
    EXPECT_EQ(callbackLog().finishCalls, 1);

    // The request keeps a pointer to size, so the values assigned below still reach it.
    SaveRequest tooSmall = saveRequest("unused.jbg", bitmap, FormatJbigFile, 1, size);
    size[0] = 2;   // 40 / 2 = 20 halvings to one pixel: far below 8
    size[1] = 2;
    EXPECT_EQ(fltSave(&tooSmall), JbgErrBadParameter);
    EXPECT_EQ(callbackLog().startCalls, 0);
    kernelDestroyBitmap(bitmap);
}

// The settings that reach every part of a save: a palette segment, several planes, a line
// cache, progressive layers rearranged, and a reduced size with both kinds of layer images.
const struct {
    // Each row feeds saveBitmap directly. A width or height of 0 sets no reduced size for that
    // side. The 83-pixel-wide test image at width 20 is halved twice, from 83 to 42 to 21.
    const char* name;
    int planes;
    std::uint32_t layers, width, height, flags;
} failureCases[] = {
    {"one layer, bi-level", 1, 0, 0, 0, 0},
    {"three layers, two planes, lines once", 2, 3, 0, 0, SaveFlagLinesOnce},
    {"two layers at a quarter, 24 planes", 24, 2, 20, 0, 0},
};

// Faults the first write of a save, then the second, and so on, until a save makes fewer than n
// writes and succeeds. That reaches every write without the test knowing how many there are. Each
// failing round must still call finish once and close the file.
TEST(fltSave, everyShortWriteIsReported)
{
    for (const auto& c : failureCases) {
        const TestImage image = ditheredImage(83, 71, c.planes, 11);
        KernelBitmap* bitmap = makeBitmap(image);
        // The limit is the number of bytes the faulty write may still store: none, a few, or a
        // negative value, for which nothing is expected in the file either.
        for (const std::int32_t limit : {0, 7, -1}) {
            for (std::uint32_t n = 1;; ++n) {
                SCOPED_TRACE(testing::Message() << c.name << ", write " << n << " limited to " << limit);
                kernelInjectFileFault(KernelFileWrite, n, limit);
                const SavedFile saved = saveBitmap(bitmap, FormatJbigFile, c.layers, c.width, c.height, c.flags);
                // In the last round the fault was never reached and is still armed; without this
                // it would hit a later save.
                kernelClearFileFaults();
                EXPECT_EQ(saved.log.finishCalls, 1);
                EXPECT_EQ(kernelOpenFileCount(), 0u);
                // Success means that write n did not take place, so all the writes of this setting
                // have been tried.
                if (saved.status == JbgOk) {
                    EXPECT_GT(n, 3u);   // header, segment head and entries come first
                    break;
                }
                // This has to be fatal: if a wrong status only counted as a failure, the loop,
                // which ends on success alone, might never stop.
                ASSERT_EQ(saved.status, JbgErrWrite);
                if (n == 1) {
                    // Only for the first write is the size known: the file was empty, so it can
                    // hold no more than the limit. Later faults leave the complete earlier writes
                    // in place.
                    EXPECT_LE(saved.bytes.size(), limit > 0 ? std::size_t(limit) : 0u);
                }
            }
        }
        kernelDestroyBitmap(bitmap);
    }
}

// Works like the short-write test, with the n-th allocation failing, and ends when a save needs
// fewer than n. Every round must give back all it allocated, whether it failed or not.
TEST(fltSave, everyAllocationFailingInTurn)
{
    for (const auto& c : failureCases) {
        const TestImage image = ditheredImage(83, 71, c.planes, 12);
        KernelBitmap* bitmap = makeBitmap(image);
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << c.name << ", allocation " << n);
            // Taken after the bitmap was made, so the bitmap's own memory belongs to the baseline.
            const std::size_t outstanding = kernelOutstandingAllocations();
            kernelFailAllocationAt(n);
            const SavedFile saved = saveBitmap(bitmap, FormatJbigFile, c.layers, c.width, c.height, c.flags);
            // Zero disarms the failure, so that the checks and the next round's set-up are not hit
            // by it.
            kernelFailAllocationAt(0);
            EXPECT_EQ(kernelOutstandingAllocations(), outstanding);
            EXPECT_EQ(kernelOpenFileCount(), 0u);
            // Compared with the start count and not with 1, since an allocation may fail before
            // the start callback, and then neither callback should have run.
            EXPECT_EQ(saved.log.finishCalls, saved.log.startCalls);
            if (saved.status == JbgOk)
                break;
            ASSERT_EQ(saved.status, JbgErrNoMemory);
        }
        kernelDestroyBitmap(bitmap);
    }
}

TEST(fltSave, lineCallbackFailureEndsTheSave)
{
    for (const auto& c : failureCases) {
        SCOPED_TRACE(c.name);
        const TestImage image = ditheredImage(83, 71, c.planes, 13);
        KernelBitmap* bitmap = makeBitmap(image);
        testsupport::TempFile file("failing.jbg");
        std::uint32_t size[2] = {c.width, c.height};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, c.layers, size, c.flags);
        // A result that is no status of ours: the save passes it up unchanged.
        constexpr int refusal = -77;
        // Calls are counted from 0, so this fails the 41st. The count of 41 below then proves that
        // no further line was asked for after the failure.
        callbackLog().failLineCall = 40;
        callbackLog().failLineResult = refusal;
        EXPECT_EQ(fltSave(&request), refusal);
        EXPECT_EQ(callbackLog().finishCalls, 1);
        EXPECT_EQ(callbackLog().lineCalls, 41);
        EXPECT_EQ(kernelOpenFileCount(), 0u);
        // A save that fails midway leaves its file behind, with at least the 20 header bytes
        // already written.
        EXPECT_GE(testsupport::readFile(file.path()).size(), 20u);
        kernelDestroyBitmap(bitmap);
    }
}

TEST(fltSave, savingOverALongerFileLeavesNoStaleBytes)
{
    const TestImage image = ditheredImage(120, 90, 1, 14);
    KernelBitmap* bitmap = makeBitmap(image);
    // Covers both the single-layer file and one with three progressive layers, whose data is
    // rearranged before it is complete.
    for (const std::uint32_t layers : {0u, 3u}) {
        SCOPED_TRACE(layers);
        const SavedFile fresh = saveBitmap(bitmap, FormatJbigPlain, layers);
        ASSERT_EQ(fresh.status, JbgOk);
        testsupport::TempFile file("stale.jbg");
        // The old file is more than three times as long as the new one. If the save overwrote it
        // without cutting it, a tail of 0xAB bytes would remain and the comparison of the whole
        // file would fail.
        testsupport::writeFile(file.path(), Bytes(fresh.bytes.size() * 3 + 5000, 0xAB));
        std::uint32_t size[2] = {0, 0};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigPlain, layers, size);
        ASSERT_EQ(fltSave(&request), JbgOk);
        EXPECT_EQ(testsupport::readFile(file.path()), fresh.bytes);
    }
    kernelDestroyBitmap(bitmap);
}

// The start callback receives the address of the request's flags and may change them. The test
// checks that such a change is in force by the first line fetch and alters how often lines are
// fetched, but not the decoded picture.
TEST(fltSave, linesOnceAskedByTheStartCallback)
{
    const TestImage image = ditheredImage(64, 300, 2, 15);
    KernelBitmap* bitmap = makeBitmap(image);
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once);
        testsupport::TempFile file("once.jbg");
        std::uint32_t size[2] = {0, 0};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, 2, size);
        callbackLog().startSetsLinesOnce = once;
        ASSERT_EQ(fltSave(&request), JbgOk);
        // The request was built without flags, so the bit can only have come from the start
        // callback.
        EXPECT_EQ((request.flags & SaveFlagLinesOnce) != 0, once);
        EXPECT_EQ((callbackLog().flagsSeenAtFirstLine & SaveFlagLinesOnce) != 0, once);
        // Counts the lines fetched more than once. Without the flag at least one such line must
        // exist, with it none may, and in both cases each line has to be fetched.
        int twice = 0;
        for (const int fetches : callbackLog().fetchesPerLine) {
            EXPECT_GE(fetches, 1);
            twice += fetches > 1 ? 1 : 0;
        }
        EXPECT_EQ(twice == 0, once);
        EXPECT_TRUE(callbackLog().finishGotStartAddresses);
        int status = 0;
        EXPECT_EQ(decodeStream(testsupport::readFile(file.path()), &status), image);
    }
    kernelDestroyBitmap(bitmap);
}

std::vector<std::uint8_t> rowsOf(const TestImage& image)
{
    return memoryImage(image);
}

// Calls fltSaveBuffer with guard bytes behind the output. On entry the size word is the room
// behind the 20-byte header; on return it is the number of bytes stored, header included. The
// caller therefore has to set it again before each call.
int saveBuffer(const TestImage& image, std::int32_t height, std::uint32_t* sizeWord, Bytes* out,
               BufferImageHeader* header)
{
    const Bytes rows = rowsOf(image);
    header->width = static_cast<std::int32_t>(image.width);
    header->height = height;
    header->bitsPerPixel = static_cast<std::int16_t>(image.planes);
    // Room for the header and the stated capacity, then 64 bytes of 0xCD that must survive. It is
    // sized before the call because the call changes the size word.
    out->assign(20 + std::size_t{*sizeWord} + 64, 0xCD);
    return fltSaveBuffer(reinterpret_cast<std::intptr_t>(rows.data()), reinterpret_cast<std::intptr_t>(header),
                         reinterpret_cast<std::intptr_t>(out->data()), reinterpret_cast<std::intptr_t>(sizeWord), 0, 0,
                         0, 0, 0);
}

// The rows are the same as for a height of 100, and so is the stream. The sign is removed in the
// caller's header too, which holds 100 afterwards.
TEST(fltSaveBuffer, negativeHeightIsTakenAsItsValue)
{
    const TestImage image = ditheredImage(50, 100, 1, 16);
    BufferImageHeader header{};
    std::uint32_t sizeWord = 20000;
    Bytes out;
    ASSERT_EQ(saveBuffer(image, -100, &sizeWord, &out, &header), JbgOk);
    EXPECT_EQ(header.height, 100);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + sizeWord), memoryStream(image));
}

// The number stored is 20 plus the smaller of the capacity and what the stream needs behind its
// header. A capacity of 100 gives 120, and one byte too few gives behind + 19. Even when the write
// fails, what was stored must be an exact beginning of the full stream.
TEST(fltSaveBuffer, sizeWordReportsWhatWasStored)
{
    const TestImage image = ditheredImage(90, 70, 3, 17);
    const Bytes stream = memoryStream(image);
    const std::uint32_t behind = static_cast<std::uint32_t>(stream.size() - 20);
    const struct {
        const char* name;
        std::uint32_t capacity;
        int status;
        std::uint32_t stored;
    } cases[] = {
        {"room to spare", behind + 1000, JbgOk, behind + 20},
        {"exactly enough", behind, JbgOk, behind + 20},
        {"one byte short", behind - 1, JbgErrWrite, behind + 19},
        {"less than a staging block", 100, JbgErrWrite, 120},
        {"no room", 0, JbgErrWrite, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BufferImageHeader header{};
        std::uint32_t sizeWord = c.capacity;
        Bytes out;
        EXPECT_EQ(saveBuffer(image, 70, &sizeWord, &out, &header), c.status);
        EXPECT_EQ(sizeWord, c.stored);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + sizeWord), Bytes(stream.begin(), stream.begin() + sizeWord));
        // Index 20 + capacity is the first guard byte, so writing even one byte too many is
        // noticed.
        EXPECT_EQ(out[20 + std::size_t{c.capacity}], 0xCD);   // nothing beyond the capacity
    }
}

TEST(fltSaveBuffer, refusalsAndFailingAllocations)
{
    const TestImage image = ditheredImage(40, 30, 8, 18);
    BufferImageHeader header{};
    std::uint32_t sizeWord = 10000;
    Bytes out;
    const Bytes rows = rowsOf(image);
    // Only the address of the rows is 0; the size word also serves as output here, so that no
    // other address is missing.
    EXPECT_EQ(fltSaveBuffer(0, reinterpret_cast<std::intptr_t>(&header), reinterpret_cast<std::intptr_t>(&sizeWord),
                            reinterpret_cast<std::intptr_t>(&sizeWord), 0, 0, 0, 0, 0),
              JbgErrBadParameter);
    // One pixel narrower than 8, while its height of 30 is ample, so the width alone causes the
    // refusal.
    const TestImage narrow{7, 30, 1, std::vector<std::uint32_t>(7 * 30, 0)};
    EXPECT_EQ(saveBuffer(narrow, 30, &sizeWord, &out, &header), JbgErrBadParameter);
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        // The previous round left its stored count here, which would otherwise become the capacity
        // of this one.
        sizeWord = 10000;
        kernelFailAllocationAt(n);
        const int status = saveBuffer(image, 30, &sizeWord, &out, &header);
        kernelFailAllocationAt(0);
        if (status == JbgOk)
            break;
        ASSERT_EQ(status, JbgErrNoMemory);
    }
}

}   // namespace
