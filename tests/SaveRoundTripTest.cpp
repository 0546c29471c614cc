// Round trips: generated images saved with fltSave or fltSaveBuffer at every layer count, size,
// format code and line-fetch mode come back through the loader with the same colour at every
// pixel (the reduced image where a smaller size was asked for); opt-in, the shared corpus too.
#include <gtest/gtest.h>

#include <filesystem>

#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

// One plane of an image as packed bi-level lines.
std::vector<std::uint8_t> packPlane(const TestImage& image, int plane)
{
    const std::size_t bpl = (image.width + 7) / 8;
    std::vector<std::uint8_t> lines(bpl * image.height, 0);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            if ((image.at(x, y) >> plane) & 1u)
                lines[y * bpl + x / 8] = static_cast<std::uint8_t>(lines[y * bpl + x / 8] | (0x80u >> (x % 8)));
    return lines;
}

// The image the loader must give back when the stored image is the input halved `times` times.
TestImage reducedImage(const TestImage& image, int times)
{
    TestImage result = image;
    for (int t = 0; t < times; ++t) {
        TestImage low{(result.width + 1) / 2, (result.height + 1) / 2, result.planes, {}};
        low.pixels.assign(std::size_t{low.width} * low.height, 0);
        const std::size_t lowBpl = (low.width + 7) / 8;
        for (int p = 0; p < result.planes; ++p) {
            const std::vector<std::uint8_t> high = packPlane(result, p);
            std::vector<std::uint8_t> reduced(lowBpl * low.height, 0);
            EXPECT_EQ(reduceImage(high.data(), reduced.data(), result.width, result.height), JbgOk);
            for (std::uint32_t y = 0; y < low.height; ++y)
                for (std::uint32_t x = 0; x < low.width; ++x)
                    if ((reduced[y * lowBpl + x / 8] >> (7 - x % 8)) & 1u)
                        low.pixels[std::size_t{y} * low.width + x] |= 1u << p;
        }
        result = low;
    }
    return result;
}

struct Stored {
    std::uint32_t width, height;
    int halvings;   // R - D
};

Stored storedSize(const std::vector<std::uint8_t>& file, const TestImage& image)
{
    const std::uint32_t width = readBigEndian32(file.data() + 4);
    const std::uint32_t height = readBigEndian32(file.data() + 8);
    int halvings = 0;
    while (((image.width + (1u << halvings) - 1) >> halvings) != width)
        ++halvings;
    return {width, height, halvings};
}

// Saves through a file and loads it back; the loaded image must be `expected`.
void fileRoundTrip(const TestImage& image, std::int32_t formatCode, std::uint32_t layers, std::uint32_t wantedWidth,
                   std::uint32_t flags, bool blackFirst)
{
    const std::int32_t bitOrder = formatCode == FormatJbigBitReversed ? KernelLsbFirst : KernelMsbFirst;
    KernelBitmap* bitmap = makeBitmap(image, bitOrder, blackFirst);
    ASSERT_NE(bitmap, nullptr);
    if (image.planes == 3 && formatCode == FormatJbigPlain) {
        // Such a save converts to the fixed 8-colour palette; an image already in it keeps its pixels.
        std::uint8_t entries[32] = {};
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c)
                entries[i * 4 + c] = (i >> c) & 1 ? 0xFF : 0;
        kernelSetPalette(bitmap, entries, 8);
    }
    testsupport::TempFile file("roundtrip.jbg");
    std::uint32_t size[2] = {wantedWidth, 0};
    SaveRequest request = saveRequest(file.c_str(), bitmap, formatCode, layers, size, flags);
    ASSERT_EQ(fltSave(&request), JbgOk);
    EXPECT_EQ(callbackLog().finishCalls, 1);
    if ((flags & SaveFlagLinesOnce) != 0) {
        for (const int fetches : callbackLog().fetchesPerLine)
            ASSERT_EQ(fetches, 1);
    }
    kernelDestroyBitmap(bitmap);

    const std::vector<std::uint8_t> bytes = testsupport::readFile(file.path());
    ASSERT_GE(bytes.size(), 20u);
    const Stored stored = storedSize(bytes, image);
    EXPECT_EQ(bytes[1], request.layerCount >= 1 ? request.layerCount - 1 : 0);
    int status = 0;
    KernelBitmap* loaded = loadFileBack(file.c_str(), formatCode, stored.width, stored.height, image.planes, &status);
    ASSERT_EQ(status, JbgOk);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(imageOfBitmap(loaded), reducedImage(image, stored.halvings));
    if (image.planes == 1 && formatCode == FormatJbigFile) {
        EXPECT_EQ(loaded->palette[0], 0xFF);   // white, then black, whatever order was saved
    }
    kernelDestroyBitmap(loaded);
}

std::vector<TestImage> generatedImages()
{
    std::vector<TestImage> images = {
        textLikeImage(1000, 130, 1), ditheredImage(333, 97, 1, 2), ditheredImage(8, 40, 1, 3),
        ditheredImage(9, 9, 1, 4),   textLikeImage(127, 260, 5),
    };
    std::uint32_t seed = 10;
    for (int planes : {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32})
        images.push_back(ditheredImage(61 + planes % 3, 45, planes, seed++));
    return images;
}

TEST(SaveRoundTrip, filesAtEveryLayerCountSizeFormatAndFetchMode)
{
    for (const TestImage& image : generatedImages()) {
        for (const std::int32_t formatCode : {FormatJbigFile, FormatJbigPlain, FormatJbigBitReversed}) {
            for (std::uint32_t layers = 0; layers <= 4; ++layers) {
                for (const std::uint32_t wanted : {0u, image.width / 2}) {
                    for (const std::uint32_t flags : {0u, SaveFlagLinesOnce}) {
                        SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << " x " << image.planes
                                                        << ", format " << formatCode << ", layers " << layers
                                                        << ", width " << wanted << ", flags " << flags);
                        fileRoundTrip(image, formatCode, layers, wanted, flags, layers % 2 == 1);
                    }
                }
            }
        }
    }
}

TEST(SaveRoundTrip, memoryStreams)
{
    for (const TestImage& image : generatedImages()) {
        SCOPED_TRACE(testing::Message() << image.width << " x " << image.height << " x " << image.planes);
        int status = 0;
        const std::vector<std::uint8_t> stream = saveToMemory(image, &status);
        ASSERT_EQ(status, JbgOk);
        EXPECT_EQ(decodeStream(stream, &status), image);
        EXPECT_EQ(status, JbgOk);
    }
}

// Line lengths beyond 16 bits: a layer wider than 65528 pixels, and interleaved lines of more
// than 65535 bytes before the plane split.
TEST(SaveRoundTrip, linesWiderThanSixteenBits)
{
    const TestImage images[] = {ditheredImage(70001, 9, 1, 21), ditheredImage(16401, 9, 32, 22)};
    for (const TestImage& image : images) {
        SCOPED_TRACE(testing::Message() << image.width << " x " << image.planes);
        int status = 0;
        const std::vector<std::uint8_t> stream = saveToMemory(image, &status);
        ASSERT_EQ(status, JbgOk);
        EXPECT_EQ(decodeStream(stream, &status), image);
        EXPECT_EQ(status, JbgOk);
    }
    // Reduced twice through layers of 140003 and 70002 pixels to a stored width the loader takes.
    fileRoundTrip(ditheredImage(140003, 40, 1, 23), FormatJbigFile, 1, 35001, SaveFlagLinesOnce, false);
}

// Every image of the shared corpus, through memory and through files at a few settings.
TEST(SaveRoundTrip, sharedCorpus)
{
    const std::string shared = testsupport::sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    int images = 0;
    for (const std::string& file : testsupport::netpbmFilesIn(shared + "/corpus")) {
        SCOPED_TRACE(std::filesystem::path(file).filename().string());
        const TestImage image = readNetpbm(file);
        ASSERT_GT(image.planes, 0);
        int status = 0;
        const std::vector<std::uint8_t> stream = saveToMemory(image, &status);
        ASSERT_EQ(status, JbgOk);
        EXPECT_EQ(decodeStream(stream, &status), image);
        fileRoundTrip(image, FormatJbigFile, 0, 0, SaveFlagLinesOnce, false);
        fileRoundTrip(image, FormatJbigBitReversed, 3, 0, 0, true);
        fileRoundTrip(image, FormatJbigPlain, 2, image.width / 3, SaveFlagLinesOnce, false);
        ++images;
    }
    EXPECT_GT(images, 0);
}

}   // namespace
