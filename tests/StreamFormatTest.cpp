// The header check, the marker-segment walk, the stripe order table and the size helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "JbgFormat.h"
#include "StreamBuilder.h"

using testsupport::HeaderFields;
using testsupport::StreamBuilder;

namespace {

// A header every check accepts: one plane, 1000 x 800, two layers below it, stripes of 128 lines.
constexpr HeaderFields accepted{.D = 2, .L0 = 128};

}   // namespace

TEST(StreamHeader, parseAndFormatAreInverse)
{
    // XD and YD are made of differing bytes, so a wrong byte order would show: 00 01 02 03 must
    // read as 0x00010203. The last four bytes are MX, MY, the order and the options.
    const std::uint8_t bytes[BIHSize] = {1,    3,    8,    0,    0x00, 0x01, 0x02, 0x03, 0x12, 0x34,
                                         0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 8,    0,    0x03, 0x5C};
    const JbgHeader header = parseHeader(bytes);
    EXPECT_EQ(header.DL, 1);
    EXPECT_EQ(header.D, 3);
    EXPECT_EQ(header.P, 8);
    EXPECT_EQ(header.XD, 0x00010203u);
    EXPECT_EQ(header.YD, 0x12345678u);
    EXPECT_EQ(header.L0, 0xFFFFFFFFu);
    EXPECT_EQ(header.MX, 8);
    EXPECT_EQ(header.order, 3);
    EXPECT_EQ(header.options, 0x5C);
    std::uint8_t again[BIHSize] = {};
    formatHeader(header, again);
    // The byte comparison also covers the fill byte and MY, which have no check of their own
    // above.
    EXPECT_EQ(std::vector<std::uint8_t>(again, again + BIHSize), std::vector<std::uint8_t>(bytes, bytes + BIHSize));
}

TEST(StreamHeader, validateHeaderCases)
{
    // Each edit is a plain function pointer, so the lambdas can capture nothing; a case differs
    // from the accepted header only in what its edit sets.
    struct Case {
        const char* name;
        void (*edit)(HeaderFields&);
        JbgStatus expected;
    };
    const Case cases[] = {
        {"accepted as built", [](HeaderFields&) {}, JbgOk},
        {"compound document signature, valid bytes 8 to 19",
         [](HeaderFields& h) {
             // D0 CF 11 E0 A1 B1 1A E1 in bytes 0 to 7.
             h.DL = 0xD0;
             // Several rules refuse this header at once: DL 0xD0 is above D 0xCF, P 0x11 is 17
             // planes, and the fill byte is not 0. Bytes 8 to 19 keep the accepted values, so the
             // refusal has to come from the first eight.
             h.D = 0xCF;
             h.P = 0x11;
             h.fill = 0xE0;
             h.XD = 0xA1B11AE1;
         },
         JbgErrNotJbig},
        {"fill byte set", [](HeaderFields& h) { h.fill = 1; }, JbgErrNotJbig},
        {"order 0", [](HeaderFields& h) { h.order = 0; }, JbgOk},
        // Every order the format defines passes; the decoder's set-up refuses what it cannot decode.
        {"order SEQ", [](HeaderFields& h) { h.order = OrderSEQ; }, JbgOk},
        {"order HITOLO", [](HeaderFields& h) { h.order = OrderHITOLO; }, JbgOk},
        {"order 7", [](HeaderFields& h) { h.order = 7; }, JbgOk},
        {"order bit 0x10", [](HeaderFields& h) { h.order = 0x10; }, JbgErrNotJbig},
        {"order bit 0x80", [](HeaderFields& h) { h.order = 0x83; }, JbgErrNotJbig},
        {"order high bit", [](HeaderFields& h) { h.order = 0x13; }, JbgErrNotJbig},
        {"options 0x7F", [](HeaderFields& h) { h.options = 0x7F; }, JbgOk},
        {"options bit 7", [](HeaderFields& h) { h.options = 0x9C; }, JbgErrNotJbig},
        {"L0 all ones, YD all ones",
         [](HeaderFields& h) {
             h.L0 = 0xFFFFFFFF;
             h.YD = 0xFFFFFFFF;
         },
         JbgOk},
        {"L0 all ones, YD 0xFFFF",
         [](HeaderFields& h) {
             h.L0 = 0xFFFFFFFF;
             h.YD = 0xFFFF;
         },
         JbgOk},
        {"L0 all ones, YD 1000",
         [](HeaderFields& h) {
             // All ones is exempt from the upper limit on L0 whatever the height, here even a
             // small one, while 0x10000 is refused in the case after this.
             h.L0 = 0xFFFFFFFF;
             h.YD = 1000;
         },
         JbgOk},
        {"L0 0x10000", [](HeaderFields& h) { h.L0 = 0x10000; }, JbgErrNotJbig},
        {"L0 0", [](HeaderFields& h) { h.L0 = 0; }, JbgErrNotJbig},
        {"L0 300, YD 200",
         [](HeaderFields& h) {
             // A stripe taller than the image is allowed; the image is then a single stripe.
             h.L0 = 300;
             h.YD = 200;
         },
         JbgOk},
        {"L0 300, YD 0x10064",
         [](HeaderFields& h) {
             h.L0 = 300;
             // The lower half of this height is 0x64, which is 100 and below L0. The header must
             // still pass, so a comparison of L0 with the low 16 bits alone must not refuse it.
             h.YD = 0x10064;
         },
         JbgOk},
        {"L0 300, YD 400",
         [](HeaderFields& h) {
             h.L0 = 300;
             h.YD = 400;
         },
         JbgOk},
        {"YD 0x10000 (lower half 0)", [](HeaderFields& h) { h.YD = 0x10000; }, JbgOk},
        {"YD 0", [](HeaderFields& h) { h.YD = 0; }, JbgErrNotJbig},
        {"YD 0x10001, L0 128", [](HeaderFields& h) { h.YD = 0x10001; }, JbgOk},
        {"YD 0x12345678", [](HeaderFields& h) { h.YD = 0x12345678; }, JbgOk},
        {"XD 0x10000", [](HeaderFields& h) { h.XD = 0x10000; }, JbgOk},
        {"XD 0x12340000 (lower half 0)", [](HeaderFields& h) { h.XD = 0x12340000; }, JbgOk},
        {"XD 65535", [](HeaderFields& h) { h.XD = 65535; }, JbgOk},
        {"XD all ones", [](HeaderFields& h) { h.XD = 0xFFFFFFFF; }, JbgOk},
        {"XD 0", [](HeaderFields& h) { h.XD = 0; }, JbgErrNotJbig},
        {"XD 0x100 (lower half not 0)", [](HeaderFields& h) { h.XD = 0x100; }, JbgOk},
        {"P 0", [](HeaderFields& h) { h.P = 0; }, JbgErrNotJbig},
        {"DL 1 above D 0",
         [](HeaderFields& h) {
             // The lowest layer may not lie above the highest; the next case shows that equal
             // values pass.
             h.DL = 1;
             h.D = 0;
         },
         JbgErrNotJbig},
        {"DL = D = 2",
         [](HeaderFields& h) {
             h.DL = 2;
             h.D = 2;
         },
         JbgOk},
        {"D 200 passes the check", [](HeaderFields& h) { h.D = 200; }, JbgOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so no edit carries over into the next one.
        HeaderFields fields = accepted;
        c.edit(fields);
        const StreamBuilder bih(fields);
        EXPECT_EQ(validateHeader(bih.bytes.data()), c.expected);
    }
}

TEST(StreamHeader, validateHeaderPlaneCounts)
{
    // Runs through every value the plane byte can hold, so the gaps between the supported counts,
    // such as 9 to 11 and 13 to 15, are checked too.
    for (int p = 0; p < 256; ++p) {
        SCOPED_TRACE(p);
        HeaderFields fields = accepted;
        fields.P = static_cast<std::uint8_t>(p);
        const StreamBuilder bih(fields);
        const bool supported = (p >= 1 && p <= 8) || p == 12 || p == 16 || p == 24 || p == 32;
        EXPECT_EQ(validateHeader(bih.bytes.data()), supported ? JbgOk : JbgErrNotJbig);
    }
}

// nextSegment returns the end of the segment or stretch of stripe data that begins at the given
// pointer, or null where it is cut short, has an unknown code, or has no marker after it.
TEST(MarkerSegmentWalk, segmentsAndTheirLengths)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Kept apart from the size of bytes, so a case can hold more than the walk may look at:
        // one has a marker completed by its fourth byte but only 3 available, and must find
        // nothing.
        std::size_t available;
        long expected;   // offset of the result, -1 for none
    };
    // A comment ends at 2 + 4 + LC, so LC 3 gives 9. With LC all ones that sum would wrap to 5 in
    // 32 bits and seem to fit the 7 bytes available; the expected result is none.
    const Case cases[] = {
        {"comment whole", {0xFF, 0x07, 0, 0, 0, 3, 'a', 'b', 'c'}, 9, 9},
        {"comment cut by one byte", {0xFF, 0x07, 0, 0, 0, 3, 'a', 'b', 'c'}, 8, -1},
        {"comment head cut", {0xFF, 0x07, 0, 0, 0, 3}, 5, -1},
        {"comment huge LC", {0xFF, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0}, 7, -1},
        {"comment empty", {0xFF, 0x07, 0, 0, 0, 0}, 6, 6},
        {"sdnorm", {0xFF, 0x02}, 2, 2},
        {"sdrst", {0xFF, 0x03, 0x55}, 3, 2},
        {"abort", {0xFF, 0x04}, 2, 2},
        {"newlen", {0xFF, 0x05, 0, 0, 1, 0}, 6, 6},
        {"newlen cut", {0xFF, 0x05, 0, 0, 1}, 5, -1},
        {"atmove", {0xFF, 0x06, 0, 0, 0, 0, 5, 0}, 8, 8},
        {"atmove cut", {0xFF, 0x06, 0, 0, 0, 0, 5}, 7, -1},
        {"reserve", {0xFF, 0x01, 0, 0, 0, 0}, 6, -1},
        {"code 0x08", {0xFF, 0x08, 0, 0, 0, 0}, 6, -1},
        {"code 0xFF", {0xFF, 0xFF, 0, 0, 0, 0}, 6, -1},
        {"one byte", {0xFF}, 1, -1},
        {"nothing", {}, 0, -1},
        {"stripe data to the next marker", {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x02}, 6, 4},
        {"stripe data starting with stuff", {0xFF, 0x00, 0xFF, 0x02}, 4, 2},
        {"stripe data ending in stuff", {0x12, 0xFF, 0x00}, 3, -1},
        {"stuff leaving one byte", {0xFF, 0x00, 0x12}, 3, -1},
        {"stripe data without marker", {0x01, 0x02, 0x03}, 3, -1},
        {"last byte 0xFF is not searched", {0x01, 0x02, 0xFF}, 3, -1},
        {"marker in the last two bytes", {0x01, 0x02, 0xFF, 0x05}, 4, 2},
        {"only available bytes are searched", {0x01, 0x02, 0xFF, 0x02}, 3, -1},
        {"two stuff pairs in a row", {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x04}, 7, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint8_t* base = c.bytes.data();
        const std::uint8_t* result = nextSegment(base, c.available);
        // Null is tested first, because a difference of pointers has a meaning only inside one
        // array.
        const long offset = result == nullptr ? -1 : static_cast<long>(result - base);
        EXPECT_EQ(offset, c.expected);
    }
}

// Feeds each result back in as the next start, as a reader of a whole stream does.
TEST(MarkerSegmentWalk, alternatesBetweenDataAndSegments)
{
    const std::vector<std::uint8_t> stream = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x02, 0xFF, 0x05,
                                              0,    0,    2,    0,    0xAA, 0xFF, 0x03};
    std::vector<long> stops;
    const std::uint8_t* p = stream.data();
    const std::uint8_t* end = stream.data() + stream.size();
    while (p != nullptr && p != end) {
        // The count passed is what remains from p, not the whole size, so the walk cannot look
        // past the end.
        p = nextSegment(p, static_cast<std::size_t>(end - p));
        if (p != nullptr)
            stops.push_back(static_cast<long>(p - stream.data()));
    }
    // Stripe data with a stuffed FF 00 runs to 4, SDNORM to 6, NEWLEN with its four-byte height to
    // 12, one data byte to 13 and SDRST to 15, the end. A null on the way would leave the list
    // short.
    EXPECT_EQ(stops, (std::vector<long>{4, 6, 12, 13, 15}));
}

TEST(StripeOrder, loopsFollowTheOrderBits)
{
    // SMID puts the stripe loop in the middle, SEQ (without SMID) outermost, neither innermost;
    // ILEAVE puts the layer loop outside the plane loop.
    for (int order = 0; order < 8; ++order) {
        SCOPED_TRACE(order);
        const std::uint8_t* row = stripeOrderTable[order];
        // These two combinations name no usable loop order, and their rows hold 255 in all three
        // places.
        if (order == OrderSMID || order == (OrderSEQ | OrderILEAVE | OrderSMID)) {
            EXPECT_EQ(row[StripeLoop], 255);
            EXPECT_EQ(row[LayerLoop], 255);
            EXPECT_EQ(row[PlaneLoop], 255);
            continue;
        }
        // The positions 0, 1 and 2 add up to 3. With the stripe loop at 1, the other two add up to
        // 2 and differ, so they must be 0 and 2.
        EXPECT_EQ(row[StripeLoop] + row[LayerLoop] + row[PlaneLoop], 3);
        EXPECT_NE(row[LayerLoop], row[PlaneLoop]);
        // SMID is tested before SEQ because it wins when both are set: the stripe loop then sits
        // in the middle.
        const int stripePosition = (order & OrderSMID) ? 1 : (order & OrderSEQ) ? 0 : 2;
        EXPECT_EQ(row[StripeLoop], stripePosition);
        // For ILEAVE with SMID this gives layer 0, stripe 1, plane 2: layers outermost, planes
        // innermost.
        EXPECT_EQ(row[LayerLoop] < row[PlaneLoop], (order & OrderILEAVE) != 0);
    }
}

TEST(SizeHelpers, ceilShift)
{
    // The result is a divided by 2^b, rounded up: 1001 / 8 is 125.125 and gives 126. Adding 2^b -
    // 1 in 32 bits would overflow for 0xFFFFFFFF, and a shift of a 32-bit value by 32 or more is
    // undefined in C++, so both ranges have cases.
    const struct {
        std::uint32_t a;
        unsigned b;
        std::uint32_t expected;
    } cases[] = {{1000, 3, 125},
                 {1001, 3, 126},
                 {0, 5, 0},
                 {7, 0, 7},
                 {0xFFFFFFFF, 0, 0xFFFFFFFF},
                 {0xFFFFFFFF, 1, 0x80000000},
                 {0xFFFFFFFF, 31, 2},
                 {0x80000000, 31, 1},
                 {1, 31, 1},
                 {0xFFFFFFFF, 32, 1},
                 {0, 40, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " >> " << c.b);
        EXPECT_EQ(ceilShift(c.a, c.b), c.expected);
    }
}

TEST(SizeHelpers, halvingCount)
{
    // A side up to 5 percent above the target is not halved: 1050 for 1000 gives 0 and 1051 gives
    // 1, likewise 630 and 631 for 600. A side below the target gives -1. Targets of 0, 0.5 and -7
    // all give 9 for 1000, as 1000 / 512 is the last result not below 1.
    const struct {
        double a;
        double b;
        int expected;
    } cases[] = {{1000, 1000, 0}, {1000, 500, 1},  {1000, 400, 1},      {1050, 1000, 0},    {1051, 1000, 1},
                 {630, 600, 0},   {631, 600, 1},   {3999, 1000, 2},     {1000, 0, 9},       {100, 3000, -1},
                 {1000, 0.5, 9},  {1000, -7, 9},   {0, 10, -1},         {1, 1, 0},          {2001, 1000, 1},
                 {4000, 1000, 2}, {4201, 1000, 2}, {0xFFFFFFFF, 1, 31}, {0xFFFFFFFE, 2, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " for " << c.b);
        EXPECT_EQ(halvingCount(c.a, c.b), c.expected);
    }
}

TEST(SizeHelpers, layerCountForSize)
{
    // Unsigned 32-bit sides pass through too: the encoder applies it to the shorter side of a bitmap.
    const struct {
        // 64 bits wide, so that 0x80000000 arrives as a large side and not as a negative one. From
        // 16 on, the result is the position of the highest set bit less 3: 1000 has bit 9 and
        // gives 6, 1024 has bit 10 and gives 7. Smaller and negative sides give 0.
        std::int64_t a;
        int expected;
    } cases[] = {{7, 0}, {15, 0}, {16, 1},        {31, 1},         {32, 2},          {1000, 6},       {1024, 7},
                 {0, 0}, {-5, 0}, {INT32_MIN, 0}, {INT32_MAX, 27}, {0x80000000, 28}, {UINT32_MAX, 28}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(layerCountForSize(c.a), c.expected);
    }
}
