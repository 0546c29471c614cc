// Encoder set-up: layer counts, stored size, stripe height and count, the fixed options, the
// header written from them, and a set-up that fails at any allocation leaving nothing behind.
#include <gtest/gtest.h>

#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "SaveLines.h"

using namespace encodertest;

namespace {

// Runs encoder set-up on small invented images and compares the resulting encoder fields, the
// written-back request and the 20 header bytes with figures worked out beforehand. Most checks go
// through setUpFor, which builds a bitmap and request, runs setupEncoderForRequest, copies out
// what was written back and releases the encoder before returning. The tests that need live arrays
// or a header set up an encoder themselves and pass it to releaseAll while it is still in scope.
// The allocation test relies on shared counters and a failure trigger in the kernel test double,
// so the trigger has to be cleared after each attempt.
struct SetupResult {
    int status;
    JbgEncoder encoder;
    std::uint32_t layerCountOut;
    std::uint32_t sizeOut[2];
};

// A sink still set after releaseEncoder is released here. Clearing the pointer lets the function
// run again on the same encoder, or on one whose set-up was refused and left the sink null.
void releaseAll(JbgEncoder* encoder)
{
    releaseEncoder(encoder);
    if (encoder->sink != nullptr) {
        kernelRelease(encoder->sink, __LINE__, L"tests");
        encoder->sink = nullptr;
    }
}

// Sets up from a bitmap of the given size and releases at once; the fields stay readable.
SetupResult setUpFor(std::uint32_t width, std::uint32_t height, std::uint32_t layers, std::uint32_t wantedWidth,
                     std::uint32_t wantedHeight, int planes = 1)
{
    KernelBitmap bitmap{};
    bitmap.width = width;
    bitmap.height = height;
    SetupResult result{};
    // The request is given this array itself, so a clamped size written back by set-up lands in
    // the result that the caller receives.
    result.sizeOut[0] = wantedWidth;
    result.sizeOut[1] = wantedHeight;
    SaveRequest request = saveRequest("unused", &bitmap, FormatJbigFile, layers, result.sizeOut);
    // Set after saveRequest so that the planes argument decides the depth; bitmap.bitsPerPixel
    // stays 0 in this helper.
    request.bitsPerPixel = planes;
    result.status = setupEncoderForRequest(&result.encoder, &request);
    // The layer count is written back into the request, which ends with this function, so it has
    // to be copied out here.
    result.layerCountOut = request.layerCount;
    releaseAll(&result.encoder);
    return result;
}

// Rows are filled by position, and neighbouring members share a type, so a swapped pair of numbers
// would still compile. A wanted width or height of 0 means that side was not asked for.
const struct {
    const char* name;
    std::uint32_t width, height, layers, wantedWidth, wantedHeight;
    // In each row this is the smaller of the layers asked and the largest n for which 8 * 2^n fits
    // in the short side. For 200 pixels, 8 * 16 = 128 fits and 8 * 32 = 256 does not, so 5 becomes
    // 4.
    std::uint32_t layersOut;
    int R, D;
    // The stripe counts follow from the other columns: halve the height R times rounding up, then
    // divide by L0 rounding up. For 1000 lines with R 2 and L0 28, that is 250 / 28 = 8.93, so 9.
    std::uint32_t L0, stripes;
} setupCases[] = {
    {"100 x 100, no layers: L0 raised to 3", 100, 100, 0, 0, 0, 0, 0, 0, 3, 34},
    {"2048 lines: L0 limited to 32", 100, 2048, 0, 0, 0, 0, 0, 0, 32, 64},
    {"3 layers at full size: 112 input lines a stripe", 1000, 1000, 3, 1000, 1000, 3, 2, 2, 28, 9},
    {"3 layers of 2048: 128 input lines allowed", 2048, 2048, 3, 2048, 2048, 3, 2, 2, 32, 16},
    {"4 layers of 2048: 256 lines fall back to L0 3", 2048, 2048, 4, 2048, 2048, 4, 3, 3, 3, 86},
    {"5 layers lowered to 4 by the short side", 200, 1000, 5, 200, 1000, 4, 3, 3, 3, 42},
    {"a quarter of the size as one layer", 1000, 1000, 1, 250, 250, 1, 2, 0, 28, 9},
    {"width alone asked: 3.33 rounds up to 4", 1000, 800, 1, 300, 0, 1, 2, 0, 22, 10},
    {"width alone asked: 3.003 counts as 3", 1000, 1000, 1, 333, 0, 1, 1, 0, 28, 18},
    {"height alone asked", 1000, 1000, 1, 0, 500, 1, 1, 0, 28, 18},
    {"both given: the larger halving count wins", 1000, 1000, 1, 500, 250, 1, 2, 0, 28, 9},
    {"no size asked keeps the full size", 1000, 1000, 2, 0, 0, 2, 1, 1, 28, 18},
    {"a size larger than the image is clamped", 400, 300, 1, 5000, 5000, 1, 0, 0, 8, 38},
    {"a 15-pixel side allows no layer", 15, 1000, 3, 0, 0, 0, 0, 0, 28, 36},
    {"a 16-pixel side allows one halving", 16, 1000, 3, 0, 0, 1, 0, 0, 28, 36},
    {"huge layer counts are lowered, not shifted out", 1000, 1000, 0xFFFFFFFFu, 0, 0, 6, 5, 5, 3, 11},
};

TEST(setupEncoderForRequest, layersSizeAndStripes)
{
    for (const auto& c : setupCases) {
        SCOPED_TRACE(c.name);
        const SetupResult r = setUpFor(c.width, c.height, c.layers, c.wantedWidth, c.wantedHeight);
        // A refused row ends the test here, because the encoder fields mean nothing after a failed
        // set-up.
        ASSERT_EQ(r.status, JbgOk);
        EXPECT_EQ(r.layerCountOut, c.layersOut);
        EXPECT_EQ(r.encoder.R, c.R);
        EXPECT_EQ(r.encoder.D, c.D);
        EXPECT_EQ(r.encoder.L0, c.L0);
        EXPECT_EQ(r.encoder.stripeCount, c.stripes);
    }
}

TEST(setupEncoderForRequest, writesBackClampedSizeEvenWhenRefused)
{
    // 65 / 4 rounds up to 17: four halvings leave a 5-pixel layer, below the 8 pixels a layer needs.
    const SetupResult r = setUpFor(65, 63, 1, 4, 4);
    EXPECT_EQ(r.status, JbgErrBadParameter);
    EXPECT_EQ(r.layerCountOut, 1u);
    EXPECT_EQ(r.sizeOut[0], 4u);
    EXPECT_EQ(r.sizeOut[1], 4u);

    // Only the width is above the image, so it drops from 5000 to 400. The height must come back
    // as 0 and not be filled in with 300.
    const SetupResult clamped = setUpFor(400, 300, 1, 5000, 0);
    EXPECT_EQ(clamped.sizeOut[0], 400u);
    EXPECT_EQ(clamped.sizeOut[1], 0u);
}

TEST(setupEncoderForRequest, refusesTooSmallImagesAndUnsupportedDepths)
{
    EXPECT_EQ(setUpFor(7, 100, 0, 0, 0).status, JbgErrBadParameter);
    EXPECT_EQ(setUpFor(100, 7, 0, 0, 0).status, JbgErrBadParameter);
    // With layers asked for, a zero side must also get through the layer count calculation and end
    // in a plain refusal.
    EXPECT_EQ(setUpFor(0, 0, 2, 0, 0).status, JbgErrBadParameter);
    // 9 and 13 lie between accepted depths, which shows that a range check from 1 to 32 would not
    // be enough.
    for (int planes : {0, 9, 13, 33})
        EXPECT_EQ(setUpFor(100, 100, 0, 0, 0, planes).status, JbgErrBadParameter) << planes << " planes";
    for (int planes : {1, 8, 12, 16, 24, 32})
        EXPECT_EQ(setUpFor(100, 100, 0, 0, 0, planes).status, JbgOk) << planes << " planes";
}

TEST(setupEncoderForRequest, fixedOptionsAndHeader)
{
    KernelBitmap bitmap{};
    bitmap.width = 1000;
    bitmap.height = 800;
    bitmap.bitsPerPixel = 1;
    std::uint32_t size[2] = {0, 0};
    // One layer and three layers share the image, so only the second header byte and perhaps the
    // options may differ.
    for (std::uint32_t layers : {1u, 3u}) {
        SaveRequest request = saveRequest("unused", &bitmap, FormatJbigFile, layers, size);
        JbgEncoder encoder{};
        ASSERT_EQ(setupEncoderForRequest(&encoder, &request), JbgOk);
        std::uint8_t bih[20];
        ASSERT_EQ(writeHeaderToMemory(&encoder, bih), JbgOk);
        // With one layer there is no resolution reduction to describe, so the options stay 0x1C
        // whatever the constant says. With three, a non-standard reduction clears bit 0x04, giving
        // 0x18.
        const std::uint8_t options = layers == 1 ? 0x1C : (ResolutionReductionIsStandard ? 0x1C : 0x18);
        // Multi-byte values are big-endian: 0x03E8 is the width 1000, 0x0320 the height 800, and
        // 22 is the L0 that the table above expects for 800 lines.
        const std::uint8_t expected[20] = {0,    static_cast<std::uint8_t>(layers - 1),
                                           1,    0,
                                           0,    0,
                                           0x03, 0xE8,
                                           0,    0,
                                           0x03, 0x20,
                                           0,    0,
                                           0,    22,
                                           8,    0,
                                           3,    options};
        EXPECT_EQ(std::vector<std::uint8_t>(bih, bih + 20), std::vector<std::uint8_t>(expected, expected + 20))
            << layers << " layers";
        EXPECT_EQ(encoder.inputInMemory, 0u);
        EXPECT_EQ(encoder.stripeBuffers.windows, nullptr);
        // 500 is half the width of 1000. The array must be read before releaseAll, since
        // releaseEncoder leaves this pointer null.
        for (std::uint32_t x = 0; x < 500; ++x)
            ASSERT_EQ(encoder.tpColumnState[x], 2) << x;
        releaseAll(&encoder);
    }
}

TEST(setupEncoderForRequest, headerCarriesTheReducedSize)
{
    KernelBitmap bitmap{};
    bitmap.width = 1001;
    bitmap.height = 803;
    bitmap.bitsPerPixel = 1;
    std::uint32_t size[2] = {250, 0};
    SaveRequest request = saveRequest("unused", &bitmap, FormatJbigFile, 2, size);
    JbgEncoder encoder{};
    ASSERT_EQ(setupEncoderForRequest(&encoder, &request), JbgOk);
    // 1001 / 250 = 4.004 counts as 4, which takes two halvings, and the second layer adds one
    // more. The header sizes below are divided by 4, not by 8.
    EXPECT_EQ(encoder.R, 3);
    EXPECT_EQ(encoder.D, 1);
    std::uint8_t bih[20];
    ASSERT_EQ(writeHeaderToMemory(&encoder, bih), JbgOk);
    EXPECT_EQ(readBigEndian32(bih + 4), 251u);   // ceil(1001 / 4)
    EXPECT_EQ(readBigEndian32(bih + 8), 201u);   // ceil(803 / 4)
    releaseAll(&encoder);
}

TEST(setupEncoderForBuffer, oneLayerAtFullSize)
{
    BufferImageHeader header{};
    header.width = 333;
    header.height = 200;
    header.bitsPerPixel = 8;
    JbgEncoder encoder{};
    ASSERT_EQ(setupEncoderForBuffer(&encoder, &header), JbgOk);
    EXPECT_EQ(encoder.R, 0);
    EXPECT_EQ(encoder.D, 0);
    EXPECT_EQ(encoder.P, 8);
    EXPECT_EQ(encoder.L0, 5u);
    EXPECT_EQ(encoder.stripeCount, 40u);
    EXPECT_EQ(encoder.inputInMemory, 1u);
    EXPECT_EQ(encoder.options, 0x1C);
    releaseAll(&encoder);

    // Taken after the release, so the comparison at the end shows that both refusals come before
    // anything is allocated.
    const std::size_t before = kernelAllocationCount();
    header.width = 7;
    EXPECT_EQ(setupEncoderForBuffer(&encoder, &header), JbgErrBadParameter);
    header.width = 100;
    header.height = -100;   // fltSaveBuffer makes it positive; a negative one is too small here
    EXPECT_EQ(setupEncoderForBuffer(&encoder, &header), JbgErrBadParameter);
    EXPECT_EQ(kernelAllocationCount(), before);
}

TEST(setupEncoder, everyAllocationFailingLeavesNothing)
{
    KernelBitmap bitmap{};
    bitmap.width = 300;
    bitmap.height = 200;
    std::uint32_t size[2] = {0, 0};
    // Each pass makes a later allocation fail, and the first n beyond the last allocation lets
    // set-up succeed and ends the loop.
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        SaveRequest request = saveRequest("unused", &bitmap, FormatJbigFile, 2, size);
        // Three planes give three context arrays, so a failure partway through them is covered
        // too.
        request.bitsPerPixel = 3;
        JbgEncoder encoder{};
        const std::size_t outstanding = kernelOutstandingAllocations();
        kernelFailAllocationAt(n);
        const int status = setupEncoderForRequest(&encoder, &request);
        // On the successful pass the trigger was never reached and is still armed; left so, it
        // would hit a later allocation.
        kernelFailAllocationAt(0);
        if (status == JbgOk) {
            // Set-up makes 4 + 3 = 7 allocations here, so 8 is the first n that fails none of
            // them. Adding an allocation to set-up changes this number.
            EXPECT_EQ(n, 8u);   // arrays, atShift, TP columns, sink, then three context arrays
            releaseAll(&encoder);
            break;
        }
        EXPECT_EQ(status, JbgErrNoMemory);
        // Failing passes skip releaseAll, so set-up itself must have given back whatever it had
        // obtained before the failure.
        EXPECT_EQ(kernelOutstandingAllocations(), outstanding);
        EXPECT_EQ(encoder.arith, nullptr);
        EXPECT_EQ(encoder.sink, nullptr);
    }
}

TEST(releaseEncoder, twiceIsHarmless)
{
    BufferImageHeader header{};
    header.width = 64;
    header.height = 64;
    header.bitsPerPixel = 2;
    JbgEncoder encoder{};
    ASSERT_EQ(setupEncoderForBuffer(&encoder, &header), JbgOk);
    releaseEncoder(&encoder);
    releaseEncoder(&encoder);
    // Releasing the arrays alone must also cope with pointers that are already cleared.
    releaseEncoderArrays(&encoder);
    EXPECT_EQ(encoder.arith, nullptr);
    EXPECT_EQ(encoder.tpColumnState, nullptr);
    // The encoder's own memory is gone by now; this call is for the sink.
    releaseAll(&encoder);
}

}   // namespace
