// Every stream of the independent encoder's conformance set, decoded through setupDecoder and
// decodeChunk into memory: whole, in pieces of every small size, and at each lower layer.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "DecoderTestSupport.h"
#include "TestManifests.h"

using namespace dectest;

using testsupport::ConformanceCase;
using testsupport::conformanceCases;
using testsupport::conformanceFile;
using testsupport::ConformanceLayer;

namespace {

// Turns each manifest case into an exact memory comparison. The raw file a case names is cut to
// the delivered line count and padded with zeros to the full image, then compared with the buffer
// decodeToMemory fills from the stream. Status and pixels are checked apart, because a case can
// carry its own bufferStatus while its lines still have to match. The manifest test guards the
// coverage of the others, which loop over conformanceCases() alone. Lower layers are compared
// unpadded, at their own width and height.
std::size_t lineBytesOf(const ConformanceCase& c)
{
    return packedLineBytes(c.width) * static_cast<std::size_t>(c.planes);
}

// The delivered lines of a memory decode: the first `lines` lines of the expected image, the
// rest of the destination untouched.
std::vector<std::uint8_t> expectedMemory(const ConformanceCase& c, const std::string& rawName)
{
    std::vector<std::uint8_t> raw = conformanceFile(rawName);
    const std::size_t delivered = lineBytesOf(c) * c.lines;
    std::vector<std::uint8_t> expected(lineBytesOf(c) * c.height, 0);
    // The smaller of the two sizes bounds the copy, so a raw file shorter than the delivered lines
    // leaves zeros behind it. The case's lines must not exceed its height, since expected holds
    // just height lines.
    std::copy(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(delivered, raw.size())),
              expected.begin());
    return expected;
}

// The manifest is the only list of cases: a stream it does not name would never be tested, and a
// file it names but the folder lacks would fail every test that reads it.
TEST(ConformanceManifest, namesEveryStoredStreamOnce)
{
    std::map<std::string, int> named;
    for (const ConformanceCase& c : conformanceCases()) {
        SCOPED_TRACE(c.name);
        named[c.file] += 1;
        std::vector<std::string> files = {c.file, c.image, c.raw};
        if (!c.grayRaw.empty())
            files.push_back(c.grayRaw);
        for (const ConformanceLayer& layer : c.layers)
            files.push_back(layer.raw);
        for (const std::string& file : files)
            EXPECT_TRUE(std::filesystem::is_regular_file(testsupport::conformancePath(file))) << file;
    }
    int streams = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::dataPath("conformance"))) {
        if (entry.path().extension() != ".jbg")
            continue;
        ++streams;
        // operator[] creates a zero count for a stream the manifest lacks, so such a file fails
        // here, as does one named twice.
        EXPECT_EQ(named[entry.path().filename().string()], 1) << entry.path();
    }
    // Catches the opposite mismatch: a case whose file is not a .jbg in this folder makes the
    // manifest longer than the count.
    EXPECT_EQ(static_cast<std::size_t>(streams), conformanceCases().size());
}

// Size 1 puts a break after each byte; the other small sizes let a marker or a field be whole in
// one piece and cut in the next.
const std::size_t pieceSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 100, 1024, WholeStream};

TEST(DecoderConformance, everyStreamDecodesWholeAndInEveryPieceSize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = conformanceFile(c.file);
        ASSERT_GE(stream.size(), BIHSize);
        const std::vector<std::uint8_t> expected = expectedMemory(c, c.raw);
        for (std::size_t piece : pieceSizes) {
            SCOPED_TRACE(piece);
            const DecodeOutcome outcome = decodeToMemory(stream, piece, c.width, c.height, expected.size());
            // Stops the test here, as status and image mean nothing without a decoder that was set
            // up.
            ASSERT_EQ(outcome.setupStatus, JbgOk);
            EXPECT_EQ(outcome.status, c.bufferStatus);
            EXPECT_TRUE(outcome.image == expected) << "lines differ";
        }
    }
}

TEST(DecoderConformance, grayCodedPlanesMergeAsGrayCode)
{
    for (const ConformanceCase& c : conformanceCases()) {
        if (c.grayRaw.empty())
            continue;
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = conformanceFile(c.file);
        const std::vector<std::uint8_t> expected = expectedMemory(c, c.grayRaw);
        for (std::size_t piece : {std::size_t{7}, WholeStream}) {
            const DecodeOutcome outcome = decodeToMemory(stream, piece, c.width, c.height, expected.size(), true);
            EXPECT_EQ(outcome.status, c.bufferStatus);
            EXPECT_TRUE(outcome.image == expected) << "lines differ";
        }
    }
}

TEST(DecoderConformance, lowerLayersAtTheirOwnSize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        for (const ConformanceLayer& layer : c.layers) {
            SCOPED_TRACE(layer.raw);
            const std::vector<std::uint8_t> stream = conformanceFile(c.file);
            const std::vector<std::uint8_t> expected = conformanceFile(layer.raw);
            // Checked before decoding, so a wrong size in the manifest shows up as that and not as
            // differing lines; the same size is then the destination's.
            ASSERT_EQ(expected.size(), packedLineBytes(layer.width) * c.planes * layer.height);
            for (std::size_t piece : {std::size_t{1}, std::size_t{5}, WholeStream}) {
                const DecodeOutcome outcome = decodeToMemory(stream, piece, layer.width, layer.height, expected.size());
                EXPECT_EQ(outcome.status, JbgOk);
                EXPECT_TRUE(outcome.image == expected) << "lines differ";
            }
        }
    }
}

}   // namespace
