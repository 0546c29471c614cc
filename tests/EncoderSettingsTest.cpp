// The coding choices a host asks for through the settings record behind a save request: the
// header bytes each choice writes, the refusals of combinations the format does not allow, the
// private prediction table, the height told at the end with NEWLEN, and round trips through
// our decoder and, where JBG_SHARED_DIR names the shared data, through the reference checker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Edit = std::function<void(JbgEncoderSettings&)>;

struct Saved {
    int status = JbgErrBadParameter;
    bool fileExists = false;
    Bytes bytes;
};

// fltSave of `image` with the settings record as `edit` leaves it (no record at all without one).
Saved saveWith(const TestImage& image, std::uint32_t layers, const Edit& edit, std::int32_t formatCode = FormatJbigFile,
               SaveLineCallback lineCallback = nullptr)
{
    testsupport::TempFile file("settings.jbg");
    std::remove(file.c_str());
    KernelBitmap* bitmap = makeBitmap(image);
    SaveRequestWithSettings save{};
    save.request = saveRequest(file.c_str(), bitmap, formatCode, layers, nullptr);
    if (lineCallback != nullptr)
        save.request.lineCallback = lineCallback;
    jbgDefaultEncoderSettings(&save.settings);
    if (edit) {
        save.request.flags |= SaveFlagEncoderSettings;
        edit(save.settings);
    }
    Saved saved;
    saved.status = fltSave(&save.request);
    kernelDestroyBitmap(bitmap);
    std::FILE* f = std::fopen(file.c_str(), "rb");
    saved.fileExists = f != nullptr;
    if (f != nullptr)
        std::fclose(f);
    if (saved.fileExists)
        saved.bytes = testsupport::readFile(file.path());
    return saved;
}

std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Offsets of every marker segment of the stream behind the header (and a private table).
std::vector<std::size_t> markerOffsets(const Bytes& b, std::uint8_t code, std::size_t from = 20)
{
    std::vector<std::size_t> found;
    for (std::size_t i = from; i + 1 < b.size(); ++i) {
        if (b[i] != MarkerESC)
            continue;
        if (b[i + 1] == code)
            found.push_back(i);
        if (b[i + 1] == MarkerCOMMENT && i + 6 <= b.size())
            i += 5 + be32(b, i + 2);
        else if (b[i + 1] == MarkerNEWLEN)
            i += 5;
        else if (b[i + 1] == MarkerATMOVE)
            i += 7;
        else
            ++i;
    }
    return found;
}

TestImage loadBack(const Bytes& bytes, int* status)
{
    testsupport::TempFile file("settings-back.jbg");
    testsupport::writeFile(file.path(), bytes);
    const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
    FileInfoRecord info{};
    InfoRequest request{handle, &info, 0, 0};
    *status = handle >= 0 ? fltInfo(&request) : JbgErrOpen;
    if (handle >= 0)
        kernelClose(handle);
    if (*status != JbgOk)
        return TestImage{};
    KernelBitmap* bitmap = loadFileBack(file.c_str(), FormatJbigFile, info.width, info.height, bytes[2], status);
    if (bitmap == nullptr)
        return TestImage{};
    TestImage image = imageOfBitmap(bitmap);
    kernelDestroyBitmap(bitmap);
    return image;
}

const TestImage& page()
{
    static const TestImage image = textLikeImage(96, 100, 7);
    return image;
}

TEST(EncoderSettings, theDefaultRecordWritesTheModulesOwnBytes)
{
    const TestImage dither = ditheredImage(70, 90, 1, 3);
    for (std::uint32_t layers : {0u, 3u}) {
        SCOPED_TRACE(layers);
        const Saved plain = saveWith(dither, layers, nullptr);
        const Saved asked = saveWith(dither, layers, [](JbgEncoderSettings&) {});
        ASSERT_EQ(plain.status, JbgOk);
        ASSERT_EQ(asked.status, JbgOk);
        EXPECT_EQ(asked.bytes, plain.bytes);
    }
    // A record that ends after its size field asks for nothing either.
    const Saved shortRecord = saveWith(dither, 0, [](JbgEncoderSettings& s) {
        s.size = 4;
        s.order = 0;
    });
    EXPECT_EQ(shortRecord.bytes, saveWith(dither, 0, nullptr).bytes);
}

TEST(EncoderSettings, eachChoiceWritesItsHeaderBytes)
{
    const struct {
        const char* name;
        Edit edit;
        std::uint32_t layers;
        std::uint8_t order;
        std::uint8_t options;
        std::uint8_t mx;
        std::uint32_t l0;   // 0: the set-up's own
    } cases[] = {
        {"typical prediction off", [](JbgEncoderSettings& s) { s.typicalPrediction = 0; }, 0, 3, 0x04, 8, 0},
        {"deterministic prediction off", [](JbgEncoderSettings& s) { s.deterministicPrediction = 0; }, 0, 3, 0x18, 8,
         0},
        {"order 0", [](JbgEncoderSettings& s) { s.order = 0; }, 0, 0, 0x1C, 8, 0},
        {"order SEQ ILEAVE", [](JbgEncoderSettings& s) { s.order = OrderSEQ | OrderILEAVE; }, 0, 6, 0x1C, 8, 0},
        {"order HITOLO", [](JbgEncoderSettings& s) { s.order = OrderHITOLO | 3; }, 0, 0x0B, 0x1C, 8, 0},
        {"MX 127", [](JbgEncoderSettings& s) { s.atMax = 127; }, 0, 3, 0x1C, 127, 0},
        {"MX 2 is no move", [](JbgEncoderSettings& s) { s.atMax = 2; }, 0, 3, 0x1C, 0, 0},
        {"MX 3", [](JbgEncoderSettings& s) { s.atMax = 3; }, 0, 3, 0x1C, 3, 0},
        {"L0 1: the second stripe has one line above it", [](JbgEncoderSettings& s) { s.stripeLines = 1; }, 0, 3, 0x1C,
         8, 1},
        {"L0 2", [](JbgEncoderSettings& s) { s.stripeLines = 2; }, 0, 3, 0x1C, 8, 2},
        {"L0 7", [](JbgEncoderSettings& s) { s.stripeLines = 7; }, 0, 3, 0x1C, 8, 7},
        {"L0 above the height", [](JbgEncoderSettings& s) { s.stripeLines = 500; }, 0, 3, 0x1C, 8, 500},
        {"L0 65535 with layers", [](JbgEncoderSettings& s) { s.stripeLines = 65535; }, 2, 3, 0x18, 8, 65535},
        {"fax", [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; }, 0, 0, 0x08, 8, 128},
        {"fax, MX 127, no TP",
         [](JbgEncoderSettings& s) {
             s.profile = JbgProfileFax;
             s.atMax = 127;
             s.typicalPrediction = 0;
         },
         0, 0, 0x00, 127, 128},
        {"layers, prediction table", [](JbgEncoderSettings& s) { s.deterministicPrediction = 1; }, 2, 3, 0x1E, 8, 0},
        {"layers, no TP", [](JbgEncoderSettings& s) { s.typicalPrediction = 0; }, 2, 3, 0x00, 8, 0},
    };
    const Bytes plain = saveWith(page(), 0, nullptr).bytes;
    ASSERT_GE(plain.size(), 20u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved saved = saveWith(page(), c.layers, c.edit);
        ASSERT_EQ(saved.status, JbgOk);
        ASSERT_GE(saved.bytes.size(), 20u);
        EXPECT_EQ(saved.bytes[16], c.mx);
        EXPECT_EQ(saved.bytes[17], 0);   // MY
        EXPECT_EQ(saved.bytes[18], c.order);
        EXPECT_EQ(saved.bytes[19], c.options);
        if (c.l0 != 0) {
            EXPECT_EQ(be32(saved.bytes, 12), c.l0);
        } else if (c.layers == 0) {
            EXPECT_EQ(be32(saved.bytes, 12), be32(plain, 12));
        }
        int status = 0;
        const TestImage back = loadBack(saved.bytes, &status);
        // Our decoder decodes every choice, the private table behind the header included.
        ASSERT_EQ(status, JbgOk);
        EXPECT_EQ(back, page());
    }
}

void writePbm(const std::string& path, const TestImage& image);

// Whether the independent checker reads `bytes` back to exactly `image` (one plane); true when
// JBG_SHARED_DIR names no shared data folder, as the check is opt-in.
bool sharedOracleReads(const Bytes& bytes, const TestImage& image)
{
    const std::string shared = testsupport::sharedDir();
    if (shared.empty())
        return true;
    testsupport::TempFile original("settings-checked.pbm");
    testsupport::TempFile stream("settings-checked.jbg");
    writePbm(original.path(), image);
    testsupport::writeFile(stream.path(), bytes);
    const std::string command = "python3 " + shared + "/oracle/oracle.py check " + stream.path() + " " +
                                original.path() + " --full >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Stripe heights at the edges of the stripe windows: the second stripe of one-line stripes has
// only one line above it in its window, so a dithered picture, whose lines all differ, shows a
// line coded from the wrong place; a stripe ending a line or two above the last line has a
// window that stops at the image's end.
TEST(EncoderSettings, shortStripesCodeEveryLineFromItsOwnPlace)
{
    const TestImage dither = ditheredImage(90, 70, 1, 5);
    // 68 and 69 of 70 lines: the first window would reach past the image's last line.
    for (std::int32_t lines : {1, 2, 3, 68, 69}) {
        SCOPED_TRACE(lines);
        const Saved saved = saveWith(dither, 0, [lines](JbgEncoderSettings& s) { s.stripeLines = lines; });
        ASSERT_EQ(saved.status, JbgOk);
        ASSERT_GE(saved.bytes.size(), 20u);
        EXPECT_EQ(be32(saved.bytes, 12), std::uint32_t(lines));
        int status = 0;
        EXPECT_EQ(loadBack(saved.bytes, &status), dither);
        EXPECT_EQ(status, JbgOk);
        EXPECT_TRUE(sharedOracleReads(saved.bytes, dither));
    }
}

// The two-line template and every order of the table are written, for one plane or several,
// one layer or several, and read back: by our decoder where it decodes the order, by the
// independent checker otherwise.
TEST(EncoderSettings, theTwoLineTemplateAndEveryOrderAreWritten)
{
    const Saved two = saveWith(page(), 0, [](JbgEncoderSettings& s) { s.templateLines = 2; });
    ASSERT_EQ(two.status, JbgOk);
    ASSERT_GE(two.bytes.size(), 20u);
    EXPECT_EQ(two.bytes[19], 0x5C);
    int twoStatus = 0;
    EXPECT_EQ(loadBack(two.bytes, &twoStatus), page());
    EXPECT_EQ(twoStatus, JbgOk);

    const TestImage grey = ditheredImage(64, 64, 2, 5);
    const struct {
        const char* name;
        const TestImage* image;
        std::uint32_t layers;
        std::int32_t order;
        bool oracleToo;   // the independent checker reads the page back as well
    } orders[] = {
        {"one plane, order 0", &page(), 0, 0, false},
        {"one plane, SEQ", &page(), 0, OrderSEQ, false},
        {"two planes, SEQ ILEAVE SMID-less stripe outermost", &grey, 0, OrderSEQ | OrderILEAVE, false},
        {"two planes, order 0: planes outermost", &grey, 0, 0, false},
        {"layers, order 2", &page(), 2, OrderILEAVE, false},
        {"layers, SEQ", &page(), 2, OrderSEQ, true},
        {"layers, HITOLO", &page(), 2, OrderHITOLO | 3, true},
        {"layers, HITOLO SEQ", &page(), 2, OrderHITOLO | OrderSEQ | OrderILEAVE, true},
        {"two planes, layers, HITOLO", &grey, 1, OrderHITOLO | OrderILEAVE, false},
    };
    for (const auto& c : orders) {
        SCOPED_TRACE(c.name);
        const std::int32_t order = c.order;
        const Saved saved = saveWith(*c.image, c.layers, [&](JbgEncoderSettings& s) { s.order = order; });
        ASSERT_EQ(saved.status, JbgOk);
        ASSERT_GE(saved.bytes.size(), 20u);
        EXPECT_EQ(saved.bytes[18], order);
        int status = 0;
        const TestImage back = loadBack(saved.bytes, &status);
        EXPECT_EQ(status, JbgOk);
        EXPECT_EQ(back, *c.image);
        if (c.oracleToo) {
            EXPECT_TRUE(sharedOracleReads(saved.bytes, *c.image));
        }
    }
}

TEST(EncoderSettings, theFaxProfileWritesNoCommentSegment)
{
    const Saved saved = saveWith(page(), 0, [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; });
    ASSERT_EQ(saved.status, JbgOk);
    EXPECT_TRUE(markerOffsets(saved.bytes, MarkerCOMMENT).empty());
    EXPECT_EQ(saved.bytes[0], 0);   // DL
    EXPECT_EQ(saved.bytes[1], 0);   // D
    EXPECT_EQ(saved.bytes[2], 1);   // P
    // The same save without the profile carries the palette segment right behind the header.
    const Saved plain = saveWith(page(), 0, nullptr);
    ASSERT_EQ(markerOffsets(plain.bytes, MarkerCOMMENT).size(), 1u);
    EXPECT_EQ(markerOffsets(plain.bytes, MarkerCOMMENT)[0], 20u);
}

TEST(EncoderSettings, thePaletteSegmentAsAsked)
{
    const struct {
        std::int32_t formatCode;
        std::int32_t asked;
        bool written;
    } cases[] = {
        {FormatJbigFile, JbgSettingDefault, true},
        {FormatJbigFile, 0, false},
        {FormatJbigPlain, JbgSettingDefault, false},
        {FormatJbigPlain, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.formatCode);
        SCOPED_TRACE(c.asked);
        const std::int32_t asked = c.asked;
        const Saved saved = saveWith(
            page(), 0, [&](JbgEncoderSettings& s) { s.paletteSegment = asked; }, c.formatCode);
        ASSERT_EQ(saved.status, JbgOk);
        EXPECT_EQ(markerOffsets(saved.bytes, MarkerCOMMENT).size(), c.written ? 1u : 0u);
        int status = 0;
        EXPECT_EQ(loadBack(saved.bytes, &status), page());
        EXPECT_EQ(status, JbgOk);
    }
}

TEST(EncoderSettings, combinationsTheFormatForbidsAreRefusedWithoutAFile)
{
    const TestImage grey = ditheredImage(64, 64, 2, 5);
    const struct {
        const char* name;
        const TestImage* image;
        std::uint32_t layers;
        Edit edit;
    } cases[] = {
        {"order 1", &page(), 0, [](JbgEncoderSettings& s) { s.order = 1; }},
        {"order 7", &page(), 0, [](JbgEncoderSettings& s) { s.order = 7; }},
        {"order bit 0x10", &page(), 0, [](JbgEncoderSettings& s) { s.order = 0x13; }},
        {"MX 128", &page(), 0, [](JbgEncoderSettings& s) { s.atMax = 128; }},
        {"L0 0", &page(), 0, [](JbgEncoderSettings& s) { s.stripeLines = 0; }},
        {"L0 65536, which no loader reads", &page(), 0, [](JbgEncoderSettings& s) { s.stripeLines = 0x10000; }},
        {"template of four lines", &page(), 0, [](JbgEncoderSettings& s) { s.templateLines = 4; }},
        {"fax with two planes", &grey, 0, [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; }},
        {"fax with layers", &page(), 2, [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; }},
        {"fax with order 3", &page(), 0,
         [](JbgEncoderSettings& s) {
             s.profile = JbgProfileFax;
             s.order = 3;
         }},
        {"fax with deterministic prediction", &page(), 0,
         [](JbgEncoderSettings& s) {
             s.profile = JbgProfileFax;
             s.deterministicPrediction = 1;
         }},
        {"fax with a palette segment", &page(), 0,
         [](JbgEncoderSettings& s) {
             s.profile = JbgProfileFax;
             s.paletteSegment = 1;
         }},
        {"height at the end with layers", &page(), 2, [](JbgEncoderSettings& s) { s.heightAtEnd = 1; }},
        {"header height below the bitmap's", &page(), 0,
         [](JbgEncoderSettings& s) {
             s.heightAtEnd = 1;
             s.headerHeight = 99;
         }},
        {"best of a page told line by line", &page(), 0,
         [](JbgEncoderSettings& s) {
             s.best = 1;
             s.heightAtEnd = 1;
         }},
        {"record of no size", &page(), 0, [](JbgEncoderSettings& s) { s.size = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved saved = saveWith(*c.image, c.layers, c.edit);
        EXPECT_EQ(saved.status, JbgErrBadParameter);
        EXPECT_FALSE(saved.fileExists);
        EXPECT_EQ(callbackLog().startCalls, 0);
    }
}

TEST(EncoderSettings, layersWithPredictionCarryTheTableBehindTheHeader)
{
    const Saved saved = saveWith(page(), 2, [](JbgEncoderSettings& s) { s.deterministicPrediction = 1; });
    ASSERT_EQ(saved.status, JbgOk);
    ASSERT_GE(saved.bytes.size(), 20u + PrivateDPTableSize + 2);
    EXPECT_EQ(saved.bytes[19] & 7, OptionDPON | OptionDPPRIV);
    const Bytes table(saved.bytes.begin() + 20, saved.bytes.begin() + 20 + PrivateDPTableSize);
    // Entry 0 (all white around a white parent) predicts white, the last (all black around a
    // black parent) nothing; and the palette segment follows the table.
    EXPECT_EQ(table.front() >> 6, 0);
    EXPECT_EQ(table.back() & 3, 2);
    EXPECT_EQ(markerOffsets(saved.bytes, MarkerCOMMENT, 20 + PrivateDPTableSize).front(), 20 + PrivateDPTableSize);
    // Every entry of the encoder's table, four to a byte, the first in the high bits.
    const std::uint8_t* ours = defaultDPTable();
    for (std::size_t i = 0; i < DPTableSize; ++i)
        ASSERT_EQ((table[i / 4] >> (6 - 2 * (i % 4))) & 3, ours[i]) << i;
    // The bytes are those of the codec's derived table.
    Bytes derived(PrivateDPTableSize);
    derivePrivateDpTable(derived.data());
    EXPECT_EQ(table, derived);
    // fltInfo steps over the table, and the decoder predicts with it.
    int status = 0;
    const TestImage back = loadBack(saved.bytes, &status);
    ASSERT_EQ(status, JbgOk);
    EXPECT_EQ(back, page());
}

// A page told line by line: the callback answers JbgEndOfImage at line `endAt`.
std::uint32_t endAt = 0;

int lineUntilTheEnd(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer, std::uint32_t lineNumber,
                    std::int32_t one, std::uint32_t flags, std::intptr_t relayWord1, std::intptr_t relayWord2,
                    PaletteRecord* palette)
{
    if (lineNumber >= endAt)
        return JbgEndOfImage;
    return kernelSaveLine(bitmap, lineFormat, lineBuffer, lineNumber, one, flags, relayWord1, relayWord2, palette);
}

TEST(EncoderSettings, aHeightToldAtTheEndComesAsNewlenInFrontOfTheLastStripe)
{
    const struct {
        std::uint32_t end;
        std::uint32_t headerHeight;
        bool linesOnce;
    } cases[] = {
        {50, 0xFFFFFFFF, false},    // inside stripe 3 of 16 lines
        {48, 0xFFFFFFFF, false},    // the first line of stripe 3: stripe 2 holds the last line
        {48, 0xFFFFFFFF, true},     // the same with every line fetched once
        {1, 0xFFFFFFFF, false},     // one line
        {100, 0xFFFFFFFF, false},   // the page ran to the bitmap's height
        {70, 0, false},             // the header gives the bitmap's height as the bound
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        SCOPED_TRACE(c.linesOnce);
        endAt = c.end;
        const Saved saved = saveWith(
            page(), 0,
            [&](JbgEncoderSettings& s) {
                s.heightAtEnd = 1;
                s.stripeLines = 16;
                s.headerHeight = c.headerHeight;
            },
            FormatJbigFile, lineUntilTheEnd);
        ASSERT_EQ(saved.status, JbgOk);
        const Bytes& b = saved.bytes;
        EXPECT_EQ(be32(b, 8), c.headerHeight != 0 ? c.headerHeight : page().height);
        EXPECT_EQ(b[19] & OptionVLENGTH, OptionVLENGTH);
        const std::vector<std::size_t> newlen = markerOffsets(b, MarkerNEWLEN);
        ASSERT_EQ(newlen.size(), 1u);
        EXPECT_EQ(be32(b, newlen[0] + 2), c.end);
        // Its place: behind the SDNORM of every stripe above the one that holds the last line.
        const std::vector<std::size_t> ends = markerOffsets(b, MarkerSDNORM);
        const std::size_t stripes = (c.end + 15) / 16;
        ASSERT_EQ(ends.size(), stripes);
        if (stripes >= 2) {
            EXPECT_GT(newlen[0], ends[stripes - 2]);
        }
        EXPECT_LT(newlen[0], ends[stripes - 1]);
        EXPECT_EQ(ends.back(), b.size() - 2);
        // Read back, the page has exactly its lines.
        int status = 0;
        const TestImage back = loadBack(b, &status);
        if (c.headerHeight >= 0xFFFF) {
            ASSERT_EQ(status, JbgOk);
            TestImage expected = page();
            expected.height = c.end;
            expected.pixels.resize(std::size_t{expected.width} * c.end);
            EXPECT_EQ(back, expected);
        }
    }
    // The line callback's JbgEndOfImage ends a save that did not ask for it, as any other result.
    endAt = 30;
    const Saved plain = saveWith(page(), 0, nullptr, FormatJbigFile, lineUntilTheEnd);
    EXPECT_EQ(plain.status, JbgEndOfImage);
    // A page that ends before its first line has nothing to store.
    endAt = 0;
    EXPECT_EQ(saveWith(
                  page(), 0, [](JbgEncoderSettings& s) { s.heightAtEnd = 1; }, FormatJbigFile, lineUntilTheEnd)
                  .status,
              JbgErrBadParameter);
}

TEST(EncoderSettings, bestKeepsTheSmallestTrial)
{
    const TestImage dither = ditheredImage(120, 96, 1, 11);
    const Saved best = saveWith(dither, 0, [](JbgEncoderSettings& s) { s.best = 1; });
    ASSERT_EQ(best.status, JbgOk);
    const Saved plain = saveWith(dither, 0, nullptr);
    EXPECT_LE(best.bytes.size(), plain.bytes.size());
    for (std::int32_t mx : {0, 8, 16, 32, 64, 127})
        for (std::int32_t tp : {0, 1}) {
            const Saved trial = saveWith(dither, 0, [&](JbgEncoderSettings& s) {
                s.atMax = mx;
                s.typicalPrediction = tp;
            });
            ASSERT_EQ(trial.status, JbgOk);
            EXPECT_LE(best.bytes.size(), trial.bytes.size()) << mx << " " << tp;
        }
    int status = 0;
    EXPECT_EQ(loadBack(best.bytes, &status), dither);
    EXPECT_EQ(status, JbgOk);
}

// Rows of noise that repeat every 40 columns: an AT pixel 40 to the left predicts every pixel,
// and only MX 64 and 127 reach it.
TestImage repeatsEvery40(std::uint32_t width, std::uint32_t height)
{
    TestImage image{width, height, 1, {}};
    image.pixels.resize(std::size_t{width} * height);
    testsupport::XorShift rng{2440};
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t period[40];
        for (std::uint32_t& bit : period)
            bit = rng.next() >> 31;
        for (std::uint32_t x = 0; x < width; ++x)
            image.pixels[std::size_t{y} * width + x] = period[x % 40];
    }
    return image;
}

// Rows whose pixels are each the XOR of those 3 and 4 to the left: the two-line template sees
// both, the three-line one only with its AT pixel, so the two-line template is far smaller.
TestImage xorOfThreeAndFourLeft(std::uint32_t width, std::uint32_t height)
{
    TestImage image{width, height, 1, {}};
    image.pixels.resize(std::size_t{width} * height);
    testsupport::XorShift rng{977};
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint32_t* row = image.pixels.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < width; ++x)
            row[x] = x < 4 ? rng.next() >> 31 : row[x - 3] ^ row[x - 4];
    }
    return image;
}

// Best writes exactly the first smallest of the trials over both templates, MX 0 to 127 and
// typical prediction on and off, in the fax profile's shape too; on these pictures only a
// two-line trial or a far AT offset is the smallest, so neither can have been left out.
TEST(EncoderSettings, bestTriesBothTemplatesAndTheFarOffsets)
{
    const TestImage period = repeatsEvery40(640, 96);
    const TestImage xored = xorOfThreeAndFourLeft(256, 64);
    const struct {
        const char* name;
        const TestImage* image;
        bool fax;
        bool twoLineWins;
        bool farAtWins;   // an MX of at least 40
    } cases[] = {
        {"period 40", &period, false, false, true},
        {"period 40, fax", &period, true, false, true},
        {"XOR of 3 and 4 to the left", &xored, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool fax = c.fax;
        // One stripe for the whole picture (the fax profile's 128 lines are that already), so
        // the AT statistics see all its lines before the first move.
        const std::uint32_t lines = fax ? 0 : c.image->height;
        const auto shape = [fax, lines](JbgEncoderSettings& s) {
            if (fax)
                s.profile = JbgProfileFax;
            if (lines != 0)
                s.stripeLines = static_cast<std::int32_t>(lines);
        };
        const Saved best = saveWith(*c.image, 0, [&](JbgEncoderSettings& s) {
            shape(s);
            s.best = 1;
        });
        ASSERT_EQ(best.status, JbgOk);
        Bytes smallest;
        for (std::int32_t templateLines : {3, 2})
            for (std::int32_t mx : {0, 8, 16, 32, 64, 127})
                for (std::int32_t tp : {1, 0}) {
                    const Saved trial = saveWith(*c.image, 0, [&](JbgEncoderSettings& s) {
                        shape(s);
                        s.templateLines = templateLines;
                        s.atMax = mx;
                        s.typicalPrediction = tp;
                    });
                    ASSERT_EQ(trial.status, JbgOk);
                    if (smallest.empty() || trial.bytes.size() < smallest.size())
                        smallest = trial.bytes;
                }
        EXPECT_EQ(best.bytes, smallest);
        ASSERT_GE(best.bytes.size(), 20u);
        if (c.twoLineWins) {
            EXPECT_NE(best.bytes[19] & OptionLRLTWO, 0);
        }
        if (c.farAtWins) {
            EXPECT_GE(best.bytes[16], 40);
        }
        EXPECT_EQ(best.bytes[18], fax ? 0 : 3);
        int status = 0;
        EXPECT_EQ(loadBack(best.bytes, &status), *c.image);
        EXPECT_EQ(status, JbgOk);
    }
}

// The header check passes every order the format defines and stripes taller than the image;
// the decoder takes the layered orders too, and asks for the stripes these streams lack.
TEST(EncoderSettings, headersOfEveryChoicePassTheCheck)
{
    using testsupport::StreamBuilder;
    const Bytes stripe{0x00, 0x00, 0xFF, 0x02};
    const struct {
        const char* name;
        testsupport::HeaderFields fields;
        int loadStatus;
    } cases[] = {
        {"SEQ with layers", {.D = 1, .XD = 64, .YD = 64, .L0 = 8, .order = OrderSEQ | OrderILEAVE}, JbgNeedMoreData},
        {"HITOLO with layers", {.D = 1, .XD = 64, .YD = 64, .L0 = 8, .order = OrderHITOLO | 3}, JbgNeedMoreData},
        {"order 7", {.XD = 64, .YD = 64, .L0 = 8, .order = 7}, JbgErrNotJbig},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = StreamBuilder(c.fields).raw(stripe).bytes;
        EXPECT_EQ(validateHeader(bytes.data()), JbgOk);
        int status = 0;
        decodeStream(bytes, &status);
        EXPECT_EQ(status, c.loadStatus);
        // fltInfo and fltEnumDimensions describe the file all the same.
        testsupport::TempFile file("settings-header.jbg");
        testsupport::writeFile(file.path(), bytes);
        const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        FileInfoRecord info{};
        InfoRequest request{handle, &info, 0, 0};
        EXPECT_EQ(fltInfo(&request), JbgOk);
        kernelClose(handle);
        EXPECT_EQ(info.width, 64u);
        EXPECT_EQ(info.height, 64u);
        SizePair pairs[4]{};
        std::int32_t count = 0;
        EnumRequest enumRequest{file.c_str(), pairs, &count};
        EXPECT_EQ(fltEnumDimensions(&enumRequest), JbgOk);
        EXPECT_EQ(count, c.fields.D + 1);
        EXPECT_EQ(pairs[count - 1].width, 64u);
    }
    // L0 128 over 50 lines: the fax shape of a short page.
    const Saved fax = saveWith(textLikeImage(64, 50, 2), 0, [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; });
    ASSERT_EQ(fax.status, JbgOk);
    int status = 0;
    EXPECT_EQ(loadBack(fax.bytes, &status), textLikeImage(64, 50, 2));
}

// ---------------------------------------------------------------------------------------------
// The reference checker, opt-in: every choice decodes there to the picture saved.

void writePbm(const std::string& path, const TestImage& image)
{
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << image.width << " " << image.height << "\n";
    const std::size_t rowBytes = (image.width + 7) / 8;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::vector<char> row(rowBytes, 0);
        for (std::uint32_t x = 0; x < image.width; ++x)
            if (image.at(x, y) != 0)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        out.write(row.data(), static_cast<std::streamsize>(rowBytes));
    }
}

TEST(EncoderSettings, sharedOracleReadsEveryChoice)
{
    const std::string shared = testsupport::sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR names no shared data folder";
    const std::string oracle = shared + "/oracle/oracle.py";
    testsupport::TempFile original("settings-original.pbm");
    testsupport::TempFile stream("settings-oracle.jbg");
    writePbm(original.path(), page());
    const struct {
        const char* name;
        std::uint32_t layers;
        Edit edit;
    } cases[] = {
        {"three-line, MX 127", 0, [](JbgEncoderSettings& s) { s.atMax = 127; }},
        {"two-line", 0, [](JbgEncoderSettings& s) { s.templateLines = 2; }},
        {"two-line, MX 127", 0,
         [](JbgEncoderSettings& s) {
             s.templateLines = 2;
             s.atMax = 127;
         }},
        {"fax", 0, [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; }},
        {"L0 5, no TP", 0,
         [](JbgEncoderSettings& s) {
             s.stripeLines = 5;
             s.typicalPrediction = 0;
         }},
        {"layers, private table", 2, [](JbgEncoderSettings& s) { s.deterministicPrediction = 1; }},
        {"layers, SEQ", 2, [](JbgEncoderSettings& s) { s.order = OrderSEQ | OrderILEAVE; }},
        {"layers, HITOLO", 2, [](JbgEncoderSettings& s) { s.order = OrderHITOLO | 3; }},
        {"layers, order 0, table", 2,
         [](JbgEncoderSettings& s) {
             s.order = 0;
             s.deterministicPrediction = 1;
         }},
        {"layers, HITOLO SEQ, table, no TP", 3,
         [](JbgEncoderSettings& s) {
             s.order = OrderHITOLO | OrderSEQ | OrderILEAVE;
             s.deterministicPrediction = 1;
             s.typicalPrediction = 0;
         }},
        {"fax, two-line, MX 127", 0,
         [](JbgEncoderSettings& s) {
             s.profile = JbgProfileFax;
             s.templateLines = 2;
             s.atMax = 127;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Saved saved = saveWith(page(), c.layers, c.edit, FormatJbigPlain);
        ASSERT_EQ(saved.status, JbgOk);
        testsupport::writeFile(stream.path(), saved.bytes);
        const std::string command =
            "python3 " + oracle + " check " + stream.path() + " " + original.path() + " --full >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
    // A page told at the end: the checker follows NEWLEN to exactly the lines written.
    endAt = 61;
    const Saved atEnd = saveWith(
        page(), 0,
        [](JbgEncoderSettings& s) {
            s.profile = JbgProfileFax;
            s.heightAtEnd = 1;
            s.headerHeight = 0xFFFFFFFF;
        },
        FormatJbigPlain, lineUntilTheEnd);
    ASSERT_EQ(atEnd.status, JbgOk);
    TestImage shorter = page();
    shorter.height = endAt;
    shorter.pixels.resize(std::size_t{shorter.width} * endAt);
    writePbm(original.path(), shorter);
    testsupport::writeFile(stream.path(), atEnd.bytes);
    const std::string command =
        "python3 " + oracle + " check " + stream.path() + " " + original.path() + " --full >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}   // namespace
