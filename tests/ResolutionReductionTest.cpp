// Tests of the resolution-reduction table, the reduction of lines and images, and the
// deterministic-prediction table derived from the reduction table.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "EncoderInternal.h"
#include "TestSupport.h"

namespace {

struct Plane {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> bytes;

    Plane(std::uint32_t w, std::uint32_t h) : width(w), height(h), bytes(stride() * h) {}
    std::size_t stride() const { return (width + 7) / 8; }
    int get(std::int64_t x, std::int64_t y) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return (bytes[static_cast<std::size_t>(y) * stride() + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1;
    }
    void set(std::uint32_t x, std::uint32_t y, int v)
    {
        std::uint8_t& b = bytes[y * stride() + x / 8];
        b = static_cast<std::uint8_t>(v ? b | (0x80 >> (x % 8)) : b & ~(0x80 >> (x % 8)));
    }
};

Plane reduced(const Plane& high)
{
    Plane low((high.width + 1) / 2, (high.height + 1) / 2);
    EXPECT_EQ(reduceImage(high.bytes.data(), low.bytes.data(), high.width, high.height), JbgOk);
    return low;
}

// Pixel by pixel, straight from the index layout; a row below the image repeats the last one.
Plane referenceReduction(const Plane& high)
{
    Plane low((high.width + 1) / 2, (high.height + 1) / 2);
    for (std::uint32_t k = 0; k < low.height; ++k)
        for (std::uint32_t x = 0; x < low.width; ++x) {
            auto h = [&](std::int64_t c, std::int64_t r) {
                return high.get(c, r >= high.height ? high.height - 1 : r);
            };
            const std::int64_t c = 2 * std::int64_t{x}, r = 2 * std::int64_t{k};
            const unsigned index = h(c + 1, r + 1) | h(c, r + 1) << 1 | h(c - 1, r + 1) << 2 | h(c + 1, r) << 3 |
                                   h(c, r) << 4 | h(c - 1, r) << 5 | h(c + 1, r - 1) << 6 | h(c, r - 1) << 7 |
                                   h(c - 1, r - 1) << 8 | low.get(x - 1, k) << 9 | low.get(x, k - 1) << 10 |
                                   low.get(x - 1, std::int64_t{k} - 1) << 11;
            low.set(x, k, ResolutionReductionTable[index]);
        }
    return low;
}

Plane randomPlane(std::uint32_t w, std::uint32_t h, std::uint32_t seed, int blackPercent)
{
    Plane p(w, h);
    std::uint32_t s = seed;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            s = s * 1103515245u + 12345u;
            p.set(x, y, static_cast<int>((s >> 16) % 100) < blackPercent);
        }
    return p;
}

TEST(ResolutionReductionTable, knownEntries)
{
    const struct {
        unsigned index;
        int value;
    } entries[] = {{0x000, 0}, {0xFFF, 1}, {0x1FF, 1}, {0xE38, 0}, {0x010, 1}, {0x003, 1}, {0x200, 0},
                   {0x400, 0}, {0x800, 0}, {0x001, 0}, {0x004, 0}, {0x040, 0}, {0x100, 0}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(ResolutionReductionTable[e.index], e.value);
    }
    int ones = 0;
    for (std::uint8_t v : ResolutionReductionTable) {
        EXPECT_LE(v, 1);
        ones += v;
    }
    // The weighted rule (2048 black) with the two black exceptions we know of.
    EXPECT_EQ(ones, 2050);
    EXPECT_FALSE(ResolutionReductionIsStandard);
}

TEST(reduceImage, agreesWithPixelByPixelReduction)
{
    const struct {
        std::uint32_t w, h;
        int black;
    } cases[] = {{8, 8, 50},
                 {9, 9, 50},
                 {15, 11, 30},
                 {16, 16, 70},
                 {31, 17, 50},
                 {64, 9, 10},
                 {67, 35, 50},
                 {100, 41, 90},
                 {257, 13, 50},
                 // sparse: white groups of eight low pixels beside the specks
                 {130, 24, 1},
                 {263, 19, 2},
                 {72, 40, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const Plane high = randomPlane(c.w, c.h, c.w * 131 + c.h, c.black);
        EXPECT_EQ(reduced(high).bytes, referenceReduction(high).bytes);
    }
}

// A raw PBM as written by the independent encoder's tools: "P4\n<w> <h>\n" then packed lines.
Plane readPbm(const std::string& name)
{
    const std::vector<std::uint8_t> file = testsupport::readFile(testsupport::dataPath("reduction/" + name));
    std::istringstream head(
        std::string(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), 32))));
    std::string magic;
    std::uint32_t w = 0, h = 0;
    head >> magic >> w >> h;
    Plane p(w, h);
    const std::size_t start = static_cast<std::size_t>(head.tellg()) + 1;
    EXPECT_EQ(magic, "P4");
    EXPECT_EQ(file.size(), start + p.bytes.size());
    if (file.size() == start + p.bytes.size())
        std::copy(file.begin() + static_cast<std::ptrdiff_t>(start), file.end(), p.bytes.begin());
    return p;
}

// Reduced images that an independent implementation made with the same table.
TEST(reduceImage, matchesIndependentlyReducedImages)
{
    const struct {
        const char* image;
        const char* reduced;
    } cases[] = {
        {"checker3_100x65.pbm", "checker3_100x65.reduced1.pbm"},
        {"checker3_100x65.reduced1.pbm", "checker3_100x65.reduced2.pbm"},
        {"dither_400x300.pbm", "dither_400x300.reduced1.pbm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const Plane expected = readPbm(c.reduced);
        const Plane low = reduced(readPbm(c.image));
        EXPECT_EQ(low.width, expected.width);
        EXPECT_EQ(low.height, expected.height);
        EXPECT_EQ(low.bytes, expected.bytes);
    }
}

TEST(reduceImage, uniformAndSinglePixelImages)
{
    Plane white(20, 20);
    EXPECT_EQ(reduced(white).bytes, std::vector<std::uint8_t>(2 * 10, 0));

    Plane black(20, 20);
    for (std::uint32_t y = 0; y < 20; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            black.set(x, y, 1);
    const Plane blackLow = reduced(black);
    for (std::uint32_t y = 0; y < 10; ++y) {
        EXPECT_EQ(blackLow.bytes[2 * y], 0xFF);
        EXPECT_EQ(blackLow.bytes[2 * y + 1], 0xC0);   // ten pixels; the padding stays white
    }

    // A lone black pixel survives at an even column and line, and vanishes at odd ones.
    Plane even(16, 16);
    even.set(6, 8, 1);
    Plane expected(8, 8);
    expected.set(3, 4, 1);
    EXPECT_EQ(reduced(even).bytes, expected.bytes);
    Plane odd(16, 16);
    odd.set(7, 9, 1);
    EXPECT_EQ(reduced(odd).bytes, Plane(8, 8).bytes);
}

// The last low-resolution line of an odd height repeats line h-1 as line 2k+1; the last
// column of an odd width reads the zero padding bit as H(2x+1, .).
TEST(reduceImage, oddSizesUseTheLastLineTwiceAndThePadding)
{
    Plane high(9, 9);
    for (std::uint32_t x = 0; x < 9; ++x)
        high.set(x, 8, 1);   // only the last line is black
    const Plane low = reduced(high);
    ASSERT_EQ(low.width, 5u);
    ASSERT_EQ(low.height, 5u);
    for (std::uint32_t x = 0; x < 5; ++x) {
        // Line 8 stands in for the missing line 9, so the block is black below a white line.
        EXPECT_EQ(low.get(x, 4), 1) << x;
        EXPECT_EQ(low.get(x, 3), 0) << x;
    }
    EXPECT_EQ(low.bytes, referenceReduction(high).bytes);
}

TEST(reduceImage, refusesSmallImagesAndMissingBuffers)
{
    std::vector<std::uint8_t> high(64, 0xFF), low(16, 0xEE);
    EXPECT_EQ(reduceImage(high.data(), low.data(), 7, 8), JbgErrBadParameter);
    EXPECT_EQ(reduceImage(high.data(), low.data(), 8, 7), JbgErrBadParameter);
    EXPECT_EQ(reduceImage(nullptr, low.data(), 8, 8), JbgErrBadParameter);
    EXPECT_EQ(reduceImage(high.data(), nullptr, 8, 8), JbgErrBadParameter);
    EXPECT_EQ(low, std::vector<std::uint8_t>(16, 0xEE));   // nothing written
    EXPECT_EQ(reduceImage(high.data(), low.data(), 8, 8), JbgOk);
    EXPECT_EQ(std::vector<std::uint8_t>(low.begin(), low.begin() + 4), std::vector<std::uint8_t>(4, 0xF0));
    EXPECT_EQ(low[4], 0xEE);
}

// The encoder reduces line by line as stripes arrive; it must give what the whole image gives.
TEST(reduceLine, givesTheLinesOfTheWholeImage)
{
    const Plane high = randomPlane(45, 23, 77, 50);
    const Plane whole = reduced(high);
    const std::vector<std::uint8_t> white(high.stride(), 0), whiteLow(whole.stride(), 0);
    std::vector<std::uint8_t> lines(whole.bytes.size(), 0xEE);
    for (std::uint32_t k = 0; k < whole.height; ++k) {
        const std::uint8_t* centre = &high.bytes[2 * k * high.stride()];
        LineReduction r{};
        r.highCentre = centre;
        r.highBelow = 2 * k + 1 < high.height ? centre + high.stride() : centre;
        r.highAbove = k > 0 ? centre - high.stride() : white.data();
        r.lowAbove = k > 0 ? &lines[(k - 1) * whole.stride()] : whiteLow.data();
        r.lowLine = &lines[k * whole.stride()];
        r.highWidth = high.width;
        reduceLine(&r);
    }
    EXPECT_EQ(lines, whole.bytes);
}

// The prediction table by its definition: a value of the predicted pixel is possible when some
// filling of the block's open pixels makes the reduction give the parent.
std::vector<std::uint8_t> dpByDefinition()
{
    struct Px {
        int dx, dy;
    };
    const struct {
        Px predicted;
        std::vector<Px> known;
    } phases[] = {
        {{0, 0}, {{-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
        {{1, 0}, {{0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
        {{0, 1}, {{-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
        {{1, 1}, {{0, 1}, {-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    };
    auto bitOf = [](Px p) { return (1 - p.dy) * 3 + (1 - p.dx); };
    std::vector<std::uint8_t> table;
    for (const auto& phase : phases) {
        std::vector<int> openBits;
        for (int b = 0; b < 9; ++b) {
            bool known = b == bitOf(phase.predicted);
            for (Px p : phase.known)
                known = known || b == bitOf(p);
            if (!known)
                openBits.push_back(b);
        }
        for (unsigned index = 0; index < (16u << phase.known.size()); ++index) {
            const unsigned lowUp = index & 1, lowUpLeft = (index >> 1) & 1, parent = (index >> 2) & 1,
                           lowLeft = (index >> 3) & 1;
            unsigned base = lowLeft << 9 | lowUp << 10 | lowUpLeft << 11;
            for (std::size_t n = 0; n < phase.known.size(); ++n)
                base |= ((index >> (4 + n)) & 1) << bitOf(phase.known[n]);
            bool possible[2] = {false, false};
            for (unsigned v = 0; v < 2; ++v)
                for (unsigned choice = 0; choice < (1u << openBits.size()); ++choice) {
                    unsigned rr = base | v << bitOf(phase.predicted);
                    for (std::size_t n = 0; n < openBits.size(); ++n)
                        rr |= ((choice >> n) & 1) << openBits[n];
                    possible[v] = possible[v] || ResolutionReductionTable[rr] == parent;
                }
            table.push_back(possible[0] == possible[1] ? 2 : possible[1] ? 1 : 0);
        }
    }
    return table;
}

TEST(DPTable, followsFromTheReductionTable)
{
    const std::uint8_t* dp = defaultDPTable();
    const std::vector<std::uint8_t> table(dp, dp + DPTableSize);
    EXPECT_EQ(table, dpByDefinition());
    EXPECT_EQ(table[DPPhaseStart[0] + 0], 0);       // all white around a white parent
    EXPECT_EQ(table[DPPhaseStart[3] + 0xFFF], 2);   // all black around a black parent
    int counts[3] = {0, 0, 0};
    for (std::uint8_t v : table) {
        ASSERT_LE(v, 2);
        ++counts[v];
    }
    // As the independent table checker derives them from our reduction table.
    EXPECT_EQ(counts[0], 519);
    EXPECT_EQ(counts[1], 520);
    EXPECT_EQ(counts[2], 5873);
}

}   // namespace
