// Our TIFF files against other readers and theirs against ours. The TIFF programs and netpbm's
// tifftopnm run as separate processes only (never with a JBIG compression); where they are
// absent the tests skip and say which program is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FaxCodec.h"
#include "TiffTestSupport.h"

using namespace jbgtiff;
using namespace tifftest;
using testsupport::TempFile;

namespace {

// A macro and not a function because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on. The first absent program, in
// the order given, is the one named.
#define REQUIRE_PROGRAMS(...)                                                                                          \
    do {                                                                                                               \
        for (const char* program : {__VA_ARGS__})                                                                      \
            if (findProgram(program).empty())                                                                          \
                GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh)";                              \
    } while (0)

// The stored page and a wide one of long runs, so that make-up codes past 2560 are used.
std::vector<BiLevelPage> interopPages()
{
    std::vector<BiLevelPage> pages = {readPbm(testsupport::dataPath("tiff/page.pbm"))};
    BiLevelPage wide;
    wide.width = 5203;
    wide.height = 24;
    // A row takes (5203 + 7) / 8 = 651 bytes, and the last byte holds only three pixels (5203 =
    // 650 x 8 + 3). All bits start at 0, white, and the loop below only sets bits, so the five
    // padding bits of a row stay 0, as the comparisons of whole rows need.
    wide.stride = (wide.width + 7) / 8;
    wide.rows.assign(wide.stride * wide.height, 0);
    // The fixed seed gives the same page at each run, so a failure can be repeated.
    testsupport::XorShift random{77};
    for (std::uint32_t y = 0; y < wide.height; ++y) {
        // The white run at the left is 0 to 2999 pixels, short of the width, so each row gets at
        // least one black run.
        std::uint32_t x = random.next() % 3000;
        while (x < wide.width) {
            // Rows 0, 3, 6 and so on draw black runs of 1 to 2700 pixels, the others of 1 to 9, so
            // the page has both very long runs and dense changes.
            const std::uint32_t run = 1 + random.next() % (y % 3 == 0 ? 2700 : 9);
            // A run is cut at the width: 9 pixels from x = 5200 set 5200 to 5202 only and leave
            // the padding alone. Pixel 10 is bit 0x80 >> 2 = 0x20 of byte 1.
            for (std::uint32_t i = x; i < std::min(x + run, wide.width); ++i)
                wide.rows[y * wide.stride + i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            // The 1 keeps at least one white pixel after a run, so two draws never merge into one
            // longer run.
            x += run + 1 + random.next() % 400;
        }
    }
    pages.push_back(wide);
    return pages;
}

// ASSERT_* needs a function that returns void, so a failed write is only recorded here; the vector
// is returned as it is and the caller goes on with it.
std::vector<std::uint8_t> writeOne(const BiLevelPage& page, std::uint16_t compression)
{
    std::vector<std::uint8_t> file;
    const TiffResult result = writeTiff({writePageOf(page, compression)}, file);
    EXPECT_TRUE(result.ok()) << result.message;
    return file;
}

// Shared by the test of other readers and the round trip of the shared sets, so a compression
// added here goes through both.
const struct {
    const char* name;
    std::uint16_t compression;
} ourCompressions[] = {
    {"G4", tiffcompression::T6},
    {"T.4 2-D", tiffcompression::T4},
    {"Modified Huffman", tiffcompression::ModifiedHuffman},
    {"none", tiffcompression::None},
    {"Deflate", tiffcompression::Deflate},
};

// tiffcp does the decoding under test: it expands our file to an uncompressed one, and tifftopnm
// only turns that into a PBM for readPbm.
TEST(TiffInterop, otherReadersDecodeOurFilesToOurPixels)
{
    REQUIRE_PROGRAMS("tiffcp", "tiffinfo", "tifftopnm");
    for (const BiLevelPage& page : interopPages()) {
        for (const auto& c : ourCompressions) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(page.width));
            TempFile ours("ours.tif"), plain("plain.tif"), pbm("back.pbm");
            testsupport::writeFile(ours.path(), writeOne(page, c.compression));
            std::string errors;
            ASSERT_EQ(run("tiffinfo " + ours.path() + " >/dev/null", &errors), 0);
            // A reader can warn about a tag and still exit with 0, so the captured text is
            // searched as well.
            EXPECT_EQ(errors.find("Warning"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("Error"), std::string::npos) << errors;
            ASSERT_EQ(run("tiffcp -c none " + ours.path() + " " + plain.path(), &errors), 0) << errors;
            // Stricter than for tiffinfo: any captured text at all fails the test.
            EXPECT_EQ(errors, "");
            ASSERT_EQ(run("tifftopnm " + plain.path() + " >" + pbm.path()), 0);
            EXPECT_EQ(readPbm(pbm.path()).rows, page.rows);
        }
    }
}

// The source is our uncompressed file, so tiffcp does all the encoding and our reader decodes the
// result. Seven codings in four variants make 28 files for each page.
TEST(TiffInterop, weDecodeWhatOtherWritersWrite)
{
    REQUIRE_PROGRAMS("tiffcp");
    const char* options[] = {"g3:2d", "g3:1d", "g3:2d:fill", "g4", "packbits", "lzw", "zip"};
    for (const BiLevelPage& page : interopPages()) {
        TempFile source("source.tif");
        testsupport::writeFile(source.path(), writeOne(page, tiffcompression::None));
        for (const char* option : options) {
            // The variants change how the file is laid out, not the picture: bits reversed within
            // each byte, seven rows to a strip, big-endian order. Seven rows leave a short last
            // strip: 24 rows make strips of 7, 7, 7 and 3.
            for (const char* extra : {"", " -f lsb2msb", " -r 7", " -B"}) {
                SCOPED_TRACE(std::string(option) + extra + ", width " + std::to_string(page.width));
                TempFile theirs("theirs.tif");
                ASSERT_EQ(run(std::string("tiffcp -c ") + option + extra + " " + source.path() + " " + theirs.path()),
                          0);
                const ReadBack back = readAll(testsupport::readFile(theirs.path()));
                ASSERT_TRUE(back.opened.ok()) << back.opened.message;
                ASSERT_EQ(back.images.size(), 1u);
                EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
                EXPECT_EQ(back.images[0].data, page.rows);
            }
        }
    }
}

// Grey and colour pages through the predictor, which bi-level pages never use.
TEST(TiffInterop, weDecodeOtherWritersPredictorPages)
{
    REQUIRE_PROGRAMS("tiffcp");
    for (const TiffPixels pixels : {TiffPixels::Grey8, TiffPixels::Grey16, TiffPixels::Rgb8}) {
        const std::uint32_t width = 123, height = 17;
        // Bytes in a row of 123 pixels: 123 for grey 8, 246 for grey 16, 369 for RGB. None has
        // padding bits.
        const std::size_t stride = width * (pixels == TiffPixels::Grey8 ? 1u : pixels == TiffPixels::Grey16 ? 2u : 3u);
        std::vector<std::uint8_t> data(stride * height);
        // i / stride is the row, so rows differ. For grey 8, byte 123 is the first of row 1: 861 ^
        // 13 = 848, stored as its low byte 80.
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((i * 7) ^ (i / stride * 13));
        TiffWritePage page;
        page.width = width;
        page.height = height;
        page.pixels = pixels;
        page.stride = stride;
        page.data = data.data();
        page.compression = tiffcompression::None;
        // In a big-endian file the 16-bit samples are swapped as well as the tags, yet both files
        // must read back as the same bytes.
        for (const bool bigEndian : {false, true}) {
            std::vector<std::uint8_t> file;
            ASSERT_TRUE(writeTiff({page}, file, TiffWriteOptions{bigEndian}).ok());
            TempFile source("source.tif");
            testsupport::writeFile(source.path(), file);
            // The suffix :2 asks for horizontal differencing; the two options without it check the
            // same pages with no predictor to undo.
            for (const char* option : {"lzw:2", "zip:2", "lzw", "packbits"}) {
                SCOPED_TRACE(std::string(option) + ", form " + std::to_string(static_cast<int>(pixels)) +
                             (bigEndian ? ", MM" : ""));
                TempFile theirs("theirs.tif");
                ASSERT_EQ(run(std::string("tiffcp -c ") + option + " " + source.path() + " " + theirs.path()), 0);
                const ReadBack back = readAll(testsupport::readFile(theirs.path()));
                ASSERT_TRUE(back.opened.ok()) << back.opened.message;
                ASSERT_EQ(back.images.size(), 1u);
                EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
                EXPECT_EQ(back.images[0].data, data);
            }
        }
    }
}

// Raw fax rows from our encoder made into TIFF by the fax program, in each of its output codings.
TEST(TiffInterop, weDecodeTheFaxProgramsOutputOfOurRawRows)
{
    REQUIRE_PROGRAMS("fax2tiff");
    const BiLevelPage page = readPbm(testsupport::dataPath("tiff/page.pbm"));
    // A raw fax file has no header to describe it, so inputFlags must agree with the encoder's
    // settings beside it: -3 or -4 with the coding, -1 or -2 with twoDimensional, -A with
    // alignEol. The width is passed with -X for the same reason.
    const struct {
        const char* name;
        FaxCoding coding;
        bool twoDimensional, alignEol;
        const char* inputFlags;
    } inputs[] = {
        {"T.4 1-D", FaxCoding::T4, false, false, "-3 -1"},
        {"T.4 1-D aligned", FaxCoding::T4, false, true, "-3 -1 -A"},
        {"T.4 2-D", FaxCoding::T4, true, false, "-3 -2"},
        {"T.6", FaxCoding::T6, false, false, "-4"},
    };
    for (const auto& input : inputs) {
        FaxEncodeParams params;
        params.coding = input.coding;
        params.width = page.width;
        params.height = page.height;
        params.stride = page.stride;
        params.twoDimensional = input.twoDimensional;
        params.alignEol = input.alignEol;
        std::vector<std::uint8_t> raw;
        ASSERT_EQ(encodeFax(params, page.rows.data(), page.rows.size(), raw), FaxStatus::Ok);
        TempFile rawFile("page.fax");
        testsupport::writeFile(rawFile.path(), raw);
        for (const char* output : {"-7", "-8", "-5 -m", "-r 16"}) {
            SCOPED_TRACE(std::string(input.name) + ", output " + output);
            TempFile tiff("fax.tif");
            std::string errors;
            ASSERT_EQ(run(std::string("fax2tiff -M ") + input.inputFlags + " " + output + " -X " +
                              std::to_string(page.width) + " -o " + tiff.path() + " " + rawFile.path(),
                          &errors),
                      0)
                << errors;
            EXPECT_EQ(errors.find("bad"), std::string::npos) << errors;
            const ReadBack back = readAll(testsupport::readFile(tiff.path()));
            ASSERT_TRUE(back.opened.ok()) << back.opened.message;
            ASSERT_EQ(back.images.size(), 1u);
            EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
            // From T.6 input the fax program takes the end-of-block mark for one more row, and
            // writes it white; every row before it must be ours.
            const TiffImage& image = back.images[0];
            // For a T.6 input of 160 rows this expects 161, for T.4 exactly 160. It must stop the
            // test on a mismatch, since the iterators below would run past the end of a shorter
            // image.
            ASSERT_EQ(image.height, page.height + (input.coding == FaxCoding::T6 ? 1u : 0u));
            const std::vector<std::uint8_t> ours(image.data.begin(),
                                                 image.data.begin() + static_cast<std::ptrdiff_t>(page.rows.size()));
            EXPECT_EQ(ours, page.rows);
            // What follows our rows must be white. For T.4 the range is empty and the check holds
            // trivially.
            EXPECT_TRUE(std::all_of(image.data.begin() + static_cast<std::ptrdiff_t>(page.rows.size()),
                                    image.data.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

// The bi-level pages of the shared sets through each written compression and back, several
// pages to a file.
TEST(TiffSharedSets, everyBiLevelPageRoundTripsThroughEachCompression)
{
    const std::string shared = testsupport::sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    std::vector<BiLevelPage> pages;
    // The size test comes first because path.size() - 4 would wrap around for a shorter path and
    // make compare throw.
    for (const char* set : {"corpus", "golden"})
        for (const std::string& path : testsupport::netpbmFilesIn(shared + "/" + set))
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".pbm") == 0)
                pages.push_back(readPbm(path));
    // With no pages the loops below would check nothing and the test would pass.
    ASSERT_FALSE(pages.empty());
    for (const auto& c : ourCompressions) {
        SCOPED_TRACE(c.name);
        // A TiffWritePage points at its pixels and does not own them, so pages must stay unchanged
        // until writeTiff returns.
        std::vector<TiffWritePage> writes;
        for (const BiLevelPage& page : pages)
            writes.push_back(writePageOf(page, c.compression));
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(writeTiff(writes, file).ok());
        const ReadBack back = readAll(file);
        ASSERT_TRUE(back.opened.ok()) << back.opened.message;
        ASSERT_EQ(back.images.size(), pages.size());
        for (std::size_t p = 0; p < pages.size(); ++p) {
            EXPECT_TRUE(back.results[p].ok()) << back.results[p].message;
            EXPECT_EQ(back.images[p].data, pages[p].rows) << "page " << p + 1;
        }
    }
}

}   // namespace
