// Streams the encoder must write byte for byte, made by an independent implementation of the
// same rules: every case through fltSaveBuffer or fltSave, with the values written back into the
// request and the choices of the set-up.
#include <gtest/gtest.h>

#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "SaveLines.h"
#include "StreamBuilder.h"
#include "TestManifests.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

using testsupport::GoldenCase;
using testsupport::goldenCases;

// Runs the encoder over a shared table of golden cases and compares its output with stored streams
// read from the golden data folder. The table is split by inMemory: those cases go through
// saveToMemory, the others through fltSave into a temporary file. The file cases are then walked a
// second time with the set-up alone, to check the choices it leaves in the encoder. Each loop
// traces the case name, so a failure inside it can be told apart.
std::vector<std::uint8_t> goldenStream(const GoldenCase& c)
{
    return testsupport::readFile(testsupport::dataPath("golden/" + c.stream));
}

// Equal streams, or where they part: a dump of two long streams says nothing.
testing::AssertionResult sameStream(const std::vector<std::uint8_t>& ours, const std::vector<std::uint8_t>& golden)
{
    if (ours == golden)
        return testing::AssertionSuccess();
    std::size_t at = 0;
    // Both sizes bound the walk, so where one stream is the beginning of the other the offset is
    // the shorter length: 40 and 50 bytes that agree throughout report offset 40.
    while (at < ours.size() && at < golden.size() && ours[at] == golden[at])
        ++at;
    return testing::AssertionFailure() << "streams of " << ours.size() << " and " << golden.size()
                                       << " bytes differ from offset " << at;
}

TEST(EncoderGolden, memoryStreamsMatchByteForByte)
{
    int checked = 0;
    for (const GoldenCase& c : goldenCases()) {
        if (!c.inMemory)
            continue;
        SCOPED_TRACE(c.name);
        const TestImage image = readNetpbm(testsupport::dataPath("golden/" + c.image));
        int status = 0;
        const std::vector<std::uint8_t> stream = saveToMemory(image, &status);
        EXPECT_EQ(status, c.result);
        EXPECT_TRUE(sameStream(stream, goldenStream(c)));
        ++checked;
    }
    // Pins the number of cases run; without it an empty or shortened table would pass with nothing
    // compared.
    EXPECT_EQ(checked, 12);
}

TEST(EncoderGolden, fileStreamsMatchWithoutThePaletteSegment)
{
    int checked = 0;
    for (const GoldenCase& c : goldenCases()) {
        if (c.inMemory)
            continue;
        SCOPED_TRACE(c.name);
        const TestImage image = readNetpbm(testsupport::dataPath("golden/" + c.image));
        KernelBitmap* bitmap = makeBitmap(image);
        ASSERT_NE(bitmap, nullptr);
        testsupport::TempFile file("golden.jbg");
        // Passed by address, so that the size written back can be compared below, for refused
        // saves as well.
        std::uint32_t size[2] = {c.width, c.height};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, c.layers, size);
        EXPECT_EQ(fltSave(&request), c.result);
        EXPECT_EQ(request.layerCount, c.layerCountOut);
        EXPECT_EQ(size[0], c.widthOut);
        EXPECT_EQ(size[1], c.heightOut);
        EXPECT_EQ(callbackLog().finishCalls, callbackLog().startCalls);
        if (c.result == JbgOk) {
            const std::vector<std::uint8_t> written = testsupport::readFile(file.path());
            // The golden streams carry no palette segment, so it is cut out here and only its
            // length is checked, as the difference of the two sizes.
            const std::vector<std::uint8_t> stream = testsupport::withoutPaletteSegment(written);
            // A palette segment for 8 planes or less.
            const std::size_t segment = image.planes <= 8 ? testsupport::paletteSegmentBytes(image.planes) : 0;
            EXPECT_EQ(written.size() - stream.size(), segment);
            EXPECT_TRUE(sameStream(stream, goldenStream(c)));
        }
        kernelDestroyBitmap(bitmap);
        ++checked;
    }
    EXPECT_EQ(checked, 86);
}

TEST(EncoderGolden, setUpChoosesLayersStripeHeightAndStripes)
{
    for (const GoldenCase& c : goldenCases()) {
        if (c.inMemory)
            continue;
        SCOPED_TRACE(c.name);
        const TestImage image = readNetpbm(testsupport::dataPath("golden/" + c.image));
        // Only the width and height are filled in, so the depth has to be put into the request by
        // hand below.
        KernelBitmap bitmap{};
        bitmap.width = image.width;
        bitmap.height = image.height;
        std::uint32_t size[2] = {c.width, c.height};
        SaveRequest request = saveRequest("unused", &bitmap, FormatJbigFile, c.layers, size);
        request.bitsPerPixel = image.planes;
        JbgEncoder encoder{};
        // The set-up is ready where the save succeeds, and fails as the save does otherwise.
        EXPECT_EQ(setupEncoderForRequest(&encoder, &request), jbgIsReady(c.result) ? JbgOk : c.result);
        EXPECT_EQ(encoder.R, c.R);
        EXPECT_EQ(encoder.D, c.D);
        // R and D are compared for failing cases too, L0 and the stripe count only where the case
        // ends in JbgOk.
        if (c.result == JbgOk) {
            EXPECT_EQ(encoder.L0, c.L0);
            EXPECT_EQ(encoder.stripeCount, c.stripes);
        }
        releaseEncoder(&encoder);
        // The sink is still read after releaseEncoder and, where there is one, released
        // separately.
        if (encoder.sink != nullptr)
            kernelRelease(encoder.sink, __LINE__, L"tests");
    }
}

}   // namespace
