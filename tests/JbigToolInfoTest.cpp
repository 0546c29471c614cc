// jbig info: what it says of a file.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// info

TEST_F(JbigTool, infoDescribesTheFile)
{
    RunResult run = runTool({"info", toolData("text_333x200.r2d2.jbg"), toolData("v42_yd_all_ones_newlen.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Both files print into one output, so a match does not say which file it came from. For the
    // 333x200 file, each lower layer halves the size rounding up: 333, 167, 84. Its 10 stripes are
    // the 50 lines of layer 0 in fives, and 3465 * 8 / (333 * 200) gives 0.4162.
    for (const char* line :
         {"width: 333\n", "height: 200\n", "planes: 1\n", "layers: 3\n", "layer 0: 84x50\n", "layer 1: 167x100\n",
          "layer 2: 333x200\n", "stripe height: 5\n", "stripes: 10\n", "order: ILEAVE SMID\n", "options: TPDON TPBON\n",
          "palette: none\n", "bytes: 3465\n", "bits per pixel: 0.4162\n", "height: 50\n", "height recovered: 50\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
    // Only the second file may report a recovered height; the first would print its own 200 here.
    EXPECT_EQ(run.out.find("height recovered: 200"), std::string::npos);

    // One JSON array, an object per file.
    run = runTool({"info", "--json", toolData("v34_palette_p8.jbg"), toolData("text_333x200.r2d2.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // With exceptions off, bad JSON yields a discarded value, which fails the array check and
    // shows the output.
    const nlohmann::json files = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(files.is_array()) << run.out;
    // value() throws on anything but an object, so the types are checked first.
    for (const nlohmann::json& file : files)
        ASSERT_TRUE(file.is_object()) << run.out;
    ASSERT_EQ(files.size(), 2u);
    const nlohmann::json& paletted = files[0];
    EXPECT_EQ(paletted.value("file", ""), toolData("v34_palette_p8.jbg"));
    EXPECT_EQ(paletted.value("planes", 0), 8);
    // On a const object, operator[] needs the key to exist, hence contains() first.
    ASSERT_TRUE(paletted.contains("palette") && paletted["palette"].is_object()) << paletted.dump();
    EXPECT_EQ(paletted["palette"].value("entries", 0), 256);
    EXPECT_EQ(paletted["palette"].value("order_code", 0), 5);
    const nlohmann::json& layered = files[1];
    EXPECT_EQ(layered.value("file", ""), toolData("text_333x200.r2d2.jbg"));
    EXPECT_EQ(layered.value("layer_sizes", nlohmann::json()),
              nlohmann::json::parse("[[84, 50], [167, 100], [333, 200]]"));
    // The key must be present and null; leaving it out does not count.
    ASSERT_TRUE(layered.contains("palette")) << layered.dump();
    EXPECT_TRUE(layered["palette"].is_null());

    // A file that does not end with a stripe end: layer sizes come from the header.
    run = runTool({"info", toolData("e11_cut_mid_stripe.jbg")});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("layer 0: 64x40 (from the header)"), std::string::npos) << run.out;

    // A bad file among good ones: the others are still described.
    run = runTool({"info", toolData("lines_65x63.pbm"), toolData("v58_d1_text.jbg")});
    // The bad file comes first, so finding the second one's layers shows that the run went on past
    // the failure.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("layers: 2\n"), std::string::npos);
}

}   // namespace
