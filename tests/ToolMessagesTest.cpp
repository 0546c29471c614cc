// What the jbig tool tells its user: each command line below is run in a scratch folder, as a
// user would type it, and the whole of standard error is compared with what the user must read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ToolProcess.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string err;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct MessageCase {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;   // the whole of standard error
    std::string input = "";
};

class ToolMessages : public tooltest::ScratchFolder {
protected:
    ToolMessages() : ScratchFolder("jbigmessages-") {}

    std::string read(const std::string& name) const { return slurp(dir_ / name); }

    // The tool run in the scratch folder with `args`, standard input from `input` there (none:
    // /dev/null), standard output discarded.
    ToolRun run(const std::vector<std::string>& args, const std::string& input = "") const
    {
        const fs::path errPath = dir_ / ".stderr";
        tooltest::Launch launch;
        launch.args = args;
        launch.in = input;
        launch.err = errPath.string();
        launch.dir = dir_.string();
        launch.unset = {"JBIG_MAX_MEMORY"};
        launch.environment = {{"JBIG_FILTER_MODULE", JBG_FILTER_MODULE_PATH}};
        ToolRun result;
        result.exitCode = tooltest::waitForTool(tooltest::launchTool(launch)).exitCode;
        result.err = slurp(errPath);
        fs::remove(errPath);
        return result;
    }

    // Each case run, its exit status and the whole of its standard error compared.
    void expectMessages(const std::vector<MessageCase>& cases) const
    {
        for (const MessageCase& c : cases) {
            SCOPED_TRACE(c.name);
            const ToolRun result = run(c.args, c.input);
            EXPECT_EQ(result.exitCode, c.exitCode);
            EXPECT_EQ(result.err, c.message);
        }
    }
};

// A PBM of `width` x `height`, every pixel white.
std::string whitePbm(int width, int height)
{
    return "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
           std::string(std::size_t((width + 7) / 8) * std::size_t(height), '\0');
}

}   // namespace

// A missing folder is named as missing, not as a file that could not be made beside the output;
// -o makes one folder and says which one above it is missing.
TEST_F(ToolMessages, missingFoldersAreNamed)
{
    put("page.pbm", whitePbm(16, 16));
    put("file.pbm", whitePbm(16, 16));
    ASSERT_EQ(run({"encode", "page.pbm", "page.jbg"}).exitCode, 0);
    fs::create_directory(dir_ / "a");
    expectMessages({
        {"decode into a missing folder",
         {"decode", "page.jbg", "nodir/page.pbm"},
         1,
         "jbig: nodir/page.pbm: cannot write: folder 'nodir' does not exist\n"},
        {"encode into a missing folder",
         {"encode", "page.pbm", "nodir/deeper/page.jbg"},
         1,
         "jbig: nodir/deeper/page.jbg: cannot write: folder 'nodir' does not exist\n"},
        {"a file where a folder should be",
         {"decode", "page.jbg", "file.pbm/page.pbm"},
         1,
         "jbig: file.pbm/page.pbm: cannot write: 'file.pbm' is not a folder\n"},
        {"-o with two levels missing",
         {"encode", "-o", "a/b/c/", "page.pbm"},
         2,
         "jbig: encode: output directory 'a/b/c/' cannot be made: folder 'a/b' does not exist (-o "
         "makes one folder only) (try 'jbig encode --help')\n"},
        {"-o naming a file",
         {"encode", "-o", "file.pbm", "page.pbm"},
         2,
         "jbig: encode: output directory 'file.pbm' is not a folder (try 'jbig encode --help')\n"},
    });
    EXPECT_FALSE(fs::exists(dir_ / "nodir"));
    EXPECT_FALSE(fs::exists(dir_ / "a" / "b"));
    // One missing level is what -o makes.
    const ToolRun made = run({"encode", "-q", "-o", "a/b/", "page.pbm"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(fs::exists(dir_ / "a" / "b" / "page.jbg"));
}

// Every refused save parameter is told by what caused it; no picture under 8 pixels is said to
// be too small "for the chosen layers" when no layers were chosen.
TEST_F(ToolMessages, refusedSavesNameTheirCause)
{
    put("small.pbm", whitePbm(4, 4));
    put("narrow.pbm", whitePbm(7, 100));
    put("page.pbm", whitePbm(65, 63));
    const std::string tooSmall = "the picture is 4x4 pixels: a JBIG file needs at least 8 pixels on each side";
    expectMessages({
        {"4x4, no layers", {"encode", "small.pbm", "small.jbg"}, 1, "jbig: small.pbm: " + tooSmall + "\n"},
        {"4x4 in memory",
         {"encode", "--in-memory", "small.pbm", "small.jbg"},
         1,
         "jbig: small.pbm: " + tooSmall + "\n"},
        {"4x4 from standard input", {"encode", "-", "small.jbg"}, 1, "jbig: -: " + tooSmall + "\n", "small.pbm"},
        {"7 wide",
         {"encode", "--layers", "3", "narrow.pbm", "narrow.jbg"},
         1,
         "jbig: narrow.pbm: the picture is 7x100 pixels: a JBIG file needs at least 8 pixels on each side\n"},
        {"--size below the smallest layer",
         {"encode", "--layers", "1", "--size", "4x4", "page.pbm", "page.jbg"},
         1,
         "jbig: page.pbm: --size 4x4 with --layers 1 leaves the smallest layer under 8 pixels on a side: ask for "
         "a larger size or fewer layers\n"},
        {"the status name under -v",
         {"-v", "encode", "small.pbm", "small.jbg"},
         1,
         "jbig: small.pbm: " + tooSmall + " (JbgErrBadParameter)\n"},
    });
    EXPECT_FALSE(fs::exists(dir_ / "small.jbg"));
    EXPECT_FALSE(fs::exists(dir_ / "page.jbg"));
}

// Images of formats the tool does not read are named by their first bytes, whatever their file
// name says, with the way to convert them.
TEST_F(ToolMessages, foreignImagesAreNamedWithTheirConversion)
{
    put("photo.jpg", "\xFF\xD8\xFF\xE0\x00\x10JFIF");
    put("anim.gif", "GIF89a\x01\x00\x01\x00");
    put("old.gif", "GIF87a\x01\x00\x01\x00");
    put("intel.tif", std::string("II*\0\x08\0\0\0", 8));
    put("motorola.tif", std::string("MM\0*\0\0\0\x08", 8));
    put("paint.bmp", "BM\x3A\0\0\0\0\0\0\0");
    put("doc.pdf", "%PDF-1.5\n%\xE2\xE3\n");
    put("misnamed.pbm", "\xFF\xD8\xFF\xDB\x00\x43");
    put("text.txt", "hello, world\n");
    const std::string notRead = "not a netpbm or PNG image: convert it first, as in ";
    expectMessages({
        {"JPEG",
         {"encode", "photo.jpg", "out.jbg"},
         1,
         "jbig: photo.jpg: a JPEG image, " + notRead + "'jpegtopnm IN.jpg | jbig encode - OUT.jbg'\n"},
        {"JPEG named .pbm",
         {"encode", "misnamed.pbm", "out.jbg"},
         1,
         "jbig: misnamed.pbm: a JPEG image, " + notRead + "'jpegtopnm IN.jpg | jbig encode - OUT.jbg'\n"},
        {"JPEG on standard input",
         {"encode", "-", "out.jbg"},
         1,
         "jbig: -: a JPEG image, " + notRead + "'jpegtopnm IN.jpg | jbig encode - OUT.jbg'\n",
         "photo.jpg"},
        {"GIF 89a",
         {"encode", "anim.gif", "out.jbg"},
         1,
         "jbig: anim.gif: a GIF image, " + notRead + "'giftopnm IN.gif | jbig encode - OUT.jbg'\n"},
        {"GIF 87a",
         {"encode", "old.gif", "out.jbg"},
         1,
         "jbig: old.gif: a GIF image, " + notRead + "'giftopnm IN.gif | jbig encode - OUT.jbg'\n"},
        {"TIFF, little-endian",
         {"encode", "intel.tif", "out.jbg"},
         1,
         "jbig: intel.tif: a TIFF image, " + notRead + "'tifftopnm IN.tif | jbig encode - OUT.jbg'\n"},
        {"TIFF, big-endian",
         {"encode", "motorola.tif", "out.jbg"},
         1,
         "jbig: motorola.tif: a TIFF image, " + notRead + "'tifftopnm IN.tif | jbig encode - OUT.jbg'\n"},
        {"BMP",
         {"encode", "paint.bmp", "out.jbg"},
         1,
         "jbig: paint.bmp: a BMP image, " + notRead + "'bmptopnm IN.bmp | jbig encode - OUT.jbg'\n"},
        {"PDF",
         {"encode", "doc.pdf", "out.jbg"},
         1,
         "jbig: doc.pdf: a PDF document, not a netpbm or PNG image: render its pages first, as in 'pdftoppm "
         "-mono -r 300 -singlefile -f 1 -l 1 IN.pdf page' (page.pbm)\n"},
        {"JBIG",
         {"encode", testsupport::dataPath("tool/text_333x200.r0d0.jbg"), "out.jbg"},
         1,
         "jbig: " + testsupport::dataPath("tool/text_333x200.r0d0.jbg") +
             ": a JBIG file, not a netpbm or PNG image: 'jbig decode' makes an image of it\n"},
        {"anything else", {"encode", "text.txt", "out.jbg"}, 1, "jbig: text.txt: not a netpbm or PNG image\n"},
    });
    EXPECT_FALSE(fs::exists(dir_ / "out.jbg"));
}

// The module's status names are for a report to the developers: only -v shows them.
TEST_F(ToolMessages, statusNamesOnlyWithVerbose)
{
    put("page.pbm", whitePbm(16, 16));
    const std::string cut = testsupport::dataPath("tool/e11_cut_mid_stripe.jbg");
    const std::string corrupt = testsupport::dataPath("tool/e01_marker_reserve.jbg");
    expectMessages({
        {"not JBIG", {"decode", "page.pbm", "out.pbm"}, 1, "jbig: page.pbm: not a JBIG file\n"},
        {"not JBIG, -v",
         {"-v", "decode", "page.pbm", "out.pbm"},
         1,
         "jbig: page.pbm: not a JBIG file (JbgErrNotJbig)\n"},
        {"info, -v after the command",
         {"info", "-v", "page.pbm"},
         1,
         "jbig: page.pbm: not a JBIG file (JbgErrNotJbig)\n"},
        {"corrupt", {"decode", corrupt, "out.pbm"}, 1, "jbig: " + corrupt + ": corrupt stream\n"},
        {"cut short in memory",
         {"decode", "-f", "--in-memory", cut, "out.pbm"},
         1,
         "jbig: " + cut +
             ": truncated: 24 of 40 lines decoded; nothing written (--keep-partial writes the lines decoded, the rest "
             "white)\n"},
        {"cut short in memory, -v",
         {"-v", "decode", "-f", "--in-memory", cut, "out.pbm"},
         1,
         "jbig: " + cut +
             ": truncated: 24 of 40 lines decoded; nothing written (--keep-partial writes the lines decoded, the rest "
             "white) (JbgNeedMoreData)\n"},
    });
}

// --to takes a format's name in any case, as the output's extension is taken.
TEST_F(ToolMessages, formatNamesInAnyCase)
{
    put("page.pbm", whitePbm(16, 16));
    ASSERT_EQ(run({"encode", "page.pbm", "page.jbg"}).exitCode, 0);
    const std::string pngSignature("\x89PNG\r\n\x1A\n", 8);
    for (const char* to : {"PNG", "Png", "png"}) {
        SCOPED_TRACE(to);
        const ToolRun result = run({"decode", "--to", to, "page.jbg", "out"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(read("out").substr(0, 8), pngSignature);
        fs::remove(dir_ / "out");
    }
    ASSERT_EQ(run({"decode", "--to", "PBM", "page.jbg", "out"}).exitCode, 0);
    EXPECT_EQ(read("out"), whitePbm(16, 16));
    const ToolRun unknown = run({"decode", "--to", "JPG", "page.jbg", "out.pbm"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_EQ(unknown.err, "jbig: --to: 'JPG' is not one of pbm, pgm, ppm, pnm, pam, png (try 'jbig decode --help')\n");
}

// A picture whose layers share a size: a 1x1 picture stored in two layers has two 1x1 layers,
// of which the decoder reaches the upper one only; --size 1x1 decodes it.
TEST_F(ToolMessages, repeatedLayerSizesDecode)
{
    const std::string file = testsupport::dataPath("tool/one_1x1_two_layers.jbg");   // one black pixel
    for (const std::vector<std::string>& options : {std::vector<std::string>{"--size", "1x1"},
                                                    {"--size", "1x1", "--exact-size"},
                                                    {"-q", "--size", "5x5"},
                                                    {"--size", "1x1", "--in-memory"},
                                                    {}}) {
        std::vector<std::string> args = {"decode"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {file, "one.pbm"});
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun result = run(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read("one.pbm"), std::string("P4\n1 1\n\x80"));
        fs::remove(dir_ / "one.pbm");
    }
}

// decode --size: a listed size decodes that layer; any other size picks the layer as the help
// tells it: the full width over the width asked, rounded up unless less than 0.05 above a whole
// number, gives the halvings (1: none, 2 or 3: one, 4 to 7: two, 8 to 15: three).
TEST_F(ToolMessages, sizeChoosesTheLayerTheHelpDescribes)
{
    const std::string page = testsupport::dataPath("../../samples/page_text_2550x1000.pbm");
    ASSERT_EQ(run({"encode", "--layers", "4", page, "page.jbg"}).exitCode, 0);
    const struct {
        const char* size;
        const char* written;
    } cases[] = {
        {"700x300", "638 250"},                                // the help's example: 3.6, rounded up 4
        {"2550x1000", "2550 1000"},                            // a listed size
        {"319x125", "319 125"},     {"2430x1", "2550 1000"},   // 1.049: not rounded up
        {"2420x1", "1275 500"},                                // 1.054: 2
        {"850x9999", "1275 500"},                              // 3
        {"849x1", "1275 500"},                                 // 3.004: not rounded up
        {"830x1", "638 250"},                                  // 3.07: 4
        {"364x1", "638 250"},                                  // 7.005: not rounded up
        {"360x1", "319 125"},                                  // 7.08: 8
        {"1x1", "319 125"},                                    // never below the smallest layer
        {"0x600", "1275 500"},                                 // W of 0: by the height, 1000 / 600 rounded up is 2
        {"9000x9000", "2550 1000"},                            // above the full size: the full size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const ToolRun result = run({"-q", "decode", "--size", c.size, "page.jbg", "out.pbm"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::string header = "P4\n" + std::string(c.written) + "\n";
        EXPECT_EQ(read("out.pbm").substr(0, header.size()), header);
        fs::remove(dir_ / "out.pbm");
    }
}
