// Our TIFF reader and writer on their own: every page form and compression written and read
// back, the page record carried, files written by other programs (stored), and crafted files
// that must fail clearly within the budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TiffCompression.h"
#include "TiffTestSupport.h"

using namespace jbgtiff;
using namespace tifftest;

namespace {

// Owns the pixels that the TiffWritePage made by toWrite points at, so it must outlive that page.
// Rows lie one after another, stride bytes apart, with no gap beyond the padding bits of the last
// byte.
struct PixelPage {
    TiffPixels pixels;
    std::uint32_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> data;
};

// Makes a page that depends on its arguments alone, so a test can build it and later compare
// against it byte for byte. Grey8 and Palette8 share the last branch, 8 bits a pixel. A row is
// rounded up to whole bytes: 37 bi-level pixels take (37 + 7) / 8 = 5, 37 of Grey16 take 74.
PixelPage patternPage(TiffPixels pixels, std::uint32_t width, std::uint32_t height)
{
    const std::size_t sampleBits = pixels == TiffPixels::BiLevel  ? 1
                                   : pixels == TiffPixels::Grey16 ? 16
                                   : pixels == TiffPixels::Rgb8   ? 24
                                                                  : 8;
    PixelPage page{pixels, width, height, (width * sampleBits + 7) / 8, {}};
    page.data.resize(page.stride * height);
    testsupport::XorShift random{width * 31 + height};
    // Groups of seven bytes: one of noise, then two of a slow ramp. Bytes 0 to 6 are random, 7 to
    // 20 run from 1 to 4 in steps every five bytes, 21 to 27 are random again. The coders thus
    // meet both repeats and data that do not compress.
    for (std::size_t i = 0; i < page.data.size(); ++i)
        page.data[i] = static_cast<std::uint8_t>((i / 7) % 3 == 0 ? random.next() : i / 5);
    // The reader clears padding bits, so noise left in them would fail the comparison. For a width
    // of 37, five bits of the last byte count: 0xFF << 3, cut to a byte, is the mask 0xF8. A width
    // that is a multiple of 8 has no padding and must skip this, as the mask would be 0.
    if (pixels == TiffPixels::BiLevel && (width & 7))
        for (std::uint32_t y = 0; y < height; ++y)
            page.data[y * page.stride + page.stride - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (width & 7)));
    return page;
}

// Copies no pixels: out.data points into page.data, so the page must not be destroyed or resized
// before writeTiff has run.
TiffWritePage toWrite(const PixelPage& page, std::uint16_t compression)
{
    TiffWritePage out;
    out.width = page.width;
    out.height = page.height;
    out.pixels = page.pixels;
    out.stride = page.stride;
    out.data = page.data.data();
    out.compression = compression;
    // 256 entries of three bytes. The values wrap at 256, so byte 36 is 252 and byte 37 is 259 -
    // 256 = 3; neighbouring bytes differ, and a shifted or reordered palette shows.
    if (page.pixels == TiffPixels::Palette8)
        for (int i = 0; i < 256 * 3; ++i)
            out.palette.push_back(static_cast<std::uint8_t>(i * 7));
    return out;
}

// Thirteen pairs of form and compression in each byte order, 26 files. The fax codings appear
// under bi-level only, since they code nothing but black and white runs.
TEST(TiffRoundTrip, everyPageFormAndCompressionInBothByteOrders)
{
    using namespace tiffcompression;
    const struct {
        const char* name;
        TiffPixels pixels;
        std::vector<std::uint16_t> compressions;
    } forms[] = {
        {"bi-level", TiffPixels::BiLevel, {T6, T4, ModifiedHuffman, None, Deflate}},
        {"grey 8", TiffPixels::Grey8, {None, Deflate}},
        {"grey 16", TiffPixels::Grey16, {None, Deflate}},
        {"RGB", TiffPixels::Rgb8, {None, Deflate}},
        {"palette", TiffPixels::Palette8, {None, Deflate}},
    };
    for (const bool bigEndian : {false, true}) {
        for (const auto& form : forms) {
            for (const std::uint16_t compression : form.compressions) {
                SCOPED_TRACE(std::string(form.name) + ", compression " + std::to_string(compression) +
                             (bigEndian ? ", big-endian" : ""));
                // 37 is not a multiple of 8, so the bi-level rows end in a partly used byte.
                const PixelPage page = patternPage(form.pixels, 37, 11);
                std::vector<std::uint8_t> file;
                ASSERT_TRUE(writeTiff({toWrite(page, compression)}, file, TiffWriteOptions{bigEndian}).ok());
                const ReadBack back = readAll(file);
                ASSERT_TRUE(back.opened.ok()) << back.opened.message;
                ASSERT_EQ(back.images.size(), 1u);
                EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
                EXPECT_EQ(back.images[0].pixels, form.pixels);
                EXPECT_EQ(back.images[0].data, page.data);
                // toWrite builds the same palette for any compression, so calling it again gives
                // the table that was written.
                if (form.pixels == TiffPixels::Palette8) {
                    EXPECT_EQ(back.images[0].palette, toWrite(page, compression).palette);
                }
            }
        }
    }
}

TEST(TiffRoundTrip, pagesKeepTheirOrderAndRecords)
{
    std::vector<PixelPage> pages;
    std::vector<TiffWritePage> writes;
    // All pages are built before toWrite takes pointers into them below. Each has its own size,
    // 100 x 20 to 102 x 22, so exchanged pages cannot compare equal.
    for (std::uint32_t p = 0; p < 3; ++p)
        pages.push_back(patternPage(TiffPixels::BiLevel, 100 + p, 20 + p));
    for (std::uint32_t p = 0; p < 3; ++p) {
        // The middle page is coded differently from its neighbours, so the compression has to be
        // kept page by page and not once for the file.
        TiffWritePage w = toWrite(pages[p], p == 1 ? tiffcompression::T4 : tiffcompression::T6);
        w.record.hasResolution = true;
        w.record.xResolution = {204 + p, 1};
        // Left unreduced on purpose of the checks below: 392/2 must come back as 392 and 2, not as
        // 196/1.
        w.record.yResolution = {392, 2};
        w.record.resolutionUnit = 2;
        w.record.hasPageNumber = true;
        w.record.pageNumber = static_cast<std::uint16_t>(p);
        w.record.pageCount = 3;
        w.record.software = "scanner " + std::to_string(p);
        w.record.dateTime = "2026:12:31 23:59:59";
        w.record.imageDescription = "page of a test";
        // With its closing zero this string takes two bytes and fits in the four-byte value field
        // of its directory entry; "page of a test" takes 15 and has to be stored elsewhere in the
        // file. Both ways of storing text are covered.
        w.record.artist = "a";
        w.record.hostComputer = "h";
        w.record.documentName = "d";
        w.record.pageName = "p" + std::to_string(p);
        writes.push_back(w);
    }
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(writeTiff(writes, file).ok());
    const ReadBack back = readAll(file);
    ASSERT_EQ(back.images.size(), 3u);
    for (std::size_t p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(back.images[p].data, pages[p].data);
        const TiffPageRecord& r = back.images[p].record;
        EXPECT_TRUE(r.hasResolution);
        EXPECT_EQ(r.xResolution.numerator, 204 + p);
        EXPECT_EQ(r.yResolution.numerator, 392u);
        EXPECT_EQ(r.yResolution.denominator, 2u);
        EXPECT_EQ(r.pageNumber, p);
        EXPECT_EQ(r.pageCount, 3u);
        EXPECT_EQ(r.software, writes[p].record.software);
        EXPECT_EQ(r.pageName, writes[p].record.pageName);
        EXPECT_EQ(r.dateTime, writes[p].record.dateTime);
        EXPECT_EQ(r.imageDescription, "page of a test");
        // Joined in a fixed order, the three one-letter strings also show if two of the tags were
        // exchanged.
        EXPECT_EQ(r.artist + r.hostComputer + r.documentName, "ahd");
    }
}

// The JBIG compressions: the writer stores the caller's strip and tags, the reader hands the
// strip back untouched for the codec.
TEST(TiffRoundTrip, jbigStripsAndTheirTagsPassThroughRaw)
{
    const std::vector<std::uint8_t> strip = {0, 0,    1,    0,    0,    0, 0, 8, 0,    0,    0,
                                             4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x48, 0xFF, 0x02};
    for (const std::uint16_t compression : {tiffcompression::Jbig, tiffcompression::T85}) {
        // No pixels are given here: strip stands in place of data and stride, and the writer
        // stores those bytes as they are. It is a pointer too, so the vector must live until
        // writeTiff returns.
        TiffWritePage page;
        page.width = 8;
        page.height = 4;
        page.compression = compression;
        page.strip = &strip;
        // Tag number, type, count, then the value's bytes as they will stand in the file, here 1
        // in little-endian order.
        page.extraTags.push_back(TiffRawTag{435, 4, 1, {0x01, 0x00, 0x00, 0x00}});
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(writeTiff({page}, file).ok());
        TiffReader reader;
        ASSERT_TRUE(reader.open(file.data(), file.size()).ok());
        EXPECT_EQ(reader.page(0).photometric, 0);   // WhiteIsZero: a JBIG 1 is black
        TiffImage image;
        ASSERT_TRUE(reader.readPage(0, image).ok());
        EXPECT_EQ(image.compression, compression);
        ASSERT_EQ(image.rawStrips.size(), 1u);
        EXPECT_EQ(image.rawStrips[0], strip);
        // The caller's tag 435 (T82Options), LONG, in the directory.
        const std::vector<std::uint8_t> entry = {0xB3, 0x01, 4, 0, 1, 0, 0, 0, 1, 0, 0, 0};
        // The whole 12-byte entry is searched for, since its place depends on the other tags: 435
        // is 0x01B3, so B3 01, then type 4, count 1 and value 1.
        EXPECT_NE(std::search(file.begin(), file.end(), entry.begin(), entry.end()), file.end());
    }
}

// Files other programs wrote, stored: several strips, fill order 2, T.4 2-D; BigTIFF in
// big-endian order; a fax program's output of raw T.4 rows.
TEST(TiffReader, decodesStoredFilesOfOtherWriters)
{
    // One picture serves all three files, so they differ only in how it is stored.
    const BiLevelPage expected = readPbm(testsupport::dataPath("tiff/page.pbm"));
    for (const char* name : {"t4-2d-lsb2msb-strips.tif", "g4-bigtiff-bigendian.tif", "fax-program-output.tif"}) {
        SCOPED_TRACE(name);
        const ReadBack back = readAll(testsupport::readFile(testsupport::dataPath(std::string("tiff/") + name)));
        ASSERT_TRUE(back.opened.ok()) << back.opened.message;
        ASSERT_EQ(back.images.size(), 1u);
        EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
        EXPECT_EQ(back.images[0].data, expected.rows);
    }
}

// A page whose coded data end early keeps the rows that came and says how many.
TEST(TiffReader, shortFaxStripKeepsItsRowsAndSaysSo)
{
    const BiLevelPage page = readPbm(testsupport::dataPath("tiff/page.pbm"));
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(writeTiff({writePageOf(page, tiffcompression::T6)}, file).ok());
    TiffReader reader;
    ASSERT_TRUE(reader.open(file.data(), file.size()).ok());
    std::vector<std::uint8_t> cut = file;
    // Half the strip's bytes, as a file whose tags claim more rows than the data hold.
    const std::vector<CraftedTag> tags = pageTags(page.width, page.height, tiffcompression::T6,
                                                  static_cast<std::uint32_t>(reader.page(0).stripByteCounts[0] / 2));
    // The strip is taken from the place our own reader reports, which is why the intact file is
    // opened first.
    const std::vector<std::uint8_t> strip(
        file.begin() + static_cast<std::ptrdiff_t>(reader.page(0).stripOffsets[0]),
        file.begin() +
            static_cast<std::ptrdiff_t>(reader.page(0).stripOffsets[0] + reader.page(0).stripByteCounts[0] / 2));
    const ReadBack back = readAll(craftTiff(tags, strip));
    ASSERT_EQ(back.results.size(), 1u);
    EXPECT_EQ(back.results[0].status, TiffStatus::Incomplete);
    const std::uint32_t rows = back.images[0].rowsDecoded;
    // Some rows but not all: a decoder that dropped everything, or that counted the missing rows
    // as decoded, fails here.
    EXPECT_GT(rows, 0u);
    EXPECT_LT(rows, page.height);
    EXPECT_NE(back.results[0].message.find(std::to_string(rows) + " of 160 rows decoded"), std::string::npos)
        << back.results[0].message;
    // Only the decoded rows are compared; what the buffer holds after them is not checked.
    EXPECT_TRUE(std::equal(page.rows.begin(), page.rows.begin() + static_cast<std::ptrdiff_t>(rows * page.stride),
                           back.images[0].data.begin()));
}

// Packs the codes without gaps and fills the last byte with zero bits. {256, 'a'} is 100000000
// 001100001, 18 bits, which gives 0x80, 0x18, 0x40. Codes must be below 512: a larger one is not
// masked and would spill into the code before it.
std::vector<std::uint8_t> lzwCodes(const std::vector<unsigned>& codes)
{
    // Nine-bit codes, most significant bit first; the tests keep to the first 253 new entries.
    std::vector<std::uint8_t> out;
    std::uint64_t cache = 0;
    int bits = 0;
    for (const unsigned code : codes) {
        cache = (cache << 9) | code;
        bits += 9;
        // A code can complete two bytes: with 7 bits waiting, 9 more make 16. Bits already written
        // remain higher up in cache, and the cast drops them.
        while (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(cache >> bits));
        }
    }
    if (bits > 0)
        out.push_back(static_cast<std::uint8_t>(cache << (8 - bits)));
    return out;
}

TEST(TiffCompression, lzwDecodesHandCodedStringsAndStopsAtTheBuffer)
{
    // Clear, 'a', 'b', 258 ("ab"), 260 ("aba", the code not yet in the table), end.
    const std::vector<std::uint8_t> data = lzwCodes({256, 'a', 'b', 258, 260, 257});
    std::uint8_t out[16] = {};
    std::size_t written = 0;
    // The strings are a, b, ab and aba, seven bytes in all. Reading b makes entry 258 (ab),
    // reading 258 makes 259 (ba), and 260 is the previous string plus its own first letter. The
    // limit of 7 is reached with the last string, so the outcome is Full.
    EXPECT_EQ(strips::decodeLzw(data.data(), data.size(), out, 7, written), strips::StripOutcome::Full);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), "abababa");
    // A buffer smaller than the strings: filled, and not a byte more.
    std::uint8_t small[5] = {};
    std::uint8_t guard = 0x55;
    // The limit is 4 although the array has five bytes, so a write past the limit lands in
    // small[4] and is seen. The strings a, b and ab fill the four bytes, and aba finds no room.
    EXPECT_EQ(strips::decodeLzw(data.data(), data.size(), small, 4, written), strips::StripOutcome::Full);
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(small[4], 0);
    EXPECT_EQ(guard, 0x55);
    // A code beyond the next free one is damage, not a guess.
    const std::vector<std::uint8_t> bad = lzwCodes({256, 'a', 300});
    // After the clear code and one letter, the next free code is 258, so 300 names no string.
    EXPECT_EQ(strips::decodeLzw(bad.data(), bad.size(), out, 7, written), strips::StripOutcome::Corrupt);
}

// An LZW strip whose strings double at each code: its expansion is cut at the strip's size.
std::vector<std::uint8_t> lzwBomb()
{
    // Each code from 258 on names the entry just being made, the previous string plus one more
    // zero: 258 gives two zeros, 259 three, 499 gives 243. The 244 codes pack into 275 bytes and
    // expand to 29646. Stopping at 499 keeps the codes nine bits wide, and no end code follows, so
    // the reader must stop by itself.
    std::vector<unsigned> codes = {256, 0};
    for (unsigned code = 258; code < 500; ++code)
        codes.push_back(code);
    return lzwCodes(codes);
}

TEST(TiffReader, craftedFilesFailClearlyWithinTheBudget)
{
    using namespace tiffcompression;
    const std::vector<std::uint8_t> eight(8, 0);
    std::vector<std::uint8_t> loop = craftTiff(pageTags(8, 8, None, 8), eight);
    // The next-directory pointer of the only directory points back to it.
    const std::uint32_t ifd = loop[4] | (loop[5] << 8);
    // A directory is a two-byte tag count, 12 bytes for each tag, then the four-byte offset of the
    // next directory. With a directory at 8 and ten tags, that offset would stand at 8 + 2 + 120 =
    // 130.
    const std::size_t nextAt = ifd + 2 + 12 * (loop[ifd] | (loop[ifd + 1] << 8));
    for (int i = 0; i < 4; ++i)
        loop[nextAt + static_cast<std::size_t>(i)] = loop[4 + static_cast<std::size_t>(i)];
    std::vector<std::uint8_t> pastEnd = craftTiff(pageTags(8, 8, None, 8), eight);
    // The low half of the first directory's offset becomes 0xFFF0 = 65520, far beyond this small
    // file.
    pastEnd[4] = 0xF0;
    pastEnd[5] = 0xFF;
    std::vector<std::uint8_t> manyTags = craftTiff(pageTags(8, 8, None, 8), eight);
    // ifd was computed from loop, and it holds here because both files are crafted from the same
    // tags and strip.
    manyTags[ifd] = 0xFF;
    manyTags[ifd + 1] = 0xFF;
    const std::vector<std::uint8_t> bomb = lzwBomb();
    // The first limit is 1048576. The 4096 x 4096 grey page needs 16777216 bytes and must be
    // refused on its tags, however small its strip.
    const TiffLimits small{1 << 20, 16};

    // Each message fragment ties a case to its own reason, as many share a status. Rows past 64
    // bits: 4294967295 pixels of three bytes are 12884901885 bytes a row, and times 4294967295
    // rows the product exceeds 64 bits, so a wrapped size could look small. Fewer strips: 8 rows
    // at 2 a strip need 4, and one is given.
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        TiffStatus status;
        const char* message;
    } cases[] = {
        {"not a TIFF", {'P', '4', '\n', '8', ' ', '8', '\n', 0}, TiffStatus::NotTiff, "not a TIFF"},
        {"directory loop", loop, TiffStatus::Corrupt, "loops back"},
        {"directory past the end", pastEnd, TiffStatus::Corrupt, "past the end"},
        {"65535 tags claimed", manyTags, TiffStatus::Corrupt, "65535 tags"},
        {"strip byte count that lies", craftTiff(pageTags(8, 8, None, 0xFFFFFFFF), eight), TiffStatus::Corrupt,
         "runs past the end"},
        {"strip offset past the end", craftTiff(withTag(pageTags(8, 8, None, 8), {273, 4, 1, {100000}}), eight),
         TiffStatus::Corrupt, "runs past the end"},
        {"rows past 64 bits",
         craftTiff(withTag(withTag(pageTags(0xFFFFFFFF, 0xFFFFFFFF, None, 8, 16, 2), {277, 3, 1, {3}}),
                           {258, 3, 3, {8, 8, 8}}),
                   eight),
         TiffStatus::OverBudget, "4294967295 rows of 12884901885 bytes"},
        {"a strip that claims 4 GB", craftTiff(pageTags(65536, 65536, None, 8, 8, 1), eight), TiffStatus::OverBudget,
         "more than the"},
        {"an LZW bomb in a page past the budget",
         craftTiff(pageTags(4096, 4096, Lzw, static_cast<std::uint32_t>(bomb.size()), 8, 1), bomb),
         TiffStatus::OverBudget, "more than the"},
        {"fewer strips than the rows need", craftTiff(withTag(pageTags(8, 8, None, 8), {278, 4, 1, {2}}), eight),
         TiffStatus::Corrupt, "need 4"},
        {"huge count of strip offsets", craftTiff(withTag(pageTags(8, 8, None, 8), {273, 4, 0x40000000, {8}}), eight),
         TiffStatus::Corrupt, "more than the file holds"},
        {"tiles", craftTiff(withTag(pageTags(8, 8, None, 8), {322, 3, 1, {16}}), eight), TiffStatus::Unsupported,
         "tiled"},
        {"separate planes",
         craftTiff(withTag(withTag(withTag(pageTags(8, 8, None, 8, 8, 2), {277, 3, 1, {3}}), {258, 3, 3, {8, 8, 8}}),
                           {284, 3, 1, {2}}),
                   eight),
         TiffStatus::Unsupported, "PlanarConfiguration 2"},
        {"extra samples", craftTiff(withTag(pageTags(8, 8, None, 8, 8, 1), {338, 3, 1, {2}}), eight),
         TiffStatus::Unsupported, "ExtraSamples"},
        {"16-bit RGB",
         craftTiff(withTag(withTag(pageTags(8, 8, None, 8, 16, 2), {277, 3, 1, {3}}), {258, 3, 3, {16, 16, 16}}),
                   eight),
         TiffStatus::Unsupported, "16-bit RGB"},
        {"CMYK", craftTiff(pageTags(8, 8, None, 8, 8, 5), eight), TiffStatus::Unsupported, "Photometric 5"},
        {"floating-point samples", craftTiff(withTag(pageTags(8, 8, None, 8, 8, 1), {339, 3, 1, {3}}), eight),
         TiffStatus::Unsupported, "sample format 3"},
        {"old-style LZW", craftTiff(pageTags(8, 8, Lzw, 8, 8, 1), {0x00, 0x01, 0, 0, 0, 0, 0, 0}),
         TiffStatus::Unsupported, "old-style LZW"},
        {"unknown compression", craftTiff(pageTags(8, 8, 7, 8), eight), TiffStatus::Unsupported, "compression 7"},
        {"fax coding on grey", craftTiff(pageTags(8, 8, T6, 8, 8, 1), eight), TiffStatus::Corrupt, "not bi-level"},
        {"T.6 uncompressed mode", craftTiff(pageTags(8, 8, T6, 2), {0x03, 0xC0}), TiffStatus::Unsupported,
         "uncompressed mode"},
        {"T.6 damaged", craftTiff(pageTags(8, 8, T6, 2), {0x30, 0x00}), TiffStatus::Incomplete, "0 of 8 rows decoded"},
        {"LZW data ending early", craftTiff(pageTags(64, 8, Lzw, 3, 8, 1), lzwCodes({256, 'a'})),
         TiffStatus::Incomplete, "data end early"},
        {"empty strip, fill order 2", craftTiff(withTag(pageTags(8, 8, None, 0), {266, 3, 1, {2}}), {}),
         TiffStatus::Incomplete, "0 of 8 rows decoded"},
        {"no strips", craftTiff({{256, 4, 1, {8}}, {257, 4, 1, {8}}}, {}), TiffStatus::Corrupt, "strip offsets"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack back = readAll(c.file, small);
        // A file may be refused on opening or only when its page is read, so the first page's
        // result is used if there is one and the opening's otherwise. This also avoids indexing an
        // empty list.
        const TiffResult& result = back.opened.ok() && !back.results.empty() ? back.results[0] : back.opened;
        EXPECT_EQ(result.status, c.status) << result.message;
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.message;
    }
}

// How a page's tags turn stored samples into our pixels: 1 = black for bi-level pages, 0 =
// black for grey, most significant bit first.
TEST(TiffReader, photometricFillOrderAndOldDeflateCodeGiveOurPixels)
{
    using namespace tiffcompression;
    // The same four bytes serve as 8 x 4 bi-level pixels and as 4 x 1 grey ones. Inverted, 0xF0
    // becomes 0x0F and 0x3C becomes 0xC3; with the bits reversed, 0x01 becomes 0x80 while 0x3C
    // stays. At a width of 5 the mask is 0xF8, so 0x3C becomes 0x38 and 0x01 becomes 0.
    const std::vector<std::uint8_t> stored = {0xF0, 0x01, 0x10, 0x3C};
    std::vector<std::uint8_t> deflated;
    // Compressed ahead of the table because the tags need the length of the coded strip.
    ASSERT_TRUE(strips::deflateStrip(stored.data(), stored.size(), deflated));
    const auto size = static_cast<std::uint32_t>(deflated.size());
    const struct {
        const char* name;
        std::vector<std::uint8_t> file;
        std::vector<std::uint8_t> pixels;
    } cases[] = {
        {"WhiteIsZero bi-level", craftTiff(pageTags(8, 4, None, 4), stored), stored},
        {"BlackIsZero bi-level", craftTiff(pageTags(8, 4, None, 4, 1, 1), stored), {0x0F, 0xFE, 0xEF, 0xC3}},
        {"FillOrder 2",
         craftTiff(withTag(pageTags(8, 4, None, 4), {266, 3, 1, {2}}), stored),
         {0x0F, 0x80, 0x08, 0x3C}},
        {"WhiteIsZero grey", craftTiff(pageTags(4, 1, None, 4, 8, 0), stored), {0x0F, 0xFE, 0xEF, 0xC3}},
        {"BlackIsZero grey", craftTiff(pageTags(4, 1, None, 4, 8, 1), stored), stored},
        {"Deflate, old code", craftTiff(pageTags(8, 4, DeflateOld, size), deflated), stored},
        {"padding bits cleared", craftTiff(pageTags(5, 4, None, 4), stored), {0xF0, 0x00, 0x10, 0x38}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadBack back = readAll(c.file);
        ASSERT_TRUE(back.opened.ok()) << back.opened.message;
        EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
        EXPECT_EQ(back.images[0].data, c.pixels);
    }
}

// A broken descriptive tag costs only its text; a broken tag that shapes the pixels fails.
TEST(TiffReader, damagedDescriptiveTagIsPassedOver)
{
    const std::vector<std::uint8_t> eight(8, 0x0F);
    // 100 ASCII bytes at offset 0x7FFFFFF0, far past the end.
    const CraftedTag farText{305, 2, 100, {0xF0, 0xFF, 0xFF, 0x7F}};
    const ReadBack back = readAll(craftTiff(withTag(pageTags(8, 8, tiffcompression::None, 8), farText), eight));
    ASSERT_TRUE(back.opened.ok()) << back.opened.message;
    EXPECT_TRUE(back.results[0].ok()) << back.results[0].message;
    EXPECT_EQ(back.images[0].record.software, "");
    EXPECT_EQ(back.images[0].data, eight);
    // 100 LONGs take 400 bytes and cannot fit in the entry, so the 8 is read as an offset and not
    // as the byte count. Without byte counts the strip cannot be found, and the file is refused on
    // opening, before any page is read.
    const CraftedTag farCounts{279, 4, 100, {8}};
    const ReadBack broken = readAll(craftTiff(withTag(pageTags(8, 8, tiffcompression::None, 8), farCounts), eight));
    EXPECT_EQ(broken.opened.status, TiffStatus::Corrupt);
}

// Within the budget, an expanding LZW strip fills its rows and stops; a T.6 strip of endless
// V0 codes stops at the height.
TEST(TiffReader, expandingStripsStopAtTheirRows)
{
    const std::vector<std::uint8_t> bomb = lzwBomb();
    // The strip would expand to 29646 bytes and the page holds 100 x 10 = 1000. Filling the page
    // counts as success, although coded data remain.
    const ReadBack lzw = readAll(
        craftTiff(pageTags(100, 10, tiffcompression::Lzw, static_cast<std::uint32_t>(bomb.size()), 8, 1), bomb));
    ASSERT_EQ(lzw.results.size(), 1u);
    EXPECT_TRUE(lzw.results[0].ok()) << lzw.results[0].message;
    EXPECT_EQ(lzw.images[0].data.size(), 1000u);
    // V0 is the single bit 1, and one of them codes a whole white row under a white row. The 1000
    // rows use up 1000 bits, 125 of the 100000 bytes, and the rest must not add rows.
    const std::vector<std::uint8_t> endless(100000, 0xFF);
    const ReadBack t6 = readAll(craftTiff(pageTags(64, 1000, tiffcompression::T6, 100000), endless));
    ASSERT_EQ(t6.results.size(), 1u);
    EXPECT_TRUE(t6.results[0].ok()) << t6.results[0].message;
    EXPECT_EQ(t6.images[0].rowsDecoded, 1000u);
}

}   // namespace
