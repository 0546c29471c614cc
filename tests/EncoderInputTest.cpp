// The input stage: stripe windows, lines fetched through the kernel with and without the line
// cache, polarity, bit order and padding of delivered lines, and the split into bit planes.
#include <gtest/gtest.h>

#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "SaveLines.h"

using namespace encodertest;

namespace {

// An encoder with the stripe-buffer table of a driver call, without a set-up's coding state.
struct InputEncoder {
    // Value-initialised, so whatever the constructor does not set starts as zero or null.
    JbgEncoder encoder{};

    InputEncoder(std::uint32_t width, std::uint32_t height, int planes, int halvings, std::uint32_t l0, bool inMemory)
    {
        encoder.X = width;
        encoder.Y = height;
        encoder.P = static_cast<std::uint8_t>(planes);
        encoder.R = static_cast<std::uint8_t>(halvings);
        encoder.L0 = l0;
        encoder.inputInMemory = inMemory ? 1 : 0;
        // Stripes are counted at the lowest resolution: 30 lines halved once are 15, which at 3
        // lines a stripe gives 5 stripes; 20 lines give 10 and so 4 stripes, the last one short.
        // The height is rounded up at both steps, and l0 must not be 0.
        const std::uint32_t lowest = ceilShift(height, static_cast<unsigned>(halvings));
        encoder.stripeCount = (lowest + l0 - 1) / l0;
        // EXPECT and not ASSERT, because a constructor cannot use the return that a failed ASSERT
        // makes; the test runs on after a failure here.
        EXPECT_EQ(buildStripeWindowTable(&encoder.stripeBuffers, encoder.stripeCount, encoder.P), JbgOk);
    }
    ~InputEncoder() { releaseEncoder(&encoder); }

    std::size_t bpl() const { return packedLineBytes(encoder.X); }
    std::vector<std::uint8_t> windowLine(std::uint32_t stripe, int plane, std::uint32_t line) const
    {
        const std::uint8_t* start =
            encoder.stripeBuffers.window(stripe, static_cast<std::uint32_t>(plane)) + line * bpl();
        return std::vector<std::uint8_t>(start, start + bpl());
    }
    void dropWindows(std::uint32_t stripe) { releaseStripeWindows(&encoder.stripeBuffers, stripe); }
};

// Rows in memory as fltSaveBuffer hands them to the encoder.
struct MemoryInput {
    // Has to stay declared before source, which is built from its address.
    MemoryLines lines;
    EncoderLineSource source;

    MemoryInput(const std::vector<std::uint8_t>& rows, const JbgEncoder& encoder)
        : lines(memoryLinesOf(rows.data(), encoder.X, encoder.P)), source(memoryLineSource(&lines))
    {
    }
    // The source of a copy would still be made from the address of the first object's lines.
    MemoryInput(const MemoryInput&) = delete;
    // Lets a temporary MemoryInput be passed straight to loadInputStripe; it lives until that call
    // has returned.
    operator const EncoderLineSource&() const { return source; }
};

// A save request's start and finish around a bitmap, as fltSave would call them.
struct StartedSave {
    SaveRequest request;
    // The start callback fills these pointers through their addresses, and the finish callback
    // gets the same addresses back, so they must not be changed in between.
    LineFormat* lineFormat = nullptr;
    std::uint8_t* lineBuffer = nullptr;
    PaletteRecord* palette = nullptr;
    std::uint32_t flags;

    StartedSave(KernelBitmap* bitmap, std::int32_t formatCode, std::uint32_t requestFlags)
        : request(saveRequest("unused", bitmap, formatCode, 0, nullptr, requestFlags)), flags(requestFlags)
    {
        request.startCallback(bitmap, &lineFormat, request.bitsPerPixel, &flags, &lineBuffer, 1, request.relayWord1,
                              request.relayWord2, &palette);
    }
    ~StartedSave() { request.finishCallback(request.bitmap, &lineFormat, &flags, &lineBuffer, &palette); }
    int load(JbgEncoder* encoder, std::uint32_t stripe, InputLineCache* cache, bool invertBilevel = false)
    {
        // Built anew for each stripe, so what carries over from one call to the next is in the
        // encoder, the cache and the started save.
        CallbackLines lines{&request, lineFormat, palette, lineBuffer, false, invertBilevel};
        return loadInputStripe(encoder, stripe, callbackLineSource(&lines), cache).code();
    }
};

TEST(stripeWindow, twoLinesAboveAndOneBelow)
{
    InputEncoder six(16, 30, 1, 1, 3, true);   // h = 6 input lines a stripe, 5 stripes
    ASSERT_EQ(six.encoder.stripeCount, 5u);
    const StripeWindow first = stripeWindow(&six.encoder, 0);
    const StripeWindow second = stripeWindow(&six.encoder, 1);
    const StripeWindow third = stripeWindow(&six.encoder, 2);
    const StripeWindow last = stripeWindow(&six.encoder, 4);
    EXPECT_EQ(first.first, 0u);
    EXPECT_EQ(first.count, 9u);   // lines 0 .. 8
    EXPECT_EQ(second.first, 4u);
    EXPECT_EQ(second.count, 9u);   // lines 4 .. 12
    EXPECT_EQ(third.first, 10u);   // lines 10 .. 18
    EXPECT_EQ(last.first, 22u);
    EXPECT_EQ(last.count, 8u);   // lines 22 .. 29

    InputEncoder twenty(16, 20, 1, 1, 3, true);   // 4 stripes, the last one short
    const StripeWindow shortLast = stripeWindow(&twenty.encoder, 3);
    EXPECT_EQ(shortLast.first, 16u);
    EXPECT_EQ(shortLast.count, 4u);   // lines 16 .. 19
}

TEST(loadInputStripe, eachLineOnceWithTheCacheAndSameWindows)
{
    TestImage image{16, 30, 1, {}};
    // As 37 is odd, the low eight bits of y * 37 + 11 differ for all 30 rows, so a line taken from
    // the wrong place shows up in the comparison.
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 16; ++x)
            image.pixels.push_back(((y * 37 + 11) >> (x % 8)) & 1u);
    KernelBitmap* bitmap = makeBitmap(image);
    std::vector<std::vector<std::uint8_t>> windows[2];
    for (int useCache = 0; useCache < 2; ++useCache) {
        SCOPED_TRACE(useCache ? "with the cache" : "without the cache");
        // This flag is the only difference between the two passes; the cache is handed to every
        // load in both.
        StartedSave save(bitmap, FormatJbigPlain, useCache ? SaveFlagLinesOnce : 0);
        InputEncoder input(16, 30, 1, 1, 3, false);
        InputLineCache cache;
        // Set up once for all stripes, as the lines to be kept are those that neighbouring windows
        // share.
        initInputLineCache(&cache);
        for (std::uint32_t s = 0; s < input.encoder.stripeCount; ++s) {
            // Inverted, as fltSave codes a bi-level image without palette segment.
            ASSERT_EQ(save.load(&input.encoder, s, &cache, true), JbgOk);
            const StripeWindow window = stripeWindow(&input.encoder, s);
            // The window is copied out before it is dropped, so each stripe is loaded with the one
            // before it already released.
            for (std::uint32_t i = 0; i < window.count; ++i)
                windows[useCache].push_back(input.windowLine(s, 0, i));
            input.dropWindows(s);
        }
        releaseInputLineCache(&cache);
        const std::vector<int>& fetches = callbackLog().fetchesPerLine;
        for (std::uint32_t y = 0; y < 30; ++y) {
            // Lines 4 .. 8 lie in the first two windows, then three lines at every later border.
            const bool shared = (y >= 4 && y <= 8) || (y >= 10 && y <= 24 && (y - 10) % 6 < 3);
            EXPECT_EQ(fetches[y], useCache || !shared ? 1 : 2) << "line " << y;
        }
    }
    EXPECT_EQ(windows[0], windows[1]);
    // Window lines are the bitmap's lines: black pixels are 1 bits.
    const std::uint8_t* row = kernelBitmapRow(bitmap, 5);
    EXPECT_EQ(windows[0][5], (std::vector<std::uint8_t>{row[0], row[1]}));
    kernelDestroyBitmap(bitmap);
}

// Delivers the same bytes for every line.
std::vector<std::uint8_t>& deliveredBytes()
{
    // Shared between the test, which sets it for each case, and patternLine, whose parameters do
    // not carry it.
    static std::vector<std::uint8_t> bytes;
    return bytes;
}

int patternLine(KernelBitmap*, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t, std::int32_t,
                std::uint32_t, std::intptr_t, std::intptr_t, PaletteRecord*)
{
    // Copies as many bytes as the line format states, so lineBytes must not exceed what the case
    // delivers or what the line buffer holds.
    std::memcpy(lineBuffer, deliveredBytes().data(), lineFormat->lineBytes);
    return JbgOk;
}

// Every case is 10 pixels wide, so a window line has two bytes and the low six bits of the second
// are padding. Inverting after the padding was cleared would set those bits, which the expected
// 0xC0 rules out.
const struct {
    const char* name;
    std::vector<std::uint8_t> delivered;
    std::int32_t formatCode;
    // Goes into the line format, while invertBilevel goes into the line source; a line is inverted
    // when exactly one of them is set.
    std::int32_t invertFlag;
    bool invertBilevel;
    std::vector<std::uint8_t> windowLine;
} lineFormCases[] = {
    {"padding beyond pixel 9 is cleared", {0xFF, 0xFF, 0xFF, 0xFF}, FormatJbigFile, 0, 0, {0xFF, 0xC0}},
    {"the source's inversion turns white to black, padding still clear",
     {0, 0, 0, 0},
     FormatJbigFile,
     0,
     1,
     {0xFF, 0xC0}},
    {"the kernel's invert flag", {0x0F, 0xFF, 0, 0}, FormatJbigFile, 1, 0, {0xF0, 0x00}},
    {"both inversions cancel", {0x0F, 0xFF, 0, 0}, FormatJbigFile, 1, 1, {0x0F, 0xC0}},
    {"format 271 reverses each byte first", {0x01, 0x02, 0, 0}, FormatJbigBitReversed, 0, 0, {0x80, 0x40}},
    {"a shorter line counts as white", {0x81}, FormatJbigFile, 0, 0, {0x81, 0x00}},
};

TEST(loadInputStripe, deliveredLinesBroughtIntoCoderForm)
{
    for (const auto& c : lineFormCases) {
        SCOPED_TRACE(c.name);
        deliveredBytes() = c.delivered;
        // A fresh encoder for each case, so no window content is left over from the case before.
        InputEncoder input(10, 12, 1, 0, 3, false);
        LineFormat format{};
        format.invertFlag = c.invertFlag;
        format.lineBytes = static_cast<std::uint32_t>(c.delivered.size());
        std::vector<std::uint8_t> lineBuffer(c.delivered.size());
        PaletteRecord palette{};
        SaveRequest request{};
        request.formatCode = c.formatCode;
        request.lineCallback = patternLine;
        CallbackLines lines{&request, &format, &palette, lineBuffer.data(), false, c.invertBilevel};
        ASSERT_EQ(loadInputStripe(&input.encoder, 0, callbackLineSource(&lines), nullptr), JbgOk);
        // Without halvings a stripe has 3 input lines, so the first window holds 6, and all of
        // them must show the same delivered bytes.
        for (std::uint32_t line = 0; line < 6; ++line)
            EXPECT_EQ(input.windowLine(0, 0, line), c.windowLine) << "line " << line;
    }
}

// What the line callback answers for line 3: no status of ours, so it can only come back unchanged.
constexpr int LineRefusal = -77;

int failingLine(KernelBitmap*, LineFormat*, std::uint8_t*, std::uint32_t lineNumber, std::int32_t, std::uint32_t,
                std::intptr_t, std::intptr_t, PaletteRecord*)
{
    return lineNumber == 3 ? LineRefusal : JbgOk;
}

TEST(loadInputStripe, failuresArePassedUp)
{
    InputEncoder input(10, 12, 2, 0, 3, false);
    LineFormat format{};
    // 10 pixels of 2 bits are 20 bits, which take 3 bytes.
    format.lineBytes = 3;
    std::uint8_t lineBuffer[3] = {};
    PaletteRecord palette{};
    SaveRequest request{};
    request.lineCallback = failingLine;
    CallbackLines lines{&request, &format, &palette, lineBuffer, false, false};
    // The source's own answer comes back unchanged, not turned into one of the codec's.
    EXPECT_EQ(loadInputStripe(&input.encoder, 0, callbackLineSource(&lines), nullptr).code(), LineRefusal);
    // A source without a fetch (fltSave refuses a start that hands out no line format before).
    EXPECT_EQ(loadInputStripe(&input.encoder, 0, EncoderLineSource{nullptr, &lines, 3, false, false}, nullptr),
              JbgErrBadParameter);
    for (std::size_t n = 1; n <= 3; ++n) {   // two windows, then the interleaved buffer
        InputEncoder fresh(10, 12, 2, 0, 3, true);
        // Rows in memory are padded to four bytes, so the 3 bytes of a row take 4.
        const std::vector<std::uint8_t> rows(12 * 4, 0x55);
        // Armed only after the encoder is built, so that the count starts at the allocations of
        // the load itself.
        kernelFailAllocationAt(n);
        EXPECT_EQ(loadInputStripe(&fresh.encoder, 0, MemoryInput(rows, fresh.encoder), nullptr), JbgErrNoMemory) << n;
        // Switched off before the encoder of the next round builds its table.
        kernelFailAllocationAt(0);
    }
}

TEST(loadInputStripe, memoryRowsArePaddedToFourBytes)
{
    // 12 pixels of 3 bits: 36 bits, rows of 8 bytes. Row y holds the pixel value y % 8 everywhere.
    TestImage image{12, 16, 3, {}};
    for (std::uint32_t y = 0; y < 16; ++y)
        for (std::uint32_t x = 0; x < 12; ++x)
            image.pixels.push_back(y % 8);
    const std::vector<std::uint8_t> rows = memoryImage(image);
    ASSERT_EQ(rows.size(), 16u * 8);
    InputEncoder input(12, 16, 3, 0, 3, true);
    // Stripe 1 is loaded without stripe 0 before it: a window does not depend on an earlier one
    // having been filled.
    ASSERT_EQ(loadInputStripe(&input.encoder, 1, MemoryInput(rows, input.encoder), nullptr), JbgOk);
    // Stripe 1 starts two lines above line 3.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t y = 1 + i;
        for (int p = 0; p < 3; ++p) {
            const std::uint8_t full = ((y >> p) & 1u) ? 0xFF : 0x00;
            EXPECT_EQ(input.windowLine(1, p, i),
                      (std::vector<std::uint8_t>{full, static_cast<std::uint8_t>(full & 0xF0)}))
                << "line " << y << " plane " << p;
        }
    }
}

TEST(splitPlanes, bitsGoToTheirPlanes)
{
    std::uint8_t planeBytes[32][2] = {};
    std::uint8_t* planes[32];
    for (int p = 0; p < 32; ++p)
        planes[p] = planeBytes[p];

    // Only the first pixel is set, to 0x81, so its bits 0 and 7 appear as the leftmost pixel of
    // planes 0 and 7.
    std::uint8_t eightBit[16] = {0x81};
    ASSERT_EQ(splitPlanes(8, eightBit, 16, planes, 2, 1), JbgOk);
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(planeBytes[p][0], p == 0 || p == 7 ? 0x80 : 0x00) << "plane " << p;

    // The first byte of a pixel is the most significant: 0x12 fills planes 16 to 23 and sets 17
    // and 20.
    std::uint8_t rgb[48] = {0x12, 0x34, 0x56};
    // The plane buffers are reused as they are. Planes 0 and 7 still hold 0x80 from the split
    // above and must become 0, so a split that only sets bits would fail.
    ASSERT_EQ(splitPlanes(24, rgb, 48, planes, 2, 1), JbgOk);
    const std::uint32_t value = 0x123456;
    for (int p = 0; p < 24; ++p)
        EXPECT_EQ(planeBytes[p][0], ((value >> p) & 1u) ? 0x80 : 0x00) << "plane " << p;

    EXPECT_EQ(splitPlanes(8, nullptr, 16, planes, 2, 1), JbgErrBadParameter);
    // Plane 3 is one of the eight that the call needs, so the missing pointer has to be refused.
    planes[3] = nullptr;
    EXPECT_EQ(splitPlanes(8, eightBit, 16, planes, 2, 1), JbgErrBadParameter);
}

TEST(splitPlanes, fastFormsAgreeWithThePlainSplit)
{
    std::uint32_t state = 12345;
    for (int planes : {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32}) {
        for (std::size_t planeLineBytes : {1u, 3u, 8u}) {
            // The second length is one byte short of a full line, so both forms must also agree on
            // a line that ends early.
            for (std::size_t sourceLineBytes : {planeLineBytes * planes, planeLineBytes * planes - 1}) {
                SCOPED_TRACE(testing::Message() << planes << " planes, " << planeLineBytes << " / " << sourceLineBytes);
                const std::uint32_t lines = 3;
                std::vector<std::uint8_t> source(sourceLineBytes * lines);
                for (std::uint8_t& b : source)
                    b = static_cast<std::uint8_t>(nextRandom(state));
                // Both sets of planes start from the same non-zero fill, so a byte that only one
                // form writes is likely to show as a difference.
                std::vector<std::vector<std::uint8_t>> fast(planes,
                                                            std::vector<std::uint8_t>(planeLineBytes * lines, 0xAA));
                std::vector<std::vector<std::uint8_t>> plain = fast;
                std::vector<std::uint8_t*> fastPointers, plainPointers;
                // The pointers are taken once the vectors have their final size; resizing one
                // afterwards could leave its pointer dangling.
                for (int p = 0; p < planes; ++p) {
                    fastPointers.push_back(fast[p].data());
                    plainPointers.push_back(plain[p].data());
                }
                ASSERT_EQ(
                    splitPlanes(planes, source.data(), sourceLineBytes, fastPointers.data(), planeLineBytes, lines),
                    JbgOk);
                ASSERT_EQ(splitPlanesPlain(planes, source.data(), sourceLineBytes, plainPointers.data(), planeLineBytes,
                                           lines),
                          JbgOk);
                EXPECT_EQ(fast, plain);
            }
        }
    }
}

TEST(splitPlanes, twelveBitPixelsAreMaskedAtTheWidth)
{
    // Ten 12-bit pixels of value 0xFFF fill 15 bytes; the 24-byte line carries 16 pixels.
    TestImage image{10, 8, 12, std::vector<std::uint32_t>(80, 0xFFF)};
    std::vector<std::uint8_t> rows = memoryImage(image);
    // Byte 15 would be the top eight bits of an eleventh pixel. If it counted, planes 4 to 11
    // would end in 0xE0 and not in 0xC0.
    for (std::size_t y = 0; y < 8; ++y)
        std::memset(rows.data() + y * 16 + 15, 0xFF, 1);   // junk behind the pixels must not count
    InputEncoder input(10, 8, 12, 0, 3, true);
    ASSERT_EQ(loadInputStripe(&input.encoder, 0, MemoryInput(rows, input.encoder), nullptr), JbgOk);
    for (int p = 0; p < 12; ++p)
        EXPECT_EQ(input.windowLine(0, p, 0), (std::vector<std::uint8_t>{0xFF, 0xC0})) << "plane " << p;
}

TEST(invertBytes, complementsAndIgnoresEmptyCounts)
{
    std::uint8_t bytes[3] = {0x00, 0x0F, 0xA5};
    invertBytes(bytes, 0);
    // The count is signed, and a negative one must leave the bytes alone just as 0 does.
    invertBytes(bytes, -4);
    EXPECT_EQ(bytes[0], 0x00);
    invertBytes(bytes, 3);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xF0);
    EXPECT_EQ(bytes[2], 0x5A);
}

}   // namespace
