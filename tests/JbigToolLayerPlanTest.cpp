// The tool asks the module for a layer the way the module's plan takes it there: a load into a
// bitmap of the layer's size, a decode in memory by a height or by the layer's size. Streams
// whose layer heights the halving rule misses are the ones that show it.
#include <string>
#include <vector>

#include "JbigToolFixture.h"
#include "StreamBuilder.h"

using namespace jbigtooltest;

namespace {

std::string pbm(int width, int height, const std::vector<std::uint8_t>& rows)
{
    std::string text = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    text.append(rows.begin(), rows.end());
    return text;
}

}   // namespace

// 38400 / 38 is some 1010 halvings' worth, which the rule counts as 9 halvings, not 10: the height
// of layer 0 alone picks layer 1. The load is asked for a bitmap of the layer's own size, the
// decode in memory for a height the rule maps to layer 0 (37); both give the whole layer.
TEST_F(JbigTool, aThumbnailWhoseHeightTheHalvingRuleMissesIsDecodedWhole)
{
    std::vector<std::uint8_t> rows;
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 7; ++x)
            rows.push_back(static_cast<std::uint8_t>((y * 37 + x * 11) & 0xFF));
    const std::string picture = put("small.pbm", pbm(50, 38, rows));
    ASSERT_EQ(runTool({"encode", picture, path("small.jbg")}).exitCode, 0);
    const std::vector<std::uint8_t> small = readFile(path("small.jbg"));
    const std::string page = put("page.jbg", testsupport::withEmptyLayersAbove(small, 10));
    ASSERT_EQ(runTool({"decode", "-f", path("small.jbg"), path("expected.pbm")}).exitCode, 0);
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, std::vector<std::string>{"--in-memory"}}) {
        for (const bool exact : {true, false}) {
            SCOPED_TRACE(testing::Message() << (mode.empty() ? "load" : "in memory") << (exact ? ", exact" : ""));
            std::vector<std::string> args{"decode", "-f", "--size", "50x38"};
            if (exact)
                args.push_back("--exact-size");
            args.insert(args.end(), mode.begin(), mode.end());
            args.insert(args.end(), {page, path("thumb.pbm")});
            const RunResult run = runTool(args);
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(readFile(path("thumb.pbm")), readFile(path("expected.pbm")));
        }
    }
}

// Every layer of a 64 x 1 stream is one line tall, so no height picks any but the full one; the
// lower layers are still reached by their size, as `jbig info` lists them.
TEST_F(JbigTool, layersThatNoHeightTellsApartAreDecodedByTheirSize)
{
    const testsupport::HeaderFields lines{.D = 2, .XD = 64, .YD = 1, .L0 = 1, .order = 0, .options = 0};
    const std::vector<std::uint8_t> stream =
        testsupport::StreamBuilder(lines).marker(MarkerSDNORM).marker(MarkerSDNORM).marker(MarkerSDNORM).bytes;
    const std::string file = put("lines.jbg", stream);
    // The pictures an independent decoder makes of each layer of these bytes.
    const struct {
        const char* size;
        const char* expected;
    } cases[] = {{"16x1", "lines_64x1_d2.layer0.pbm"},
                 {"32x1", "lines_64x1_d2.layer1.pbm"},
                 {"64x1", "lines_64x1_d2.layer2.pbm"}};
    for (const auto& c : cases) {
        for (const char* memory : {"", "--in-memory"}) {
            SCOPED_TRACE(testing::Message() << c.size << " " << memory);
            std::vector<std::string> args{"decode", "-f", "--exact-size", "--size", c.size};
            if (*memory != '\0')
                args.push_back(memory);
            args.insert(args.end(), {file, path("out.pbm")});
            const RunResult run = runTool(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(readFile(path("out.pbm")), readFile(toolData(c.expected)));
        }
    }
}
