// The palette segment of every stream in tests/data/palettes (1 to 8 planes, behind the header or
// behind a private prediction table, or absent) is found by the module's load and by the tool's
// own header reading alike, with the entries the manifest lists; the Python package's tests hold
// its readers to the same manifest.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EncoderTestImages.h"
#include "StreamHeader.h"
#include "TestSupport.h"

namespace {

// Reads a manifest of streams, runs each one through the module's file info and load and through
// the tool's own parsing of the same bytes, and compares sizes, palettes and pixels with the
// expected values. paletteSet turns the JSON into records once, and the test loops over them.
// Colours are compared as bare RGB triples, since rgbOf drops the fourth byte of each palette
// entry first. A stream without a palette segment is held against a palette set up on a small
// kernel bitmap instead.
struct PaletteStream {
    std::string file;
    int planes = 0;
    bool privateTable = false;
    bool hasPalette = false;
    std::vector<std::uint8_t> rgb;   // three bytes an entry
};

struct PaletteSet {
    std::uint32_t width = 0, height = 0;
    std::vector<PaletteStream> streams;
};

// The parse is told not to throw, so a missing or broken manifest gives an empty set, and the test
// then stops at its count of streams. A key missing from a valid manifest still throws from at().
PaletteSet paletteSet()
{
    std::ifstream in(testsupport::dataPath("palettes/manifest.json"));
    const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    PaletteSet set;
    if (manifest.is_discarded())
        return set;
    set.width = manifest.at("width").get<std::uint32_t>();
    set.height = manifest.at("height").get<std::uint32_t>();
    for (const nlohmann::json& entry : manifest.at("streams")) {
        PaletteStream stream;
        stream.file = entry.at("file").get<std::string>();
        stream.planes = entry.at("planes").get<int>();
        stream.privateTable = entry.at("private_table").get<bool>();
        stream.hasPalette = !entry.at("palette").is_null();
        // For a null palette rgb stays empty, which is also what the tool's reading must yield for
        // such a stream.
        if (stream.hasPalette)
            for (const nlohmann::json& colour : entry.at("palette"))
                for (const nlohmann::json& channel : colour)
                    stream.rgb.push_back(channel.get<std::uint8_t>());
        set.streams.push_back(stream);
    }
    return set;
}

// The indices the streams were made from.
std::uint32_t indexAt(std::uint32_t x, std::uint32_t y, int planes)
{
    // Blocks three pixels wide and two lines high, wrapped to the depth: x 7, y 3 with 2 planes
    // gives (2 + 5) % 4 = 3.
    return (x / 3 + 5 * (y / 2)) % (1u << planes);
}

std::vector<std::uint8_t> rgbOf(const std::uint8_t* entries, std::size_t count)
{
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < count; ++i)
        rgb.insert(rgb.end(), entries + 4 * i, entries + 4 * i + 3);
    return rgb;
}

TEST(PaletteStreams, moduleAndToolFindTheSameSegment)
{
    const PaletteSet set = paletteSet();
    ASSERT_EQ(set.streams.size(), 24u);
    int withTable = 0;
    for (const PaletteStream& stream : set.streams) {
        SCOPED_TRACE(stream.file);
        const std::string path = testsupport::dataPath("palettes/" + stream.file);
        const std::vector<std::uint8_t> bytes = testsupport::readFile(path);
        ASSERT_GE(bytes.size(), 20u);
        // Of the three lowest bits of the options byte, DPON (4) and DPPRIV (2) must be set and
        // DPLAST (1) clear: only then does a private table follow the header.
        EXPECT_EQ((bytes[19] & 7) == 6, stream.privateTable);
        withTable += stream.privateTable ? 1 : 0;

        const std::int32_t handle = kernelOpen(path.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        FileInfoRecord info{};
        InfoRequest describe{handle, &info, 0, 0};
        EXPECT_EQ(fltInfo(&describe), JbgOk);
        kernelClose(handle);
        EXPECT_EQ(info.width, set.width);
        EXPECT_EQ(info.height, set.height);
        EXPECT_EQ(info.bitsPerPixel, stream.planes);

        int status = 0;
        // loadFileBack leaves status untouched when it cannot create the bitmap, hence the null
        // check beside the status check.
        KernelBitmap* loaded =
            encodertest::loadFileBack(path.c_str(), FormatJbigFile, set.width, set.height, stream.planes, &status);
        ASSERT_EQ(status, JbgOk);
        ASSERT_NE(loaded, nullptr);
        jbigtool::StreamFacts facts;
        ASSERT_TRUE(jbigtool::readStreamFacts(bytes, facts));
        EXPECT_EQ(facts.hasPaletteSegment, stream.hasPalette);
        const std::vector<std::uint8_t> toolEntries = jbigtool::paletteFor(facts);
        EXPECT_EQ(rgbOf(toolEntries.data(), toolEntries.size() / 4), stream.rgb);
        if (stream.hasPalette) {
            EXPECT_EQ(loaded->paletteCount, 1 << stream.planes);
            EXPECT_EQ(rgbOf(loaded->palette, std::size_t{1} << stream.planes), stream.rgb);
            // Planes with a segment are the indices themselves, merged as plain binary.
            bool same = true;
            // Gathered in one flag, so a wrong merge is reported once per stream and not once per
            // pixel.
            for (std::uint32_t y = 0; y < set.height; ++y)
                for (std::uint32_t x = 0; x < set.width; ++x)
                    same = same && kernelGetPixel(loaded, x, y) == indexAt(x, y, stream.planes);
            EXPECT_TRUE(same);
        } else {
            // The palette the planes imply, as the kernel keeps it for the depth.
            KernelBitmap* implied = kernelCreateBitmap(1, 1, stream.planes);
            ASSERT_NE(implied, nullptr);
            if (stream.planes == 1) {
                // Four bytes an entry: index 0 is white, index 1 black.
                const std::uint8_t whiteBlack[8] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
                kernelSetPalette(implied, whiteBlack, 2);
            } else {
                kernelSetDefaultPalette(implied);
            }
            EXPECT_EQ(rgbOf(loaded->palette, std::size_t{1} << stream.planes),
                      rgbOf(implied->palette, std::size_t{1} << stream.planes));
            kernelDestroyBitmap(implied);
        }
        kernelDestroyBitmap(loaded);
    }
    // Half of the 24 streams must carry a private table, so that the segment's place behind one
    // stays covered.
    EXPECT_EQ(withTable, 12);
    EXPECT_EQ(kernelOutstandingAllocations(), 0);
    EXPECT_EQ(kernelOpenFileCount(), 0);
}

}   // namespace
