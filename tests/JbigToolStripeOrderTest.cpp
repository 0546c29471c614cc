// The tool over streams whose entities come in other orders than layers first: every layer of a
// HITOLO stream, a stripes-outermost one and a planes-outermost one of three planes, from a file
// and in memory, to the independent decoder's pixels.
#include "EncoderTestImages.h"
#include "JbigToolFixture.h"

#include <cstring>

namespace {

using namespace jbigtooltest;

std::string orderData(const std::string& name)
{
    return testsupport::dataPath("orders/" + name);
}

// One run of the tool, so that a failed run ends only this case.
void expectLayerWritten(const char* stream, const char* size, const std::string& expected, bool inMemory,
                        const std::string& out)
{
    SCOPED_TRACE(testing::Message() << stream << " at " << size << (inMemory ? ", in memory" : ""));
    // The planes as plain binary numbers, as the independent decoder writes them.
    std::vector<std::string> args = {"decode", "-f", "--exact-size", "--format", "plain", "--size", size};
    if (inMemory)
        args.push_back("--in-memory");
    args.push_back(orderData(stream));
    args.push_back(out);
    const RunResult run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(encodertest::readNetpbm(out), encodertest::readNetpbm(orderData(expected)));
}

TEST_F(JbigTool, streamsInEveryKindOfOrderDecodeAtEveryLayer)
{
    const struct {
        const char* stream;
        const char* size;
        const char* expected;   // under orders/, or ../dpinterop/ for a one-plane top layer
    } cases[] = {
        // HITOLO: the top layer first in the file.
        {"text_d3_order3_hitolo.jbg", "25x19", "text_d3.layer0.pbm"},
        {"text_d3_order3_hitolo.jbg", "50x38", "text_d3.layer1.pbm"},
        {"text_d3_order3_hitolo.jbg", "100x75", "text_d3.layer2.pbm"},
        {"text_d3_order3_hitolo.jbg", "200x150", "../dpinterop/text_200x150.pbm"},
        // SEQ: every layer of a stripe before the next stripe.
        {"text_d2_order4.jbg", "50x38", "text_d2.layer0.pbm"},
        {"text_d2_order4.jbg", "100x75", "text_d2.layer1.pbm"},
        {"text_d2_order4.jbg", "200x150", "../dpinterop/text_200x150.pbm"},
        // Planes outermost with three planes: every layer of a plane before the next plane.
        {"grey3_d3_order0.jbg", "15x12", "grey3_d3.layer0.pgm"},
        {"grey3_d3_order0.jbg", "30x23", "grey3_d3.layer1.pgm"},
        {"grey3_d3_order0.jbg", "60x45", "grey3_d3.layer2.pgm"},
        {"grey3_d3_order0.jbg", "120x90", "grey3_120x90.pgm"},
        // Both: HITOLO with SEQ and ILEAVE over three planes.
        {"grey3_d2_order6_hitolo.jbg", "30x23", "grey3_d2.layer0.pgm"},
        {"grey3_d2_order6_hitolo.jbg", "60x45", "grey3_d2.layer1.pgm"},
        {"grey3_d2_order6_hitolo.jbg", "120x90", "grey3_120x90.pgm"},
    };
    for (const auto& c : cases)
        for (bool inMemory : {false, true})
            expectLayerWritten(c.stream, c.size, c.expected, inMemory,
                               path(std::string("out") + (c.expected + std::strlen(c.expected) - 4)));
}

}   // namespace
