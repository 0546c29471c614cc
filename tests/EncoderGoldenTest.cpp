// Streams the encoder must write byte for byte, made by an independent implementation of the
// same rules: every case through fltSaveBuffer or fltSave, with the values written back into the
// request and the choices of the set-up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "EncoderTestImages.h"
#include "JbgEncoder.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

struct GoldenCase {
    std::string name;
    std::string image;
    bool inMemory = false;
    std::uint32_t layers = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int result = 0;
    std::uint32_t layerCountOut = 0;
    std::uint32_t widthOut = 0;
    std::uint32_t heightOut = 0;
    int R = 0;
    int D = 0;
    std::uint32_t L0 = 0;
    std::uint32_t stripes = 0;
    std::string stream;
};

std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    std::ifstream in(testsupport::dataPath("golden/cases.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        GoldenCase c;
        int memory = 0;
        fields >> c.name >> c.image >> memory >> c.layers >> c.width >> c.height >> c.result >> c.layerCountOut >>
            c.widthOut >> c.heightOut >> c.R >> c.D >> c.L0 >> c.stripes >> c.stream;
        c.inMemory = memory != 0;
        cases.push_back(c);
    }
    return cases;
}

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
        std::uint32_t size[2] = {c.width, c.height};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, c.layers, size);
        EXPECT_EQ(fltSave(&request), c.result);
        EXPECT_EQ(request.layerCount, c.layerCountOut);
        EXPECT_EQ(size[0], c.widthOut);
        EXPECT_EQ(size[1], c.heightOut);
        EXPECT_EQ(callbackLog().finishCalls, callbackLog().startCalls);
        if (c.result == 1) {
            std::vector<std::uint8_t> written = testsupport::readFile(file.path());
            if (image.planes <= 8) {
                const std::size_t segment = 10 + 4 * (std::size_t{1} << image.planes);
                ASSERT_GE(written.size(), 20 + segment);
                EXPECT_EQ(written[20], 0xFF);
                EXPECT_EQ(written[21], 0x07);
                written.erase(written.begin() + 20, written.begin() + 20 + static_cast<std::ptrdiff_t>(segment));
            }
            EXPECT_TRUE(sameStream(written, goldenStream(c)));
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
        KernelBitmap bitmap{};
        bitmap.width = image.width;
        bitmap.height = image.height;
        std::uint32_t size[2] = {c.width, c.height};
        SaveRequest request = saveRequest("unused", &bitmap, FormatJbigFile, c.layers, size);
        request.bitsPerPixel = image.planes;
        JbgEncoder encoder{};
        EXPECT_EQ(setupEncoderForBitmap(&encoder, &request), c.result < 1 ? c.result : 1);
        EXPECT_EQ(encoder.R, c.R);
        EXPECT_EQ(encoder.D, c.D);
        if (c.result == 1) {
            EXPECT_EQ(encoder.L0, c.L0);
            EXPECT_EQ(encoder.stripeCount, c.stripes);
        }
        releaseEncoder(&encoder);
        if (encoder.sink != nullptr)
            kernelRelease(encoder.sink, __LINE__, L"tests");
    }
}

}   // namespace
