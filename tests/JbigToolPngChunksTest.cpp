// Every PNG colour type and bit depth, with and without sBIT and tRNS: what the tool stores and
// gives back, against the samples the file was made of and, where netpbm is installed, against
// what netpbm's own PNG reader makes of the same file; and the way back to PNG and JBIG again.
#include <cstdlib>

#include "JbigToolFixture.h"

namespace jbigtooltest {

namespace {

constexpr std::uint32_t Side = 8;

// One PNG to make: its colour type and depth, its sBIT (one value a channel; empty: none),
// whether it has a tRNS chunk, and whether its samples repeat their top sBIT bits.
struct PngCase {
    const char* name;
    int colourType;
    int depth;
    std::vector<int> significant;
    bool transparent;
    bool replicated;
    int planes;            // what the file stores; 0: refused
    const char* refusal;   // part of the message when refused
};

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;
    }
}

// What a picture shows, pixel by pixel: red, green, blue and alpha at `maxval`.
struct Rgba {
    std::uint32_t maxval = 0;
    std::vector<std::uint32_t> values;   // 4 a pixel
};

// The picture a file or the case shows, whatever kind holds it.
Rgba shown(const jbigtool::Image& image)
{
    Rgba out;
    out.maxval = image.kind == jbigtool::ImageKind::Indexed ? 255 : image.maxval;
    const std::size_t channels = std::size_t(image.channels());
    for (std::size_t p = 0; p < std::size_t(image.width) * image.height; ++p) {
        const std::uint16_t* s = image.samples.data() + p * channels;
        switch (image.kind) {
        case jbigtool::ImageKind::Bilevel:
            out.values.insert(out.values.end(), 3, s[0] != 0 ? 0u : out.maxval);
            out.values.push_back(out.maxval);
            break;
        case jbigtool::ImageKind::Grey:
        case jbigtool::ImageKind::GreyAlpha:
            out.values.insert(out.values.end(), 3, s[0]);
            out.values.push_back(channels == 2 ? s[1] : out.maxval);
            break;
        case jbigtool::ImageKind::Rgb:
        case jbigtool::ImageKind::Rgba:
            out.values.insert(out.values.end(), s, s + 3);
            out.values.push_back(channels == 4 ? s[3] : out.maxval);
            break;
        case jbigtool::ImageKind::Indexed: {
            const jbigtool::Colour& c = image.palette.at(s[0]);
            out.values.insert(out.values.end(), c.begin(), c.end());
            out.values.push_back(s[0] < image.paletteAlpha.size() ? image.paletteAlpha[s[0]] : 255u);
            break;
        }
        }
    }
    return out;
}

// The same picture with every pixel opaque.
Rgba opaque(Rgba picture)
{
    for (std::size_t i = 3; i < picture.values.size(); i += 4)
        picture.values[i] = picture.maxval;
    return picture;
}

// The picture seen over white, every pixel then opaque: what --flatten stores.
Rgba onWhite(Rgba picture)
{
    const std::uint64_t m = picture.maxval;
    for (std::size_t i = 0; i < picture.values.size(); i += 4) {
        const std::uint64_t a = picture.values[i + 3];
        for (std::size_t k = 0; k < 3; ++k)
            picture.values[i + k] = static_cast<std::uint32_t>((picture.values[i + k] * a + m * (m - a) + m / 2) / m);
        picture.values[i + 3] = picture.maxval;
    }
    return picture;
}

// Both at the smaller maxval, rounded: a sample that repeats its top bits and those bits read
// as a smaller maxval meet there.
bool sameAtCommonMaxval(const Rgba& a, const Rgba& b)
{
    if (a.values.size() != b.values.size() || a.maxval == 0 || b.maxval == 0)
        return false;
    const std::uint64_t common = std::min(a.maxval, b.maxval);
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const std::uint64_t x = (a.values[i] * common + a.maxval / 2) / a.maxval;
        const std::uint64_t y = (b.values[i] * common + b.maxval / 2) / b.maxval;
        if (x != y)
            return false;
    }
    return true;
}

// The samples of the case's picture as the file stores them, in `truth`.
void makeSamples(const PngCase& c, jbigtool::Image& truth)
{
    const int channels = channelsOf(c.colourType);
    const std::uint32_t top = (1u << c.depth) - 1;
    const bool palette = c.colourType == PNG_COLOR_TYPE_PALETTE;
    const std::uint32_t entries = palette ? std::min<std::uint32_t>(top + 1, 6) : 0;
    truth = jbigtool::Image{};
    truth.width = truth.height = Side;
    truth.maxval = palette ? 255 : top;
    truth.kind = palette                                     ? jbigtool::ImageKind::Indexed
                 : c.colourType == PNG_COLOR_TYPE_GRAY       ? jbigtool::ImageKind::Grey
                 : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? jbigtool::ImageKind::GreyAlpha
                 : c.colourType == PNG_COLOR_TYPE_RGB        ? jbigtool::ImageKind::Rgb
                                                             : jbigtool::ImageKind::Rgba;
    truth.allocate();
    for (std::uint32_t y = 0; y < Side; ++y)
        for (std::uint32_t x = 0; x < Side; ++x)
            for (int k = 0; k < channels; ++k) {
                std::uint32_t v =
                    palette ? (x + 2 * y) % entries : (x * 37 + y * 91 + std::uint32_t(k) * 53) % (top + 1);
                if (!c.significant.empty()) {
                    const int bits = c.significant[std::size_t(k)];
                    // Replicated: every sample its top bits repeated. Otherwise one sample breaks it.
                    v = jbigtool::replicateBits(v >> (c.depth - bits), bits, c.depth);
                    if (!c.replicated && x == 3 && y == 5)
                        v ^= 1;
                }
                truth.samples[(std::size_t(y) * Side + x) * std::size_t(channels) + std::size_t(k)] =
                    static_cast<std::uint16_t>(v);
            }
}

// The file for the samples of `truth`, which then becomes the picture the file shows (sBIT not
// applied): a palette's colours and alpha, a tRNS key's pixels transparent. libpng leaves it by
// longjmp: it holds nothing the caller does not own.
[[gnu::noinline]] void writePngFile(png_structp png, png_infop info, const PngCase& c, jbigtool::Image& truth)
{
    const int channels = channelsOf(c.colourType);
    const std::uint32_t top = (1u << c.depth) - 1;
    const bool palette = c.colourType == PNG_COLOR_TYPE_PALETTE;
    const std::uint32_t entries = palette ? std::min<std::uint32_t>(top + 1, 6) : 0;
    const std::vector<std::uint16_t> stored = truth.samples;   // before a key turns into alpha
    png_set_IHDR(png, info, Side, Side, c.depth, c.colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    std::vector<png_byte> alpha;
    if (palette) {
        for (std::uint32_t i = 0; i < entries; ++i) {
            colours.push_back({static_cast<png_byte>(40 * i + 10), static_cast<png_byte>(200 - 30 * i),
                               static_cast<png_byte>(i % 2 != 0 ? 250 : 5)});
            truth.palette.push_back({colours.back().red, colours.back().green, colours.back().blue});
        }
        png_set_PLTE(png, info, colours.data(), int(entries));
    }
    if (c.transparent) {
        if (palette) {
            alpha = {0, 128};   // the entries behind them opaque
            png_set_tRNS(png, info, alpha.data(), int(alpha.size()), nullptr);
            truth.paletteAlpha.assign(entries, 255);
            std::copy(alpha.begin(), alpha.end(), truth.paletteAlpha.begin());
        } else {
            // The first pixel's colour is the transparent one.
            png_color_16 key{};
            key.gray = key.red = truth.samples[0];
            key.green = channels == 3 ? truth.samples[1] : 0;
            key.blue = channels == 3 ? truth.samples[2] : 0;
            png_set_tRNS(png, info, nullptr, 0, &key);
            jbigtool::Image withAlpha = truth;
            withAlpha.kind = channels == 1 ? jbigtool::ImageKind::GreyAlpha : jbigtool::ImageKind::Rgba;
            withAlpha.allocate();
            for (std::size_t p = 0; p < std::size_t(Side) * Side; ++p) {
                bool isKey = true;
                for (int k = 0; k < channels; ++k) {
                    const std::uint16_t v = truth.samples[p * std::size_t(channels) + std::size_t(k)];
                    withAlpha.samples[p * std::size_t(channels + 1) + std::size_t(k)] = v;
                    isKey = isKey && v == truth.samples[std::size_t(k)];
                }
                withAlpha.samples[p * std::size_t(channels + 1) + std::size_t(channels)] =
                    static_cast<std::uint16_t>(isKey ? 0 : top);
            }
            truth = withAlpha;
        }
    }
    if (!c.significant.empty()) {
        png_color_8 bits{};
        if (channels <= 2) {
            bits.gray = static_cast<png_byte>(c.significant[0]);
            bits.alpha = static_cast<png_byte>(channels == 2 ? c.significant[1] : 0);
        } else {
            bits.red = static_cast<png_byte>(c.significant[0]);
            bits.green = static_cast<png_byte>(c.significant[1]);
            bits.blue = static_cast<png_byte>(c.significant[2]);
            bits.alpha = static_cast<png_byte>(channels == 4 ? c.significant[3] : 0);
        }
        png_set_sBIT(png, info, &bits);
    }
    png_write_info(png, info);
    if (c.depth < 8)
        png_set_packing(png);
    std::vector<png_byte> row(Side * std::size_t(channels) * 2);
    for (std::uint32_t y = 0; y < Side; ++y) {
        for (std::uint32_t i = 0; i < Side * std::uint32_t(channels); ++i) {
            const std::uint32_t v = stored[std::size_t(y) * Side * std::size_t(channels) + i];
            if (c.depth == 16) {
                row[2 * i] = static_cast<png_byte>(v >> 8);
                row[2 * i + 1] = static_cast<png_byte>(v);
            } else {
                row[i] = static_cast<png_byte>(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
}

// The case's PNG, and in `truth` the picture it shows.
std::vector<std::uint8_t> makePng(const PngCase& c, jbigtool::Image& truth)
{
    makeSamples(c, truth);
    std::vector<std::uint8_t> bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            out->insert(out->end(), data, data + size);
        },
        nullptr);
    writePngFile(png, info, c, truth);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

bool haveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

}   // namespace

TEST_F(JbigTool, everyPngColourTypeDepthAndChunkComesBackOrIsRefusedByName)
{
    constexpr int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, RGB = PNG_COLOR_TYPE_RGB,
                  RGBA = PNG_COLOR_TYPE_RGB_ALPHA, PAL = PNG_COLOR_TYPE_PALETTE;
    const char* const deepColour = "16-bit colour has no plane mapping";
    const char* const deepGreyAlpha = "16-bit grey with alpha has no plane mapping";
    const char* const deepGreyKey = "16-bit grey with a tRNS chunk (a transparent grey) has no plane mapping";
    const PngCase cases[] = {
        {"grey 1", G, 1, {}, false, true, 1, nullptr},
        {"grey 2", G, 2, {}, false, true, 2, nullptr},
        {"grey 4", G, 4, {}, false, true, 4, nullptr},
        {"grey 8", G, 8, {}, false, true, 8, nullptr},
        {"grey 16", G, 16, {}, false, true, 16, nullptr},
        {"grey 4, sBIT 3", G, 4, {3}, false, true, 3, nullptr},
        {"grey 4, sBIT 3, one sample off", G, 4, {3}, false, false, 4, nullptr},
        {"grey 8, sBIT 3", G, 8, {3}, false, true, 3, nullptr},
        {"grey 8, sBIT 4", G, 8, {4}, false, true, 4, nullptr},
        {"grey 8, sBIT 5", G, 8, {5}, false, true, 5, nullptr},
        {"grey 8, sBIT 6", G, 8, {6}, false, true, 6, nullptr},
        {"grey 8, sBIT 7", G, 8, {7}, false, true, 7, nullptr},
        {"grey 8, sBIT 4, one sample off", G, 8, {4}, false, false, 8, nullptr},
        {"grey 16, sBIT 12", G, 16, {12}, false, true, 12, nullptr},
        {"grey 16, sBIT 12, one sample off", G, 16, {12}, false, false, 16, nullptr},
        {"grey 2, tRNS", G, 2, {}, true, true, 16, nullptr},
        {"grey 8, tRNS", G, 8, {}, true, true, 16, nullptr},
        {"grey 16, tRNS", G, 16, {}, true, true, 0, deepGreyKey},
        {"RGB 16, tRNS", RGB, 16, {}, true, true, 0, "16-bit colour with a tRNS chunk has no plane mapping"},
        {"grey and alpha 8", GA, 8, {}, false, true, 16, nullptr},
        {"grey and alpha 8, sBIT 4", GA, 8, {4, 4}, false, true, 16, nullptr},
        {"grey and alpha 16", GA, 16, {}, false, true, 0, deepGreyAlpha},
        {"RGB 8", RGB, 8, {}, false, true, 24, nullptr},
        {"RGB 8, sBIT 5", RGB, 8, {5, 5, 5}, false, true, 24, nullptr},
        {"RGB 8, sBIT 5, one sample off", RGB, 8, {5, 5, 5}, false, false, 24, nullptr},
        {"RGB 8, tRNS", RGB, 8, {}, true, true, 32, nullptr},
        {"RGB 16", RGB, 16, {}, false, true, 0, deepColour},
        {"RGB 16, sBIT 8", RGB, 16, {8, 8, 8}, false, true, 24, nullptr},
        {"RGB 16, sBIT 8, one sample off",
         RGB,
         16,
         {8, 8, 8},
         false,
         false,
         0,
         "16-bit colour whose sBIT chunk says 8 bits or fewer, but whose samples are not 8-bit values repeated"},
        {"RGBA 8", RGBA, 8, {}, false, true, 32, nullptr},
        {"RGBA 8, sBIT 5", RGBA, 8, {5, 5, 5, 5}, false, true, 32, nullptr},
        {"RGBA 16", RGBA, 16, {}, false, true, 0, deepColour},
        {"palette 1", PAL, 1, {}, false, true, 1, nullptr},
        {"palette 2", PAL, 2, {}, false, true, 2, nullptr},
        {"palette 4", PAL, 4, {}, false, true, 3, nullptr},
        {"palette 8", PAL, 8, {}, false, true, 3, nullptr},
        {"palette 1, tRNS", PAL, 1, {}, true, true, 1, nullptr},
        {"palette 8, tRNS", PAL, 8, {}, true, true, 3, nullptr},
    };
    const bool netpbm = haveProgram("pngtopam");
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        jbigtool::Image truth;
        const std::vector<std::uint8_t> png = makePng(c, truth);
        ASSERT_FALSE(png.empty());
        const std::string input = put("in.png", png);
        // Alpha composed onto white, where a colour of 8 bits a channel then holds the picture.
        const bool hasAlpha = c.transparent || (channelsOf(c.colourType) % 2 == 0 && c.colourType != PAL);
        if (hasAlpha) {
            const bool wideColour = c.depth == 16 && channelsOf(c.colourType) >= 3;
            // Row by row from the file, and whole (--in-memory).
            for (const char* how : {"--flatten", "--in-memory"}) {
                if (c.colourType == PAL && how == std::string("--in-memory"))
                    continue;   // --in-memory stores no palette at all, as its help says
                const RunResult flat = how == std::string("--flatten")
                                           ? runTool({"encode", "-f", "--flatten", input, path("flat.jbg")})
                                           : runTool({"encode", "-f", "--flatten", how, input, path("flat.jbg")});
                EXPECT_EQ(flat.exitCode, wideColour ? 1 : 0) << flat.err;
                if (!wideColour && flat.exitCode == 0) {
                    // A stream without palette segment, as --in-memory writes, is read as plain binary
                    // with --format plain; the default reads 2 to 8 such planes as Gray code.
                    ASSERT_EQ(
                        runTool({"decode", "-f", "--format", "plain", path("flat.jbg"), path("flat.pam")}).exitCode, 0);
                    jbigtool::Image back;
                    ASSERT_EQ(jbigtool::readImage(readFile(path("flat.pam")), back), "");
                    EXPECT_FALSE(jbigtool::hasAlpha(back));
                    EXPECT_TRUE(sameAtCommonMaxval(shown(back), onWhite(shown(truth)))) << how;
                }
            }
        }
        const RunResult encoded = runTool({"encode", "-f", input, path("out.jbg")});
        if (c.planes == 0) {
            EXPECT_EQ(encoded.exitCode, 1);
            EXPECT_NE(encoded.err.find(c.refusal), std::string::npos) << encoded.err;
            EXPECT_FALSE(fs::exists(path("out.jbg")));
            continue;
        }
        ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
        const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
        ASSERT_GT(stream.size(), 20u);
        EXPECT_EQ(stream[2], c.planes);

        // PAM holds every kind, alpha included.
        const RunResult decoded = runTool({"decode", "-f", path("out.jbg"), path("back.pam")});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        jbigtool::Image back;
        ASSERT_EQ(jbigtool::readImage(readFile(path("back.pam")), back), "");
        EXPECT_TRUE(sameAtCommonMaxval(shown(back), shown(truth)));
        if (netpbm) {
            ASSERT_EQ(std::system(("pngtopam -alphapam " + input + " >" + path("netpbm.pam") + " 2>/dev/null").c_str()),
                      0);
            jbigtool::Image reference;
            ASSERT_EQ(jbigtool::readImage(readFile(path("netpbm.pam")), reference), "");
            // pngtopam of netpbm 11 leaves the key colour of an RGB tRNS opaque (a grey key it
            // honours): there only the colours can agree.
            const bool rgbKey = c.colourType == RGB && c.transparent;
            EXPECT_TRUE(rgbKey ? sameAtCommonMaxval(opaque(shown(back)), opaque(shown(reference)))
                               : sameAtCommonMaxval(shown(back), shown(reference)));
        }

        // To PNG and back: the same stream, notes and all.
        ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), path("back.png")}).exitCode, 0);
        ASSERT_EQ(runTool({"encode", "-f", path("back.png"), path("again.jbg")}).exitCode, 0);
        EXPECT_EQ(readFile(path("again.jbg")), stream);
        fs::remove(path("out.jbg"));
    }
}

}   // namespace jbigtooltest

namespace jbigtooltest {

// A netpbm picture with alpha is flattened whole: 16-bit grey and alpha, which no plane count holds.
TEST_F(JbigTool, flattenComposesNetpbmAlphaOntoWhite)
{
    std::string samples;
    jbigtool::Image truth;
    truth.width = truth.height = Side;
    truth.kind = jbigtool::ImageKind::GreyAlpha;
    truth.maxval = 65535;
    for (std::uint32_t i = 0; i < Side * Side; ++i)
        for (const std::uint32_t v : {(i * 1009u) % 65536u, (i * 4099u) % 65536u}) {
            truth.samples.push_back(static_cast<std::uint16_t>(v));
            samples.push_back(static_cast<char>(v >> 8));
            samples.push_back(static_cast<char>(v));
        }
    const std::string input =
        put("ga16.pam", "P7\nWIDTH 8\nHEIGHT 8\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" + samples);
    EXPECT_EQ(runTool({"encode", "-f", input, path("out.jbg")}).exitCode, 1);
    ASSERT_EQ(runTool({"encode", "-f", "--flatten", input, path("out.jbg")}).exitCode, 0);
    ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), path("back.pgm")}).exitCode, 0);
    jbigtool::Image back;
    ASSERT_EQ(jbigtool::readImage(readFile(path("back.pgm")), back), "");
    EXPECT_TRUE(sameAtCommonMaxval(shown(back), onWhite(shown(truth))));
}

// One plane under a black and white palette is coded as 1 = black whatever the entries' order:
// the alpha of each entry stays with its colour. A save that writes no palette segment would drop
// the transparency, and is refused.
TEST_F(JbigTool, blackAndWhitePalettesKeepTheirTransparency)
{
    const struct {
        const char* name;
        std::vector<jbigtool::Colour> palette;
        std::vector<std::uint8_t> alpha;
    } cases[] = {
        {"black, white", {{0, 0, 0}, {255, 255, 255}}, {0, 255}},
        {"white, black", {{255, 255, 255}, {0, 0, 0}}, {255, 128}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jbigtool::Image source;
        source.width = source.height = Side;
        source.kind = jbigtool::ImageKind::Indexed;
        source.maxval = 255;
        source.palette = c.palette;
        source.paletteAlpha = c.alpha;
        source.allocate();
        for (std::size_t i = 0; i < source.samples.size(); ++i)
            source.samples[i] = static_cast<std::uint16_t>((i * 7 / 3) % 2);
        std::vector<std::uint8_t> png;
        ASSERT_EQ(jbigtool::writePng(source, png), "");
        const std::string input = put("in.png", png);
        ASSERT_EQ(runTool({"encode", "-f", input, path("out.jbg")}).exitCode, 0);
        for (const char* name : {"back.pam", "back.png"}) {
            ASSERT_EQ(runTool({"decode", "-f", path("out.jbg"), path(name)}).exitCode, 0);
            jbigtool::Image back;
            ASSERT_EQ(jbigtool::readImage(readFile(path(name)), back), "");
            EXPECT_TRUE(sameAtCommonMaxval(shown(back), shown(source))) << name;
        }
        for (const std::vector<std::string>& options :
             {std::vector<std::string>{"--in-memory"}, std::vector<std::string>{"--format", "plain"},
              std::vector<std::string>{"--profile", "fax"}}) {
            std::vector<std::string> args = {"encode"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {input, path("refused.jbg")});
            const RunResult run = runTool(args);
            EXPECT_EQ(run.exitCode, 1) << options[0];
            EXPECT_NE(run.err.find("the palette's transparency (PNG tRNS) is kept in the palette segment"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(path("refused.jbg")));
        }
    }
}

// The notes are a COMMENT to any other reader: the independent decoder skips them and gives the
// stored planes, as the tool's --raw decode gives them, for every kind of note and both write
// paths.
TEST_F(JbigTool, notesAreACommentOtherReadersSkip)
{
    const std::string shared = sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    std::vector<std::uint8_t> greyAlpha;
    for (int i = 0; i < 64; ++i)
        greyAlpha.insert(greyAlpha.end(), {std::uint8_t(i * 4), std::uint8_t(255 - i)});
    const std::string pamHead = "P7\nWIDTH 8\nHEIGHT 8\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    std::vector<int> blackWhite;
    for (int i = 0; i < 64; ++i)
        blackWhite.push_back(i % 3 == 0 ? 65535 : 0);
    const struct {
        const char* name;
        std::string input;
        const char* raw;   // the --raw decode's output
    } cases[] = {
        {"maxval 1000 in 12 planes", put("m1000.pgm", pgm(8, 8, 1000, ramp(64, 1000, 17))), "raw.pgm"},
        {"0 and 65535 in one plane", put("bw16.pgm", pgm(8, 8, 65535, blackWhite)), "raw.pbm"},
        {"grey and alpha", put("ga.pam", pamHead + std::string(greyAlpha.begin(), greyAlpha.end())), "raw.pgm"},
    };
    for (const auto& c : cases)
        for (const bool inMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? ", in memory" : ""));
            std::vector<std::string> encode = {"encode", "-f"};
            if (inMemory)
                encode.push_back("--in-memory");
            encode.insert(encode.end(), {c.input, path("out.jbg")});
            ASSERT_EQ(runTool(encode).exitCode, 0);
            const std::vector<std::uint8_t> stream = readFile(path("out.jbg"));
            ASSERT_FALSE(jbigtool::readNotes(stream.data(), stream.size()).empty());
            ASSERT_EQ(runTool({"decode", "-f", "--raw", path("out.jbg"), path(c.raw)}).exitCode, 0);
            const std::string oracle = "python3 '" + shared + "/oracle/oracle.py' decode '" + path("out.jbg") + "' '" +
                                       path("oracle.pnm") + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(oracle.c_str()), 0);
            EXPECT_TRUE(shownBy(readFile(path("oracle.pnm"))) == shownBy(readFile(path(c.raw))));
        }
}

}   // namespace jbigtooltest
