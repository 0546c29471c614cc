// Stripes whose lines zero bits decide: the lines past the end of a stripe's data, and whole
// stripes with no data at all. The decoder takes such lines at once where they repeat; every
// case here is decoded twice, with that shortcut and decision by decision, and both runs must
// deliver the same lines and leave every coder in the same state at every stripe end.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DecoderTestSupport.h"
#include "EncoderTestImages.h"
#include "StreamBuilder.h"

namespace {

using testsupport::HeaderFields;
using testsupport::StreamBuilder;

// What a stripe of the stream holds before its end marker.
enum class Stripe {
    Empty,        // nothing: the marker comes first
    Data,         // bytes the coder reads before it meets the marker
    EmptyReset,   // nothing, ended by SDRST
    AtMove,       // an ATMOVE part way into the stripe, then nothing
};

struct EmptyStripeCase {
    const char* name;
    std::uint8_t D;
    std::uint8_t P;
    std::uint32_t XD;
    std::uint32_t YD;
    std::uint32_t L0;
    std::uint8_t options;
    std::uint8_t order;
    std::uint8_t atColumn;         // tx of the ATMOVE stripes (MX is set to it)
    std::vector<Stripe> pattern;   // stripe kinds, repeated over all the stream's stripes
    bool shortcutTaken;            // the case is built for lines that repeat
};

constexpr std::uint8_t Interleaved = OrderILEAVE | OrderSMID;

// Zero bits drive the lines into a repetition for some templates and sizes, and into lines that
// never repeat for others; both kinds are here, the second to show that the shortcut declines.
const EmptyStripeCase emptyStripeCases[] = {
    {"three-line template, narrow and tall", 0, 1, 64, 6000, 2000, 0, Interleaved, 0, {Stripe::Empty}, true},
    {"three-line template with TPBON", 0, 1, 64, 6000, 2000, OptionTPBON, Interleaved, 0, {Stripe::Empty}, true},
    {"two-line template", 0, 1, 24, 6000, 2000, OptionLRLTWO, Interleaved, 0, {Stripe::Empty}, true},
    {"two-line template, lines that never repeat",
     0,
     1,
     64,
     6000,
     2000,
     OptionLRLTWO,
     Interleaved,
     0,
     {Stripe::Empty},
     false},
    {"two-line template with TPBON",
     0,
     1,
     64,
     6000,
     2000,
     OptionLRLTWO | OptionTPBON,
     Interleaved,
     0,
     {Stripe::Empty},
     true},
    {"one pixel wide, period 3", 0, 1, 1, 3000, 1000, 0, Interleaved, 0, {Stripe::Empty}, true},
    {"width not a multiple of 8", 0, 1, 13, 3000, 1000, 0, Interleaved, 0, {Stripe::Empty}, false},
    {"wide lines", 0, 1, 300, 3000, 1000, OptionTPBON, Interleaved, 0, {Stripe::Empty}, true},
    {"data, then stripes with none",
     0,
     1,
     64,
     6000,
     1000,
     0,
     Interleaved,
     0,
     {Stripe::Data, Stripe::Empty, Stripe::Empty},
     false},
    {"data with TPBON, then stripes with none",
     0,
     1,
     200,
     6000,
     1000,
     OptionTPBON,
     Interleaved,
     0,
     {Stripe::Data, Stripe::Empty},
     false},
    {"SDRST between empty stripes", 0, 1, 64, 6000, 1000, 0, Interleaved, 0, {Stripe::EmptyReset, Stripe::Empty}, true},
    {"ATMOVE to a register column", 0, 1, 64, 6000, 2000, 0, Interleaved, 10, {Stripe::AtMove, Stripe::Empty}, true},
    {"ATMOVE beyond the register", 0, 1, 64, 6000, 2000, 0, Interleaved, 40, {Stripe::AtMove, Stripe::Empty}, true},
    {"ATMOVE beyond the register, two-line",
     0,
     1,
     64,
     6000,
     2000,
     OptionLRLTWO | OptionTPBON,
     Interleaved,
     40,
     {Stripe::AtMove, Stripe::Empty},
     true},
    {"ATMOVE into the template", 0, 1, 64, 6000, 2000, 0, Interleaved, 2, {Stripe::AtMove}, true},
    {"two planes, stripes interleaved", 0, 2, 64, 4000, 1000, 0, Interleaved, 0, {Stripe::Empty, Stripe::Data}, true},
    {"three planes, one plane after the other", 0, 3, 40, 3000, 1000, OptionTPBON, 0, 0, {Stripe::Empty}, true},
    {"two layers", 1, 1, 128, 6000, 1000, 0, Interleaved, 0, {Stripe::Empty}, true},
    {"two layers with TPBON", 1, 1, 64, 6000, 1000, OptionTPBON, Interleaved, 0, {Stripe::Empty}, true},
    {"three layers, all predictions",
     2,
     1,
     64,
     8000,
     1000,
     OptionTPBON | OptionTPDON | OptionDPON,
     Interleaved,
     0,
     {Stripe::Empty, Stripe::Data},
     true},
    {"two layers, two planes, data",
     1,
     2,
     48,
     4000,
     1000,
     OptionTPBON,
     Interleaved,
     0,
     {Stripe::Data, Stripe::Empty},
     true},
    {"short stripes", 0, 1, 64, 3000, 3, 0, Interleaved, 0, {Stripe::Empty}, false},
};

// Stripe data that the coder reads as such: no 0xFF, so no marker and no stuffing.
std::vector<std::uint8_t> stripeData(std::uint32_t seed, std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>((seed >> 16) % 0xFF);
    }
    return bytes;
}

std::vector<std::uint8_t> buildStream(const EmptyStripeCase& c)
{
    HeaderFields f;
    f.D = c.D;
    f.P = c.P;
    f.XD = c.XD;
    f.YD = c.YD;
    f.L0 = c.L0;
    f.MX = c.atColumn;
    f.order = c.order;
    f.options = c.options;
    StreamBuilder stream(f);
    const std::uint32_t stripes = (ceilShift(c.YD, c.D) + c.L0 - 1) / c.L0;
    const std::uint32_t total = stripes * (c.D + 1u) * c.P;
    for (std::uint32_t k = 0; k < total; ++k) {
        switch (c.pattern[k % c.pattern.size()]) {
        case Stripe::Empty:
            stream.marker(MarkerSDNORM);
            break;
        case Stripe::Data:
            stream.raw(stripeData(k + 1, 40)).marker(MarkerSDNORM);
            break;
        case Stripe::EmptyReset:
            stream.marker(MarkerSDRST);
            break;
        case Stripe::AtMove:
            stream.atMove(c.L0 / 3, c.atColumn).marker(MarkerSDNORM);
            break;
        }
    }
    return stream.bytes;
}

// The lines delivered, and at the first line of every stripe delivered the state of every
// coder of every plane and layer as the stripe ends left it.
struct Recording {
    const JbgDecoder* decoder = nullptr;
    std::size_t lineBytes = 0;
    std::uint32_t stripeLines = 0;
    std::vector<std::uint8_t> lines;
    std::vector<std::uint8_t> coderStates;
};

void appendBytes(std::vector<std::uint8_t>& to, const void* from, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    to.insert(to.end(), bytes, bytes + size);
}

void recordCoders(Recording& r)
{
    const JbgDecoder& d = *r.decoder;
    for (int p = 0; p < d.P; ++p) {
        for (int layer = 0; layer <= d.D - d.DL; ++layer) {
            const ArithDecoder& a = d.arith[p][layer];
            appendBytes(r.coderStates, &a.codeRegister, sizeof a.codeRegister);
            appendBytes(r.coderStates, &a.intervalSize, sizeof a.intervalSize);
            appendBytes(r.coderStates, &a.bitCount, sizeof a.bitCount);
            appendBytes(r.coderStates, &a.startPending, sizeof a.startPending);
            appendBytes(r.coderStates, &a.status, sizeof a.status);
            appendBytes(r.coderStates, a.contextStates, ContextCount);
            r.coderStates.push_back(d.lineNotTypical[p][layer]);
            appendBytes(r.coderStates, &d.atColumn[p][layer], sizeof d.atColumn[p][layer]);
        }
    }
}

int recordLine(FileInfoRecord*, KernelBitmap*, const std::uint8_t* line, std::uint32_t, std::uint32_t y, std::uint32_t,
               std::intptr_t user)
{
    auto& r = *reinterpret_cast<Recording*>(user);
    appendBytes(r.lines, line, r.lineBytes);
    if (y % r.stripeLines == 0)
        recordCoders(r);
    return JbgOk;
}

struct Decoded {
    int status = 0;
    std::uint64_t repeatedLines = 0;
    Recording recording;
};

Decoded decodeRecording(const std::vector<std::uint8_t>& stream, bool everyPixel)
{
    const JbgHeader header = parseHeader(stream.data());
    Decoded out;
    JbgDecoder decoder;
    out.status = dectest::setupDecoderAt(&decoder, stream.data(), header.XD, header.YD);
    if (out.status != JbgOk)
        return out;
    decoderTesting(&decoder)->decodeEveryPixel = everyPixel ? 1 : 0;
    out.recording.decoder = &decoder;
    out.recording.lineBytes = packedLineBytes(header.XD) * header.P;
    out.recording.stripeLines = header.L0 << header.D;
    LoadRequest request{};
    request.lineCallback = recordLine;
    request.userValue = reinterpret_cast<std::intptr_t>(&out.recording);
    out.status = dectest::feedStream(&decoder, stream, dectest::WholeStream, &request, nullptr);
    out.repeatedLines = decoderTesting(&decoder)->repeatedLines;
    out.recording.decoder = nullptr;
    releaseDecoder(&decoder);
    return out;
}

TEST(EmptyStripe, shortcutDecodesAsEveryDecision)
{
    for (const auto& c : emptyStripeCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = buildStream(c);
        const Decoded slow = decodeRecording(stream, true);
        const Decoded fast = decodeRecording(stream, false);
        ASSERT_EQ(slow.status, JbgOk);
        ASSERT_EQ(fast.status, JbgOk);
        EXPECT_EQ(slow.repeatedLines, 0u);
        EXPECT_EQ(fast.repeatedLines > 0, c.shortcutTaken);
        const std::size_t imageBytes = packedLineBytes(c.XD) * c.P * std::size_t{c.YD};
        ASSERT_EQ(slow.recording.lines.size(), imageBytes);
        EXPECT_TRUE(fast.recording.lines == slow.recording.lines);
        ASSERT_FALSE(slow.recording.coderStates.empty());
        EXPECT_TRUE(fast.recording.coderStates == slow.recording.coderStates);
    }
}

// A page our encoder wrote: marks at the top of each stripe, white below them, so that each
// stripe's data end early and its white lines come from the zero bits behind them.
TEST(EmptyStripe, encodedStripesEndInRepeatedLines)
{
    encodertest::TestImage image;
    image.width = 96;
    image.height = 3000;
    image.planes = 1;
    image.pixels.assign(std::size_t{image.width} * image.height, 0);
    for (std::uint32_t y = 0; y < image.height; ++y)
        if (y % 128 < 3)
            for (std::uint32_t x = y % 7; x < image.width; x += 5)
                image.pixels[std::size_t{y} * image.width + x] = 1;
    int status = 0;
    const std::vector<std::uint8_t> stream = encodertest::saveToMemory(image, &status);
    ASSERT_EQ(status, JbgOk);
    const Decoded slow = decodeRecording(stream, true);
    const Decoded fast = decodeRecording(stream, false);
    ASSERT_EQ(slow.status, JbgOk);
    ASSERT_EQ(fast.status, JbgOk);
    EXPECT_GT(fast.repeatedLines, 0u);
    EXPECT_TRUE(fast.recording.lines == slow.recording.lines);
    EXPECT_TRUE(fast.recording.coderStates == slow.recording.coderStates);
    ASSERT_EQ(fast.recording.lines.size(), std::size_t{12} * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x)
            ASSERT_EQ((fast.recording.lines[std::size_t{y} * 12 + x / 8] >> (7 - x % 8)) & 1u, image.at(x, y))
                << x << "," << y;
}

// Zero bits do not decode to white: fresh contexts give black pixels through the conditional
// exchange, so a shortcut that wrote white lines for an empty stripe would be wrong.
TEST(EmptyStripe, zeroBitsDecodeBlackToo)
{
    const EmptyStripeCase& c = emptyStripeCases[0];
    const Decoded slow = decodeRecording(buildStream(c), true);
    ASSERT_EQ(slow.status, JbgOk);
    std::size_t black = 0;
    for (const std::uint8_t b : slow.recording.lines)
        black += b != 0 ? 1u : 0u;
    EXPECT_GT(black, slow.recording.lines.size() / 2);
}

}   // namespace
