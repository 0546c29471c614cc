// A progressive image of one plane whose order puts the plane loop outside the layers: the
// layers still come one after the other, so it decodes as the layer-outermost order does, with
// the same lines, the same flags and the same passes.
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"
#include "JbgFilterInternal.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes orderStream(const char* name)
{
    return testsupport::readFile(testsupport::dataPath(std::string("orders/") + name));
}

// Every line a load delivers with every pass, at the full size.
std::vector<dectest::CollectedLine> loadEveryPass(const Bytes& stream, std::size_t lowerBy, int* status)
{
    const JbgHeader header = parseHeader(stream.data());
    const std::uint32_t width = ceilShift(header.XD, static_cast<unsigned>(lowerBy));
    const std::uint32_t height = ceilShift(header.YD, static_cast<unsigned>(lowerBy));
    testsupport::TempFile file("order.jbg");
    testsupport::writeFile(file.path(), stream);
    dectest::CallbackLoad load(width, height, 1, FormatJbigFile, -1);
    load.request.fileName = file.c_str();
    *status = fltLoad(&load.request);
    return load.collector.lines;
}

TEST(StripeOrderDecode, planesOutsideTheLayersOfOnePlaneDecodeAsLayersFirst)
{
    const Bytes order0 = orderStream("text_d2_order0.jbg");
    const Bytes order3 = orderStream("text_d2_order3.jbg");
    ASSERT_GE(order0.size(), BIHSize);
    ASSERT_EQ(order0[18], 0);
    ASSERT_EQ(order3[18], 3);
    for (std::size_t lowerBy = 0; lowerBy <= 2; ++lowerBy) {
        SCOPED_TRACE(testing::Message() << "halved " << lowerBy << " times");
        int status0 = 0;
        int status3 = 0;
        const auto lines0 = loadEveryPass(order0, lowerBy, &status0);
        const auto lines3 = loadEveryPass(order3, lowerBy, &status3);
        EXPECT_EQ(status0, JbgOk);
        EXPECT_EQ(status3, JbgOk);
        ASSERT_EQ(lines0.size(), lines3.size());
        // Every layer up to the one asked for, as a pass: 38, 75 and 150 lines.
        const std::size_t passLines[] = {38, 75, 150};
        std::size_t expected = 0;
        for (std::size_t k = 0; k <= 2 - lowerBy; ++k)
            expected += passLines[k];
        EXPECT_EQ(lines0.size(), expected);
        for (std::size_t i = 0; i < lines0.size(); ++i) {
            ASSERT_EQ(lines0[i].number, lines3[i].number) << i;
            ASSERT_EQ(lines0[i].flags, lines3[i].flags) << i;
            ASSERT_EQ(lines0[i].bytes, lines3[i].bytes) << i;
        }
        // Byte by byte, into memory, at the layer asked for.
        const JbgHeader header = parseHeader(order0.data());
        const std::uint32_t width = ceilShift(header.XD, static_cast<unsigned>(lowerBy));
        const std::uint32_t height = ceilShift(header.YD, static_cast<unsigned>(lowerBy));
        const std::size_t bytes = packedLineBytes(width) * std::size_t{height};
        const dectest::DecodeOutcome a = dectest::decodeToMemory(order0, 1, width, height, bytes);
        const dectest::DecodeOutcome b = dectest::decodeToMemory(order3, 1024, width, height, bytes);
        EXPECT_EQ(a.status, JbgOk);
        EXPECT_EQ(b.status, JbgOk);
        EXPECT_EQ(a.image, b.image);
    }
}

}   // namespace
