// The T.4 and T.6 codecs on their own: code lists, hand-worked bits, round trips in every
// coding, and the damaged streams that real fax files and hostile ones bring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FaxCodec.h"
#include "FaxTables.h"
#include "TestSupport.h"

using namespace jbgtiff;

namespace {

struct Page {
    std::uint32_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> rows;
    void set(std::uint32_t x, std::uint32_t y)
    {
        rows[y * stride + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
};

Page blankPage(std::uint32_t width, std::uint32_t height)
{
    const std::size_t stride = (width + 7) / 8;
    return Page{width, height, stride, std::vector<std::uint8_t>(stride * height, 0)};
}

// Text-like content: runs of every length class (short, make-up, beyond 2560) and rows that
// repeat, differ by a pixel, or flip entirely.
Page mixedPage(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    Page page = blankPage(width, height);
    testsupport::XorShift random{seed};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t kind = random.next() % 6;
        if (kind == 0)
            continue;   // white row
        if (kind == 1) {
            for (std::uint32_t x = 0; x < width; ++x)
                page.set(x, y);
            continue;
        }
        if (kind == 2 && y > 0) {
            std::memcpy(&page.rows[y * page.stride], &page.rows[(y - 1) * page.stride], page.stride);
            continue;
        }
        std::uint32_t x = random.next() % 8;
        while (x < width) {
            const std::uint32_t black = 1 + random.next() % (kind == 3 ? 3 : 200);
            for (std::uint32_t i = 0; i < black && x + i < width; ++i)
                page.set(x + i, y);
            x += black + 1 + random.next() % (kind == 4 ? 4 : 3000);
        }
    }
    return page;
}

std::vector<std::uint8_t> encode(const Page& page, FaxEncodeParams params)
{
    params.width = page.width;
    params.height = page.height;
    params.stride = page.stride;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(encodeFax(params, page.rows.data(), page.rows.size(), out), FaxStatus::Ok);
    return out;
}

FaxDecodeResult decode(FaxCoding coding, const std::vector<std::uint8_t>& data, Page& page, bool twoDimensional = false)
{
    FaxDecodeParams params;
    params.coding = coding;
    params.twoDimensional = twoDimensional;
    params.width = page.width;
    params.height = page.height;
    params.stride = page.stride;
    return decodeFax(params, data.data(), data.size(), page.rows.data(), page.rows.size());
}

std::vector<std::uint8_t> bitsToBytes(const std::string& bits)
{
    std::vector<std::uint8_t> bytes((bits.size() + 7) / 8, 0);
    std::size_t i = 0;
    for (const char c : bits) {
        if (c == ' ')
            continue;
        if (c == '1')
            bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        ++i;
    }
    bytes.resize((i + 7) / 8);
    return bytes;
}

// A code that is a prefix of another would make the decoding table depend on insertion order.
TEST(FaxTables, everyCodeListIsPrefixFree)
{
    using namespace faxtables;
    for (const bool black : {false, true}) {
        std::vector<std::string> codes;
        for (int i = 0; i < 64; ++i)
            codes.emplace_back(black ? BlackTerminating[i] : WhiteTerminating[i]);
        for (int i = 0; i < 27; ++i)
            codes.emplace_back(black ? BlackMakeUp[i] : WhiteMakeUp[i]);
        for (const char* code : SharedMakeUp)
            codes.emplace_back(code);
        codes.emplace_back("000000000001");
        for (std::size_t a = 0; a < codes.size(); ++a)
            for (std::size_t b = 0; b < codes.size(); ++b)
                if (a != b) {
                    EXPECT_NE(codes[b].rfind(codes[a], 0), 0u) << codes[a] << " starts " << codes[b];
                }
    }
}

// Bits worked out by hand from the code tables, so that a round trip through our own pair
// cannot hide a wrong code.
TEST(FaxCodec, modifiedHuffmanRowsMatchHandCodedBits)
{
    Page page = blankPage(16, 2);
    for (std::uint32_t x = 2; x < 5; ++x)
        page.set(x, 0);   // white 2, black 3, white 11
    for (std::uint32_t x = 0; x < 16; ++x)
        page.set(x, 1);   // white 0, black 16
    // Row 0: 0111 10 01000, padded; row 1: 00110101 0000010111, padded.
    const std::vector<std::uint8_t> expected = bitsToBytes("0111 10 01000 00000 00110101 0000010111 000000");
    FaxEncodeParams params;
    params.coding = FaxCoding::ModifiedHuffman;
    EXPECT_EQ(encode(page, params), expected);
    Page back = blankPage(16, 2);
    const FaxDecodeResult result = decode(FaxCoding::ModifiedHuffman, expected, back);
    EXPECT_EQ(result.status, FaxStatus::Ok);
    EXPECT_EQ(back.rows, page.rows);
}

TEST(FaxCodec, t6RowsMatchHandCodedBits)
{
    Page page = blankPage(8, 2);
    for (std::uint32_t x = 2; x < 5; ++x) {
        page.set(x, 0);
        page.set(x + 1, 1);
    }
    // Row 0 against white: horizontal, white 2 (0111), black 3 (10); then b1 = 8: a1 = 8 is V0.
    // Row 1: a1 = 3 against b1 = 2 is VR1 (011), a1 = 6 against b1 = 5 is VR1, a1 = 8 is V0.
    // Then EOFB.
    const std::vector<std::uint8_t> expected = bitsToBytes("001 0111 10 1  011 011 1  000000000001 000000000001 00");
    FaxEncodeParams params;
    params.coding = FaxCoding::T6;
    EXPECT_EQ(encode(page, params), expected);
    Page back = blankPage(8, 2);
    EXPECT_EQ(decode(FaxCoding::T6, expected, back).status, FaxStatus::Ok);
    EXPECT_EQ(back.rows, page.rows);
}

const struct {
    const char* name;
    FaxCoding coding;
    bool twoDimensional;
    std::uint32_t k;
    bool alignEol;
} codingCases[] = {
    {"modified Huffman", FaxCoding::ModifiedHuffman, false, 0, false},
    {"T.4 1-D", FaxCoding::T4, false, 0, false},
    {"T.4 1-D aligned EOL", FaxCoding::T4, false, 0, true},
    {"T.4 2-D K=4", FaxCoding::T4, true, 4, false},
    {"T.4 2-D K=1", FaxCoding::T4, true, 1, true},
    {"T.4 2-D first row only", FaxCoding::T4, true, 0, true},
    {"T.6", FaxCoding::T6, false, 0, false},
};

TEST(FaxCodec, everyCodingRoundTripsEveryRunClass)
{
    // Widths: one pixel, not a multiple of 8, beyond one 2560 make-up, a 300-dpi A4 row.
    for (const std::uint32_t width : {1u, 13u, 64u, 2561u, 5300u, 2480u}) {
        const Page page = mixedPage(width, 40, width * 7 + 1);
        for (const auto& c : codingCases) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
            FaxEncodeParams params;
            params.coding = c.coding;
            params.twoDimensional = c.twoDimensional;
            params.k = c.k;
            params.alignEol = c.alignEol;
            const std::vector<std::uint8_t> data = encode(page, params);
            Page back = blankPage(width, page.height);
            std::memset(back.rows.data(), 0x5A, back.rows.size());   // every byte must be written
            const FaxDecodeResult result = decode(c.coding, data, back, c.twoDimensional);
            EXPECT_EQ(result.status, FaxStatus::Ok);
            EXPECT_EQ(result.rowsDecoded, page.height);
            EXPECT_EQ(back.rows, page.rows);
        }
    }
}

// Padding bits past the width are not pixels: the encoder must not see them.
TEST(FaxCodec, paddingBitsAreIgnoredWhenEncoding)
{
    Page page = mixedPage(13, 10, 5);
    Page dirty = page;
    for (std::uint32_t y = 0; y < page.height; ++y)
        dirty.rows[y * page.stride + 1] |= 0x07;
    FaxEncodeParams params;
    params.coding = FaxCoding::T6;
    EXPECT_EQ(encode(dirty, params), encode(page, params));
}

TEST(FaxCodec, dataEndingEarlyKeepsTheRowsThatCame)
{
    const Page page = mixedPage(300, 60, 9);
    for (const auto& c : codingCases) {
        SCOPED_TRACE(c.name);
        FaxEncodeParams params;
        params.coding = c.coding;
        params.twoDimensional = c.twoDimensional;
        params.k = c.k;
        params.alignEol = c.alignEol;
        params.endMark = false;
        std::vector<std::uint8_t> data = encode(page, params);
        data.resize(data.size() / 2);
        Page back = blankPage(300, 60);
        const FaxDecodeResult result = decode(c.coding, data, back, c.twoDimensional);
        EXPECT_EQ(result.status, FaxStatus::Truncated);
        ASSERT_GT(result.rowsDecoded, 0u);
        ASSERT_LT(result.rowsDecoded, page.height);
        const std::size_t whole = result.rowsDecoded * page.stride;
        EXPECT_TRUE(
            std::equal(back.rows.begin(), back.rows.begin() + static_cast<std::ptrdiff_t>(whole), page.rows.begin()));
        EXPECT_TRUE(std::all_of(back.rows.begin() + static_cast<std::ptrdiff_t>(whole), back.rows.end(),
                                [](std::uint8_t b) { return b == 0; }));
        EXPECT_LE(result.bytesUsed, data.size());
    }
}

// A height larger than the data: EOFB, RTC or the bare end of the strip stops the decoding.
TEST(FaxCodec, endOfPageMarksStopBeforeTheHeight)
{
    const Page page = mixedPage(100, 20, 3);
    FaxEncodeParams t6;
    t6.coding = FaxCoding::T6;
    std::vector<std::uint8_t> withEofb = encode(page, t6);
    FaxEncodeParams t4;
    t4.coding = FaxCoding::T4;
    t4.twoDimensional = true;
    std::vector<std::uint8_t> withRtc = encode(page, t4);
    const std::vector<std::uint8_t> rtc = bitsToBytes("0000 000000000001 1 000000000001 1 000000000001 1 "
                                                      "000000000001 1 000000000001 1 000000000001 1");
    // Our writer ends on a byte; RTC's bits follow with four fill zeros.
    withRtc.insert(withRtc.end(), rtc.begin(), rtc.end());
    for (const auto& [name, coding, data] :
         {std::tuple{"T.6 EOFB", FaxCoding::T6, withEofb}, std::tuple{"T.4 RTC", FaxCoding::T4, withRtc}}) {
        SCOPED_TRACE(name);
        Page back = blankPage(100, 50);
        const FaxDecodeResult result = decode(coding, data, back, coding == FaxCoding::T4);
        EXPECT_EQ(result.status, FaxStatus::Truncated);
        EXPECT_EQ(result.rowsDecoded, 20u);
        EXPECT_TRUE(std::equal(page.rows.begin(), page.rows.end(), back.rows.begin()));
    }
}

TEST(FaxCodec, t4RowsCutShortOrDamagedAreKeptAndDecodingGoesOn)
{
    // Width 16. Row 0: white 4, black 2, then an EOL arrives. Row 1: white 4, black 2, white 3,
    // then eight zeros and 1011, which no code starts with. Row 2: white 16, whole.
    const std::vector<std::uint8_t> data =
        bitsToBytes("000000000001 1011 11  000000000001 1011 11 1000 000000001011 1010  000000000001 101010");
    Page back = blankPage(16, 3);
    const FaxDecodeResult result = decode(FaxCoding::T4, data, back);
    EXPECT_EQ(result.status, FaxStatus::DamagedRows);
    EXPECT_EQ(result.rowsDecoded, 3u);
    EXPECT_EQ(result.rowsDamaged, 2u);
    EXPECT_EQ(back.rows, (std::vector<std::uint8_t>{0x0C, 0x00, 0x0C, 0x00, 0x00, 0x00}));
}

TEST(FaxCodec, t4WithoutEolsAndWithExtraEolsDecodes)
{
    // Width 8, two rows of white 8 (10011): none, then three EOLs with fill before the second,
    // and more fill than the reader caches at once before the third.
    const std::vector<std::uint8_t> data =
        bitsToBytes("10011  000000000001 0000 000000000001 " + std::string(150, '0') + "000000000001 10011");
    Page back = blankPage(8, 2);
    const FaxDecodeResult result = decode(FaxCoding::T4, data, back);
    EXPECT_EQ(result.status, FaxStatus::Ok);
    EXPECT_EQ(result.rowsDecoded, 2u);
}

const struct {
    const char* name;
    FaxCoding coding;
    const char* bits;
    FaxStatus status;
} damagedCases[] = {
    // Width 8 throughout.
    {"run past the row", FaxCoding::ModifiedHuffman, "1011 0000100", FaxStatus::Corrupt},   // white 4, black 10
    {"make-up past the row", FaxCoding::ModifiedHuffman, "11011", FaxStatus::Corrupt},      // white 64
    {"no white code", FaxCoding::ModifiedHuffman, "00000000 10111111", FaxStatus::Corrupt},
    {"vertical not right of a0", FaxCoding::T6, "001 1011 11 0000010", FaxStatus::Corrupt},   // H to 6, VL3 to 5
    {"vertical right of the end", FaxCoding::T6, "0000011", FaxStatus::Corrupt},              // VR3 at b1 = 8
    {"uncompressed mode", FaxCoding::T6, "0000001111", FaxStatus::Unsupported},
    {"uncompressed mode in a 1-D row", FaxCoding::ModifiedHuffman, "000000001111", FaxStatus::Unsupported},
    {"zeros only", FaxCoding::T6, "00000000 00000000", FaxStatus::Truncated},
    {"empty data", FaxCoding::T6, "", FaxStatus::Truncated},
    {"T.4 empty data", FaxCoding::T4, "", FaxStatus::Truncated},
};

TEST(FaxCodec, damagedStreamsEndWithAClearStatus)
{
    for (const auto& c : damagedCases) {
        SCOPED_TRACE(c.name);
        Page back = blankPage(8, 1);
        const FaxDecodeResult result = decode(c.coding, bitsToBytes(c.bits), back);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.rowsDecoded, 0u);
        EXPECT_EQ(back.rows[0], 0u);
    }
}

// Horizontal modes of zero runs move nothing; a stream of them must end at the row's change
// capacity, not write past it.
TEST(FaxCodec, endlessZeroRunsStopWithinTheRow)
{
    std::string bits = "001 0111 10";   // H: white 2, black 3
    for (int i = 0; i < 200; ++i)
        bits += " 001 00110101 0000110111";   // H: white 0, black 0
    Page back = blankPage(8, 1);
    const FaxDecodeResult result = decode(FaxCoding::T6, bitsToBytes(bits), back);
    EXPECT_EQ(result.status, FaxStatus::Corrupt);
}

TEST(FaxCodec, sizesAreCheckedBeforeAnyWork)
{
    std::vector<std::uint8_t> rows(16);
    const std::uint8_t data[1] = {0};
    const struct {
        const char* name;
        std::uint32_t width, height;
        std::size_t stride, size;
    } cases[] = {
        {"zero width", 0, 1, 1, 16},
        {"zero height", 8, 0, 1, 16},
        {"stride below the row", 17, 1, 2, 16},
        {"buffer below the rows", 8, 17, 1, 16},
        {"width beyond the cap", FaxMaxWidth + 1, 1, FaxMaxWidth / 8 + 1, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaxDecodeParams params;
        params.width = c.width;
        params.height = c.height;
        params.stride = c.stride;
        EXPECT_EQ(decodeFax(params, data, 1, rows.data(), c.size).status, FaxStatus::BadArgument);
        FaxEncodeParams encodeParams;
        encodeParams.width = c.width;
        encodeParams.height = c.height;
        encodeParams.stride = c.stride;
        std::vector<std::uint8_t> out;
        EXPECT_EQ(encodeFax(encodeParams, rows.data(), c.size, out), FaxStatus::BadArgument);
    }
}

}   // namespace
