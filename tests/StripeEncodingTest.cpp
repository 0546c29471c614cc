// Tests of the two stripe encoders. Each stripe is compared byte for byte with the stripe that a
// plain model of the templates and predictions produces: the model lists the (context, bit)
// decisions pixel by pixel with direct pixel reads, and the same arithmetic encoder codes that
// list. Any context bit, skipped pixel or extra decision that differs changes the bytes.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ArithEncoding.h"
#include "EncoderInternal.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Images

struct BitPlane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t lineBytes = 0;
    Bytes bits;

    BitPlane() = default;
    BitPlane(std::uint32_t w, std::uint32_t h) : width(w), height(h), lineBytes((w + 7) / 8), bits(lineBytes * h) {}

    // Outside the image every pixel reads white.
    int get(std::int64_t x, std::int64_t y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return (bits[y * lineBytes + x / 8] >> (7 - x % 8)) & 1;
    }
    void set(std::uint32_t x, std::uint32_t y, int v)
    {
        const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
        if (v)
            bits[y * lineBytes + x / 8] |= mask;
        else
            bits[y * lineBytes + x / 8] &= static_cast<std::uint8_t>(~mask);
    }
    const std::uint8_t* line(std::uint32_t y) const { return bits.data() + std::size_t{y} * lineBytes; }
    void copyLine(std::uint32_t to, std::uint32_t from)
    {
        for (std::uint32_t i = 0; i < lineBytes; ++i)
            bits[to * lineBytes + i] = bits[from * lineBytes + i];
    }
};

using testsupport::XorShift;

BitPlane noiseImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed, unsigned blackPercent)
{
    BitPlane image(w, h);
    XorShift rng{seed};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            image.set(x, y, rng.next() % 100 < blackPercent);
    return image;
}

// Large white and black areas with a few specks: typical lines, typical pairs and uniform
// low-resolution neighbourhoods all occur.
BitPlane blockImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    BitPlane image(w, h);
    XorShift rng{seed};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            int v = ((x / 6) + (y / 5)) % 3 == 0;
            if (rng.next() % 100 < 4)
                v ^= 1;
            image.set(x, y, v);
        }
    return image;
}

// Black at every fifth column, the phase changing at random from line to line: the pixel five
// to the left always agrees, the line above tells little.
BitPlane periodFiveImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
{
    BitPlane image(w, h);
    XorShift rng{seed};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t phase = rng.next() % 5;
        for (std::uint32_t x = 0; x < w; ++x)
            image.set(x, y, (x + phase) % 5 == 0);
    }
    return image;
}

// Any 2 x 2 rule makes a usable lower layer for the model: the encoder never checks that the
// low layer was made by the reduction table.
BitPlane orReduced(const BitPlane& high)
{
    BitPlane low((high.width + 1) / 2, (high.height + 1) / 2);
    for (std::uint32_t y = 0; y < low.height; ++y)
        for (std::uint32_t x = 0; x < low.width; ++x)
            low.set(x, y,
                    high.get(2 * x, 2 * y) | high.get(2 * x + 1, 2 * y) | high.get(2 * x, 2 * y + 1) |
                        high.get(2 * x + 1, 2 * y + 1));
    return low;
}

// ---------------------------------------------------------------------------------------------
// A memory sink over a vector; each take() returns what arrived since the last one.

class MemorySink {
public:
    MemorySink() : target_(1 << 20), sizeWord_(static_cast<std::uint32_t>(target_.size()))
    {
        EXPECT_EQ(openMemorySink(&sink_, target_.data(), &sizeWord_), JbgOk);
    }
    ~MemorySink() { static_cast<void>(closeMemorySink(&sink_)); }   // drains into memory do not fail
    MemorySink(const MemorySink&) = delete;
    MemorySink& operator=(const MemorySink&) = delete;

    OutputSink* sink() { return &sink_; }
    Bytes take()
    {
        EXPECT_EQ(flushSink(&sink_), JbgOk);
        Bytes out(target_.begin() + taken_, target_.begin() + sink_.memoryWritten);
        taken_ = sink_.memoryWritten;
        return out;
    }

private:
    Bytes target_;
    std::uint32_t sizeWord_;
    OutputSink sink_{};
    std::uint32_t taken_ = 0;
};

// ---------------------------------------------------------------------------------------------
// An encoder record built by hand, as the set-up would leave it.

class StripeHarness {
public:
    StripeHarness(int planes, std::uint8_t R, std::uint32_t X, std::uint32_t Y, std::uint32_t L0, std::uint8_t options,
                  std::uint8_t MX = 8)
        : contexts_(planes), arith_(planes), atShift_(planes, 0xEE), tpState_((X + 1) / 2, TpColumnMixed)
    {
        encoder.R = R;
        encoder.D = R;
        encoder.P = static_cast<std::uint8_t>(planes);
        encoder.X = X;
        encoder.Y = Y;
        encoder.L0 = L0;
        encoder.MX = MX;
        encoder.order = 3;
        encoder.options = options;
        encoder.sink = output.sink();
        encoder.atShift = atShift_.data();
        encoder.arith = arith_.data();
        encoder.tpColumnState = tpState_.data();
        for (int p = 0; p < planes; ++p)
            arith_[p].contextStates = contexts_[p].data();
    }

    Bytes lowest(std::uint32_t stripe, const BitPlane& image, int plane = 0)
    {
        encoder.stripeLines = image.line(stripe * encoder.L0);
        EXPECT_EQ(encodeLowestStripe(&encoder, stripe, 0, plane), JbgOk);
        return output.take();
    }

    Bytes differential(std::uint32_t stripe, int layer, const BitPlane& high, const BitPlane& low, int plane = 0)
    {
        const std::uint32_t hl = encoder.L0 << layer;
        encoder.stripeLines = high.line(stripe * hl);
        encoder.lowerLines = low.line(stripe * hl / 2);
        EXPECT_EQ(encodeDifferentialStripe(&encoder, stripe, layer, plane), JbgOk);
        return output.take();
    }

    std::uint8_t atShift(int plane = 0) const { return atShift_[plane]; }

    MemorySink output;
    JbgEncoder encoder{};

private:
    std::vector<std::array<std::uint8_t, ContextCount>> contexts_;
    std::vector<ArithEncoder> arith_;
    Bytes atShift_;
    Bytes tpState_;
};

// ---------------------------------------------------------------------------------------------
// The model: decisions of one stripe, and their coding with an encoder of its own.

struct Decision {
    int context;
    int bit;
};

class ModelCoder {
public:
    ModelCoder() { coder_.contextStates = contexts_.data(); }

    Bytes stripe(bool first, const Bytes& prefix, const std::vector<Decision>& decisions)
    {
        for (std::uint8_t b : prefix)
            putCodedByte(output_.sink(), b);
        coder_.keepStates = first ? 0 : 1;
        beginStripeCoding(&coder_);
        for (const Decision& d : decisions)
            encodePixel(&coder_, d.context, d.bit, output_.sink());
        finishStripeCoding(&coder_, output_.sink());
        putCodedByte(output_.sink(), MarkerESC);
        putCodedByte(output_.sink(), MarkerSDNORM);
        return output_.take();
    }

private:
    MemorySink output_;
    std::array<std::uint8_t, ContextCount> contexts_{};
    ArithEncoder coder_{};
};

Bytes atMoveBytes(std::uint32_t line, std::uint8_t offset)
{
    return {0xFF,
            0x06,
            static_cast<std::uint8_t>(line >> 24),
            static_cast<std::uint8_t>(line >> 16),
            static_cast<std::uint8_t>(line >> 8),
            static_cast<std::uint8_t>(line),
            offset,
            0};
}

// The AT offset in force at each line of a stripe.
struct AtPlan {
    int before = 0;      // offset of the lines before the move
    int moveLine = -1;   // line within the stripe; -1 for none
    int after = 0;
    int at(std::uint32_t n) const { return moveLine >= 0 && static_cast<int>(n) >= moveLine ? after : before; }
};

bool lineTypical(const BitPlane& image, std::int64_t y)
{
    for (std::uint32_t x = 0; x < image.width; ++x)
        if (image.get(x, y) != image.get(x, y - 1))
            return false;
    return true;
}

std::vector<Decision> modelLowest(const BitPlane& image, std::uint32_t y0, std::uint32_t L0, bool tpbon,
                                  const AtPlan& at)
{
    std::vector<Decision> out;
    bool previous = y0 > 0 && lineTypical(image, y0 - 1);
    for (std::uint32_t n = 0; n < L0 && y0 + n < image.height; ++n) {
        const std::int64_t y = y0 + n;
        if (tpbon) {
            const bool typical = lineTypical(image, y);
            out.push_back({0x0E5, typical == previous ? 1 : 0});
            previous = typical;
            if (typical)
                continue;
        }
        const int t = at.at(n);
        for (std::int64_t x = 0; x < image.width; ++x) {
            auto p = [&](std::int64_t dx, std::int64_t dy) { return image.get(x + dx, y + dy); };
            const int atPixel = t != 0 ? p(-t, 0) : p(2, -1);
            const int context = p(-1, 0) | p(-2, 0) << 1 | atPixel << 2 | p(1, -1) << 3 | p(0, -1) << 4 |
                                p(-1, -1) << 5 | p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
            out.push_back({context, p(0, 0)});
        }
    }
    return out;
}

struct PredictionTally {
    int predicted = 0;
    int wrong = 0;   // predicted values that differ from the pixel
};

std::vector<Decision> modelDifferential(const BitPlane& high, const BitPlane& low, std::uint32_t stripe,
                                        std::uint32_t hl, bool tpdon, const std::uint8_t* dp, const AtPlan& at,
                                        PredictionTally* tally = nullptr)
{
    std::vector<Decision> out;
    const std::uint32_t i0 = stripe * hl;
    bool typical = false;
    std::vector<int> columnState(low.width, 2);
    for (std::uint32_t n = 0; n < hl && i0 + n < high.height; ++n) {
        const std::int64_t y = i0 + n;
        const std::int64_t k = y / 2;
        const bool lastLow = n / 2 >= hl / 2 - 1 || k >= low.height - 1;
        const std::int64_t below = lastLow ? k : k + 1;
        auto L = [&](std::int64_t x, std::int64_t line) { return low.get(x, line); };
        auto H = [&](std::int64_t x, std::int64_t line) { return high.get(x, line); };
        if (n % 2 == 0) {
            typical = false;
            if (tpdon) {
                typical = true;
                const std::int64_t yb = y + 1 < high.height ? y + 1 : y;
                for (std::int64_t c = 0; c < low.width; ++c) {
                    int sum = 0;
                    for (std::int64_t dx = -1; dx <= 1; ++dx)
                        sum += L(c + dx, k - 1) + L(c + dx, k) + L(c + dx, below);
                    const int block = H(2 * c, y) + H(2 * c + 1, y) + H(2 * c, yb) + H(2 * c + 1, yb);
                    columnState[c] = sum == 0 ? 0 : sum == 9 ? 1 : 2;
                    if ((sum == 0 && block != 0) || (sum == 9 && block != 4))
                        typical = false;
                }
                out.push_back({0xC3F, typical ? 0 : 1});
            }
        }
        const int t = at.at(n);
        for (std::int64_t x = 0; x < high.width; ++x) {
            const std::int64_t c = x / 2;
            if (typical && columnState[c] < 2)
                continue;
            auto h = [&](std::int64_t dx, std::int64_t dy) { return H(x + dx, y + dy); };
            if (dp != nullptr) {
                const int phase = static_cast<int>((x & 1) | (y & 1) << 1);
                int index = L(c, k - 1) | L(c - 1, k - 1) << 1 | L(c, k) << 2 | L(c - 1, k) << 3;
                static const int rel[4][8][2] = {
                    {{-1, 0}, {1, -1}, {0, -1}, {-1, -1}},
                    {{-1, 0}, {-2, 0}, {0, -1}, {-1, -1}, {-2, -1}},
                    {{-1, 0}, {1, -1}, {0, -1}, {-1, -1}, {1, -2}, {0, -2}, {-1, -2}},
                    {{-1, 0}, {-2, 0}, {0, -1}, {-1, -1}, {-2, -1}, {0, -2}, {-1, -2}, {-2, -2}}};
                static const int count[4] = {4, 5, 7, 8};
                for (int i = 0; i < count[phase]; ++i)
                    index |= h(rel[phase][i][0], rel[phase][i][1]) << (4 + i);
                const std::uint8_t prediction = dp[DPPhaseStart[phase] + index];
                if (prediction < 2) {
                    if (tally != nullptr) {
                        ++tally->predicted;
                        tally->wrong += prediction != h(0, 0) ? 1 : 0;
                    }
                    continue;
                }
            }
            const bool odd = (x & 1) != 0;
            const int bit4 = t != 0 ? h(-t, 0) : h(-1, -1);
            int context = h(-1, 0) | h(-2, 0) << 1 | h(1, -1) << 2 | h(0, -1) << 3 | bit4 << 4 | h(0, -2) << 5;
            if (!odd)
                context |= L(c, k) << 6 | L(c - 1, k) << 7 | L(c, below) << 8 | L(c - 1, below) << 9;
            else
                context |= L(c + 1, k) << 6 | L(c, k) << 7 | L(c + 1, below) << 8 | L(c, below) << 9 | 1 << 10;
            context |= static_cast<int>(y & 1) << 11;
            out.push_back({context, h(0, 0)});
        }
    }
    return out;
}

std::uint32_t stripesOf(std::uint32_t height, std::uint32_t lines)
{
    return (height + lines - 1) / lines;
}

// ---------------------------------------------------------------------------------------------
// Lowest layer

const struct LowestCase {
    const char* name;
    BitPlane image;
    std::uint32_t L0;
    std::uint8_t options;
    std::uint8_t MX;
} lowestCases[] = {
    {"noise, odd width", noiseImage(37, 20, 7, 30), 6, 0x00, 8},
    {"noise, TPBON", noiseImage(37, 20, 8, 30), 6, OptionTPBON, 8},
    {"blocks, TPBON, several stripes", blockImage(70, 31, 3), 4, OptionTPBON, 8},
    {"blocks, no AT statistics", blockImage(41, 17, 4), 5, OptionTPBON, 0},
    {"one byte wide", noiseImage(8, 9, 5, 50), 3, OptionTPBON, 8},
};

TEST(encodeLowestStripe, codesTheThreeLineTemplateStripeByStripe)
{
    for (const auto& c : lowestCases) {
        SCOPED_TRACE(c.name);
        StripeHarness harness(1, 0, c.image.width, c.image.height, c.L0, c.options, c.MX);
        ModelCoder model;
        for (std::uint32_t s = 0; s < stripesOf(c.image.height, c.L0); ++s) {
            SCOPED_TRACE(s);
            const Bytes expected =
                model.stripe(s == 0, {}, modelLowest(c.image, s * c.L0, c.L0, (c.options & OptionTPBON) != 0, {}));
            ASSERT_EQ(harness.lowest(s, c.image), expected);
        }
    }
}

// Line y0-1 of the previous stripe decides the first SLNTP of the next one.
TEST(encodeLowestStripe, typicalChainContinuesAcrossStripes)
{
    BitPlane image = noiseImage(24, 9, 11, 40);
    image.copyLine(2, 1);   // line 2 typical: stripe 1 starts from flag 1
    image.copyLine(3, 2);   // and its line 3 is typical too: SLNTP 1
    image.copyLine(7, 6);   // line 5 differs from line 4: stripe 2 starts from flag 0
    StripeHarness harness(1, 0, 24, 9, 3, OptionTPBON);
    ModelCoder model;
    for (std::uint32_t s = 0; s < 3; ++s)
        EXPECT_EQ(harness.lowest(s, image), model.stripe(s == 0, {}, modelLowest(image, 3 * s, 3, true, {})));
    // The image does hold the case: stripe 1 opens with a typical line after a typical one.
    EXPECT_EQ(modelLowest(image, 3, 3, true, {}).front().bit, 1);
}

TEST(encodeLowestStripe, whiteFirstLineCodesSlntpZeroAndNoPixel)
{
    const BitPlane white(16, 3);
    StripeHarness harness(1, 0, 16, 3, 3, OptionTPBON);
    ModelCoder model;
    const Bytes stripe = harness.lowest(0, white);
    EXPECT_EQ(stripe, model.stripe(true, {}, {{0x0E5, 0}, {0x0E5, 1}, {0x0E5, 1}}));
    ASSERT_GE(stripe.size(), 2u);
    EXPECT_EQ(stripe[stripe.size() - 2], 0xFF);
    EXPECT_EQ(stripe.back(), 0x02);
}

// 100 pixels wide with MX 8: columns 8 ... 97 count, 90 a line; 22 lines make 1980, 23 make
// 2070, so the decision falls at the start of line 23 and never within a 23-line stripe.
TEST(encodeLowestStripe, atMovesAtTheFirstLinePast2048CountedPixels)
{
    const BitPlane image = periodFiveImage(100, 48, 21);
    {
        SCOPED_TRACE("24-line stripes");
        StripeHarness harness(1, 0, 100, 48, 24, 0);
        ModelCoder model;
        Bytes expected = model.stripe(true, atMoveBytes(23, 5), modelLowest(image, 0, 24, false, {0, 23, 5}));
        EXPECT_EQ(harness.lowest(0, image), expected);
        EXPECT_EQ(harness.atShift(), 5);
        // The offset carries over; pixel x-5 already agrees everywhere, so nothing moves again.
        EXPECT_EQ(harness.lowest(1, image), model.stripe(false, {}, modelLowest(image, 24, 24, false, {5, -1, 5})));
        EXPECT_EQ(harness.atShift(), 5);
    }
    {
        SCOPED_TRACE("23-line stripes");
        StripeHarness harness(1, 0, 100, 48, 23, 0);
        ModelCoder model;
        for (std::uint32_t s = 0; s < 3; ++s)
            EXPECT_EQ(harness.lowest(s, image), model.stripe(s == 0, {}, modelLowest(image, 23 * s, 23, false, {})));
        EXPECT_EQ(harness.atShift(), 0);
    }
}

TEST(encodeLowestStripe, moveAppliesFromItsLineEvenWhenThatLineIsTypical)
{
    BitPlane image = periodFiveImage(100, 30, 22);
    image.copyLine(23, 22);
    StripeHarness harness(1, 0, 100, 30, 30, OptionTPBON);
    ModelCoder model;
    EXPECT_EQ(harness.lowest(0, image),
              model.stripe(true, atMoveBytes(23, 5), modelLowest(image, 0, 30, true, {0, 23, 5})));
}

TEST(encodeLowestStripe, noMoveForNoiseAndStripeZeroResetsTheOffset)
{
    const BitPlane image = noiseImage(120, 40, 31, 50);
    StripeHarness harness(1, 0, 120, 40, 40, 0);
    ModelCoder model;
    // The offset left by another layer must not leak into stripe 0.
    harness.encoder.atShift[0] = 6;
    EXPECT_EQ(harness.lowest(0, image), model.stripe(true, {}, modelLowest(image, 0, 40, false, {})));
    EXPECT_EQ(harness.atShift(), 0);
}

TEST(encodeLowestStripe, missingPartsAreRejected)
{
    const BitPlane image(16, 8);
    StripeHarness harness(1, 0, 16, 8, 8, 0);
    harness.encoder.stripeLines = image.line(0);
    EXPECT_EQ(encodeLowestStripe(&harness.encoder, 0, 0, 1), JbgErrBadParameter);
    EXPECT_EQ(encodeLowestStripe(&harness.encoder, 0, 1, 0), JbgErrBadParameter);
    EXPECT_EQ(encodeLowestStripe(nullptr, 0, 0, 0), JbgErrBadParameter);
    harness.encoder.stripeLines = nullptr;
    EXPECT_EQ(encodeLowestStripe(&harness.encoder, 0, 0, 0), JbgErrBadParameter);
    EXPECT_TRUE(harness.output.take().empty());
}

// ---------------------------------------------------------------------------------------------
// AT decision, worked by hand: j = 4000, so j/8 = 500, j/16 = 250, j/4 = 1000.

TEST(decideAtMove, followsTheUnsignedRules)
{
    const struct {
        const char* name;
        std::uint32_t c0, c5, c6, others;
        unsigned current;
        int expected;
    } cases[] = {
        {"offset 5 always agrees", 2000, 4000, 2400, 2400, 0, 5},
        {"600 misses are too many", 2000, 3400, 2400, 2400, 0, -1},
        {"a tie keeps the smaller offset", 2000, 4000, 4000, 2400, 0, 5},
        {"away from a weaker current offset", 2000, 3000, 4000, 2400, 5, 6},
        {"the current offset already best", 2000, 4000, 2400, 2400, 5, -1},
        {"candidates too alike", 2000, 4000, 3400, 3200, 0, -1},
        // cmax - (j - c[0]) = 3900 - 3900 = 0 fails; with c[0] = 50 it wraps past 2^32 - 1 and passes.
        {"inverse of the default pixel as good", 100, 3900, 2400, 2400, 0, -1},
        {"difference wraps modulo 2^32", 50, 3900, 2400, 2400, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtStatistics statistics{};
        statistics.counted = 4000;
        statistics.agreements[0] = c.c0;
        for (unsigned k = 3; k <= 8; ++k)
            statistics.agreements[k] = c.others;
        statistics.agreements[5] = c.c5;
        statistics.agreements[6] = c.c6;
        EXPECT_EQ(decideAtMove(&statistics, 8, c.current), c.expected);
    }
}

// Pixels 0 and 8 of a 16-pixel line black, the line above white, MX 8. Worked by hand: the
// lowest layer counts x = 8 ... 13 and compares x = k = 8 with white, not with pixel 0; the
// differential layer counts x = 8 ... 15 and compares with pixel 0 itself.
TEST(atStatistics, countAgreementsPerLayerKind)
{
    const std::uint8_t line[2] = {0x80, 0x80};
    const std::uint8_t above[2] = {0, 0};
    const struct {
        const char* name;
        void (*count)(AtStatistics*, const std::uint8_t*, const std::uint8_t*, std::uint32_t, unsigned);
        std::uint32_t counted;
        std::uint32_t c[9];   // c[0], then c[3] ... c[8]; c[1], c[2] stay 0
    } cases[] = {
        {"lowest", countLowestAgreements, 6, {5, 0, 0, 4, 4, 4, 5, 5, 5}},
        {"differential", countDifferentialAgreements, 8, {7, 0, 0, 6, 6, 6, 6, 6, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AtStatistics statistics{};
        c.count(&statistics, line, above, 16, 8);
        EXPECT_EQ(statistics.counted, c.counted);
        for (unsigned k = 0; k <= 8; ++k)
            EXPECT_EQ(statistics.agreements[k], c.c[k]) << "k = " << k;
    }
}

// A run of one value in one context codes as that many plain decisions, from any state of the
// context (either value the more probable one) and any registers, across renormalisations,
// state changes and an exchange of the more probable value.
TEST(encodeRun, codesAsThePlainDecisions)
{
    XorShift rng{17};
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::array<std::uint8_t, ContextCount> plainContexts{};
        for (std::uint8_t& c : plainContexts)
            c = static_cast<std::uint8_t>((rng.next() % ProbStateCount) | (rng.next() % 2 != 0 ? MpsBit : 0));
        std::array<std::uint8_t, ContextCount> runContexts = plainContexts;
        ArithEncoder plain{};
        plain.contextStates = plainContexts.data();
        ArithEncoder run{};
        run.contextStates = runContexts.data();
        MemorySink plainOutput;
        MemorySink runOutput;
        beginStripeCoding(&plain);
        beginStripeCoding(&run);
        for (int prefix = static_cast<int>(rng.next() % 50); prefix > 0; --prefix) {
            const int context = static_cast<int>(rng.next() % ContextCount);
            const int bit = static_cast<int>(rng.next() % 2);
            encodePixel(&plain, context, bit, plainOutput.sink());
            encodePixel(&run, context, bit, runOutput.sink());
        }
        const unsigned context = rng.next() % ContextCount;
        const unsigned bit = rng.next() % 2;
        const std::uint32_t count = rng.next() % 4000;
        for (std::uint32_t i = 0; i < count; ++i)
            encodePixel(&plain, static_cast<int>(context), static_cast<int>(bit), plainOutput.sink());
        arithencoding::CodingRun local = arithencoding::beginCodingRun(&run);
        arithencoding::encodeRun(local, context, bit, count, runOutput.sink());
        arithencoding::endCodingRun(local);
        EXPECT_EQ(run.intervalSize, plain.intervalSize);
        EXPECT_EQ(run.codeRegister, plain.codeRegister);
        EXPECT_EQ(runContexts[context], plainContexts[context]);
        finishStripeCoding(&plain, plainOutput.sink());
        finishStripeCoding(&run, runOutput.sink());
        ASSERT_EQ(runOutput.take(), plainOutput.take());
    }
}

// Pairs of white decisions in two contexts code as the plain decisions in turn, from any states
// of the two (0 the less probable value of either, both or neither) and any registers.
TEST(encodePairRun, codesAsThePlainDecisions)
{
    XorShift rng{23};
    for (int trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(trial);
        std::array<std::uint8_t, ContextCount> plainContexts{};
        for (std::uint8_t& c : plainContexts)
            c = static_cast<std::uint8_t>((rng.next() % ProbStateCount) | (rng.next() % 4 == 0 ? MpsBit : 0));
        std::array<std::uint8_t, ContextCount> runContexts = plainContexts;
        ArithEncoder plain{};
        plain.contextStates = plainContexts.data();
        ArithEncoder run{};
        run.contextStates = runContexts.data();
        MemorySink plainOutput;
        MemorySink runOutput;
        beginStripeCoding(&plain);
        beginStripeCoding(&run);
        for (int prefix = static_cast<int>(rng.next() % 50); prefix > 0; --prefix) {
            const int context = static_cast<int>(rng.next() % ContextCount);
            const int bit = static_cast<int>(rng.next() % 2);
            encodePixel(&plain, context, bit, plainOutput.sink());
            encodePixel(&run, context, bit, runOutput.sink());
        }
        const unsigned first = rng.next() % ContextCount;
        const unsigned second = (first + 1 + rng.next() % (ContextCount - 1)) % ContextCount;
        const std::uint32_t count = rng.next() % 3000;
        for (std::uint32_t i = 0; i < count; ++i) {
            encodePixel(&plain, static_cast<int>(first), 0, plainOutput.sink());
            encodePixel(&plain, static_cast<int>(second), 0, plainOutput.sink());
        }
        arithencoding::CodingRun local = arithencoding::beginCodingRun(&run);
        arithencoding::encodePairRun(local, first, second, count, runOutput.sink());
        arithencoding::endCodingRun(local);
        EXPECT_EQ(run.intervalSize, plain.intervalSize);
        EXPECT_EQ(run.codeRegister, plain.codeRegister);
        EXPECT_EQ(runContexts[first], plainContexts[first]);
        EXPECT_EQ(runContexts[second], plainContexts[second]);
        finishStripeCoding(&plain, plainOutput.sink());
        finishStripeCoding(&run, runOutput.sink());
        ASSERT_EQ(runOutput.take(), plainOutput.take());
    }
}

// Sparse specks on white, every tenth line all white: the line coder takes its runs of white
// bytes in one step, eight bytes at a time where it can, and must end them, at every width and
// AT offset, exactly where a pixel or the AT pixel turns black.
TEST(codeLowestLine, whiteRunsCodeAsThePlainDecisions)
{
    for (std::uint32_t width = 1; width <= 150; ++width) {
        BitPlane image = noiseImage(width, 40, width, 2);
        for (std::uint32_t y = 0; y < image.height; y += 10)
            for (std::uint32_t x = 0; x < width; ++x)
                image.set(x, y, 0);
        for (unsigned atOffset : {0u, 3u, 7u, 8u, 9u, 16u, LargestAtOffset}) {
            SCOPED_TRACE(testing::Message() << "width " << width << ", AT offset " << atOffset);
            const int t = static_cast<int>(atOffset);
            ModelCoder model;
            const Bytes expected = model.stripe(true, {}, modelLowest(image, 0, image.height, false, {t, -1, t}));

            MemorySink output;
            std::array<std::uint8_t, ContextCount> contexts{};
            ArithEncoder coder{};
            coder.contextStates = contexts.data();
            beginStripeCoding(&coder);
            for (std::uint32_t y = 0; y < image.height; ++y)
                codeLowestLine(&coder, output.sink(), image.line(y), y >= 1 ? image.line(y - 1) : nullptr,
                               y >= 2 ? image.line(y - 2) : nullptr, width, atOffset);
            finishStripeCoding(&coder, output.sink());
            putCodedByte(output.sink(), MarkerESC);
            putCodedByte(output.sink(), MarkerSDNORM);
            ASSERT_EQ(output.take(), expected);
        }
    }
}

// The agreement counts pixel by pixel, as the statistics are defined: the default pixel (x+2,
// y-1), white past the line's end, and the candidates (x-k, y); in the lowest layer the
// candidate at x = k reads white.
AtStatistics plainAgreements(const std::uint8_t* line, const std::uint8_t* above, std::uint32_t width,
                             unsigned largestOffset, bool lowest)
{
    auto pixel = [width](const std::uint8_t* l, std::uint32_t x) {
        return l != nullptr && x < width ? (l[x / 8] >> (7 - x % 8)) & 1 : 0;
    };
    AtStatistics statistics{};
    for (std::uint32_t x = largestOffset; x + (lowest ? 2 : 0) < width; ++x) {
        const int p = pixel(line, x);
        statistics.agreements[0] += p == pixel(above, x + 2) ? 1u : 0u;
        for (unsigned k = 3; k <= largestOffset; ++k)
            statistics.agreements[k] += p == (lowest && k == x ? 0 : pixel(line, x - k)) ? 1u : 0u;
        ++statistics.counted;
    }
    return statistics;
}

// The count without the machine's instruction, which this machine's statistics may never run:
// every bit alone, the ends of the word, and random words, against the standard count.
TEST(atStatistics, portableCountMatchesTheStandardOne)
{
    std::vector<std::uint64_t> words{0,
                                     ~std::uint64_t{0},
                                     0x8000000000000001u,
                                     0x5555555555555555u,
                                     0xAAAAAAAAAAAAAAAAu,
                                     0x00FF00FF00FF00FFu,
                                     0xFFFFFFFF00000000u};
    for (unsigned bit = 0; bit < 64; ++bit) {
        words.push_back(std::uint64_t{1} << bit);
        words.push_back(~(std::uint64_t{1} << bit));
    }
    XorShift rng{41};
    for (int i = 0; i < 1000; ++i)
        words.push_back((std::uint64_t{rng.next()} << 32) ^ rng.next());
    for (const std::uint64_t word : words)
        ASSERT_EQ(portablePopulationCount(word), static_cast<unsigned>(std::popcount(word))) << std::hex << word;
}

// Random lines of every width across two 64-pixel words, with and without a line above whose
// padding bits are black: the counts by words equal the counts pixel by pixel.
TEST(atStatistics, countsByWordsMatchThePlainCounts)
{
    XorShift rng{29};
    for (std::uint32_t width = 1; width <= 140; ++width) {
        const std::size_t lineBytes = (width + 7) / 8;
        std::vector<std::uint8_t> line(lineBytes);
        std::vector<std::uint8_t> above(lineBytes);
        for (std::size_t i = 0; i < lineBytes; ++i) {
            line[i] = static_cast<std::uint8_t>(rng.next());
            above[i] = static_cast<std::uint8_t>(rng.next());
        }
        if (width % 8 != 0)
            above[lineBytes - 1] |= static_cast<std::uint8_t>(0xFFu >> (width % 8));
        if (width % 8 != 0)   // the encoder's own lines are padded with white
            line[lineBytes - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - width % 8));
        for (unsigned largestOffset : {3u, 8u, 16u, LargestAtOffset})
            for (const std::uint8_t* lineAbove :
                 {static_cast<const std::uint8_t*>(nullptr), static_cast<const std::uint8_t*>(above.data())}) {
                SCOPED_TRACE(testing::Message() << "width " << width << ", largest offset " << largestOffset
                                                << (lineAbove != nullptr ? "" : ", no line above"));
                for (bool lowest : {true, false}) {
                    AtStatistics statistics{};
                    (lowest ? countLowestAgreements : countDifferentialAgreements)(&statistics, line.data(), lineAbove,
                                                                                   width, largestOffset);
                    const AtStatistics plain = plainAgreements(line.data(), lineAbove, width, largestOffset, lowest);
                    EXPECT_EQ(statistics.counted, plain.counted) << (lowest ? "lowest" : "differential");
                    for (unsigned k = 0; k <= largestOffset; ++k)
                        ASSERT_EQ(statistics.agreements[k], plain.agreements[k])
                            << (lowest ? "lowest" : "differential") << ", k = " << k;
                }
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Differential layers

// A prediction table with every value in every phase: the model checks the index layout, not
// the values, since the encoder never compares a prediction with the pixel.
Bytes scrambledPredictionTable()
{
    Bytes table(DPTableSize);
    XorShift rng{99};
    for (auto& v : table)
        v = static_cast<std::uint8_t>(rng.next() % 100 < 40 ? 2 : rng.next() % 2);
    return table;
}

const struct DifferentialCase {
    const char* name;
    BitPlane high;
    std::uint8_t R;
    int layer;
    std::uint32_t L0;
    std::uint8_t options;
    bool dp;
} differentialCases[] = {
    {"blocks, odd width and height, TPDON", blockImage(37, 21, 5), 1, 1, 3, OptionTPDON, false},
    {"blocks, no typical prediction", blockImage(37, 21, 6), 1, 1, 3, 0, false},
    {"blocks, TPDON and DPON", blockImage(38, 26, 7), 1, 1, 3, OptionTPDON | OptionDPON, true},
    {"noise, DPON only", noiseImage(29, 19, 8, 20), 1, 1, 3, OptionDPON, true},
    {"layer 1 of 2, stripe of 6 lines", blockImage(38, 23, 9), 2, 1, 3, OptionTPDON | OptionDPON, true},
    {"layer 2 of 2, stripe of 12 lines", blockImage(75, 45, 10), 2, 2, 3, OptionTPDON | OptionDPON, true},
};

TEST(encodeDifferentialStripe, codesTheDifferentialTemplateWithPredictions)
{
    const Bytes table = scrambledPredictionTable();
    for (const auto& c : differentialCases) {
        SCOPED_TRACE(c.name);
        const BitPlane low = orReduced(c.high);
        // The input is the layer-R image: its size gives the layer's size by halving R - d times.
        const std::uint32_t X = c.high.width << (c.R - c.layer);
        const std::uint32_t Y = c.high.height << (c.R - c.layer);
        StripeHarness harness(1, c.R, X, Y, c.L0, c.options);
        harness.encoder.dpTable = table.data();
        ModelCoder model;
        const std::uint32_t hl = c.L0 << c.layer;
        for (std::uint32_t s = 0; s < stripesOf(c.high.height, hl); ++s) {
            SCOPED_TRACE(s);
            const Bytes expected = model.stripe(s == 0, {},
                                                modelDifferential(c.high, low, s, hl, (c.options & OptionTPDON) != 0,
                                                                  c.dp ? table.data() : nullptr, {}));
            ASSERT_EQ(harness.differential(s, c.layer, c.high, low), expected);
        }
    }
}

// White with a few specks and a black block: typical pairs whose columns are predicted byte by
// byte, white and black, beside mixed columns, at every width from 1 to 70.
TEST(encodeDifferentialStripe, predictedBytesCodeAsThePlainDecisions)
{
    const Bytes table = scrambledPredictionTable();
    for (std::uint32_t width = 1; width <= 70; ++width) {
        BitPlane high = noiseImage(width, 24, width + 100, 1);
        for (std::uint32_t y = 6; y < 16; ++y)
            for (std::uint32_t x = width / 4; x < width / 4 + width / 2; ++x)
                high.set(x, y, 1);
        const BitPlane low = orReduced(high);
        const bool dp = width % 2 == 0;
        const std::uint8_t options = static_cast<std::uint8_t>(OptionTPDON | (dp ? OptionDPON : 0));
        SCOPED_TRACE(testing::Message() << "width " << width << (dp ? ", DPON" : ""));
        StripeHarness harness(1, 1, width, high.height, 4, options);
        harness.encoder.dpTable = table.data();
        ModelCoder model;
        for (std::uint32_t s = 0; s < stripesOf(high.height, 8); ++s) {
            SCOPED_TRACE(s);
            const Bytes expected =
                model.stripe(s == 0, {}, modelDifferential(high, low, s, 8, true, dp ? table.data() : nullptr, {}));
            ASSERT_EQ(harness.differential(s, 1, high, low), expected);
        }
    }
}

// Sparse specks on white outside typical prediction: runs of white bytes wait and are coded
// together, in both phases, in one of them or in neither as the table has it for an all-white
// index, and must end exactly where a pixel, a line above or a low-resolution pixel turns black.
TEST(encodeDifferentialStripe, whiteRunsCodeAsThePlainDecisions)
{
    const Bytes scrambled = scrambledPredictionTable();
    // Whether the table fixes the all-white index in the left and in the right phase.
    const struct {
        bool left;
        bool right;
    } whiteFixed[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    for (std::uint32_t width = 1; width <= 70; ++width) {
        const BitPlane high = noiseImage(width, 24, width + 300, 1);
        // A lower layer of other specks, so that neither layer's black hides the other's.
        const BitPlane low = orReduced(noiseImage(width, 24, width + 400, 1));
        for (int t = -1; t < 4; ++t) {
            Bytes table = scrambled;
            if (t >= 0)
                for (std::size_t phase = 0; phase < 4; ++phase)
                    table[DPPhaseStart[phase]] = (phase % 2 == 0 ? whiteFixed[t].left : whiteFixed[t].right) ? 0 : 2;
            const std::uint8_t* dp = t >= 0 ? table.data() : nullptr;
            SCOPED_TRACE(testing::Message() << "width " << width << ", table " << t);
            StripeHarness harness(1, 1, width, high.height, 4, dp != nullptr ? OptionDPON : 0);
            harness.encoder.dpTable = table.data();
            ModelCoder model;
            for (std::uint32_t s = 0; s < stripesOf(high.height, 8); ++s) {
                SCOPED_TRACE(s);
                const Bytes expected = model.stripe(s == 0, {}, modelDifferential(high, low, s, 8, false, dp, {}));
                ASSERT_EQ(harness.differential(s, 1, high, low), expected);
            }
        }
    }
}

// Over a lower layer made by the reduction, every pixel that the table predicts must have the
// predicted value: a prediction index read from the wrong neighbours would break that.
TEST(encodeDifferentialStripe, defaultTablePredictsOnlyTrueValues)
{
    const BitPlane high = noiseImage(64, 48, 12, 25);
    BitPlane low(32, 24);
    ASSERT_EQ(reduceImage(high.bits.data(), low.bits.data(), 64, 48), JbgOk);
    StripeHarness harness(1, 1, 64, 48, 6, OptionTPDON | OptionDPON);
    harness.encoder.dpTable = defaultDPTable();
    ModelCoder model;
    PredictionTally tally;
    for (std::uint32_t s = 0; s < 4; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(harness.differential(s, 1, high, low),
                  model.stripe(s == 0, {}, modelDifferential(high, low, s, 12, true, defaultDPTable(), {}, &tally)));
    }
    EXPECT_GT(tally.predicted, 300);
    EXPECT_EQ(tally.wrong, 0);
}

TEST(encodeDifferentialStripe, whiteLayerCodesOnePseudoPixelPerPair)
{
    const BitPlane high(16, 12);
    const BitPlane low(8, 6);
    StripeHarness harness(1, 1, 16, 12, 3, OptionTPDON);
    ModelCoder model;
    const std::vector<Decision> pairs = {{0xC3F, 0}, {0xC3F, 0}, {0xC3F, 0}};
    EXPECT_EQ(harness.differential(0, 1, high, low), model.stripe(true, {}, pairs));
    EXPECT_EQ(harness.differential(1, 1, high, low), model.stripe(false, {}, pairs));
}

// The lone pixel vanishes in the lower layer, so its pair is atypical and every pixel of both
// lines is coded: 3 pseudo-pixels and 2 x 16 pixels in stripe 0.
TEST(encodeDifferentialStripe, lonePixelMakesItsPairAtypical)
{
    BitPlane high(16, 12);
    high.set(5, 5, 1);
    const BitPlane low(8, 6);
    const std::vector<Decision> decisions = modelDifferential(high, low, 0, 6, true, nullptr, {});
    ASSERT_EQ(decisions.size(), 35u);
    EXPECT_EQ(decisions[2].context, 0xC3F);
    EXPECT_EQ(decisions[2].bit, 1);
    StripeHarness harness(1, 1, 16, 12, 3, OptionTPDON);
    ModelCoder model;
    EXPECT_EQ(harness.differential(0, 1, high, low), model.stripe(true, {}, decisions));
}

// A black low-resolution area makes the pair's inner columns all-black; an odd width leaves the
// last block's right half white, and column 0 and the last column are never all black.
TEST(encodeDifferentialStripe, blackAreaWithOddWidthStaysTypicalInside)
{
    BitPlane high(15, 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 15; ++x)
            high.set(x, y, 1);
    const BitPlane low = orReduced(high);
    const std::vector<Decision> decisions = modelDifferential(high, low, 0, 8, true, nullptr, {});
    StripeHarness harness(1, 1, 15, 8, 4, OptionTPDON);
    ModelCoder model;
    EXPECT_EQ(harness.differential(0, 1, high, low), model.stripe(true, {}, decisions));
    // Typical pairs, yet the border columns (two pixels at the left, one at the right) are coded.
    EXPECT_EQ(decisions.front().bit, 0);
    EXPECT_LT(decisions.size(), 8u * 15u);
}

// 100 pixels wide at layer 1 with MX 8: columns 8 ... 99 count, 92 a line; 22 lines make 2024,
// 23 make 2116, so the move falls at line 23 of a 24-line stripe.
TEST(encodeDifferentialStripe, atMovesWithTheDifferentialStatistics)
{
    const BitPlane high = periodFiveImage(100, 24, 41);
    const BitPlane low = orReduced(high);
    StripeHarness harness(1, 1, 100, 24, 12, OptionTPDON);
    ModelCoder model;
    EXPECT_EQ(harness.differential(0, 1, high, low),
              model.stripe(true, atMoveBytes(23, 5), modelDifferential(high, low, 0, 24, true, nullptr, {0, 23, 5})));
    EXPECT_EQ(harness.atShift(), 5);
}

TEST(encodeDifferentialStripe, missingPartsAreRejected)
{
    const BitPlane high(16, 8);
    const BitPlane low(8, 4);
    StripeHarness harness(1, 1, 16, 8, 2, OptionTPDON | OptionDPON);
    harness.encoder.stripeLines = high.line(0);
    harness.encoder.lowerLines = low.line(0);
    EXPECT_EQ(encodeDifferentialStripe(&harness.encoder, 0, 1, 0), JbgErrBadParameter);   // no table
    const Bytes table = scrambledPredictionTable();
    harness.encoder.dpTable = table.data();
    EXPECT_EQ(encodeDifferentialStripe(&harness.encoder, 0, 0, 0), JbgErrBadParameter);
    EXPECT_EQ(encodeDifferentialStripe(&harness.encoder, 0, 2, 0), JbgErrBadParameter);
    harness.encoder.lowerLines = nullptr;
    EXPECT_EQ(encodeDifferentialStripe(&harness.encoder, 0, 1, 0), JbgErrBadParameter);
    EXPECT_TRUE(harness.output.take().empty());
}

// ---------------------------------------------------------------------------------------------
// Golden streams: the stripe encoders driven over stored images and their stored reductions
// must write the stored stream after its header, byte for byte.

std::vector<std::uint32_t> readNetpbm(const std::string& path, std::uint32_t* width, std::uint32_t* height,
                                      unsigned* maxValue)
{
    const Bytes file = testsupport::readFile(path);
    std::size_t pos = 0;
    auto token = [&]() {
        while (pos < file.size() && (std::isspace(file[pos]) || file[pos] == '#')) {
            if (file[pos] == '#')
                while (pos < file.size() && file[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        std::string t;
        while (pos < file.size() && !std::isspace(file[pos]))
            t += static_cast<char>(file[pos++]);
        return t;
    };
    const std::string magic = token();
    *width = static_cast<std::uint32_t>(std::stoul(token()));
    *height = static_cast<std::uint32_t>(std::stoul(token()));
    *maxValue = magic == "P4" ? 1 : static_cast<unsigned>(std::stoul(token()));
    ++pos;   // the single white-space byte before the raster
    std::vector<std::uint32_t> values(std::size_t{*width} * *height);
    if (magic == "P4") {
        const std::size_t rowBytes = (*width + 7) / 8;
        for (std::uint32_t y = 0; y < *height; ++y)
            for (std::uint32_t x = 0; x < *width; ++x)
                values[std::size_t{y} * *width + x] = (file.at(pos + y * rowBytes + x / 8) >> (7 - x % 8)) & 1;
    } else {
        // P5: one sample a pixel; P6: red, green, blue, packed as red << 16 | green << 8 | blue.
        const unsigned samples = magic == "P6" ? 3 : 1;
        const unsigned bytesPerSample = *maxValue > 255 ? 2 : 1;
        std::size_t at = pos;
        for (auto& value : values)
            for (unsigned i = 0; i < samples; ++i) {
                const std::uint32_t sample = bytesPerSample == 1 ? file.at(at) : (file.at(at) << 8) | file.at(at + 1);
                at += bytesPerSample;
                value = (value << (8 * bytesPerSample)) | sample;
            }
    }
    return values;
}

std::vector<BitPlane> readPlanes(const std::string& path, int planes)
{
    std::uint32_t w = 0, h = 0;
    unsigned maxValue = 0;
    const std::vector<std::uint32_t> values = readNetpbm(path, &w, &h, &maxValue);
    std::vector<BitPlane> out;
    for (int p = 0; p < planes; ++p) {
        BitPlane plane(w, h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                plane.set(x, y, (values[std::size_t{y} * w + x] >> p) & 1);
        out.push_back(plane);
    }
    return out;
}

const struct GoldenCase {
    const char* stream;
    std::vector<const char*> layers;   // layer 0 first
} goldenCases[] = {
    {"text_333x200.r0d0.jbg", {"text_333x200.pbm"}},
    {"dither_400x300.r0d0.jbg", {"dither_400x300.pbm"}},
    {"dither_400x300.r1d1.jbg", {"dither_400x300.reduced1.pbm", "dither_400x300.pbm"}},
    {"at_period5_333x400.r2d2.jbg",
     {"at_period5_333x400.reduced2.pbm", "at_period5_333x400.reduced1.pbm", "at_period5_333x400.pbm"}},
    {"grey4_63x100.r1d1.jbg", {"grey4_63x100.reduced1.pgm", "grey4_63x100.pgm"}},
};

// Codes layers 0 ... D of a stored stream from the stored layer images, as the driver orders
// them (layers lowest first, stripes, planes), behind the stored header.
Bytes encodeLayers(const Bytes& header, const std::vector<std::string>& layerFiles)
{
    const JbgHeader fields = parseHeader(header.data());
    const int planes = fields.P;
    const std::uint32_t L0 = fields.L0;
    std::vector<std::vector<BitPlane>> layers;
    for (const std::string& file : layerFiles)
        layers.push_back(readPlanes(file, planes));
    // Halving a halved size rounds as halving once by more does, so a stream stored at a reduced
    // size codes alike from an input of the stored size with R = D.
    const BitPlane& top = layers.back()[0];
    StripeHarness harness(planes, static_cast<std::uint8_t>(layers.size() - 1), top.width, top.height, L0,
                          fields.options);
    Bytes stream(header.begin(), header.begin() + BIHSize);
    const std::uint32_t stripes = stripesOf(layers[0][0].height, L0);
    for (std::size_t d = 0; d < layers.size(); ++d)
        for (std::uint32_t s = 0; s < stripes; ++s)
            for (int p = 0; p < planes; ++p) {
                const Bytes part =
                    d == 0 ? harness.lowest(s, layers[0][p], p)
                           : harness.differential(s, static_cast<int>(d), layers[d][p], layers[d - 1][p], p);
                stream.insert(stream.end(), part.begin(), part.end());
            }
    return stream;
}

TEST(stripeEncoders, writeTheGoldenStreams)
{
    for (const auto& c : goldenCases) {
        SCOPED_TRACE(c.stream);
        const Bytes golden = testsupport::readFile(testsupport::dataPath(std::string("golden/") + c.stream));
        ASSERT_GT(golden.size(), BIHSize);
        std::vector<std::string> files;
        for (const char* file : c.layers)
            files.push_back(testsupport::dataPath(std::string("golden/") + file));
        const Bytes stream = encodeLayers(golden, files);
        ASSERT_EQ(stream.size(), golden.size());
        EXPECT_TRUE(stream == golden);
    }
}

// Every stored stream of the shared set whose layer images are stored: layer d of base.rRdD.jbg
// is base.reduced(R-d), or the input itself where R = d.
TEST(stripeEncoders, writeEverySharedGoldenStream)
{
    const std::string shared = testsupport::sharedDir();
    if (shared.empty())
        GTEST_SKIP() << "JBG_SHARED_DIR is not set";
    const std::filesystem::path folder = std::filesystem::path(shared) / "golden";
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        unsigned R = 0, D = 0;
        const std::size_t dot = name.find(".r");
        if (entry.path().extension() != ".jbg" || dot == std::string::npos ||
            std::sscanf(name.c_str() + dot, ".r%ud%u.jbg", &R, &D) != 2)
            continue;
        const std::string base = name.substr(0, dot);
        std::string extension;
        for (const char* e : {".pbm", ".pgm", ".ppm"})
            if (std::filesystem::exists(folder / (base + e)))
                extension = e;
        std::vector<std::string> files;
        for (unsigned d = 0; d <= D; ++d)
            files.push_back(
                (folder / (R == d ? base + extension : base + ".reduced" + std::to_string(R - d) + extension))
                    .string());
        bool present = !extension.empty();
        for (const std::string& f : files)
            present = present && std::filesystem::exists(f);
        if (!present)
            continue;
        SCOPED_TRACE(name);
        const Bytes golden = testsupport::readFile(entry.path().string());
        EXPECT_TRUE(encodeLayers(golden, files) == golden);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}   // namespace
