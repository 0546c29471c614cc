// Saves with a settings record load back: every value class of every field, at every format
// code and plane count, either is refused before the start callback without a file, or gives a
// file that fltLoad reads back at its own format code to the same pixels and fltLoadBuffer to the
// same plane values, merged as plain binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EncoderTestImages.h"
#include "JbgFormat.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

using Edit = std::function<void(JbgEncoderSettings&)>;

// The edit runs on a record that jbgDefaultEncoderSettings has just filled, so a row changes only
// the fields it names and all others keep their defaults. The name only labels a failing case in
// the trace.
struct FieldClass {
    const char* name;
    Edit edit;
};

// One value of each kind a field takes: its ends, a value inside, and the default.
const FieldClass fieldClasses[] = {
    {"the default record", [](JbgEncoderSettings&) {}},
    {"two-line template", [](JbgEncoderSettings& s) { s.templateLines = 2; }},
    {"three-line template", [](JbgEncoderSettings& s) { s.templateLines = 3; }},
    {"L0 1", [](JbgEncoderSettings& s) { s.stripeLines = 1; }},
    {"L0 7", [](JbgEncoderSettings& s) { s.stripeLines = 7; }},
    {"L0 above the height", [](JbgEncoderSettings& s) { s.stripeLines = 1000; }},
    {"MX 0", [](JbgEncoderSettings& s) { s.atMax = 0; }},
    {"MX 2, no move", [](JbgEncoderSettings& s) { s.atMax = 2; }},
    {"MX 127", [](JbgEncoderSettings& s) { s.atMax = 127; }},
    {"typical prediction off", [](JbgEncoderSettings& s) { s.typicalPrediction = 0; }},
    {"typical prediction on", [](JbgEncoderSettings& s) { s.typicalPrediction = 1; }},
    {"deterministic prediction off", [](JbgEncoderSettings& s) { s.deterministicPrediction = 0; }},
    {"deterministic prediction on", [](JbgEncoderSettings& s) { s.deterministicPrediction = 1; }},
    {"order 0", [](JbgEncoderSettings& s) { s.order = 0; }},
    {"order ILEAVE", [](JbgEncoderSettings& s) { s.order = OrderILEAVE; }},
    {"order SEQ", [](JbgEncoderSettings& s) { s.order = OrderSEQ; }},
    {"order SEQ SMID", [](JbgEncoderSettings& s) { s.order = OrderSEQ | OrderSMID; }},
    {"order SEQ ILEAVE", [](JbgEncoderSettings& s) { s.order = OrderSEQ | OrderILEAVE; }},
    {"order HITOLO ILEAVE SMID", [](JbgEncoderSettings& s) { s.order = OrderHITOLO | OrderILEAVE | OrderSMID; }},
    {"order HITOLO SEQ", [](JbgEncoderSettings& s) { s.order = OrderHITOLO | OrderSEQ; }},
    {"height at the end, header says it",
     [](JbgEncoderSettings& s) {
         s.heightAtEnd = 1;
         s.headerHeight = 0;
     }},
    {"height at the end, header leaves it open",
     [](JbgEncoderSettings& s) {
         s.heightAtEnd = 1;
         s.headerHeight = 0xFFFFFFFF;
     }},
    {"height at the end, header gives a bound",
     [](JbgEncoderSettings& s) {
         s.heightAtEnd = 1;
         // 500 lies above the 48 rows of every subject, so the header gives an upper bound and not
         // the true height.
         s.headerHeight = 500;
     }},
    {"height known", [](JbgEncoderSettings& s) { s.heightAtEnd = 0; }},
    {"no palette segment", [](JbgEncoderSettings& s) { s.paletteSegment = 0; }},
    {"a palette segment", [](JbgEncoderSettings& s) { s.paletteSegment = 1; }},
    {"no profile", [](JbgEncoderSettings& s) { s.profile = JbgProfileNone; }},
    {"fax profile", [](JbgEncoderSettings& s) { s.profile = JbgProfileFax; }},
    {"best", [](JbgEncoderSettings& s) { s.best = 1; }},
    {"not best", [](JbgEncoderSettings& s) { s.best = 0; }},
};

// 115 and codes the module does not name load planes without a palette segment as Gray code;
// 270 and 271 as plain binary.
const std::int32_t formatCodes[] = {FormatJbigFile, FormatJbigPlain, FormatJbigBitReversed, 100};

// blackFirst matters for one plane alone; subjects() passes false for all the deeper images.
struct Subject {
    const char* name;
    TestImage image;
    bool blackFirst;   // one plane: the bitmap's palette is black, then white
};

std::vector<Subject> subjects()
{
    std::vector<Subject> list = {{"one plane", ditheredImage(64, 48, 1, 31), false},
                                 {"one plane, black first", ditheredImage(64, 48, 1, 32), true}};
    // Each plane count gets its own seed, from 40 for 2 planes to 47 for 32 planes, and stays
    // repeatable from run to run.
    std::uint32_t seed = 40;
    for (const int planes : {2, 3, 5, 8, 12, 16, 24, 32})
        list.push_back({"planes", ditheredImage(64, 48, planes, seed++), false});
    return list;
}

// The test's own statement of which saves fltSave must refuse. It must be given the record after
// the edit, and it has to change together with the checks in fltSave: a combination missing here
// is expected to save and load back.
bool settingsRefused(const JbgEncoderSettings& s, int planes, std::uint32_t layers, std::int32_t formatCode)
{
    // Layer counts 0 and 1 both mean no reduced layers; the test passes 0 and 3.
    const bool withLayers = layers > 1;
    // The fax profile therefore saves only for the one-plane subjects with layers 0.
    if (s.profile == JbgProfileFax && (planes > 1 || withLayers))
        return true;
    if (s.heightAtEnd == 1 && withLayers)
        return true;
    // No file of 2 to 8 planes without a palette segment loads back both through fltLoad at such
    // a code and through fltLoadBuffer.
    const bool grayWithoutSegment = formatCode != FormatJbigPlain && formatCode != FormatJbigBitReversed;
    // With paletteSegment 0 at code 100, 5 planes are refused, while 1 plane and 12 planes still
    // save. At 270 and 271 the missing segment refuses nothing.
    return s.paletteSegment == 0 && planes >= 2 && planes <= 8 && grayWithoutSegment;
}

// Gives the bitmap the eight colours whose components are either 0 or 0xFF, with bit c of the
// index deciding byte c of the entry.
void setFixedPalette(KernelBitmap* bitmap)
{
    std::uint8_t entries[32] = {};
    // Entry 5 is binary 101, so its bytes become FF 00 FF. The fourth byte of each entry stays 0
    // from the initialiser.
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 3; ++c)
            entries[i * 4 + c] = (i >> c) & 1 ? 0xFF : 0;
    kernelSetPalette(bitmap, entries, 8);
}

// Loads the file through loadFileBack and turns the bitmap into a TestImage. A failed load gives
// an empty image, which cannot equal the subject, so the pixel comparison fails as well as the
// status check.
TestImage loadAtFormat(const std::string& path, std::int32_t formatCode, const TestImage& image, int* status)
{
    KernelBitmap* loaded = loadFileBack(path.c_str(), formatCode, image.width, image.height, image.planes, status);
    if (loaded == nullptr)
        return TestImage{};
    // The pixels must be read out before the bitmap is destroyed; destroying it here also keeps
    // the allocation count at the end of each case at 0.
    TestImage back = imageOfBitmap(loaded);
    kernelDestroyBitmap(loaded);
    return back;
}

// Decodes the bytes of the saved file straight from memory, without a bitmap, so the plane values
// are checked apart from any palette.
TestImage loadFromMemory(const std::vector<std::uint8_t>& bytes, const TestImage& image, int* status)
{
    // One row of one plane takes the width rounded up to whole bytes: 64 pixels need 8 bytes, so 5
    // planes of 48 rows need 8 * 5 * 48 = 1920. Starting with size_t keeps the product out of
    // 32-bit arithmetic.
    std::vector<std::uint8_t> lines((std::size_t{image.width} + 7) / 8 * image.planes * image.height, 0);
    *status = fltLoadBuffer(reinterpret_cast<std::intptr_t>(bytes.data()), static_cast<std::intptr_t>(bytes.size()),
                            reinterpret_cast<std::intptr_t>(lines.data()), 0, image.width, image.height, 0, 0, 0);
    return fromDecodedLines(lines, image.width, image.height, image.planes);
}

// Ten subjects, four format codes, two layer counts and thirty field classes make 2400 saves, each
// either refused as settingsRefused says or loaded back in both ways.
TEST(SaveSettingsRoundTrip, everyFieldClassAtEveryFormatAndPlaneCountLoadsBackOrIsRefused)
{
    for (const Subject& subject : subjects()) {
        const TestImage& image = subject.image;
        for (const std::int32_t formatCode : formatCodes) {
            for (const std::uint32_t layers : {0u, 3u}) {
                for (const FieldClass& field : fieldClasses) {
                    SCOPED_TRACE(testing::Message() << subject.name << " " << image.planes << ", format " << formatCode
                                                    << ", layers " << layers << ", " << field.name);
                    testsupport::TempFile file("settings-roundtrip.jbg");
                    // A file already at this path would make the check for a refused save find one
                    // that the save did not write.
                    std::remove(file.c_str());
                    KernelBitmap* bitmap =
                        makeBitmap(image, formatCode == FormatJbigBitReversed ? KernelLsbFirst : KernelMsbFirst,
                                   subject.blackFirst);
                    ASSERT_NE(bitmap, nullptr);
                    // Already in the fixed palette, a 3-bit image keeps its pixels through that conversion.
                    if (image.planes == 3 && formatCode == FormatJbigPlain)
                        setFixedPalette(bitmap);
                    SaveRequestWithSettings save{};
                    save.request = saveRequest(file.c_str(), bitmap, formatCode, layers, nullptr);
                    // The flag has to follow the assignment above, which replaces the whole
                    // request including its flags.
                    save.request.flags |= SaveFlagEncoderSettings;
                    jbgDefaultEncoderSettings(&save.settings);
                    // The edit comes after the defaults, which would otherwise overwrite it.
                    field.edit(save.settings);
                    const int saved = fltSave(&save.request);
                    // Destroyed before the outcome is looked at, so the refused and the saved path
                    // both release it.
                    kernelDestroyBitmap(bitmap);
                    if (settingsRefused(save.settings, image.planes, layers, formatCode)) {
                        EXPECT_EQ(saved, JbgErrBadParameter);
                        EXPECT_EQ(callbackLog().startCalls, 0);
                        EXPECT_EQ(std::fopen(file.c_str(), "rb"), nullptr);
                        continue;
                    }
                    // A fatal check, because everything below needs the file.
                    ASSERT_EQ(saved, JbgOk);
                    const std::vector<std::uint8_t> bytes = testsupport::readFile(file.path());
                    int status = 0;
                    EXPECT_EQ(loadAtFormat(file.path(), formatCode, image, &status), image);
                    EXPECT_EQ(status, JbgOk);
                    EXPECT_EQ(loadFromMemory(bytes, image, &status), image);
                    // Both loads write the same status variable, so it is checked after each of
                    // them.
                    EXPECT_EQ(status, JbgOk);
                    EXPECT_EQ(kernelOutstandingAllocations(), 0);
                }
            }
        }
    }
}

}   // namespace
