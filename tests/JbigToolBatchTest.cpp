// The jbig tool's batch mode: many files at once, in parallel, each to its own output.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// Batch mode

TEST_F(JbigTool, batchConvertsManyFilesInParallel)
{
    std::vector<std::string> inputs;
    const char* sources[] = {"text_333x200.pbm", "lines_65x63.pbm",  "grey4_63x100.pgm",
                             "rgb24_100x64.ppm", "grey16_65x33.pgm", "base_A.pbm"};
    // Three copies of six pages make 18 inputs. The number put in front keeps the stems apart:
    // outputs are named after the stem, so equal stems would collide.
    for (int copy = 0; copy < 3; ++copy)
        for (const char* source : sources) {
            const std::string name = std::to_string(copy) + "-" + source;
            fs::copy_file(toolData(source), path(name));
            inputs.push_back(path(name));
        }
    // The header promises 10 x 10 samples and none follow, so this input must fail while the other
    // 18 still convert.
    const std::string bad = put("broken.pgm", "P5\n10 10\n255\n");
    std::vector<std::string> args = {"encode", "--layers", "2", "-j", "4", "-o", path("jbig")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.push_back(bad);
    RunResult run = runTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("broken.pgm: truncated image data"), std::string::npos) << run.err;
    // No progress line off a terminal: the error and the batch's summary.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    // 18 good inputs and the broken one make 19. The newline in front of the text asks for the
    // summary on a line after the error.
    EXPECT_NE(run.err.find("\njbig: 19 files, 1 failed, "), std::string::npos) << run.err;

    std::vector<std::string> streams;
    for (const std::string& input : inputs) {
        const std::string stream = path("jbig/" + fs::path(input).stem().string() + ".jbg");
        ASSERT_TRUE(fs::exists(stream)) << stream;
        streams.push_back(stream);
    }
    EXPECT_FALSE(fs::exists(path("jbig/broken.jbg")));
    args = {"decode", "-j", "5", "-o", path("back")};
    args.insert(args.end(), streams.begin(), streams.end());
    run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& input : inputs) {
        const fs::path name = fs::path(input).filename();
        // No --to was given, so decoding chooses the extension by the kind of image:
        // 0-rgb24_100x64.jbg has to come back as 0-rgb24_100x64.ppm, with the same bytes as the
        // input.
        EXPECT_EQ(readFile(path("back/" + name.string())), readFile(input)) << name;
    }
}

TEST_F(JbigTool, batchInputsWithTheSameNameDoNotShareAnOutput)
{
    // a/x.pbm and b/x.pgm both map to x.jbg: one of them is written, the other is reported.
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    fs::copy_file(toolData("lines_65x63.pbm"), path("a/x.pbm"));
    fs::copy_file(toolData("grey4_63x100.pgm"), path("b/x.pgm"));
    // With two jobs either input may claim x.jbg first, so the checks ask for one failure and one
    // output without saying whose it is.
    RunResult run = runTool({"encode", "-j", "2", "-o", path("out"), path("a/x.pbm"), path("b/x.pgm")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("already written by another input"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(path("out/x.jbg")));

    // Both copies hold the same stream, so whichever picture won above, the two decodes want one
    // name, back/x.pbm or back/x.pgm.
    fs::copy_file(path("out/x.jbg"), path("a/x.jbg"));
    fs::copy_file(path("out/x.jbg"), path("b/x.jbg"));
    run = runTool({"decode", "-j", "2", "-o", path("back"), path("a/x.jbg"), path("b/x.jbg")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("already written by another input"), std::string::npos) << run.err;
}

}   // namespace
