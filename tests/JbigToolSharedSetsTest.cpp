// The jbig tool over the full shared sets, when JBG_SHARED_DIR names them.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// The full shared sets, when JBG_SHARED_DIR names them

TEST_F(JbigTool, sharedConformanceStreams)
{
    // Without the folder the test is skipped rather than failed, so the suite also runs where the
    // sets are not at hand.
    const std::string shared = sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::string folder = shared + "/conformance";
    const std::vector<testsupport::ConformanceCase> cases = testsupport::readConformanceManifest(folder);
    for (const testsupport::ConformanceCase& c : cases) {
        SCOPED_TRACE(c.file);
        // The output takes the extension of the stored image, so that decode writes the same kind
        // of file and the bytes can be compared.
        const std::string extension = fs::path(c.image).extension().string();
        // The stored images hold the planes merged as plain binary, without palette.
        const RunResult run =
            runTool({"decode", "--format", "plain", "--raw", folder + "/" + c.file, path("out" + extension)});
        // A load that ends early or fails leaves lines undecoded, which the tool reports with exit 1.
        const bool complete = c.loadStatus == JbgOk && c.lines == c.height;
        EXPECT_EQ(run.exitCode, complete ? 0 : 1) << run.err;
        // Other kinds are held to their exit code alone; their pictures are not compared.
        if (c.kind == "valid") {
            EXPECT_EQ(readFile(path("out" + extension)), readFile(folder + "/" + c.image));
        }
        // The next case may reuse this name and passes no -f. Removing a file that a failed decode
        // never made is no error.
        fs::remove(path("out" + extension));
    }
    // A manifest read as empty would run no case and pass; at least 41 cases are required.
    EXPECT_GT(cases.size(), 40u);
}

TEST_F(JbigTool, sharedGoldenStreams)
{
    const std::string shared = sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::string folder = shared + "/golden";
    const std::vector<testsupport::GoldenCase> cases = testsupport::readGoldenManifest(folder);
    for (const testsupport::GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The golden streams hold the planes of the maxval, whatever the samples.
        std::vector<std::string> args = {"encode", "--keep-depth"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        args.push_back(folder + "/" + c.image);
        args.push_back(path("out.jbg"));
        const RunResult run = runTool(args);
        if (c.result == JbgErrBadParameter) {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_FALSE(fs::exists(path("out.jbg")));
        } else if (c.layerCountOut < c.layers && c.layers > 1) {
            // The module stores fewer layers than these cases ask for; the tool fails such a file,
            // naming the most it takes, and writes the golden stream when asked for that many (the
            // request's count comes back as 0 where one layer is stored).
            const std::uint32_t most = std::max(c.layerCountOut, 1u);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_NE(run.err.find("takes " + std::to_string(most) + " layer"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(path("out.jbg")));
            auto layersAt = std::find(args.begin(), args.end(), "--layers");
            ASSERT_NE(layersAt, args.end());
            *(layersAt + 1) = std::to_string(most);
            const RunResult again = runTool(args);
            EXPECT_EQ(again.exitCode, 0) << again.err;
            EXPECT_EQ(withoutPaletteSegment(readFile(path("out.jbg"))), readFile(folder + "/" + c.stream));
        } else {
            ASSERT_FALSE(c.stream.empty());
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(withoutPaletteSegment(readFile(path("out.jbg"))), readFile(folder + "/" + c.stream));
        }
        fs::remove(path("out.jbg"));
    }
    EXPECT_GT(cases.size(), 90u);
}

// Kind, size, maxval and samples of a raw netpbm file; the corpus headers carry comments.
std::vector<std::string> netpbmContent(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // P4 has no maxval, so its header ends after kind, width and height; the other kinds have a
    // fourth token.
    const int tokens = bytes.size() > 1 && bytes[1] == '4' ? 3 : 4;
    while (static_cast<int>(fields.size()) < tokens && pos < bytes.size()) {
        // The comment is skipped up to its newline, which the next pass drops as white space.
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n')
                ++pos;
        } else if (std::isspace(bytes[pos]) != 0) {
            ++pos;
        } else {
            std::string token;
            while (pos < bytes.size() && std::isspace(bytes[pos]) == 0)
                token.push_back(static_cast<char>(bytes[pos++]));
            fields.push_back(token);
        }
    }
    // Exactly one byte of white space parts header and samples. More must not be skipped, since a
    // sample may itself be 0x0A or 0x20. A file that ends with its last token gives an empty
    // field, thanks to the clamp.
    fields.emplace_back(bytes.begin() + long(std::min(pos + 1, bytes.size())), bytes.end());
    return fields;
}

// One run encodes the whole corpus and a second decodes it, so several inputs and an output folder
// are tried as well.
TEST_F(JbigTool, sharedCorpusRoundTrips)
{
    const std::string shared = sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::vector<std::string> inputs = testsupport::netpbmFilesIn(shared + "/corpus");
    ASSERT_FALSE(inputs.empty());
    std::vector<std::string> args = {"encode", "--layers", "3", "-o", path("jbig")};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    args = {"decode", "-o", path("back")};
    // scan.pbm becomes jbig/scan.jbg and then back/scan.pbm, so no two corpus files may differ
    // only in extension.
    for (const std::string& input : inputs)
        args.push_back(path("jbig/" + fs::path(input).stem().string() + ".jbg"));
    run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& input : inputs)
        EXPECT_EQ(netpbmContent(readFile(path("back/" + fs::path(input).filename().string()))),
                  netpbmContent(readFile(input)))
            << input;
}

}   // namespace
