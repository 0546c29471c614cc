// jbig encode then decode: matching options give the same samples back, in every image format.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// Round trips: encoding and decoding with matching options gives the same samples back

TEST_F(JbigTool, roundTripsKeepTheSamples)
{
    // Ten pixels a row leaves the second packed byte partly filled, so padding is covered too. The
    // header comment must be skipped by the reader. The same picture is built twice, as digits
    // here and packed in rawPbm.
    std::string textPbm = "P1\n# plain bitmap\n10 9\n";
    std::string rawPbm = "P4\n10 9\n";
    for (int y = 0; y < 9; ++y) {
        // The row is built in 16 bits with x = 0 at the top bit, so ten pixels fill bits 15 to 6
        // and the low six stay zero as padding. Row 0 has x = 0, 4 and 8 black: 0x8000 | 0x0800 |
        // 0x0080 = 0x8880, written high byte first as 0x88 0x80.
        std::uint32_t row = 0;
        for (int x = 0; x < 10; ++x) {
            const bool black = (x + 3 * y) % 4 == 0;
            textPbm += black ? "1" : "0";   // plain PBM digits may run together
            row |= black ? 0x8000u >> x : 0;
        }
        // Rows end in a space or a newline by turns, since plain PBM takes either between digits.
        // The last row, y = 8, ends in a space, so the file has no final newline.
        textPbm += y % 2 ? "\n" : " ";
        rawPbm += static_cast<char>(row >> 8);
        rawPbm += static_cast<char>(row & 0xFF);
    }
    const std::string plainPbm = put("plain.pbm", textPbm);
    const std::string plainExpected = put("plain.expected.pbm", rawPbm);
    const std::string grey12 = put("grey12.pgm", pgm(17, 9, 4095, ramp(17 * 9, 4095, 37)));
    const std::string grey16 = toolData("grey16_65x33.pgm");
    const std::string grey3 = put("grey3.pgm", pgm(20, 10, 7, ramp(200, 7, 3)));
    std::string rgbaSamples;
    // Each sample keeps the low byte of i * 7 + i / 4, where i / 4 is the pixel's index: i = 37
    // gives 259 + 9 = 268, stored as 12.
    for (int i = 0; i < 8 * 9 * 4; ++i)
        rgbaSamples.push_back(static_cast<char>(i * 7 + i / 4));
    // The samples are appended as a std::string because they contain zero bytes (the first sample
    // is one), which a C string would end at.
    const std::string rgba =
        put("rgba.pam", "P7\nWIDTH 8\nHEIGHT 9\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + rgbaSamples);
    // Both input and expected are paths, and the comparison is byte for byte, header included.
    // They name the same file except for plain PBM, whose decoded form is the packed P4 file.
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> encodeOptions;
        std::vector<std::string> decodeOptions;
        const char* outputName;
        std::string expected;
    } cases[] = {
        {"bi-level, three layers",
         toolData("text_333x200.pbm"),
         {"--layers", "3"},
         {},
         "out.pbm",
         toolData("text_333x200.pbm")},
        {"plain PBM", plainPbm, {}, {}, "out.pbm", plainExpected},
        {"grey 4 planes", toolData("grey4_63x100.pgm"), {"--layers", "2"}, {}, "out.pgm", toolData("grey4_63x100.pgm")},
        {"grey 3 planes, plain format", grey3, {"--format", "plain"}, {"--format", "plain", "--raw"}, "out.pgm", grey3},
        {"grey 12 planes", grey12, {}, {}, "out.pgm", grey12},
        {"grey 16 planes", grey16, {"--layers", "1"}, {}, "out.pgm", grey16},
        {"grey in memory",
         toolData("grey4_63x100.pgm"),
         {"--in-memory"},
         {"--in-memory"},
         "out.pgm",
         toolData("grey4_63x100.pgm")},
        {"grey, reversed format",
         toolData("grey4_63x100.pgm"),
         {"--format", "reversed"},
         {"--format", "reversed"},
         "out.pgm",
         toolData("grey4_63x100.pgm")},
        {"colour 24 planes",
         toolData("rgb24_100x64.ppm"),
         {"--layers", "2", "--lines-once"},
         {},
         "out.ppm",
         toolData("rgb24_100x64.ppm")},
        {"colour with alpha", rgba, {}, {}, "out.pam", rgba},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> encode = {"encode", "-f"};
        encode.insert(encode.end(), c.encodeOptions.begin(), c.encodeOptions.end());
        encode.push_back(c.input);
        encode.push_back(path("mid.jbg"));
        RunResult run = runTool(encode);
        // This must stop the test: mid.jbg is shared by all cases, so carrying on after a failed
        // encode could decode the stream of the case before.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> decode = {"decode", "-f"};
        decode.insert(decode.end(), c.decodeOptions.begin(), c.decodeOptions.end());
        decode.push_back(path("mid.jbg"));
        decode.push_back(path(c.outputName));
        run = runTool(decode);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(readFile(path(c.outputName)), readFile(c.expected));
    }
}

// A grey image whose maxval is no power of two less one keeps its samples and its maxval, which
// the file notes beside the planes; other readers see the planes' own maxval. --bilevel
// thresholds at half of maxval.
TEST_F(JbigTool, greyMaxvalAndThreshold)
{
    // The plane count is not always the fewest bits that hold maxval: 200 needs 8 and gets 8, but
    // 1000 would fit in 10 and 12 are expected.
    const struct {
        int maxval;
        int planes;
    } odd[] = {{200, 8}, {1000, 12}, {100, 7}, {40000, 16}};
    for (const auto& c : odd) {
        SCOPED_TRACE(c.maxval);
        const std::string input = put("odd.pgm", pgm(8, 8, c.maxval, ramp(64, c.maxval, c.maxval / 7 + 1)));
        ASSERT_EQ(runTool({"encode", "-f", input, path("odd.jbg")}).exitCode, 0);
        const std::vector<std::uint8_t> stream = readFile(path("odd.jbg"));
        // Guards the index below. A JBIG stream opens with a 20-byte header whose third byte is
        // the number of planes.
        ASSERT_GT(stream.size(), 20u);
        EXPECT_EQ(stream[2], c.planes);
        EXPECT_EQ(jbigtool::readNotes(stream.data(), stream.size()).maxval, std::uint32_t(c.maxval));
        for (const char* name : {"odd.out.pgm", "odd.out.pnm"}) {
            ASSERT_EQ(runTool({"decode", "-f", path("odd.jbg"), path(name)}).exitCode, 0);
            EXPECT_EQ(readText(path(name)), readText(input)) << name;
        }
        // The stored values as they are, under the planes' maxval.
        ASSERT_EQ(runTool({"decode", "-f", "--raw", path("odd.jbg"), path("raw.pgm")}).exitCode, 0);
        // Only the header is compared, not the samples. The 8 counts "P5\n", "8 8\n" and the
        // newline after maxval; the digits are added. For 12 planes that is 8 + 4 characters,
        // "P5\n8 8\n4095\n".
        EXPECT_EQ(readText(path("raw.pgm")).substr(0, 8 + std::to_string((1 << c.planes) - 1).size()),
                  "P5\n8 8\n" + std::to_string((1 << c.planes) - 1) + "\n");
    }

    std::vector<int> samples;
    for (int i = 0; i < 64; ++i)
        samples.push_back(i % 8 < 4 ? 100 : 101);   // 2 × 100 < 201 is black, 101 is white
    const std::string grey = put("grey.pgm", pgm(8, 8, 201, samples));
    ASSERT_EQ(runTool({"encode", "--bilevel", grey, path("bw.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", path("bw.jbg"), path("bw.pbm")}).exitCode, 0);
    // Each row is four black pixels, then four white. PBM writes black as 1, so a row packs to
    // 11110000, or 0xF0, and eight rows give eight such bytes.
    EXPECT_EQ(readText(path("bw.pbm")), "P4\n8 8\n" + std::string(8, '\xF0'));
    // The newline in the searched text matters: without it "planes: 12" would match as well.
    EXPECT_NE(runTool({"info", path("bw.jbg")}).out.find("planes: 1\n"), std::string::npos);
}

// PNG both ways: grey, bi-level and palette images, the palette kept in the palette segment.
TEST_F(JbigTool, pngKeepsValuesAndPalette)
{
    // The stored stream has a palette segment that is not the grey ramp: it is applied.
    const std::string paletted = toolData("v34_palette_p8.jbg");
    RunResult run = runTool({"decode", "-f", paletted, path("pal.png")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // This PPM, decoded straight from the stored stream, is the reference for the colours after
    // the trip through PNG.
    run = runTool({"decode", "-f", paletted, path("pal.ppm")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(runTool({"encode", "-f", path("pal.png"), path("pal.jbg")}).exitCode, 0);
    const std::string info = runTool({"info", path("pal.jbg")}).out;
    // Eight planes with a palette show that the PNG was taken as indices and not expanded to
    // 24-plane colour.
    EXPECT_NE(info.find("planes: 8\n"), std::string::npos) << info;
    EXPECT_NE(info.find("palette: 256 entries"), std::string::npos) << info;
    // With --raw the indices themselves are compared. The colour check further down would still
    // pass if palette and indices had been reordered together; this one would not.
    ASSERT_EQ(runTool({"decode", "-f", "--raw", path("pal.jbg"), path("pal.raw.pgm")}).exitCode, 0);
    EXPECT_EQ(readFile(path("pal.raw.pgm")), readFile(toolData("v34_palette_p8.pgm")));
    ASSERT_EQ(runTool({"decode", "-f", path("pal.jbg"), path("pal.again.ppm")}).exitCode, 0);
    EXPECT_EQ(readFile(path("pal.again.ppm")), readFile(path("pal.ppm")));

    const struct {
        const char* name;
        std::string input;
        const char* netpbm;
    } cases[] = {
        {"bi-level", toolData("text_333x200.pbm"), "back.pbm"},
        {"grey 4 bits", toolData("grey4_63x100.pgm"), "back.pgm"},
        {"grey 16 bits", toolData("grey16_65x33.pgm"), "back.pgm"},
        {"colour", toolData("rgb24_100x64.ppm"), "back.ppm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(runTool({"encode", "-f", c.input, path("a.jbg")}).exitCode, 0);
        ASSERT_EQ(runTool({"decode", "-f", path("a.jbg"), path("a.png")}).exitCode, 0);
        ASSERT_EQ(runTool({"encode", "-f", path("a.png"), path("b.jbg")}).exitCode, 0);
        // Equal streams show that PNG kept depth as well as values: 4-bit grey widened to 8 bits
        // on the way would give more planes. Comparing with the input afterwards rules out both
        // streams being wrong alike.
        EXPECT_EQ(readFile(path("b.jbg")), readFile(path("a.jbg")));
        ASSERT_EQ(runTool({"decode", "-f", path("b.jbg"), path(c.netpbm)}).exitCode, 0);
        EXPECT_EQ(readFile(path(c.netpbm)), readFile(c.input));
    }
}

// An 8-bit palette PNG of `entries` colours, eight rows each holding `indices`, as it stands.
std::vector<std::uint8_t> palettePng(int entries, const std::vector<std::uint8_t>& indices)
{
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // libpng takes a plain function pointer, so the lambda captures nothing and reaches the vector
    // through the io pointer registered with it.
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    // The width is the number of indices, and at 8 bits each pixel is one byte, so the indices
    // serve unchanged as a whole row.
    png_set_IHDR(png, info, png_uint_32(indices.size()), 8, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // All entries share one colour, since only their number decides whether an index is valid.
    std::vector<png_color> colours(std::size_t(entries), png_color{0x10, 0x20, 0x30});
    png_set_PLTE(png, info, colours.data(), entries);
    png_set_check_for_invalid_index(png, 0);   // the fault under test must reach the file
    // Header and palette must be set before this call, which writes them out ahead of the pixel
    // rows.
    png_write_info(png, info);
    std::vector<std::uint8_t> row = indices;
    for (int y = 0; y < 8; ++y)
        png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

// The two pictures differ in one column: index 2 is the last that three entries allow, and the
// second picture has 200 in its place at position 6. Encoding the first shows that the refusal
// comes from that index alone.
TEST_F(JbigTool, pngIndicesBeyondThePaletteAreRefused)
{
    writeFile(path("inside.png"), palettePng(3, {0, 1, 2, 2, 0, 1, 2, 2}));
    writeFile(path("beyond.png"), palettePng(3, {0, 1, 2, 2, 0, 1, 200, 2}));
    // palettePng returns no bytes when libpng reports an error, and an empty file would be refused
    // for another reason than its index.
    ASSERT_FALSE(readFile(path("beyond.png")).empty());
    EXPECT_EQ(runTool({"encode", path("inside.png"), path("inside.jbg")}).exitCode, 0);
    // The row reader and the whole-picture reader (format 270) both see the index.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"encode", path("beyond.png"), path("beyond.jbg")},
          std::vector<std::string>{"encode", "--format", "plain", path("beyond.png"), path("beyond.jbg")},
          std::vector<std::string>{"encode", "--in-memory", path("beyond.png"), path("beyond.jbg")}}) {
        const RunResult run = runTool(args);
        EXPECT_EQ(run.exitCode, 1) << args[1];
        EXPECT_NE(run.err.find("beyond.png: PNG pixel index 200 is beyond its palette of 3 entries"), std::string::npos)
            << run.err;
        // A refused picture must leave no output behind. The three runs share this name and none
        // passes -f, so each must also start without the file.
        EXPECT_FALSE(fs::exists(path("beyond.jbg")));
    }
}

}   // namespace
