// Differential layers with deterministic prediction, against streams of the independent encoder:
// our decoder reads them back to the original image, and our encoder, once its set-up allows
// prediction there, writes them byte for byte. The shipping set-up keeps prediction off in
// those layers while our reduction table is unverified; these streams keep both directions of
// that path honest for the day it is switched on.
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"
#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "JbgFilterInternal.h"
#include "SaveLines.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

struct InteropCase {
    const char* image;
    const char* stream;
    std::uint32_t layers;   // the save request's layer count the stream was made with
};

const InteropCase interopCases[] = {
    {"text_200x150.pbm", "text_200x150.dp.jbg", 3},
    {"dither_160x120.pbm", "dither_160x120.dp.jbg", 2},
    {"checker3_100x65.pbm", "checker3_100x65.dp.jbg", 3},
    {"grey8_120x90.pgm", "grey8_120x90.dp.jbg", 2},
};

std::string interopPath(const char* name)
{
    return testsupport::dataPath(std::string("dpinterop/") + name);
}

TEST(DeterministicPredictionInterop, streamsCarryPredictionInDifferentialLayers)
{
    for (const InteropCase& c : interopCases) {
        SCOPED_TRACE(c.stream);
        const std::vector<std::uint8_t> stream = testsupport::readFile(interopPath(c.stream));
        ASSERT_GE(stream.size(), BIHSize);
        EXPECT_EQ(stream[1], c.layers - 1);   // D
        EXPECT_EQ(stream[19], OptionTPDON | OptionTPBON | OptionDPON);
    }
}

TEST(DeterministicPredictionInterop, decoderRestoresTheImage)
{
    for (const InteropCase& c : interopCases) {
        SCOPED_TRACE(c.stream);
        const TestImage original = readNetpbm(interopPath(c.image));
        const std::vector<std::uint8_t> stream = testsupport::readFile(interopPath(c.stream));
        int status = 0;
        EXPECT_EQ(decodeStream(stream, &status), original);
        EXPECT_EQ(status, JbgOk);
        // Byte by byte as well: a prediction that reached across a chunk boundary would show here.
        const dectest::DecodeOutcome outcome = dectest::decodeFull(stream, 1);
        ASSERT_EQ(outcome.setupStatus, JbgOk);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(fromDecodedLines(outcome.image, original.width, original.height, original.planes), original);
    }
}

TEST(DeterministicPredictionInterop, encoderWritesTheSameStreamWithPredictionOn)
{
    for (const InteropCase& c : interopCases) {
        SCOPED_TRACE(c.stream);
        const TestImage image = readNetpbm(interopPath(c.image));
        KernelBitmap* bitmap = makeBitmap(image);
        ASSERT_NE(bitmap, nullptr);
        testsupport::TempFile file("dpinterop.jbg");
        std::uint32_t size[2] = {0, 0};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, c.layers, size);
        JbgEncoder encoder{};
        ASSERT_EQ(setupEncoderForRequest(&encoder, &request), JbgOk);
        EXPECT_EQ(encoder.options & OptionDPON, ResolutionReductionIsStandard ? OptionDPON : 0);
        encoder.options = encoderOptionsFor(encoder.D, true);
        EXPECT_EQ(saveWithEncoder(&request, &encoder), JbgOk);
        EXPECT_EQ(callbackLog().finishCalls, 1);

        // The palette segment between header and stripe data, for 8 planes or less, is ours alone.
        const std::vector<std::uint8_t> saved = testsupport::readFile(file.path());
        const std::vector<std::uint8_t> written = testsupport::withoutPaletteSegment(saved);
        EXPECT_EQ(saved.size() - written.size(),
                  image.planes <= 8 ? testsupport::paletteSegmentBytes(image.planes) : 0);
        EXPECT_TRUE(written == testsupport::readFile(interopPath(c.stream))) << written.size() << " bytes written";
        kernelDestroyBitmap(bitmap);
    }
}

}   // namespace
