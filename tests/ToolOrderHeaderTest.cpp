// Every reader of a header tells the same sizes for every stripe order, HITOLO or not: fltInfo,
// fltEnumDimensions, jbig info (text and JSON) and the layer that decode --size picks, with its
// passes counted for --pass-files; also where the height is recovered from a NEWLEN.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "JbgFilterInternal.h"
#include "JbigToolFixture.h"
#include "KernelHost.h"

namespace {

using jbigtooltest::runTool;
using testsupport::HeaderFields;
using testsupport::StreamBuilder;

// Stripe data with a stuffed 0xFF, ended by SDNORM: the file ends as fltEnumDimensions asks.
const std::vector<std::uint8_t> stripe = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0x02};

struct OrderStream {
    std::string name;
    std::uint8_t order;
    std::uint8_t planes;
    std::uint32_t headerHeight;
    std::vector<std::uint8_t> bytes;
};

// 1001 x 803 in three layers, in each order the header check takes, with and without HITOLO,
// of one plane and of three, the height in the header or recovered from a NEWLEN of 803.
std::vector<OrderStream> orderStreams()
{
    std::vector<OrderStream> streams;
    for (const std::uint8_t loops : {0, 2, 3, 4, 5, 6})
        for (const std::uint8_t hitolo : {std::uint8_t(0), OrderHITOLO})
            for (const std::uint8_t planes : {1, 3})
                for (const std::uint32_t yd : {803u, 0xFFFFu, 0x12345u}) {
                    const std::uint8_t order = std::uint8_t(loops | hitolo);
                    StreamBuilder builder(HeaderFields{
                        .D = 2, .P = planes, .XD = 1001, .YD = yd, .L0 = 2, .order = order, .options = OptionTPBON});
                    builder.raw(stripe).newLength(803).raw(stripe);
                    streams.push_back({"order " + std::to_string(order) + ", P " + std::to_string(planes) + ", YD " +
                                           std::to_string(yd),
                                       order, planes, yd, builder.bytes});
                }
    return streams;
}

const std::vector<std::pair<std::uint32_t, std::uint32_t>> layerSizes = {{251, 201}, {501, 402}, {1001, 803}};

class ToolOrderHeader : public jbigtooltest::JbigTool {};

TEST_F(ToolOrderHeader, everyReaderTellsTheSameSizesInEveryOrder)
{
    const std::vector<OrderStream> streams = orderStreams();
    std::vector<std::string> files;
    for (std::size_t i = 0; i < streams.size(); ++i)
        files.push_back(put(std::to_string(i) + ".jbg", streams[i].bytes));

    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(streams[i].name);
        const std::int32_t handle = kernelOpen(files[i].c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        FileInfoRecord record{};
        InfoRequest full{handle, &record, 0, 0};
        EXPECT_EQ(fltInfo(&full), JbgOk);
        EXPECT_EQ(record.width, 1001u);
        EXPECT_EQ(record.height, 803u);
        InfoRequest lowest{handle, &record, 251, 0};
        EXPECT_EQ(fltInfo(&lowest), JbgOk);
        EXPECT_EQ(record.width, 251u);
        EXPECT_EQ(record.height, 201u);
        kernelClose(handle);

        std::int32_t count = 0;
        std::vector<SizePair> pairs(3);
        EnumRequest request{files[i].c_str(), pairs.data(), &count};
        ASSERT_EQ(fltEnumDimensions(&request), JbgOk);
        ASSERT_EQ(count, 3);
        for (std::size_t d = 0; d < layerSizes.size(); ++d) {
            EXPECT_EQ(pairs[d].width, layerSizes[d].first) << "layer " << d;
            EXPECT_EQ(pairs[d].height, layerSizes[d].second) << "layer " << d;
        }
    }

    std::vector<std::string> args = {"info", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    const jbigtooltest::RunResult json = runTool(args);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const nlohmann::json described = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_TRUE(described.is_array());
    ASSERT_EQ(described.size(), streams.size());
    const nlohmann::json sizes = nlohmann::json::parse("[[251, 201], [501, 402], [1001, 803]]");
    for (std::size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE(streams[i].name);
        const nlohmann::json& file = described[i];
        EXPECT_EQ(file.value("width", 0u), 1001u);
        EXPECT_EQ(file.value("height", 0u), 803u);
        EXPECT_EQ(file.value("layer_sizes", nlohmann::json()), sizes);
        EXPECT_EQ(file.value("layer_sizes_from_header", true), false);
        EXPECT_EQ(file.value("stripes", 0u), 101u);   // 201 lines of the lowest layer, 2 a stripe
        EXPECT_EQ(file.contains("height_recovered"), streams[i].headerHeight >= 0xFFFF);
    }

    args.erase(args.begin() + 1);   // the text description
    const jbigtooltest::RunResult text = runTool(args);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_EQ(text.err, "");
    // Nothing in the description says that an order is not decoded.
    for (const char* word : {"unsupported", "not supported", "refuse", "cannot"})
        EXPECT_EQ(text.out.find(word), std::string::npos) << word;
    EXPECT_EQ(text.out.find("from the header"), std::string::npos);
}

TEST_F(ToolOrderHeader, decodeSizePicksTheListedLayerAndCountsItsPassesInEveryOrder)
{
    // --max-output refuses before the module decodes anything and names the layer chosen; with
    // --pass-files the layers below it count once and the layer itself twice.
    for (const OrderStream& stream : orderStreams()) {
        SCOPED_TRACE(stream.name);
        const std::string input = put("in.jbg", stream.bytes);
        const std::string planes = stream.planes == 1 ? "1 plane" : "3 planes";
        const std::string output = path(stream.planes == 1 ? "out.pbm" : "out.pgm");
        const jbigtooltest::RunResult lowest =
            runTool({"decode", "--size", "251x201", "--exact-size", "--max-output", "6431", input, output});
        EXPECT_EQ(lowest.exitCode, 1);
        EXPECT_NE(lowest.err.find("251x201 with " + planes + " needs"), std::string::npos) << lowest.err;
        // Layer 1 of one plane as PBM rows: 6 432 + 2 x 25 326 = 57 084 bytes; of three planes
        // as PGM samples: 50 451 + 2 x 201 402 = 453 255.
        const std::uint64_t passes = stream.planes == 1 ? 57084 : 453255;
        for (const std::uint64_t limit : {passes - 1, passes}) {
            const jbigtooltest::RunResult middle =
                runTool({"decode", "--size", "501x402", "--exact-size", "--passes", "-1", "--pass-files", path("pass"),
                         "--max-output", std::to_string(limit), "--max-memory", "1K", input, output});
            EXPECT_EQ(middle.exitCode, 1);
            // Within the output limit the memory limit refuses it next, still before any decode.
            const char* expected = limit < passes ? "501x402 with " : "memory limit";
            EXPECT_NE(middle.err.find(expected), std::string::npos) << limit << ": " << middle.err;
        }
    }
}

}   // namespace
