// The plan of a decode against each entry point's rule, written out here as the entry points
// applied it, over headers x requested sizes x pass counts: the plan is the one place the module,
// the tool and the Python package take the layer from, so a drift in it changes what every one of
// them delivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "DecoderInternal.h"
#include "JbgFilterInternal.h"
#include "JbgStreamFacts.h"

namespace {

struct Expected {
    unsigned halvings;
    std::int32_t early;
    std::uint32_t width;
    std::uint32_t height;
};

std::int32_t earlyPassesFor(unsigned target, std::int32_t passes)
{
    if (passes < 0 || passes > static_cast<std::int32_t>(target))
        return static_cast<std::int32_t>(target);
    return passes > 0 ? passes - 1 : 0;
}

unsigned clampedHalvings(int halvings, unsigned D)
{
    return static_cast<unsigned>(std::clamp(halvings, 0, static_cast<int>(D)));
}

// fltInfo: sizes above the image's count as the image's; the width decides where it is given.
Expected byWidthFirst(const JbgPlanStream& s, std::uint32_t width, std::uint32_t height)
{
    width = std::min(width, s.XD);
    height = std::min(height, s.YD);
    unsigned k = 0;
    if (width != 0 || height != 0)
        k = clampedHalvings(width != 0 ? halvingCount(s.XD, width) : halvingCount(s.YD, height), s.D);
    return {k, 0, ceilShift(s.XD, k), ceilShift(s.YD, k)};
}

// The decoder's set-up: the height alone; the size asked for bounds the delivery.
Expected byHeight(const JbgPlanStream& s, std::uint32_t width, std::uint32_t height, std::int32_t passes)
{
    if (s.D == 0)
        return {0, 0, width, height};
    const unsigned k = clampedHalvings(halvingCount(s.YD, height), s.D);
    return {k, earlyPassesFor(s.D - k, passes), width, height};
}

bool highestLayerOfSize(const JbgPlanStream& s, std::uint32_t width, std::uint32_t height, unsigned* halvings)
{
    for (unsigned k = 0; k <= s.D; ++k)
        if (ceilShift(s.XD, k) == width && ceilShift(s.YD, k) == height) {
            *halvings = k;
            return true;
        }
    return false;
}

// fltLoad: a bitmap of a layer's size is aimed at that layer, with the passes following it.
Expected atBitmap(const JbgPlanStream& s, std::uint32_t width, std::uint32_t height, std::int32_t passes)
{
    Expected e = byHeight(s, width, height, passes);
    unsigned k = 0;
    if (s.D > 0 && highestLayerOfSize(s, width, height, &k)) {
        e.halvings = k;
        e.early = earlyPassesFor(s.D - k, passes);
    }
    return e;
}

// fltLoadBuffer: the layer of the size asked for, or of the width and the layer its height picks,
// else fltInfo's; no early passes; the layer's size bounds the delivery.
Expected inBuffer(const JbgPlanStream& s, std::uint32_t width, std::uint32_t height)
{
    if (s.D == 0)
        return {0, 0, width, height};
    Expected e = byWidthFirst(s, width, height);
    width = std::min(width, s.XD);
    height = std::min(height, s.YD);
    unsigned k = 0;
    if (highestLayerOfSize(s, width, height, &k))
        e = {k, 0, width, height};
    else if (width != 0 && height != 0) {
        k = clampedHalvings(halvingCount(s.YD, height), s.D);
        if (ceilShift(s.XD, k) == width)
            e = {k, 0, width, ceilShift(s.YD, k)};
    }
    return e;
}

const JbgPlanStream Streams[] = {
    {600, 400, 3},       {51200, 38400, 10}, {64, 1, 2}, {1, 1, 3},  {1050, 1000, 1},
    {1000, 1050, 2},     {2480, 3508, 5},    {5, 3, 0},  {17, 2, 4}, {0xFFFFFFFFu, 0x7FFFFFFFu, 31},
    {0x80000000u, 3, 6},
};

// Every layer's size and its neighbours, the sizes of one layer's width with another's height,
// nothing asked, and sizes beyond the image.
std::vector<std::uint32_t> sidesFor(std::uint32_t full, unsigned D)
{
    std::vector<std::uint32_t> sides{0, 1, 2, full, 0xFFFFFFFFu};
    for (unsigned k = 0; k <= D; ++k) {
        const std::uint32_t side = ceilShift(full, k);
        sides.push_back(side);
        sides.push_back(side + 1);
        if (side > 1)
            sides.push_back(side - 1);
    }
    return sides;
}

void expectPlan(const JbgPlan& plan, const Expected& e)
{
    EXPECT_EQ(plan.halvings, e.halvings);
    EXPECT_EQ(plan.earlyPasses, e.early);
    EXPECT_EQ(plan.width, e.width);
    EXPECT_EQ(plan.height, e.height);
}

}   // namespace

TEST(DecodePlan, everyRuleAsTheEntryPointsApplyIt)
{
    const std::int32_t passCounts[] = {-1, 0, 1, 2, 3, 40};
    for (const JbgPlanStream& s : Streams) {
        for (const std::uint32_t width : sidesFor(s.XD, s.D)) {
            for (const std::uint32_t height : sidesFor(s.YD, s.D)) {
                for (const std::int32_t passes : passCounts) {
                    SCOPED_TRACE(testing::Message() << s.XD << "x" << s.YD << " D " << unsigned{s.D} << ", asked "
                                                    << width << "x" << height << ", " << passes << " passes");
                    const auto plan = [&](JbgPlanRule rule) {
                        const JbgPlanRequest request{width, height, passes, rule};
                        const JbgPlan p = jbgPlanDecode(&s, &request);
                        EXPECT_EQ(unsigned{p.layer} + p.halvings, unsigned{s.D});
                        return p;
                    };
                    expectPlan(plan(JbgPlanByWidthFirst), byWidthFirst(s, width, height));
                    expectPlan(plan(JbgPlanByHeight), byHeight(s, width, height, passes));
                    expectPlan(plan(JbgPlanAtBitmap), atBitmap(s, width, height, passes));
                    expectPlan(plan(JbgPlanInBuffer), inBuffer(s, width, height));
                    if (testing::Test::HasFailure())
                        return;
                }
            }
        }
    }
}

// fltInfo's layer comes from the plan and so does the decoder's set-up: both agree with it on
// streams small enough to set up for any request.
TEST(DecodePlan, fileInfoAndTheDecoderSetUpFollowIt)
{
    const JbgPlanStream small[] = {{600, 400, 3}, {64, 1, 2}, {1, 1, 3}, {1050, 1000, 1}, {17, 2, 4}, {5, 3, 0}};
    for (const JbgPlanStream& s : small) {
        JbgHeader fields{};
        fields.D = s.D;
        fields.P = 1;
        fields.XD = s.XD;
        fields.YD = s.YD;
        fields.L0 = 2;
        fields.order = 3;
        std::uint8_t header[BIHSize];
        formatHeader(fields, header);
        for (const std::uint32_t width : sidesFor(s.XD, s.D)) {
            for (const std::uint32_t height : sidesFor(s.YD, s.D)) {
                SCOPED_TRACE(testing::Message()
                             << s.XD << "x" << s.YD << " D " << unsigned{s.D} << ", asked " << width << "x" << height);
                std::uint32_t infoWidth = width;
                std::uint32_t infoHeight = height;
                const LayerChoice info = chooseLayer(fields, &infoWidth, &infoHeight);
                const Expected described = byWidthFirst(s, width, height);
                EXPECT_EQ(info.halvings, described.halvings);
                EXPECT_EQ(info.width, described.width);
                EXPECT_EQ(info.height, described.height);

                const DecoderTarget target{width, height, 2};
                JbgDecoder decoder;
                ASSERT_EQ(setupDecoder(&decoder, header, &target), JbgOk);
                const Expected set = byHeight(s, width, height, 2);
                if (s.D > 0) {
                    EXPECT_EQ(decoder.targetLayer, s.D - set.halvings);
                    EXPECT_EQ(decoder.earlyPassesLeft, set.early);
                }
                EXPECT_EQ(decoder.requestedWidth, set.width);
                EXPECT_EQ(decoder.requestedHeight, set.height);
                releaseDecoder(&decoder);
            }
        }
    }
}

// The order rule the tool's budget and the decoder's buffers share, against the loop positions of
// the stripe order table: layers come one after another where the layer loop is outermost, or
// only the plane loop of a single plane stands outside it.
TEST(DecodePlan, layersOneAfterAnotherFollowTheStripeOrderTable)
{
    for (unsigned order = 0; order < 16; ++order)
        for (unsigned planes = 1; planes <= 3; ++planes) {
            const std::uint8_t* loops = stripeOrderTable[order & 7];
            const bool expected =
                loops[LayerLoop] == 0 || (loops[LayerLoop] == 1 && loops[PlaneLoop] == 0 && planes == 1);
            EXPECT_EQ(jbgLayersOneAfterAnother(static_cast<std::uint8_t>(order), planes) != 0, expected)
                << "order " << order << ", " << planes << " planes";
        }
}
