// What the header check takes for JBIG: every size the encoder writes (65536 pixels and wider,
// heights that are multiples of 65536) loads back, while files of other kinds and headers that
// break one rule each are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "EncoderTestImages.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

using namespace encodertest;
using testsupport::HeaderFields;
using testsupport::StreamBuilder;

namespace {

using Bytes = std::vector<std::uint8_t>;

// fltInfo on a file holding `bytes`; the record is filled on success.
int infoOf(const Bytes& bytes, FileInfoRecord* info)
{
    testsupport::TempFile file("info.jbg");
    testsupport::writeFile(file.path(), bytes);
    const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
    if (handle == -1)
        return JbgErrOpen;
    InfoRequest request{handle, info, 0, 0};
    const int status = fltInfo(&request);
    kernelClose(handle);
    return status;
}

const struct {
    std::uint32_t width;
    std::uint32_t height;
} LargeSizes[] = {{65536, 8}, {65537, 8}, {16, 65536}};

TEST(HeaderAcceptance, largeSavesLoadBackThroughEveryEntryPoint)
{
    std::uint32_t seed = 40;
    for (const auto& size : LargeSizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const TestImage image = ditheredImage(size.width, size.height, 1, seed++);
        KernelBitmap* bitmap = makeBitmap(image);
        ASSERT_NE(bitmap, nullptr);
        testsupport::TempFile file("large.jbg");
        std::uint32_t requested[2] = {0, 0};
        SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, 0, requested);
        ASSERT_EQ(fltSave(&request), JbgOk);
        kernelDestroyBitmap(bitmap);
        const Bytes bytes = testsupport::readFile(file.path());

        FileInfoRecord info{};
        EXPECT_EQ(infoOf(bytes, &info), JbgOk);
        EXPECT_EQ(info.width, size.width);
        EXPECT_EQ(info.height, size.height);

        int status = JbgFailure;
        KernelBitmap* loaded = loadFileBack(file.c_str(), FormatJbigFile, size.width, size.height, 1, &status);
        EXPECT_EQ(status, JbgOk);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(imageOfBitmap(loaded), image);
        kernelDestroyBitmap(loaded);

        EXPECT_EQ(decodeStream(bytes, &status), image);
        EXPECT_EQ(status, JbgOk);
    }
}

#ifdef JBIG_TOOL_PATH
// The same sizes through the jbig tool: a PBM in, the same PBM out, and info describes it.
TEST(HeaderAcceptance, largePagesRoundTripThroughTheTool)
{
    for (const auto& size : LargeSizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const std::size_t rowBytes = (std::size_t{size.width} + 7) / 8;
        std::string header = "P4\n" + std::to_string(size.width) + " " + std::to_string(size.height) + "\n";
        Bytes pbm(header.begin(), header.end());
        testsupport::XorShift random{size.width * 31 + size.height};
        for (std::size_t i = 0; i < rowBytes * size.height; ++i)
            pbm.push_back(static_cast<std::uint8_t>(random.next() >> 24));
        if (size.width % 8 != 0)   // padding bits are 0 in what the tool writes back
            for (std::uint32_t y = 0; y < size.height; ++y)
                pbm[header.size() + (y + 1) * rowBytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> (size.width % 8));
        testsupport::TempFile input("large.pbm"), stream("large.jbg"), output("large-back.pbm"), text("info.txt");
        testsupport::writeFile(input.path(), pbm);
        const std::string tool = JBIG_TOOL_PATH;
        ASSERT_EQ(std::system((tool + " encode " + input.path() + " " + stream.path()).c_str()), 0);
        ASSERT_EQ(std::system((tool + " decode " + stream.path() + " " + output.path()).c_str()), 0);
        EXPECT_EQ(testsupport::readFile(output.path()), pbm);
        ASSERT_EQ(std::system((tool + " info " + stream.path() + " > " + text.path()).c_str()), 0);
        const Bytes described = testsupport::readFile(text.path());
        const std::string info(described.begin(), described.end());
        EXPECT_NE(info.find("width: " + std::to_string(size.width) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("height: " + std::to_string(size.height) + "\n"), std::string::npos) << info;
    }
}
#endif

// The first bytes of files of other kinds (a literal with its embedded zero bytes), each padded
// to more than a header's length.
template <std::size_t N>
Bytes startingWith(const char (&text)[N])
{
    Bytes bytes(text, text + N - 1);
    while (bytes.size() < 64)
        bytes.push_back(static_cast<std::uint8_t>(bytes.size() * 7));
    return bytes;
}

TEST(HeaderAcceptance, filesOfOtherKindsAreNotJbig)
{
    testsupport::XorShift random{2026};
    Bytes noise(4096);
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(random.next() >> 24);
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"PNG", startingWith("\x89PNG\r\n\x1a\n\0\0\0\x0d"
                             "IHDR\0\0\x01\0\0\0\x01\0\x08\x02")},
        {"PBM", startingWith("P4\n2550 3300\n")},
        {"plain PBM", startingWith("P1\n# a comment\n8 8\n0 1 0 1 0 1 0 1\n")},
        {"PGM", startingWith("P5\n640 480\n255\n")},
        {"TIFF, little-endian", startingWith("II*\0\x08\0\0\0\x0f\0\xfe\0\x04\0\x01\0\0\0\0\0")},
        {"TIFF, big-endian", startingWith("MM\0*\0\0\0\x08\0\x0f\0\xfe\0\x04\0\0\0\x01\0\0")},
        {"PDF", startingWith("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n")},
        {"text", startingWith("Dear reader, this is plain text and no image at all.\n")},
        {"ZIP", startingWith("PK\x03\x04\x14\0\0\0\x08\0")},
        {"all zero", Bytes(64, 0)},
        {"random bytes", noise},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        FileInfoRecord info{};
        EXPECT_EQ(infoOf(f.bytes, &info), JbgErrNotJbig);
    }
    // Random headers in bulk: the check's rules leave a few in 2^40 to pass by chance.
    for (std::size_t offset = 0; offset + BIHSize <= noise.size(); ++offset) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(validateHeader(noise.data() + offset), JbgErrNotJbig);
    }
}

// Each near miss breaks exactly one rule of a header that fltInfo takes (the compound-document
// signature cannot: its own bytes break several, and the check's own test covers it).
TEST(HeaderAcceptance, nearMissHeadersAreNotJbig)
{
    const HeaderFields good{.XD = 640, .YD = 480, .L0 = 32, .MX = 8, .order = 3, .options = 0x1C};
    Bytes valid = StreamBuilder(good).raw({0xFF, 0x02}).bytes;
    FileInfoRecord info{};
    ASSERT_EQ(infoOf(valid, &info), JbgOk);
    const struct {
        const char* name;
        void (*edit)(HeaderFields&);
    } misses[] = {
        {"fill byte", [](HeaderFields& h) { h.fill = 0x01; }},
        {"order bit 0x10", [](HeaderFields& h) { h.order = 0x13; }},
        {"options bit 7", [](HeaderFields& h) { h.options = 0x9C; }},
        {"L0 upper half", [](HeaderFields& h) { h.L0 = 0x00010020; }},
        {"XD 0", [](HeaderFields& h) { h.XD = 0; }},
        {"YD 0", [](HeaderFields& h) { h.YD = 0; }},
        {"L0 lower half 0", [](HeaderFields& h) { h.L0 = 0; }},
        {"P 0", [](HeaderFields& h) { h.P = 0; }},
        {"DL above D", [](HeaderFields& h) { h.DL = 1; }},
        {"P 9", [](HeaderFields& h) { h.P = 9; }},
    };
    for (const auto& m : misses) {
        SCOPED_TRACE(m.name);
        HeaderFields fields = good;
        m.edit(fields);
        Bytes bytes = StreamBuilder(fields).raw({0xFF, 0x02}).bytes;
        EXPECT_EQ(infoOf(bytes, &info), JbgErrNotJbig);
    }
}

}   // namespace
