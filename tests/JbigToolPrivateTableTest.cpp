// The tool over streams that carry their own prediction table: every layer, from a file and in
// memory, to the pixels the independent decoder gives, and no warning about the default table.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

std::string tableData(const std::string& name)
{
    return testsupport::dataPath("privatetable/" + name);
}

TEST_F(JbigTool, streamsWithTheirOwnPredictionTableDecodeAtEveryLayer)
{
    const struct {
        const char* stream;
        const char* size;
        const char* expected;   // under privatetable/, or ../dpinterop/ for the full size
    } cases[] = {
        {"text_d1.jbg", "100x75", "text_d1.layer0.pbm"},
        {"text_d1.jbg", "200x150", "../dpinterop/text_200x150.pbm"},
        {"dither_d2.jbg", "40x30", "dither_d2.layer0.pbm"},
        {"dither_d2.jbg", "80x60", "dither_d2.layer1.pbm"},
        {"dither_d2.jbg", "160x120", "../dpinterop/dither_160x120.pbm"},
        {"text_d2_mixed.jbg", "50x38", "text_d2_mixed.layer0.pbm"},
        {"text_d2_mixed.jbg", "100x75", "text_d2_mixed.layer1.pbm"},
        {"text_d2_mixed.jbg", "200x150", "../dpinterop/text_200x150.pbm"},
        {"text_d0.jbg", "200x150", "../dpinterop/text_200x150.pbm"},
    };
    for (const auto& c : cases) {
        for (bool inMemory : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.stream << " at " << c.size << (inMemory ? ", in memory" : ""));
            std::vector<std::string> args = {"decode", "-f", "--exact-size", "--size", c.size};
            if (inMemory)
                args.push_back("--in-memory");
            args.push_back(tableData(c.stream));
            args.push_back(path("out.pbm"));
            const RunResult run = runTool(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(readFile(path("out.pbm")), readFile(tableData(c.expected)));
            EXPECT_EQ(run.err.find("not verified"), std::string::npos) << run.err;
        }
    }
    // A stream cut inside its table has no line to write.
    const std::vector<std::uint8_t> whole = readFile(tableData("text_d1.jbg"));
    writeFile(path("cut.jbg"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20 + 900));
    const RunResult cut = runTool({"decode", "-f", path("cut.jbg"), path("cut.pbm")});
    EXPECT_NE(cut.exitCode, 0);
}

}   // namespace
