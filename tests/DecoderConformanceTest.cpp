// Every stream of the independent encoder's conformance set, decoded through setupDecoder and
// decodeChunk into memory: whole, in pieces of every small size, and at each lower layer.
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"

using namespace dectest;

namespace {

struct LayerCase {
    const char* raw;
    std::uint32_t width;
    std::uint32_t height;
};

struct ConformanceCase {
    const char* name;
    int status;   // decodeChunk's last result over the whole stream
    std::uint32_t width;
    std::uint32_t height;
    int planes;
    std::uint32_t lines;   // lines delivered before that result
    const char* raw;       // full-resolution lines, planes merged as plain binary
    const char* grayRaw;   // the same merged as Gray code, or null
    std::vector<LayerCase> layers;
};

const std::vector<ConformanceCase>& conformanceCases()
{
    static const std::vector<ConformanceCase> cases = {
        {"v01_1x1_white", 1, 1, 1, 1, 1, "v01_1x1_white.raw", nullptr, {}},
        {"v03_w1_h37_noise", 1, 1, 37, 1, 37, "v03_w1_h37_noise.raw", nullptr, {}},
        {"v04_7x9_text", 1, 7, 9, 1, 9, "v04_7x9_text.raw", nullptr, {}},
        {"v06_9x31_lrltwo", 1, 9, 31, 1, 31, "v06_9x31_lrltwo.raw", nullptr, {}},
        {"v08_64x64_text_tpbon", 1, 64, 64, 1, 64, "v08_64x64_text_tpbon.raw", nullptr, {}},
        {"v10_200x151_single_stripe", 1, 200, 151, 1, 151, "v10_200x151_single_stripe.raw", nullptr, {}},
        {"v12_40x25_l0_1", 1, 40, 25, 1, 25, "v12_40x25_l0_1.raw", nullptr, {}},
        {"v13_600x400_text", 1, 600, 400, 1, 400, "v13_600x400_text.raw", nullptr, {}},
        {"v14_50x41_order0", 1, 50, 41, 1, 41, "v14_50x41_order0.raw", nullptr, {}},
        {"v15_50x41_order2", 1, 50, 41, 1, 41, "v15_50x41_order2.raw", nullptr, {}},
        {"v16_100x50_white_tpbon", 1, 100, 50, 1, 50, "v16_100x50_white_tpbon.raw", nullptr, {}},
        {"v19_at_mx8_moves", 1, 128, 96, 1, 96, "v19_at_mx8_moves.raw", nullptr, {}},
        {"v20_at_tx127", 1, 300, 60, 1, 60, "v20_at_tx127.raw", nullptr, {}},
        {"v22_at_lrltwo", 1, 256, 48, 1, 48, "v22_at_lrltwo.raw", nullptr, {}},
        {"v24_at_64_entries", 1, 40, 16, 1, 16, "v24_at_64_entries.raw", nullptr, {}},
        {"v26_at_persist_and_reset", 1, 96, 64, 1, 64, "v26_at_persist_and_reset.raw", nullptr, {}},
        {"v27_sdrst_every_stripe", 1, 80, 70, 1, 70, "v27_sdrst_every_stripe.raw", nullptr, {}},
        {"v30_comments", 1, 64, 40, 1, 40, "v30_comments.raw", nullptr, {}},
        {"v32_palette_p1_black_white", 1, 48, 20, 1, 20, "v32_palette_p1_black_white.raw", nullptr, {}},
        {"v34_palette_p8", 1, 64, 48, 8, 48, "v34_palette_p8.raw", nullptr, {}},
        {"v36_jbg_tag_p16", 1, 24, 10, 16, 10, "v36_jbg_tag_p16.raw", nullptr, {}},
        {"v38_newlen_before_last", 1, 150, 237, 1, 237, "v38_newlen_before_last.raw", nullptr, {}},
        {"v40_newlen_in_last_stripe", 1, 64, 123, 1, 123, "v40_newlen_in_last_stripe.raw", nullptr, {}},
        {"v42_yd_all_ones_newlen", 1, 64, 50, 1, 50, "v42_yd_all_ones_newlen.raw", nullptr, {}},
        {"v44_vlength_without_newlen", 1, 32, 30, 1, 30, "v44_vlength_without_newlen.raw", nullptr, {}},
        {"v46_p2_gradient", 1, 65, 40, 2, 40, "v46_p2_gradient.raw", "v46_p2_gradient.gray.raw", {}},
        {"v48_p4_gray_coded", 1, 64, 48, 4, 48, "v48_p4_gray_coded.raw", "v48_p4_gray_coded.gray.raw", {}},
        {"v54_p12", 1, 64, 48, 12, 48, "v54_p12.raw", nullptr, {}},
        {"v56_p24", 1, 65, 33, 24, 33, "v56_p24.raw", nullptr, {}},
        {"v58_d1_text", 1, 64, 64, 1, 64, "v58_d1_text.raw", nullptr, {{"v58_d1_text.layer0.raw", 32, 32}}},
        {"v60_d3_lrltwo",
         1,
         200,
         150,
         1,
         150,
         "v60_d3_lrltwo.raw",
         nullptr,
         {{"v60_d3_lrltwo.layer0.raw", 25, 19},
          {"v60_d3_lrltwo.layer1.raw", 50, 38},
          {"v60_d3_lrltwo.layer2.raw", 100, 75}}},
        {"v62_d2_p2_sdrst",
         1,
         64,
         48,
         2,
         48,
         "v62_d2_p2_sdrst.raw",
         "v62_d2_p2_sdrst.gray.raw",
         {{"v62_d2_p2_sdrst.layer0.raw", 16, 12}, {"v62_d2_p2_sdrst.layer1.raw", 32, 24}}},
        {"v64_d2_9x7",
         1,
         9,
         7,
         1,
         7,
         "v64_d2_9x7.raw",
         nullptr,
         {{"v64_d2_9x7.layer0.raw", 3, 2}, {"v64_d2_9x7.layer1.raw", 5, 4}}},
        {"v66_d2_w1",
         1,
         1,
         40,
         1,
         40,
         "v66_d2_w1.raw",
         nullptr,
         {{"v66_d2_w1.layer0.raw", 1, 10}, {"v66_d2_w1.layer1.raw", 1, 20}}},
        {"v68_d2_p8",
         1,
         128,
         96,
         8,
         96,
         "v68_d2_p8.raw",
         "v68_d2_p8.gray.raw",
         {{"v68_d2_p8.layer0.raw", 32, 24}, {"v68_d2_p8.layer1.raw", 64, 48}}},
        {"v70_d3_600x400_text",
         1,
         600,
         400,
         1,
         400,
         "v70_d3_600x400_text.raw",
         nullptr,
         {{"v70_d3_600x400_text.layer0.raw", 75, 50},
          {"v70_d3_600x400_text.layer1.raw", 150, 100},
          {"v70_d3_600x400_text.layer2.raw", 300, 200}}},
        {"v72_profile_p1", 1, 100, 100, 1, 100, "v72_profile_p1.raw", nullptr, {}},
        {"e01_marker_reserve", JbgErrCorrupt, 64, 40, 1, 16, "base_A.raw", nullptr, {}},
        {"e04_atmove_tx_above_mx", JbgErrCorrupt, 64, 40, 1, 16, "base_A.raw", nullptr, {}},
        {"e06_newlen_larger", JbgErrCorrupt, 64, 40, 1, 24, "base_AV.raw", nullptr, {}},
        {"e09_abort_after_stripe_2", JbgAborted, 64, 40, 1, 24, "base_A.raw", nullptr, {}},
        {"e11_cut_mid_stripe", JbgNeedMoreData, 64, 40, 1, 24, "base_A.raw", nullptr, {}},
        {"e25_empty_pscd", 1, 16, 4, 1, 4, "e25_empty_pscd.raw", nullptr, {}},
    };
    return cases;
}

std::size_t lineBytesOf(const ConformanceCase& c)
{
    return packedLineBytes(c.width) * static_cast<std::size_t>(c.planes);
}

// The delivered lines of a memory decode: the first `lines` lines of the expected image, the
// rest of the destination untouched.
std::vector<std::uint8_t> expectedMemory(const ConformanceCase& c, const char* rawName)
{
    std::vector<std::uint8_t> raw = conformanceFile(rawName);
    const std::size_t delivered = lineBytesOf(c) * c.lines;
    std::vector<std::uint8_t> expected(lineBytesOf(c) * c.height, 0);
    std::copy(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(delivered, raw.size())),
              expected.begin());
    return expected;
}

const std::size_t pieceSizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 100, 1024, WholeStream};

TEST(DecoderConformance, everyStreamDecodesWholeAndInEveryPieceSize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = conformanceFile(std::string(c.name) + ".jbg");
        ASSERT_GE(stream.size(), BIHSize);
        const std::vector<std::uint8_t> expected = expectedMemory(c, c.raw);
        for (std::size_t piece : pieceSizes) {
            SCOPED_TRACE(piece);
            const DecodeOutcome outcome = decodeToMemory(stream, piece, c.width, c.height, expected.size());
            ASSERT_EQ(outcome.setupStatus, JbgOk);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_TRUE(outcome.image == expected) << "lines differ";
        }
    }
}

TEST(DecoderConformance, grayCodedPlanesMergeAsGrayCode)
{
    for (const ConformanceCase& c : conformanceCases()) {
        if (c.grayRaw == nullptr)
            continue;
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> stream = conformanceFile(std::string(c.name) + ".jbg");
        const std::vector<std::uint8_t> expected = expectedMemory(c, c.grayRaw);
        for (std::size_t piece : {std::size_t{7}, WholeStream}) {
            const DecodeOutcome outcome = decodeToMemory(stream, piece, c.width, c.height, expected.size(), true);
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_TRUE(outcome.image == expected) << "lines differ";
        }
    }
}

TEST(DecoderConformance, lowerLayersAtTheirOwnSize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        for (const LayerCase& layer : c.layers) {
            SCOPED_TRACE(layer.raw);
            const std::vector<std::uint8_t> stream = conformanceFile(std::string(c.name) + ".jbg");
            const std::vector<std::uint8_t> expected = conformanceFile(layer.raw);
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
