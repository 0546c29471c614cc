// Options that must do what their help says: the layers a file holds, reduced sizes, batches run
// again, the help's width and the module's place as --version tells it.
#include "JbigToolFixture.h"

#include <cstdio>

#include "Reporter.h"

namespace jbigtooltest {
namespace {

std::string greyPicture(int width, int height)
{
    return pgm(width, height, 255, ramp(width * height, 255, 37));
}

// The resolution layers a JBIG file holds, from its header.
int storedLayers(const std::string& file)
{
    const std::vector<std::uint8_t> bytes = readFile(file);
    return bytes.size() < 20 ? -1 : bytes[1] + 1;
}

// A picture holds n layers when its smaller side is at least 2^(n+3): asking for more fails
// the file with the most it takes, and asking for what it holds stores that many.
TEST_F(JbigTool, layersAPictureCannotHoldFailTheFile)
{
    const struct {
        int width, height, asked, most;
    } cases[] = {
        {15, 15, 2, 1},   {16, 16, 2, 1},  {32, 40, 2, 2},    {64, 64, 4, 3},
        {100, 100, 4, 3}, {100, 64, 3, 3}, {2550, 256, 5, 5}, {2550, 255, 5, 4},
    };
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(size + " asking for " + std::to_string(c.asked));
        const std::string input = put("in" + size + ".pgm", greyPicture(c.width, c.height));
        const std::string output = path("out" + size + ".jbg");
        RunResult run = runTool({"encode", "-v", "--layers", std::to_string(c.asked), input, output});
        if (c.most < c.asked) {
            EXPECT_EQ(run.exitCode, 1);
            const std::string expected = "jbig: " + input + ": a " + size + " picture takes " + std::to_string(c.most) +
                                         (c.most == 1 ? " layer" : " layers") + " at most, not the " +
                                         std::to_string(c.asked) +
                                         " asked for: n layers need a smaller side of at least 2^(n+3) pixels (" +
                                         std::to_string(1 << (c.asked + 3)) + " for " + std::to_string(c.asked) + ")\n";
            EXPECT_EQ(run.err, expected);
            EXPECT_FALSE(fs::exists(output));
            run = runTool({"encode", "-v", "--layers", std::to_string(c.most), input, output});
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(storedLayers(output), c.most);
        const std::string told = ", " + std::to_string(c.most) + (c.most == 1 ? " layer, " : " layers, ");
        EXPECT_NE(run.err.find(told), std::string::npos) << run.err;
    }
}

// In a batch the file that cannot hold its layers fails alone; the others are written.
TEST_F(JbigTool, aBatchGoesOnPastAFileTooSmallForItsLayers)
{
    const std::string small = put("small.pgm", greyPicture(20, 20));
    const std::string large = put("large.pgm", greyPicture(80, 70));
    const RunResult run = runTool({"encode", "--layers", "3", "-o", path("out"), small, large});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(small + ": a 20x20 picture takes 1 layer at most"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 files, 1 failed"), std::string::npos) << run.err;
    EXPECT_EQ(fileNames(path("out")), std::vector<std::string>{"large.jbg"});
    EXPECT_EQ(storedLayers(path("out/large.jbg")), 3);
}

// --size reduces with the default single layer as with --layers 1, whichever way the rows go in.
TEST_F(JbigTool, sizeNeedsNoLayersOption)
{
    const std::string input = put("page.pgm", greyPicture(100, 80));
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--lines-once"}, {"--layers", "1"}, {"--format", "plain"}}) {
        const std::string name = "reduced" + std::to_string(extra.size()) + (extra.empty() ? "" : extra[0]) + ".jbg";
        std::vector<std::string> args = {"encode", "--size", "50x40"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {input, path(name)});
        const RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json info = nlohmann::json::parse(runTool({"info", "--json", path(name)}).out).at(0);
        EXPECT_EQ(info.at("width"), 50);
        EXPECT_EQ(info.at("height"), 40);
        EXPECT_EQ(info.at("layers"), 1);
    }
    EXPECT_EQ(readFile(path("reduced0.jbg")), readFile(path("reduced2--layers.jbg")));
}

// A width of 0 asks by height alone: a layer that height picks is no warning.
TEST_F(JbigTool, sizeByHeightAloneDoesNotWarn)
{
    const std::string stream = toolData("text_333x200.r2d2.jbg");
    const struct {
        const char* size;
        const char* picture;
    } cases[] = {{"0x100", "text_333x200.reduced1.pbm"},
                 {"0x50", "text_333x200.reduced2.pbm"},
                 {"167x0", "text_333x200.reduced1.pbm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const RunResult run = runTool({"decode", "--size", c.size, stream, path("out.pbm"), "-f"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(readFile(path("out.pbm")), readFile(toolData(c.picture)));
    }
    // A size far from every layer still says which one it wrote.
    const RunResult far = runTool({"decode", "--size", "0x7", stream, path("far.pbm")});
    EXPECT_EQ(far.exitCode, 0);
    EXPECT_NE(far.err.find("no layer near 0x7; wrote 84x50"), std::string::npos) << far.err;
}

// A batch stopped part-way is finished by the same line with --skip-existing: what was made is
// left as it is, the rest is made, and the run exits 0; without it every output made fails.
TEST_F(JbigTool, skipExistingFinishesAnInterruptedBatch)
{
    const std::string first = put("first.pgm", greyPicture(40, 30));
    const std::string second = put("second.pgm", greyPicture(50, 20));
    const std::string third = put("third.pgm", greyPicture(30, 30));
    ASSERT_EQ(runTool({"encode", "-o", path("out"), first}).exitCode, 0);
    const std::string made = "not touched again\n";
    writeFile(path("out/first.jbg"), std::vector<std::uint8_t>(made.begin(), made.end()));

    RunResult run = runTool({"encode", "-o", path("out"), first, second, third});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("3 files, 1 failed (1 exists)"), std::string::npos) << run.err;

    fs::remove(path("out/third.jbg"));
    run = runTool({"encode", "-v", "--skip-existing", "-o", path("out"), first, second, third});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(first + " -> " + path("out/first.jbg") + ": exists, skipped\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("jbig: 3 files, 2 skipped, 0 failed, "), std::string::npos) << run.err;
    EXPECT_EQ(readText(path("out/first.jbg")), made);
    ASSERT_EQ(runTool({"encode", third, path("third.jbg")}).exitCode, 0);
    EXPECT_EQ(readFile(path("out/third.jbg")), readFile(path("third.jbg")));

    // A file that fails is failed again, not skipped; one conversion skips as a batch does.
    const std::string broken = put("broken.pgm", "P5\n4 4\n255\n");
    run = runTool({"encode", "--skip-existing", "-o", path("out"), first, broken});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("2 files, 1 skipped, 1 failed"), std::string::npos) << run.err;
    run = runTool({"encode", "--skip-existing", first, path("third.jbg")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");

    run = runTool({"decode", "--skip-existing", "-f", path("third.jbg"), path("third.pgm")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("-f replaces the outputs that --skip-existing keeps: give one"), std::string::npos)
        << run.err;
}

// Pages of one input that were made are skipped and the missing ones made.
TEST_F(JbigTool, skipExistingMakesTheMissingPages)
{
    const std::string document = put("doc.pgm", greyPicture(20, 10) + greyPicture(30, 12) + greyPicture(16, 16));
    ASSERT_EQ(runTool({"encode", "--pages", document, path("doc.jbg")}).exitCode, 0);
    const std::vector<std::uint8_t> second = readFile(path("doc-2.jbg"));
    fs::remove(path("doc-2.jbg"));
    const std::string kept = "page one as it was\n";
    put("doc-1.jbg", kept);
    const RunResult run = runTool({"encode", "-v", "--skip-existing", "--pages", document, path("doc.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(path("doc-2.jbg")), second);
    EXPECT_EQ(readText(path("doc-1.jbg")), kept);
    // One verbose line for the page made, none for those skipped.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(document + " -> " + path("doc-2.jbg") + ": 30x12, "), std::string::npos) << run.err;
}

// -v of a stream of several images tells each page: its file, size and bytes.
TEST_F(JbigTool, verbosePagesTellEveryPage)
{
    const std::string pages[] = {greyPicture(20, 10), pgm(30, 12, 255, std::vector<int>(360, 255)),
                                 greyPicture(16, 16)};
    const std::string document = put("doc.pgm", pages[0] + pages[1] + pages[2]);
    const RunResult run = runTool({"encode", "-v", "--pages", document, path("doc.jbg")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const char* sizes[] = {"20x10, 8 planes", "30x12, 1 plane", "16x16, 8 planes"};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const std::string output = path("doc-" + std::to_string(k + 1) + ".jbg");
        const std::string start = "jbig: " + document + " -> " + output + ": " + sizes[k];
        const std::size_t at = run.err.find(start);
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(line.find(", " + jbigtool::countText(pages[k].size()) + " -> " +
                            jbigtool::countText(fs::file_size(output)) + " bytes"),
                  std::string::npos)
            << line;
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
}

// An output folder that the system will not make is an I/O failure, not a usage error.
TEST_F(JbigTool, anOutputFolderThatCannotBeMadeFailsWithoutUsageHint)
{
    const std::string input = put("page.pgm", greyPicture(20, 20));
    fs::create_directory(path("locked"));
    fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    std::string folder = path("locked/out");
    // Permissions bind no superuser: a file system that refuses folders stands in.
    if (::mkdir(folder.c_str(), 0777) == 0) {
        ::rmdir(folder.c_str());
        folder = "/sys/jbig-test-out";
        if (::mkdir(folder.c_str(), 0777) == 0) {
            ::rmdir(folder.c_str());
            fs::permissions(path("locked"), fs::perms::owner_all);
            GTEST_SKIP() << "no folder here refuses to be made";
        }
    }
    const int refusal = errno;
    const RunResult run = runTool({"encode", "-o", folder, input});
    fs::permissions(path("locked"), fs::perms::owner_all);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "jbig: output directory '" + folder + "' cannot be made: " + std::strerror(refusal) + "\n");
    // A folder above it that is missing is still the user's mistake, told as a usage error.
    const RunResult missing = runTool({"encode", "-o", path("no/such"), input});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("(-o makes one folder only) (try 'jbig encode --help')"), std::string::npos)
        << missing.err;
}

// Every help line fits 80 columns when the help does not go to a terminal, and nothing of the
// descriptions is lost to the wrapping.
TEST_F(JbigTool, helpLinesFitEightyColumns)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"encode", "--help"}, {"decode", "--help"}, {"info", "--help"}}) {
        SCOPED_TRACE(args.front());
        const RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0);
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line))
            EXPECT_LE(line.size(), 80u) << line;
    }
    const std::string decode = flowed(runTool({"decode", "--help"}).out);
    EXPECT_NE(decode.find("So 700x300 of a 2550x1000 page in 4 layers gives 638x250"), std::string::npos);
    EXPECT_NE(decode.find("without it the file fails and no output is left"), std::string::npos);
    // The ranges shown are those taken.
    const std::string encode = flowed(runTool({"encode", "--help"}).out);
    EXPECT_NE(encode.find("--stripe-lines N:1..65535"), std::string::npos);
    EXPECT_NE(encode.find("a file of one layer has the DPON flag set"), std::string::npos);
}

// A module that cannot be loaded is named once, with the system's reason.
TEST_F(JbigTool, aModuleThatCannotLoadIsNamedOnce)
{
    const std::string broken = put("broken.so", "not a library\n");
    for (const std::string& module : {std::string("/no/such.so"), broken}) {
        SCOPED_TRACE(module);
        const RunResult run = runTool({"--module", module, "info", toolData("text_333x200.r2d2.jbg")});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("jbig: cannot load the filter module: " + module + ": ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find(module), run.err.rfind(module)) << run.err;
        EXPECT_EQ(run.err.find("cannot load the module"), std::string::npos) << run.err;
    }
}

// Installed, the tool finds the module below the library folder and tells its place without
// the "bin/.." it was reached by.
TEST_F(JbigTool, versionTellsTheModulePathNormalised)
{
    fs::create_directories(path("tree/bin"));
    const fs::path moduleFolder = fs::path(path("tree/bin")) / JBIG_MODULE_FROM_BINDIR;
    fs::create_directories(moduleFolder);
    fs::copy_file(JBIG_TOOL_PATH, path("tree/bin/jbig"));
    fs::copy_file(JBG_FILTER_MODULE_PATH, moduleFolder / fs::path(JBG_FILTER_MODULE_PATH).filename());
    const std::string command = "env -u JBIG_FILTER_MODULE " + path("tree/bin/jbig") + " --version";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    EXPECT_EQ(::pclose(pipe), 0) << out;
    const std::string expected =
        (moduleFolder.lexically_normal() / fs::path(JBG_FILTER_MODULE_PATH).filename()).string();
    EXPECT_NE(out.find("filter module: " + expected + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("/../"), std::string::npos) << out;
}

}   // namespace
}   // namespace jbigtooltest
