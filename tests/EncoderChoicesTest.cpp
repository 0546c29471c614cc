// The encoder's choices beyond the set-up's defaults, set on the encoder record after set-up:
// the two-line template, AT offsets up to 127, every stripe order, typical prediction off, and
// deterministic prediction in differential layers with the private table behind the header.
// The line coders are held against plain pixel-by-pixel decisions; the streams are read back by
// our decoder where it reads them and, with JBG_SHARED_DIR, by the independent checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArithEncoding.h"
#include "EncoderInternal.h"
#include "EncoderRegisters.h"
#include "EncoderTestImages.h"
#include "JbgFilterInternal.h"
#include "KernelHost.h"
#include "SaveLines.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A packed bi-level plane; outside it every pixel reads white.
struct Plane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t lineBytes = 0;
    Bytes bits;

    Plane(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), lineBytes((w + 7) / 8), bits(std::size_t{lineBytes} * h)
    {
    }
    int get(std::int64_t x, std::int64_t y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return (bits[y * lineBytes + x / 8] >> (7 - x % 8)) & 1;
    }
    void set(std::uint32_t x, std::uint32_t y, int v)
    {
        const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
        bits[y * lineBytes + x / 8] =
            static_cast<std::uint8_t>(v ? bits[y * lineBytes + x / 8] | mask : bits[y * lineBytes + x / 8] & ~mask);
    }
    const std::uint8_t* line(std::int64_t y) const
    {
        return y >= 0 && y < height ? bits.data() + std::size_t(y) * lineBytes : nullptr;
    }
};

// Sparse black specks, with every seventh line white: runs of white bytes and their ends.
Plane speckled(std::uint32_t w, std::uint32_t h, std::uint32_t seed, unsigned percent)
{
    Plane p(w, h);
    testsupport::XorShift rng{seed};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.set(x, y, y % 7 != 3 && rng.next() % 100 < percent);
    return p;
}

// The contexts of the lowest layer as the template defines them, pixel by pixel.
unsigned plainTwoLineContext(const Plane& p, std::int64_t x, std::int64_t y, unsigned at)
{
    auto q = [&](std::int64_t dx, std::int64_t dy) { return static_cast<unsigned>(p.get(x + dx, y + dy)); };
    const unsigned atPixel = at == 0 ? q(2, -1) : q(-static_cast<std::int64_t>(at), 0);
    return q(-1, 0) | q(-2, 0) << 1 | q(-3, 0) << 2 | q(-4, 0) << 3 | atPixel << 4 | q(1, -1) << 5 | q(0, -1) << 6 |
           q(-1, -1) << 7 | q(-2, -1) << 8 | q(-3, -1) << 9;
}

unsigned plainThreeLineContext(const Plane& p, std::int64_t x, std::int64_t y, unsigned at)
{
    auto q = [&](std::int64_t dx, std::int64_t dy) { return static_cast<unsigned>(p.get(x + dx, y + dy)); };
    const unsigned atPixel = at == 0 ? q(2, -1) : q(-static_cast<std::int64_t>(at), 0);
    return q(-1, 0) | q(-2, 0) << 1 | atPixel << 2 | q(1, -1) << 3 | q(0, -1) << 4 | q(-1, -1) << 5 | q(-2, -1) << 6 |
           q(1, -2) << 7 | q(0, -2) << 8 | q(-1, -2) << 9;
}

// A coder over its own contexts and a memory area; bytes() ends the stripe and hands them over.
class Coder {
public:
    Coder() : area_(1 << 20), size_(static_cast<std::uint32_t>(area_.size()))
    {
        EXPECT_EQ(openMemorySink(&sink_, area_.data(), &size_), JbgOk);
        coder_.contextStates = contexts_.data();
        beginStripeCoding(&coder_);
    }
    ~Coder() { static_cast<void>(closeMemorySink(&sink_)); }
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
    ArithEncoder* coder() { return &coder_; }
    OutputSink* sink() { return &sink_; }
    Bytes bytes()
    {
        finishStripeCoding(&coder_, &sink_);
        EXPECT_EQ(flushSink(&sink_), JbgOk);
        return Bytes(area_.begin(), area_.begin() + sink_.memoryWritten);
    }

private:
    Bytes area_;
    std::uint32_t size_;
    OutputSink sink_{};
    std::array<std::uint8_t, ContextCount> contexts_{};
    ArithEncoder coder_{};
};

// ---------------------------------------------------------------------------------------------
// Contexts

// A 16 x 2 image worked by hand. Line 0: pixels 1, 3, 4, 9, 12 black; line 1: pixels 0, 5, 6, 8, 10.
// At pixel (9, 1): line 1 to the left x-1 .. x-4 = 8, 7, 6, 5 = 1, 0, 1, 1 -> bits 0..3 = 1101b;
// line 0 x+1 .. x-3 = 10, 9, 8, 7, 6 -> 0, 1, 0, 0, 0 -> bits 5..9 = 00010b (bit 6); the default AT
// pixel (11, 0) is white. Context 0b0001001101 = 0x04D. With the AT pixel 6 to the left, (3, 1)
// is white: still 0x04D; 9 to the left, (0, 1) is black: 0x05D.
TEST(twoLineContext, registersGiveTheTemplateOnAHandCheckedImage)
{
    Plane p(16, 2);
    for (unsigned x : {1u, 3u, 4u, 9u, 12u})
        p.set(x, 0, 1);
    for (unsigned x : {0u, 5u, 6u, 8u, 10u})
        p.set(x, 1, 1);
    const struct {
        unsigned at;
        unsigned expected;
    } hand[] = {{0, 0x04D}, {6, 0x04D}, {9, 0x05D}};
    for (const auto& h : hand) {
        SCOPED_TRACE(h.at);
        EXPECT_EQ(plainTwoLineContext(p, 9, 1, h.at), h.expected);
    }
    // The registers as the line loop forms them, at every pixel of both lines and every offset
    // the register form reads: byte b's register holds bytes b-1 .. b+1 of the line above.
    for (unsigned at : {0u, 5u, 6u, 9u, 12u}) {
        for (std::uint32_t y = 0; y < 2; ++y) {
            for (std::uint32_t x = 0; x < 16; ++x) {
                const std::uint32_t b = x / 8;
                const unsigned i = x % 8;
                const std::uint8_t* above = p.line(std::int64_t{y} - 1);
                std::uint32_t aboveRegister = 0;
                if (above != nullptr)
                    aboveRegister = (b >= 1 ? std::uint32_t{above[b - 1]} << 16 : 0u) | std::uint32_t{above[b]} << 8 |
                                    (b + 1 < p.lineBytes ? above[b + 1] : 0u);
                const std::uint8_t* line = p.line(y);
                const std::uint32_t lineRegister = (b >= 1 ? std::uint32_t{line[b - 1]} << 8 : 0u) | line[b];
                const encoderregisters::AtReader reader = encoderregisters::atReaderFor(at);
                const std::uint32_t atHistory = at != 0 ? lineRegister >> (reader.shift + 8 - i) : 0u;
                const unsigned context = encoderregisters::twoLineContext(aboveRegister << i, lineRegister >> (8 - i),
                                                                          atHistory, at != 0 ? 0x3E0u : 0x3F0u, reader);
                ASSERT_EQ(context, plainTwoLineContext(p, x, y, at)) << "x " << x << ", y " << y << ", AT " << at;
            }
        }
    }
}

// The AT pixels of a byte read from the line: every offset, every byte, against direct reads.
TEST(atWindowByte, readsThePixelsOffsetToTheLeft)
{
    const Plane p = speckled(200, 1, 5, 50);
    for (unsigned at = 1; at <= MaximumAtOffset; ++at)
        for (std::uint32_t b = 0; b < p.lineBytes; ++b) {
            unsigned expected = 0;
            for (unsigned i = 0; i < 8; ++i)
                expected |= static_cast<unsigned>(p.get(std::int64_t{b} * 8 + i - at, 0)) << (7 - i);
            ASSERT_EQ(encoderregisters::atWindowByte(p.line(0), b, at), expected) << "AT " << at << ", byte " << b;
        }
}

// ---------------------------------------------------------------------------------------------
// Line coders against plain decisions

const unsigned lowestOffsets[] = {0, 3, 5, 7, 8, 9, 16, 23, 24, 31, 40, 64, 100, 127};

TEST(codeTwoLineLowestLine, codesAsThePlainTemplate)
{
    for (std::uint32_t width : {1u, 7u, 8u, 9u, 16u, 31u, 64u, 65u, 130u, 257u}) {
        const Plane p = speckled(width, 24, width * 3 + 1, 6);
        for (unsigned at : lowestOffsets) {
            if (at != 0 && at < SmallestTwoLineAtOffset)
                continue;
            SCOPED_TRACE(testing::Message() << "width " << width << ", AT " << at);
            Coder plain;
            Coder fast;
            for (std::uint32_t y = 0; y < p.height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x)
                    encodePixel(plain.coder(), static_cast<int>(plainTwoLineContext(p, x, y, at)), p.get(x, y),
                                plain.sink());
                codeTwoLineLowestLine(fast.coder(), fast.sink(), p.line(y), p.line(std::int64_t{y} - 1), width, at);
            }
            ASSERT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

// The three-line loop past the history register's reach reads the AT pixel from the line; up
// to the edge of that reach the usual loop reads it from the register.
TEST(codeLowestLine, farAtPixelCodesAsThePlainTemplate)
{
    for (std::uint32_t width : {9u, 24u, 25u, 100u, 200u}) {
        const Plane p = speckled(width, 20, width + 11, 8);
        for (unsigned at : lowestOffsets) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", AT " << at);
            Coder plain;
            Coder fast;
            for (std::uint32_t y = 0; y < p.height; ++y) {
                for (std::uint32_t x = 0; x < width; ++x)
                    encodePixel(plain.coder(), static_cast<int>(plainThreeLineContext(p, x, y, at)), p.get(x, y),
                                plain.sink());
                (at > LargestAtOffset ? codeFarAtLowestLine : codeLowestLine)(fast.coder(), fast.sink(), p.line(y),
                                                                              p.line(std::int64_t{y} - 1),
                                                                              p.line(std::int64_t{y} - 2), width, at);
            }
            ASSERT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

// The differential template with AT offsets on both sides of the register's reach, without
// predictions: every pixel is coded.
TEST(codeDifferentialLine, farAtPixelCodesAsThePlainTemplate)
{
    for (std::uint32_t width : {10u, 33u, 130u}) {
        const Plane high = speckled(width, 12, width + 7, 10);
        const Plane low = speckled((width + 1) / 2, 6, width + 9, 20);
        for (unsigned at : {0u, 3u, 23u, 24u, 50u, 127u}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", AT " << at);
            Coder plain;
            Coder fast;
            for (std::uint32_t y = 0; y < high.height; ++y) {
                const std::int64_t k = y / 2;
                const std::int64_t below = k + 1 < low.height ? k + 1 : k;
                for (std::int64_t x = 0; x < width; ++x) {
                    auto h = [&](std::int64_t dx, std::int64_t dy) { return unsigned(high.get(x + dx, y + dy)); };
                    const std::int64_t c = x / 2;
                    const unsigned odd = static_cast<unsigned>(x & 1);
                    auto l = [&](std::int64_t dx, std::int64_t line) { return unsigned(low.get(c + dx, line)); };
                    const unsigned atPixel = at == 0 ? h(-1, -1) : h(-static_cast<std::int64_t>(at), 0);
                    const unsigned lows = odd == 0
                                              ? (l(0, k) << 6 | l(-1, k) << 7 | l(0, below) << 8 | l(-1, below) << 9)
                                              : (l(1, k) << 6 | l(0, k) << 7 | l(1, below) << 8 | l(0, below) << 9);
                    const unsigned context = h(-1, 0) | h(-2, 0) << 1 | h(1, -1) << 2 | h(0, -1) << 3 | atPixel << 4 |
                                             h(0, -2) << 5 | lows | odd << 10 | (y & 1u) << 11;
                    encodePixel(plain.coder(), static_cast<int>(context), high.get(x, y), plain.sink());
                }
                DifferentialLine line{};
                line.line = high.line(y);
                line.above = high.line(std::int64_t{y} - 1);
                line.above2 = high.line(std::int64_t{y} - 2);
                line.lowAbove = low.line(k - 1);
                line.low = low.line(k);
                line.lowBelow = low.line(below);
                line.width = width;
                line.lowWidth = low.width;
                line.oddLine = y & 1u;
                line.atOffset = at;
                (at > LargestAtOffset ? codeFarAtDifferentialLine : codeDifferentialLine)(fast.coder(), fast.sink(),
                                                                                          &line);
            }
            ASSERT_EQ(fast.bytes(), plain.bytes());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// AT statistics and decision over the whole range

TEST(atStatistics, countsEveryOffsetUpToTheLargest)
{
    const Plane p = speckled(300, 2, 17, 40);
    for (unsigned largest : {24u, 64u, 127u}) {
        SCOPED_TRACE(largest);
        for (bool lowest : {true, false}) {
            AtStatistics statistics{};
            (lowest ? countLowestAgreements : countDifferentialAgreements)(&statistics, p.line(1), p.line(0), p.width,
                                                                           largest);
            AtStatistics plain{};
            for (std::uint32_t x = largest; x + (lowest ? 2 : 0) < p.width; ++x) {
                const int v = p.get(x, 1);
                plain.agreements[0] += v == p.get(x + 2, 0) ? 1u : 0u;
                for (unsigned k = 3; k <= largest; ++k)
                    plain.agreements[k] += v == (lowest && k == x ? 0 : p.get(std::int64_t{x} - k, 1)) ? 1u : 0u;
                ++plain.counted;
            }
            EXPECT_EQ(statistics.counted, plain.counted);
            for (unsigned k = 0; k <= largest; ++k)
                ASSERT_EQ(statistics.agreements[k], plain.agreements[k]) << "k " << k << (lowest ? " lowest" : "");
        }
    }
}

// j = 4000: offset 4 agrees always, offset 100 nearly. The three-line candidates take 4; the
// two-line ones start at 5 and take 100; with the largest offset 99, nothing stands out.
TEST(decideAtMove, candidatesRunFromTheTemplatesSmallestOffset)
{
    AtStatistics statistics{};
    statistics.counted = 4000;
    statistics.agreements[0] = 2000;
    for (unsigned k = 3; k <= 127; ++k)
        statistics.agreements[k] = 2400;
    statistics.agreements[4] = 4000;
    statistics.agreements[100] = 3950;
    EXPECT_EQ(decideAtMove(&statistics, 127, 0, SmallestAtOffset), 4);
    EXPECT_EQ(decideAtMove(&statistics, 127, 0, SmallestTwoLineAtOffset), 100);
    EXPECT_EQ(decideAtMove(&statistics, 99, 0, SmallestTwoLineAtOffset), NoAtMove);
}

// ---------------------------------------------------------------------------------------------
// Whole streams

// What a test asks of the encoder after set-up.
struct Choice {
    const char* name;
    std::uint32_t layers;   // the save request's layer count
    std::uint8_t options;
    std::uint8_t MX;
    std::uint8_t order;
    bool ourDecoderReadsIt;
};

constexpr std::uint8_t Default1 = OptionTPBON | OptionTPDON | OptionDPON;
constexpr std::uint8_t Layered = OptionTPBON | OptionTPDON;
constexpr std::uint8_t PrivateDp = OptionTPBON | OptionTPDON | OptionDPON | OptionDPPRIV;

const Choice choices[] = {
    {"two-line template", 0, Default1 | OptionLRLTWO, 8, 3, true},
    {"two-line template, MX 0", 0, Default1 | OptionLRLTWO, 0, 3, true},
    {"two-line template, MX 127, TPBON off", 0, OptionLRLTWO, 127, 3, true},
    {"three-line, MX 0", 0, Default1, 0, 3, true},
    {"three-line, MX 16", 0, Default1, 16, 3, true},
    {"three-line, MX 127", 0, Default1, 127, 3, true},
    {"single layer, order 0", 0, Default1, 8, 0, true},
    {"layers, two-line, MX 127", 3, Layered | OptionLRLTWO, 127, 3, true},
    {"layers, TP off", 3, 0, 8, 3, true},
    {"layers, order 0", 3, Layered, 8, 0, true},
    {"layers, order 2 (ILEAVE)", 3, Layered, 8, 2, true},
    {"layers, SMID alone is refused", 3, Layered, 8, 1, false},
    {"layers, order 4 (SEQ)", 3, Layered, 8, 4, true},
    {"layers, order 5 (SEQ, SMID)", 3, Layered, 8, 5, true},
    {"layers, order 6 (SEQ, ILEAVE)", 3, Layered, 8, 6, true},
    {"layers, HITOLO", 3, Layered, 8, OrderHITOLO | 3, true},
    {"layers, HITOLO order 0", 3, Layered, 8, OrderHITOLO | 0, true},
    {"layers, HITOLO and SEQ", 3, Layered, 8, OrderHITOLO | 6, true},
    {"layers, private prediction table", 3, PrivateDp, 8, 3, true},
    {"layers, private table, HITOLO, two-line, MX 40", 2, PrivateDp | OptionLRLTWO, 40, OrderHITOLO | 4, true},
};

// A text-like picture of two planes: line art in the high plane, speckles in the low one.
TestImage twoPlaneImage(std::uint32_t width, std::uint32_t height)
{
    TestImage image;
    image.width = width;
    image.height = height;
    image.planes = 2;
    image.pixels.resize(std::size_t{width} * height);
    testsupport::XorShift rng{91};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint32_t high = ((x / 5 + y / 9) % 4 == 0) ? 2u : 0u;
            const std::uint32_t low = (x * 7 + y * 3) % 11 < 2 || rng.next() % 50 == 0 ? 1u : 0u;
            image.pixels[std::size_t{y} * width + x] = high | low;
        }
    return image;
}

// The stream of a save with the choice set on the encoder after set-up, palette segment taken
// out; for a private table its 1728 bytes are put behind the header, as a writer of that table
// lays the stream out. Empty when the save fails; its status in *status.
Bytes streamWith(const TestImage& image, const Choice& c, int* status)
{
    KernelBitmap* bitmap = makeBitmap(image);
    EXPECT_NE(bitmap, nullptr);
    testsupport::TempFile file("choice.jbg");
    std::uint32_t size[2] = {0, 0};
    SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, c.layers, size);
    JbgEncoder encoder{};
    *status = setupEncoderForRequest(&encoder, &request);
    if (jbgIsOk(*status)) {
        encoder.options = c.options;
        encoder.MX = c.MX;
        encoder.order = c.order;
        *status = saveWithEncoder(&request, &encoder);
    }
    kernelDestroyBitmap(bitmap);
    if (!jbgIsOk(*status))
        return {};
    Bytes stream = testsupport::readFile(file.path());
    if ((c.options & 7) != (OptionDPON | OptionDPPRIV))
        return testsupport::withoutPaletteSegment(stream);
    // The save writes the derived table right behind the header, the palette segment behind it.
    Bytes table(PrivateDPTableSize);
    derivePrivateDpTable(table.data());
    const auto tableAt = stream.begin() + BIHSize;
    if (stream.size() < BIHSize + PrivateDPTableSize || !std::equal(table.begin(), table.end(), tableAt)) {
        ADD_FAILURE() << "no derived table behind the header";
        *status = JbgErrCorrupt;
        return {};
    }
    stream.erase(tableAt, tableAt + PrivateDPTableSize);
    stream = testsupport::withoutPaletteSegment(stream);
    stream.insert(stream.begin() + BIHSize, table.begin(), table.end());
    return stream;
}

// The stripe data entities of a stream in file order: (layer, stripe, plane) from a walk that
// knows only where each ends (ESC SDNORM) and how many there are.
std::size_t entityCount(const Bytes& stream)
{
    std::size_t count = 0;
    for (std::size_t i = BIHSize; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == MarkerSDNORM)
            ++count;
    return count;
}

TEST(EncoderChoices, headerCarriesEveryChoiceAndOurDecoderReadsItBack)
{
    for (const TestImage& image : {twoPlaneImage(97, 131), ditheredImage(120, 90, 1, 4)}) {
        for (const Choice& c : choices) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << image.planes << " planes");
            int status = 0;
            const Bytes stream = streamWith(image, c, &status);
            if ((c.order & 7) == 1) {
                EXPECT_EQ(status, JbgErrBadParameter);
                continue;
            }
            ASSERT_EQ(status, JbgOk);
            ASSERT_GE(stream.size(), BIHSize);
            EXPECT_EQ(stream[16], c.MX);
            EXPECT_EQ(stream[18], c.order);
            EXPECT_EQ(stream[19], c.options);
            // One entity per stripe, layer and plane, wherever the order puts them.
            auto word = [&](std::size_t at) {
                return std::uint32_t{stream[at]} << 24 | std::uint32_t{stream[at + 1]} << 16 |
                       std::uint32_t{stream[at + 2]} << 8 | stream[at + 3];
            };
            const std::uint32_t lowestHeight = ceilShift(word(8), stream[1]);
            const std::uint32_t stripes = (lowestHeight + word(12) - 1) / word(12);
            EXPECT_EQ(entityCount(stream), std::size_t{stripes} * (stream[1] + 1u) * stream[2]);
            if (c.ourDecoderReadsIt) {
                int decoded = 0;
                EXPECT_EQ(decodeStream(stream, &decoded), image);
                EXPECT_EQ(decoded, JbgOk);
            }
        }
    }
}

// The private table: 1728 bytes whose two-bit entries, first in the two most significant
// bits, are the encoder's prediction table in index order.
TEST(derivePrivateDpTable, packsTheEncodersTableFourToAByte)
{
    Bytes packed(PrivateDPTableSize, 0xA5);
    derivePrivateDpTable(packed.data());
    const std::uint8_t* entries = defaultDPTable();
    std::array<unsigned, 4> tally{};
    for (std::size_t i = 0; i < DPTableSize; ++i) {
        const unsigned entry = (packed[i / 4] >> (6 - 2 * (i % 4))) & 3u;
        ASSERT_EQ(entry, entries[i]) << i;
        ++tally[entry];
    }
    // Phase 0, index 0: all white around a white parent predicts white, in the first byte's two
    // most significant bits; no entry is 3.
    EXPECT_EQ(packed[0] >> 6, 0u);
    EXPECT_EQ(tally[3], 0u);
    derivePrivateDpTable(nullptr);
}

// The stripe data entities of a stream in file order, each from behind the previous one (or the
// header) to its ESC SDNORM.
std::vector<std::string> entitiesOf(const Bytes& stream)
{
    std::vector<std::string> entities;
    std::size_t start = BIHSize;
    for (std::size_t i = BIHSize; i + 1 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == MarkerSDNORM) {
            entities.emplace_back(reinterpret_cast<const char*>(stream.data()) + start, i + 2 - start);
            start = i + 2;
        }
    EXPECT_EQ(start, stream.size());
    return entities;
}

// The order byte places the entities. Each plane and layer codes its stripes with a coder of its
// own, reset at the layer's first stripe, so an entity's bytes do not depend on where it stands:
// every order is a rearrangement of the default one, whose entities run layer, stripe, plane.
// The loops of each order, outermost first, as the stripe order table defines them.
TEST(EncoderChoices, everyOrderPlacesTheEntitiesAsItsLoopsRun)
{
    enum Counter { Stripe, Layer, Plane };
    const struct {
        std::uint8_t order;
        Counter loops[3];
    } orders[] = {
        {0, {Plane, Layer, Stripe}},  {2, {Layer, Plane, Stripe}},  {3, {Layer, Stripe, Plane}},
        {4, {Stripe, Plane, Layer}},  {5, {Plane, Stripe, Layer}},  {6, {Stripe, Layer, Plane}},
        {8, {Plane, Layer, Stripe}},  {11, {Layer, Stripe, Plane}}, {12, {Stripe, Plane, Layer}},
        {14, {Stripe, Layer, Plane}},
    };
    const TestImage image = twoPlaneImage(64, 96);
    int status = 0;
    const Bytes reference = streamWith(image, Choice{"default order", 2, Layered, 8, 3, false}, &status);
    ASSERT_EQ(status, JbgOk);
    const std::vector<std::string> byDefault = entitiesOf(reference);
    const std::uint32_t layers = reference[1] + 1u;
    const std::uint32_t planes = reference[2];
    const std::uint32_t stripes = static_cast<std::uint32_t>(byDefault.size()) / (layers * planes);
    ASSERT_GE(stripes, 2u);
    ASSERT_EQ(byDefault.size(), std::size_t{stripes} * layers * planes);
    for (const auto& o : orders) {
        SCOPED_TRACE(static_cast<int>(o.order));
        const Bytes stream = streamWith(image, Choice{"order", 2, Layered, 8, o.order, false}, &status);
        ASSERT_EQ(status, JbgOk);
        std::vector<std::string> expected;
        const std::uint32_t counts[3] = {stripes, layers, planes};
        std::uint32_t v[3] = {0, 0, 0};
        for (v[o.loops[0]] = 0; v[o.loops[0]] < counts[o.loops[0]]; ++v[o.loops[0]])
            for (v[o.loops[1]] = 0; v[o.loops[1]] < counts[o.loops[1]]; ++v[o.loops[1]])
                for (v[o.loops[2]] = 0; v[o.loops[2]] < counts[o.loops[2]]; ++v[o.loops[2]]) {
                    const std::uint32_t layer = (o.order & OrderHITOLO) != 0 ? layers - 1 - v[Layer] : v[Layer];
                    expected.push_back(byDefault[(std::size_t{layer} * stripes + v[Stripe]) * planes + v[Plane]]);
                }
        EXPECT_TRUE(entitiesOf(stream) == expected);
    }
}

// A memory stream cannot be rearranged: an order that would need it is refused, one that needs
// none is written.
TEST(EncoderChoices, memoryStreamTakesOnlyOrdersThatNeedNoMoving)
{
    const TestImage image = twoPlaneImage(64, 96);
    std::vector<std::uint8_t> rows = memoryImage(image);
    for (const auto& c : {std::pair<std::uint8_t, int>{3, JbgOk}, {0, JbgErrBadParameter}, {4, JbgOk}}) {
        SCOPED_TRACE(static_cast<int>(c.first));
        EncoderImage description{};
        description.width = image.width;
        description.height = image.height;
        description.planes = 2;
        JbgEncoder encoder{};
        ASSERT_EQ(setupSingleLayerEncoder(&encoder, &description), JbgOk);
        encoder.order = c.first;
        Bytes area(1 << 16);
        std::uint32_t size = static_cast<std::uint32_t>(area.size());
        ASSERT_EQ(openMemorySink(encoder.sink, area.data(), &size), JbgOk);
        MemoryLines lines = memoryLinesOf(rows.data(), image.width, 2);
        EXPECT_EQ(encodeImage(&encoder, memoryLineSource(&lines)), c.second);
        static_cast<void>(closeMemorySink(encoder.sink));
        releaseEncoder(&encoder);
    }
}

// Black and white bars of 20 columns each, their phase at random from line to line: the pixel 40
// to the left always agrees, the candidates nearer are wrong as often as 20 columns in 40 allow,
// so the AT pixel moves there, past the history register's reach. Wide enough that a stripe of
// the lowest layer counts the pixels a decision needs.
TestImage periodFortyImage(std::uint32_t width, std::uint32_t height)
{
    TestImage image;
    image.width = width;
    image.height = height;
    image.planes = 1;
    image.pixels.resize(std::size_t{width} * height);
    testsupport::XorShift rng{40};
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t phase = rng.next() % 40;
        for (std::uint32_t x = 0; x < width; ++x)
            image.pixels[std::size_t{y} * width + x] = (x + phase) % 40 < 20 ? 1u : 0u;
    }
    return image;
}

// Whether the stream holds an ATMOVE to the horizontal offset tx.
bool movesTo(const Bytes& stream, std::uint8_t tx)
{
    for (std::size_t i = BIHSize; i + 7 < stream.size(); ++i)
        if (stream[i] == 0xFF && stream[i + 1] == MarkerATMOVE && stream[i + 6] == tx && stream[i + 7] == 0)
            return true;
    return false;
}

const Choice farAtChoices[] = {
    {"three-line, AT 40", 0, Default1, 127, 3, true},
    {"two-line, AT 40", 0, Default1 | OptionLRLTWO, 127, 3, true},
    {"layers, AT 40 in the differential layer", 2, Layered, 127, 3, true},
};

TEST(EncoderChoices, atPixelMovesFarAndReadsBack)
{
    const TestImage image = periodFortyImage(1200, 200);
    const std::string shared = testsupport::sharedDir();
    for (const Choice& c : farAtChoices) {
        SCOPED_TRACE(c.name);
        int status = 0;
        const Bytes stream = streamWith(image, c, &status);
        ASSERT_EQ(status, JbgOk);
        EXPECT_TRUE(movesTo(stream, 40));
        int decoded = 0;
        EXPECT_EQ(decodeStream(stream, &decoded), image);
        EXPECT_EQ(decoded, JbgOk);
        if (shared.empty())
            continue;
        testsupport::TempFile original("period40.pbm");
        std::string pbm = "P4\n1200 200\n";
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t b = 0; b < (image.width + 7) / 8; ++b) {
                unsigned byte = 0;
                for (unsigned i = 0; i < 8; ++i)
                    byte |= (b * 8 + i < image.width ? image.at(b * 8 + i, y) : 0u) << (7 - i);
                pbm.push_back(static_cast<char>(byte));
            }
        testsupport::writeFile(original.path(), Bytes(pbm.begin(), pbm.end()));
        testsupport::TempFile out("period40.jbg");
        testsupport::writeFile(out.path(), stream);
        const std::string command = "python3 '" + shared + "/oracle/oracle.py' check '" + out.path() + "' '" +
                                    original.path() + "' --full >/dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
    }
}

// With JBG_SHARED_DIR: every choice through the independent checker, which decodes all of
// them, the orders with SEQ or HITOLO and the private tables among them.
TEST(EncoderChoices, independentCheckerReadsEveryChoice)
{
    const std::string shared = testsupport::sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR names no shared data folder";
    const std::string oracle = shared + "/oracle/oracle.py";
    const struct {
        const char* file;
    } images[] = {{"dither_160x120.pbm"}, {"grey8_120x90.pgm"}};
    for (const auto& i : images) {
        const std::string original = testsupport::dataPath(std::string("dpinterop/") + i.file);
        const TestImage image = readNetpbm(original);
        for (const Choice& c : choices) {
            if ((c.order & 7) == 1)
                continue;
            SCOPED_TRACE(testing::Message() << c.name << ", " << i.file);
            int status = 0;
            const Bytes stream = streamWith(image, c, &status);
            ASSERT_EQ(status, JbgOk);
            testsupport::TempFile out("choice-check.jbg");
            testsupport::writeFile(out.path(), stream);
            const std::string command =
                "python3 '" + oracle + "' check '" + out.path() + "' '" + original + "' --full >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        // The checker tells a wrong stream: the last coded byte before the end changed.
        int status = 0;
        Bytes stream = streamWith(image, choices[0], &status);
        ASSERT_EQ(status, JbgOk);
        stream[stream.size() - 3] ^= 0x5A;
        testsupport::TempFile out("choice-spoilt.jbg");
        testsupport::writeFile(out.path(), stream);
        const std::string command =
            "python3 '" + oracle + "' check '" + out.path() + "' '" + original + "' --full >/dev/null 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0) << command;
    }
}

}   // namespace
