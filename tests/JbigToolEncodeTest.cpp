// jbig encode: the streams it writes, byte for byte, and the planes it chooses for grey and
// palette pictures.
#include "JbigToolFixture.h"

namespace {

using namespace jbigtooltest;

// ---------------------------------------------------------------------------------------------
// Encoding: the streams our encoder must write, byte for byte, palette segment aside

TEST_F(JbigTool, encodeWritesTheGoldenStreams)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* image;
        const char* stream;
        bool paletteSegment;
    } cases[] = {
        {"one layer", {"--layers", "0"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", true},
        {"three layers", {"--layers", "3"}, "text_333x200.pbm", "text_333x200.r2d2.jbg", true},
        {"in memory", {"--in-memory"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", false},
        {"lines once", {"--lines-once"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", true},
        {"plain format, one plane", {"--format", "plain"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", false},
        {"reversed format, one plane", {"--format", "reversed"}, "text_333x200.pbm", "text_333x200.r0d0.jbg", false},
        {"grey, 4 planes", {}, "grey4_63x100.pgm", "grey4_63x100.r0d0.jbg", true},
        {"grey, 4 planes in memory", {"--in-memory"}, "grey4_63x100.pgm", "grey4_63x100.r0d0.jbg", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The streams hold the planes of the maxval, whatever the samples.
        std::vector<std::string> args = {"encode", "-f", "--keep-depth"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(toolData(c.image));
        args.push_back(path("out.jbg"));
        const RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> written = readFile(path("out.jbg"));
        ASSERT_GE(written.size(), 30u);
        const std::vector<std::uint8_t> stream = withoutPaletteSegment(written);
        EXPECT_EQ(stream.size() < written.size(), c.paletteSegment);
        EXPECT_EQ(stream, readFile(toolData(c.stream)));
    }
}

// ---------------------------------------------------------------------------------------------
// Plane choice: grey of only black and white codes as one plane, palette indices as the bits
// they use; nothing is lossy but --bilevel, and --keep-depth keeps the planes of the maxval

constexpr std::size_t HeaderBytes = 20;
constexpr std::size_t PlanesByte = 2;
constexpr std::size_t PaletteHeadBytes = 10;   // ESC, COMMENT, length (4), order code, "JBG"

// The palette segment's entries behind the header, 4 bytes each; empty when there is none.
std::vector<std::uint8_t> paletteSegmentEntries(const std::vector<std::uint8_t>& stream)
{
    if (stream.size() < HeaderBytes + PaletteHeadBytes || stream[HeaderBytes] != 0xFF ||
        stream[HeaderBytes + 1] != 0x07 || std::string(stream.begin() + 27, stream.begin() + 30) != "JBG")
        return {};
    const std::uint32_t length =
        std::uint32_t(stream[22]) << 24 | std::uint32_t(stream[23]) << 16 | std::uint32_t(stream[24]) << 8 | stream[25];
    const std::size_t first = HeaderBytes + PaletteHeadBytes;
    if (length < 4 || stream.size() < first + (length - 4))
        return {};
    return std::vector<std::uint8_t>(stream.begin() + long(first), stream.begin() + long(first + length - 4));
}

// Whether pixel (x, y) of the test pattern is black: strokes of several widths, not a plain ramp.
bool patternBlack(int x, int y)
{
    return (x * 3 + y * 5) % 7 < 3;
}

constexpr int PatternWidth = 24, PatternHeight = 16;

std::string patternPbm()
{
    std::string text = "P4\n" + std::to_string(PatternWidth) + " " + std::to_string(PatternHeight) + "\n";
    for (int y = 0; y < PatternHeight; ++y)
        for (int byte = 0; byte < PatternWidth / 8; ++byte) {
            unsigned bits = 0;
            for (int b = 0; b < 8; ++b)
                bits |= patternBlack(byte * 8 + b, y) ? 0x80u >> b : 0;
            text.push_back(static_cast<char>(bits));
        }
    return text;
}

// The pattern as grey samples: black 0, white maxval.
std::vector<int> patternSamples(int maxval)
{
    std::vector<int> samples;
    for (int y = 0; y < PatternHeight; ++y)
        for (int x = 0; x < PatternWidth; ++x)
            samples.push_back(patternBlack(x, y) ? 0 : maxval);
    return samples;
}

std::vector<std::uint8_t> pngOf(const jbigtool::Image& image)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(jbigtool::writePng(image, bytes), "");
    return bytes;
}

jbigtool::Image greyImage(std::uint32_t maxval, const std::vector<int>& samples)
{
    jbigtool::Image image;
    image.width = PatternWidth;
    image.height = PatternHeight;
    image.kind = jbigtool::ImageKind::Grey;
    image.maxval = maxval;
    image.samples.assign(samples.begin(), samples.end());
    return image;
}

// A palette picture of `entries` colours, none black, white or grey, whose indices run over
// 0 .. largest.
jbigtool::Image paletteImage(std::size_t entries, std::uint16_t largest)
{
    jbigtool::Image image;
    image.width = PatternWidth;
    image.height = PatternHeight;
    image.kind = jbigtool::ImageKind::Indexed;
    image.maxval = 255;
    for (std::size_t i = 0; i < entries; ++i)
        image.palette.push_back({static_cast<std::uint8_t>(i * 37 + 11), static_cast<std::uint8_t>(250 - i),
                                 static_cast<std::uint8_t>(i * 3)});
    for (int y = 0; y < PatternHeight; ++y)
        for (int x = 0; x < PatternWidth; ++x)
            image.samples.push_back(static_cast<std::uint16_t>((x * 7 + y * 3 + (x * y) % 5) % (largest + 1)));
    image.samples.back() = largest;
    return image;
}

// The colour of every pixel of a picture file, red, green and blue, 0 to 255: what it shows,
// whether its pixels are indices, colours, grey levels or bi-level.
std::vector<std::uint8_t> coloursShown(const std::vector<std::uint8_t>& file)
{
    jbigtool::Image image;
    EXPECT_EQ(jbigtool::readImage(file, image), "");
    std::vector<std::uint8_t> colours;
    for (const std::uint16_t sample : image.samples) {
        if (image.kind == jbigtool::ImageKind::Indexed) {
            const jbigtool::Colour& c = image.palette.at(sample);
            colours.insert(colours.end(), c.begin(), c.end());
        } else if (image.kind == jbigtool::ImageKind::Rgb) {
            colours.push_back(static_cast<std::uint8_t>(sample * 255u / image.maxval));
        } else {
            const std::uint32_t level =
                image.kind == jbigtool::ImageKind::Bilevel ? (sample ^ 1u) * 255u : sample * 255u / image.maxval;
            colours.insert(colours.end(), 3, static_cast<std::uint8_t>(level));
        }
    }
    return colours;
}

// Bit depth and colour type of a PNG, from its header chunk.
std::pair<int, int> pngDepthAndType(const std::vector<std::uint8_t>& png)
{
    return png.size() < 26 ? std::pair<int, int>{0, 0} : std::pair<int, int>{png[24], png[25]};
}

TEST_F(JbigTool, greyOfOnlyBlackAndWhiteCodesAsOnePlane)
{
    // Every reader and path (rows from the file, the range check of an odd maxval, a whole
    // plain file, PNG rows, standard input) makes the pattern's PBM stream, palette segment and
    // all; one other sample, --keep-depth or the buffer entry point keep the grey levels.
    const std::string pbm = put("pattern.pbm", patternPbm());
    ASSERT_EQ(runTool({"encode", "-f", pbm, path("pbm.jbg")}).exitCode, 0);
    const std::vector<std::uint8_t> pbmStream = readFile(path("pbm.jbg"));
    ASSERT_GT(pbmStream.size(), HeaderBytes);
    ASSERT_EQ(pbmStream[PlanesByte], 1);
    EXPECT_EQ(paletteSegmentEntries(pbmStream), (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));

    std::vector<int> oneGrey = patternSamples(255);
    oneGrey.back() = 128;
    std::string plain = "P2\n" + std::to_string(PatternWidth) + " " + std::to_string(PatternHeight) + "\n255\n";
    for (int v : patternSamples(255))
        plain += std::to_string(v) + "\n";
    std::string pamSamples;
    for (int v : patternSamples(255))
        pamSamples.push_back(static_cast<char>(v));
    writeFile(path("grey8.png"), pngOf(greyImage(255, patternSamples(255))));
    writeFile(path("grey16.png"), pngOf(greyImage(65535, patternSamples(65535))));
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        int planes;
        bool viaStandardInput;
    } cases[] = {
        {"8-bit PGM", put("g8.pgm", pgm(PatternWidth, PatternHeight, 255, patternSamples(255))), {}, 1, false},
        {"16-bit PGM", put("g16.pgm", pgm(PatternWidth, PatternHeight, 65535, patternSamples(65535))), {}, 1, false},
        {"maxval 200", put("g200.pgm", pgm(PatternWidth, PatternHeight, 200, patternSamples(200))), {}, 1, false},
        {"maxval 1", put("g1.pgm", pgm(PatternWidth, PatternHeight, 1, patternSamples(1))), {}, 1, false},
        {"plain PGM", put("plain.pgm", plain), {}, 1, false},
        {"grey PAM",
         put("g.pam", "P7\nWIDTH 24\nHEIGHT 16\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n" + pamSamples),
         {},
         1,
         false},
        {"8-bit PNG", path("grey8.png"), {}, 1, false},
        {"16-bit PNG", path("grey16.png"), {}, 1, false},
        {"plain format", path("g8.pgm"), {"--format", "plain"}, 1, false},
        {"standard input, PGM", path("g8.pgm"), {}, 1, true},
        {"standard input, PNG", path("grey8.png"), {}, 1, true},
        {"one mid-grey sample", put("mid.pgm", pgm(PatternWidth, PatternHeight, 255, oneGrey)), {}, 8, false},
        {"kept depth", path("g8.pgm"), {"--keep-depth"}, 8, false},
        {"kept depth, PNG", path("grey8.png"), {"--keep-depth"}, 8, false},
        {"kept depth, 16 bits", path("g16.pgm"), {"--keep-depth"}, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("out.jbg"));
        std::vector<std::string> args = {"encode", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(c.viaStandardInput ? "-" : c.input);
        args.push_back(path("out.jbg"));
        RunResult run = runTool(args, c.viaStandardInput ? c.input : "");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        ASSERT_GT(stream.size(), HeaderBytes);
        EXPECT_EQ(stream[PlanesByte], c.planes);
        if (c.planes == 1) {
            // A maxval other than 255 is noted beside the module's stream, which stays the same.
            if (c.options.empty()) {
                EXPECT_EQ(withoutNotes(stream), pbmStream);
            } else {
                EXPECT_EQ(withoutPaletteSegment(withoutNotes(stream)), withoutPaletteSegment(pbmStream));
            }
            ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), path("back.pbm")}).exitCode, 0);
            EXPECT_EQ(readFile(path("back.pbm")), readFile(pbm));
            // Asked for as PGM, by name or by --to, a raw PGM comes back as it was, maxval and all.
            if (c.input.size() > 4 && c.input.substr(c.input.size() - 4) == ".pgm" &&
                readText(c.input).rfind("P5", 0) == 0) {
                ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), path("back.pgm")}).exitCode, 0);
                EXPECT_EQ(readFile(path("back.pgm")), readFile(c.input));
                ASSERT_EQ(runTool({"decode", "-f", "--to", "pgm", path("out.jbg"), path("back.img")}).exitCode, 0);
                EXPECT_EQ(readFile(path("back.img")), readFile(c.input));
            }
        } else {
            // The grey levels come back as they were.
            const std::string back = path("back") + fs::path(c.input).extension().string();
            ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), back}).exitCode, 0);
            EXPECT_EQ(readFile(back), readFile(c.input));
        }
    }

    // A one-plane picture goes out as a 1-bit PNG of the same picture.
    ASSERT_EQ(runTool({"encode", "-f", path("grey8.png"), path("png.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", "-f", path("png.jbg"), path("back.png")}).exitCode, 0);
    const std::vector<std::uint8_t> backPng = readFile(path("back.png"));
    EXPECT_EQ(pngDepthAndType(backPng), (std::pair<int, int>{1, 0}));
    EXPECT_TRUE(shownBy(backPng) == shownBy(readFile(pbm)));
    // The buffer entry point writes no palette segment, and one plane all the same.
    ASSERT_EQ(runTool({"encode", "-f", "--in-memory", path("g8.pgm"), path("mem.jbg")}).exitCode, 0);
    EXPECT_EQ(readFile(path("mem.jbg")), withoutPaletteSegment(pbmStream));
    // It gets the notes of a maxval all the same.
    ASSERT_EQ(runTool({"encode", "-f", "--in-memory", path("g16.pgm"), path("mem16.jbg")}).exitCode, 0);
    EXPECT_EQ(withoutNotes(readFile(path("mem16.jbg"))), withoutPaletteSegment(pbmStream));
    ASSERT_EQ(runTool({"decode", "-f", path("mem16.jbg"), path("mem16.pgm")}).exitCode, 0);
    EXPECT_EQ(readFile(path("mem16.pgm")), readFile(path("g16.pgm")));
}

TEST_F(JbigTool, paletteIndicesCodeInTheBitsTheyUse)
{
    // Palettes longer than the indices use: the planes follow the largest index, the palette
    // segment holds the first 2^P colours, and decoding gives back the same indices and colours.
    const struct {
        const char* name;
        std::size_t entries;
        std::uint16_t largest;
        std::vector<std::string> options;
        int planes;
    } cases[] = {
        {"2 of 5 colours", 5, 1, {}, 1},
        {"2 of 2 colours", 2, 1, {}, 1},
        {"6 of 200 colours", 200, 5, {}, 3},
        {"16 of 256 colours", 256, 15, {}, 4},
        {"16 of 40 colours", 40, 15, {}, 4},
        {"256 of 256 colours", 256, 255, {}, 8},
        {"16 of 256 colours, kept depth", 256, 15, {"--keep-depth"}, 8},
        {"2 of 5 colours, kept depth", 5, 1, {"--keep-depth"}, 3},
        {"one colour", 3, 0, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const jbigtool::Image source = paletteImage(c.entries, c.largest);
        writeFile(path("in.png"), pngOf(source));
        std::vector<std::string> args = {"encode", "-f"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {path("in.png"), path("out.jbg")});
        RunResult run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        ASSERT_GT(stream.size(), HeaderBytes);
        EXPECT_EQ(stream[PlanesByte], c.planes);
        const std::size_t kept = std::size_t(1) << c.planes;
        std::vector<std::uint8_t> entries(kept * 4, 0);
        for (std::size_t i = 0; i < kept && i < c.entries; ++i)
            std::copy(source.palette[i].begin(), source.palette[i].end(), entries.begin() + long(4 * i));
        EXPECT_EQ(paletteSegmentEntries(stream), entries);

        run = runTool({"decode", "-f", path("out.jbg"), path("back.png")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        jbigtool::Image back;
        ASSERT_EQ(jbigtool::readImage(readFile(path("back.png")), back), "");
        ASSERT_EQ(back.kind, jbigtool::ImageKind::Indexed);
        EXPECT_EQ(back.samples, source.samples);
        const std::vector<jbigtool::Colour> colours(source.palette.begin(),
                                                    source.palette.begin() + long(std::min(kept, c.entries)));
        EXPECT_EQ(std::vector<jbigtool::Colour>(
                      back.palette.begin(), back.palette.begin() + long(std::min(back.palette.size(), colours.size()))),
                  colours);
        EXPECT_EQ(pngDepthAndType(readFile(path("back.png"))).first, c.planes == 3 ? 4 : c.planes);
    }
}

TEST_F(JbigTool, twoColourPalettesKeepTheirIndicesAsTheCodedBits)
{
    // Whichever of two colours is the darker, the coded bits are the indices: the stream less
    // its palette segment is the PBM stream whose black pixels are the 1 indices. A palette of
    // black and white in either order is a bi-level picture and decodes as one, colours exact.
    jbigtool::Image source;
    source.width = PatternWidth;
    source.height = PatternHeight;
    source.kind = jbigtool::ImageKind::Indexed;
    source.maxval = 255;
    for (int y = 0; y < PatternHeight; ++y)
        for (int x = 0; x < PatternWidth; ++x)
            source.samples.push_back(patternBlack(x, y) ? 1 : 0);
    ASSERT_EQ(runTool({"encode", "-f", put("pattern.pbm", patternPbm()), path("pbm.jbg")}).exitCode, 0);
    const std::vector<std::uint8_t> pbmStripes = withoutPaletteSegment(readFile(path("pbm.jbg")));
    const struct {
        const char* name;
        std::vector<jbigtool::Colour> palette;
        bool bilevel;
    } cases[] = {
        {"darker first", {{0, 0, 200}, {250, 250, 0}}, false}, {"lighter first", {{250, 250, 0}, {0, 0, 200}}, false},
        {"equally bright", {{255, 0, 0}, {0, 0, 255}}, false}, {"black, white", {{0, 0, 0}, {255, 255, 255}}, true},
        {"white, black", {{255, 255, 255}, {0, 0, 0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source.palette = c.palette;
        writeFile(path("in.png"), pngOf(source));
        ASSERT_EQ(runTool({"encode", "-f", path("in.png"), path("out.jbg")}).exitCode, 0);
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        if (!c.bilevel) {
            EXPECT_EQ(withoutPaletteSegment(stream), pbmStripes);
        }
        for (const char* name : {"back.png", "back.pnm"}) {
            const RunResult run = runTool({"decode", "-f", path("out.jbg"), path(name)});
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(coloursShown(readFile(path(name))), coloursShown(pngOf(source))) << name;
        }
        if (c.bilevel) {
            EXPECT_EQ(pngDepthAndType(readFile(path("back.png"))), (std::pair<int, int>{1, 0}));
        } else {
            jbigtool::Image back;
            ASSERT_EQ(jbigtool::readImage(readFile(path("back.png")), back), "");
            ASSERT_EQ(back.kind, jbigtool::ImageKind::Indexed);
            EXPECT_EQ(back.samples, source.samples);
            EXPECT_EQ(back.palette, source.palette);
        }
    }
}

TEST_F(JbigTool, planeChoiceOptionsAndTheMemoryItNeeds)
{
    const RunResult both =
        runTool({"encode", "--bilevel", "--keep-depth", toolData("grey4_63x100.pgm"), path("x.jbg")});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--bilevel and --keep-depth"), std::string::npos) << both.err;
    EXPECT_FALSE(fs::exists(path("x.jbg")));

    // --bilevel still thresholds, and loses what lies between.
    std::vector<int> samples = patternSamples(255);
    for (std::size_t i = 0; i < samples.size(); i += 5)
        samples[i] = samples[i] == 0 ? 100 : 160;
    ASSERT_EQ(runTool({"encode", "--bilevel", put("near.pgm", pgm(PatternWidth, PatternHeight, 255, samples)),
                       path("near.jbg")})
                  .exitCode,
              0);
    ASSERT_EQ(runTool({"decode", path("near.jbg"), path("near.pbm")}).exitCode, 0);
    EXPECT_EQ(readText(path("near.pbm")), patternPbm());

    // The budget is foreseen for the planes chosen: a page of black and white fits where its
    // eight planes would not.
    const int width = 4000, height = 2000;
    std::string page = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    page.reserve(page.size() + std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            page.push_back(patternBlack(x / 4, y / 4) ? '\0' : '\xFF');
    const std::string input = put("page.pgm", page);
    RunResult run = runTool({"encode", "--max-memory", "3M", "--layers", "2", input, path("page.jbg")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"encode", "--max-memory", "3M", "--layers", "2", "--keep-depth", input, path("kept.jbg")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("memory limit"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(path("kept.jbg")));
}

TEST(PlaneMapping, choiceSaysWhatTheSamplesGotInWords)
{
    // What the verbose line shows; samples never scanned narrow nothing, whatever the rule.
    const jbigtool::Image grey = greyImage(255, patternSamples(255));
    jbigtool::Image mixedGrey = grey;
    mixedGrey.samples.back() = 7;
    const jbigtool::Image palette = paletteImage(256, 15);
    jbigtool::Image bilevel;
    bilevel.width = PatternWidth;
    bilevel.height = PatternHeight;
    bilevel.allocate();
    const struct {
        const char* name;
        const jbigtool::Image* image;
        jbigtool::DepthRule rule;
        bool scan;
        const char* choice;
    } cases[] = {
        {"black and white", &grey, jbigtool::DepthRule::Fit, true, "1 plane (grey of only black and white)"},
        {"not scanned", &grey, jbigtool::DepthRule::Fit, false, "8 planes (grey levels)"},
        {"grey levels", &mixedGrey, jbigtool::DepthRule::Fit, true, "8 planes (grey levels)"},
        {"kept", &grey, jbigtool::DepthRule::Keep, false, "8 planes (grey levels; kept by --keep-depth)"},
        {"thresholded", &mixedGrey, jbigtool::DepthRule::Bilevel, false,
         "1 plane (grey thresholded at half its maximum)"},
        {"palette", &palette, jbigtool::DepthRule::Fit, true, "4 planes (palette of 16 colours)"},
        {"palette not scanned", &palette, jbigtool::DepthRule::Fit, false, "8 planes (palette of 256 colours)"},
        {"palette kept", &palette, jbigtool::DepthRule::Keep, false,
         "8 planes (palette of 256 colours; kept by --keep-depth)"},
        {"bi-level", &bilevel, jbigtool::DepthRule::Fit, true, "1 plane (bi-level)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jbigtool::mappingScansSamples(*c.image, c.rule),
                  c.rule == jbigtool::DepthRule::Fit && c.image->kind != jbigtool::ImageKind::Bilevel);
        jbigtool::SampleScan scan;
        if (c.scan)
            scan.add(*c.image, c.image->samples.data(), c.image->samples.size());
        jbigtool::PlaneMapping mapping;
        ASSERT_EQ(jbigtool::planeMappingFor(*c.image, c.rule, scan, mapping), "");
        EXPECT_EQ(mapping.choice, c.choice);
    }
    jbigtool::PlaneMapping mapping;
    EXPECT_EQ(jbigtool::planeMappingFor(palette, jbigtool::DepthRule::Bilevel, jbigtool::SampleScan{}, mapping),
              "--bilevel needs a grey image");
}

}   // namespace
