// The memory a decode is foreseen to need for each stripe order: the layer delivered and the one
// below it for the orders whose layers come one after another, a buffer of each layer up to the
// one delivered for the others, and the coded stripes kept for HITOLO, counted from
// the file's size. First the need itself, then the tool refusing or passing header-only streams
// by it under --max-memory.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "JbigToolFixture.h"
#include "MemoryBudget.h"

namespace {

using jbigtool::DecodeNeed;
using jbigtool::decodeNeed;
using jbigtool::StreamFacts;
using jbigtooltest::runTool;
using testsupport::HeaderFields;
using testsupport::StreamBuilder;

constexpr std::uint8_t Ileave = OrderILEAVE, IleaveSmid = OrderILEAVE | OrderSMID;

// 1001 x 803 in three layers: its layers' packed planes are 126 x 803 = 101 178 bytes,
// 63 x 402 = 25 326 and 32 x 201 = 6 432.
DecodeNeed progressiveNeed(std::uint8_t order, std::uint8_t planes, unsigned target, std::uint64_t fileBytes)
{
    DecodeNeed need;
    need.facts.D = 2;
    need.facts.P = planes;
    need.facts.XD = 1001;
    need.facts.YD = 803;
    need.facts.L0 = 2;
    need.facts.order = order;
    need.facts.fileBytes = fileBytes;
    need.height = 803;
    need.targetLayer = target;
    need.rowsToFile = true;   // nothing of the tool's own, so that only the module's part differs
    return need;
}

TEST(ToolOrderBudget, eachOrderForeseesItsLayerBuffersAndKeptStripes)
{
    constexpr std::int64_t full = 101178, half = 25326, quarter = 6432;
    struct Case {
        const char* name;
        std::uint8_t order;
        std::uint8_t planes;
        unsigned target;
        std::uint64_t fileBytes;
        std::int64_t beyondOrder3;   // the need less that of order 3 (ILEAVE SMID) for the same stream
    };
    const Case cases[] = {
        {"order 2 keeps the two buffers", Ileave, 1, 2, 5000, 0},
        {"order 2 at layer 0 as order 3", Ileave, 3, 0, 5000, 0},
        {"order 0 of one plane has its layers in turn", 0, 1, 1, 5000, 0},
        {"order 0 of three planes: every layer of each plane", 0, 3, 2, 0, 3 * (full + half + quarter - full - half)},
        // Below the full size the layers kept are the same: the one delivered and those under it.
        {"order 0 of three planes stopped at layer 1", 0, 3, 1, 0, 0},
        {"order 4 at layer 0: its buffer alone", OrderSEQ, 1, 0, 0, 0},
        {"order 5 at layer 1", OrderSEQ | OrderSMID, 1, 1, 0, 0},
        {"order 6 of two planes at the full layer", OrderSEQ | OrderILEAVE, 2, 2, 0, 2 * quarter},
        {"a target above D counts as D", OrderSEQ, 1, 7, 0, quarter},
        {"order 4 keeps no stripes: each comes after those it needs", OrderSEQ, 1, 2, 5000, quarter},
        {"HITOLO in order 3 keeps its stripes", OrderHITOLO | IleaveSmid, 1, 2, 5000, 6 * 5000},
        {"HITOLO in order 2 of two planes", OrderHITOLO | Ileave, 2, 0, 7000, 6 * 7000},
        {"HITOLO in order 5", OrderHITOLO | OrderSEQ | OrderSMID, 1, 2, 5000, quarter + 6 * 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t reference = decodeNeed(progressiveNeed(IleaveSmid, c.planes, c.target, c.fileBytes));
        const std::uint64_t need = decodeNeed(progressiveNeed(c.order, c.planes, c.target, c.fileBytes));
        EXPECT_EQ(std::int64_t(need - reference), c.beyondOrder3);
    }
}

TEST(ToolOrderBudget, layersOneAfterAnotherForeseeTheLayerDeliveredAndTheOneBelowAtItsWidth)
{
    constexpr std::int64_t full = 101178, half = 25326, quarter = 6432;
    const struct {
        const char* name;
        std::uint8_t order;
        std::uint8_t planes;
    } orders[] = {{"order 3", IleaveSmid, 1},
                  {"order 2 of three planes", Ileave, 3},
                  {"order 0 of one plane", 0, 1},
                  {"HITOLO in order 3", OrderHITOLO | IleaveSmid, 1}};
    // The layer delivered and the one below it, each plane, and three lines as wide as it
    // (251, 501 and 1001 pixels).
    const std::int64_t layerBuffers[] = {quarter + 3 * 32, half + quarter + 3 * 63, full + half + 3 * 126};
    for (const auto& o : orders) {
        const std::uint64_t fullSize = decodeNeed(progressiveNeed(o.order, o.planes, 2, 5000));
        for (unsigned target = 0; target <= 2; ++target) {
            SCOPED_TRACE(testing::Message() << o.name << ", layer " << target);
            const std::uint64_t need = decodeNeed(progressiveNeed(o.order, o.planes, target, 5000));
            EXPECT_EQ(std::int64_t(need - fullSize), o.planes * (layerBuffers[target] - layerBuffers[2]));
        }
    }
}

TEST(ToolOrderBudget, aSingleLayerKeepsNoStripesInAnyOrder)
{
    // Without layers no stripe waits for a layer below it, HITOLO or not.
    for (const std::uint8_t order :
         {std::uint8_t(0), std::uint8_t(OrderHITOLO | IleaveSmid), std::uint8_t(OrderHITOLO | OrderSEQ)}) {
        SCOPED_TRACE(int(order));
        DecodeNeed plain = progressiveNeed(std::uint8_t(order & ~OrderHITOLO), 1, 0, 1 << 20);
        plain.facts.D = 0;
        DecodeNeed hitolo = plain;
        hitolo.facts.order = order;
        EXPECT_EQ(decodeNeed(hitolo), decodeNeed(plain));
        EXPECT_FALSE(jbigtool::keepsCodedStripes(hitolo.facts));
    }
}

TEST(ToolOrderBudget, aClaimOfHugeLayersSaturatesInEveryOrder)
{
    // 2^32 - 1 square in 31 layers: no sum or product may wrap to a small need.
    for (const std::uint8_t order : {std::uint8_t(IleaveSmid), std::uint8_t(OrderSEQ), std::uint8_t(0)}) {
        SCOPED_TRACE(int(order));
        DecodeNeed need = progressiveNeed(order, 255, 31, UINT64_MAX / 2);
        need.facts.D = 31;
        need.facts.XD = need.facts.YD = need.height = 0xFFFFFFFFu;
        EXPECT_EQ(decodeNeed(need), UINT64_MAX);
    }
}

// The tool reading header-only streams: 8192 x 8192 in four layers, whose planes take 8 MiB,
// 2 MiB, 512 KiB and 128 KiB. Order 3 needs the layer written and the one below it (about 11.0
// MiB with the module's fixed part for the full size, 1.1 MiB for the smallest); order 4 needs
// the layers up to the one written (about 11.6 MiB for the full size, 1.1 MiB for the smallest).
class ToolOrderBudgetRun : public jbigtooltest::JbigTool {
protected:
    std::string stream(const std::string& name, std::uint8_t order, std::size_t commentBytes = 0)
    {
        StreamBuilder builder(HeaderFields{.D = 3, .XD = 8192, .YD = 8192, .order = order, .options = OptionTPBON});
        if (commentBytes > 0)
            builder.comment(std::vector<std::uint8_t>(commentBytes, 'c'));
        return put(name, builder.bytes);
    }
};

TEST_F(ToolOrderBudgetRun, theBudgetRefusesByTheOrdersNeed)
{
    struct Case {
        const char* name;
        std::uint8_t order;
        std::size_t commentBytes;   // pads the file: the kept stripes are counted from its size
        const char* budget;
        const char* size;   // the layer written; empty: the full size
        bool refused;
    };
    const Case cases[] = {
        {"order 3, full size, within", IleaveSmid, 0, "11600K", "", false},
        {"order 4, full size: four buffers are over", OrderSEQ, 0, "11600K", "", true},
        {"order 3, smallest layer: its buffer alone", IleaveSmid, 0, "2M", "1024x1024", false},
        {"order 3, layer 2: it and layer 1 are over", IleaveSmid, 0, "3M", "4096x4096", true},
        {"order 4, smallest layer: its buffer alone", OrderSEQ, 0, "4M", "1024x1024", false},
        {"order 0 of one plane as order 3", 0, 0, "2M", "1024x1024", false},
        {"order 0 of one plane, layer 2", 0, 0, "3M", "4096x4096", true},
        {"order 3 with a 600 KiB file", IleaveSmid, 600 << 10, "12M", "", false},
        {"HITOLO with a 600 KiB file: its stripes are over", OrderHITOLO | IleaveSmid, 600 << 10, "12M", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input = stream("in.jbg", c.order, c.commentBytes);
        std::vector<std::string> args = {"decode", "--max-memory", c.budget};
        if (*c.size != '\0')
            args.insert(args.end(), {"--size", c.size, "--exact-size"});
        args.insert(args.end(), {input, path("out.pbm")});
        const jbigtooltest::RunResult run = runTool(args);
        if (c.refused) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find(std::string("memory limit (--max-memory)")), std::string::npos) << run.err;
            EXPECT_FALSE(std::filesystem::exists(path("out.pbm")));
        } else {
            // The stream holds no stripe, so the decode fails; only not for want of memory.
            EXPECT_EQ(run.err.find("memory limit"), std::string::npos) << run.err;
        }
        std::filesystem::remove(path("out.pbm"));
    }
}

// Real pages made of the order fixtures with layers above them that carry no data: the 200 x 150
// picture with eight (51200 x 38400, a 245 MB plane), the three-plane 120 x 90 one with 21
// (251 658 240 pixels wide, its height told by a NEWLEN). Each decodes at the fixture's sizes
// within a budget of 2 MiB, to the fixture's own pixels; the need foreseen stays near the
// thumbnail's (294 MiB were foreseen for the first page, 20250 TiB for the second).
TEST_F(ToolOrderBudgetRun, aThumbnailOfAHugePageFitsTheBudgetOfTheThumbnail)
{
    const struct {
        const char* name;
        unsigned extraLayers;
        std::vector<const char*> sizes;
        const char* output;
    } cases[] = {
        {"text_d2_order3.jbg", 8, {"200x150", "100x75"}, "out.pbm"},
        {"text_d3_order2_hitolo.jbg", 8, {"200x150", "100x75"}, "out.pbm"},
        {"text_d2_order0.jbg", 8, {"200x150", "100x75"}, "out.pbm"},
        {"grey3_d2_order3.jbg", 21, {"120x90", "60x45"}, "out.pgm"},
    };
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> small =
            testsupport::readFile(testsupport::dataPath("orders/" + std::string(c.name)));
        const std::string page = put("page.jbg", testsupport::withEmptyLayersAbove(small, c.extraLayers));
        const std::string own = put("small.jbg", small);
        const std::string expectedPath = path(std::string("expected") + (c.output + 3));
        for (const char* size : c.sizes) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << size);
            const jbigtooltest::RunResult expected =
                runTool({"decode", "-f", "--size", size, "--exact-size", own, expectedPath});
            ASSERT_EQ(expected.exitCode, 0) << expected.err;
            const jbigtooltest::RunResult run =
                runTool({"decode", "--max-memory", "2M", "--size", size, "--exact-size", page, path(c.output)});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_TRUE(testsupport::readFile(path(c.output)) == testsupport::readFile(expectedPath));
            std::filesystem::remove(path(c.output));
        }
        // The need told by a refusal: the module's fixed part (with the contexts of every layer),
        // the thumbnail's two layers and their lines, and, from the top, the stripes kept.
        const jbigtooltest::RunResult refused =
            runTool({"decode", "--max-memory", "16K", "--size", c.sizes[0], "--exact-size", page, path(c.output)});
        const std::size_t at = refused.err.find("needs ");
        ASSERT_NE(at, std::string::npos) << refused.err;
        const std::string figure = refused.err.substr(at + 6, refused.err.find(',', at) - at - 6);
        ASSERT_EQ(figure.substr(figure.size() - 4), " MiB") << refused.err;
        EXPECT_LE(std::stod(figure), 1.5) << refused.err;
    }
}

TEST_F(ToolOrderBudgetRun, aPipedStreamKeepsItsStripesCountedByTheBytesCopied)
{
    // A pipe has no size to ask for: the need comes from the copy the tool makes of it.
    for (const std::uint8_t order : {std::uint8_t(IleaveSmid), std::uint8_t(OrderHITOLO | IleaveSmid)}) {
        SCOPED_TRACE(int(order));
        const std::vector<std::uint8_t> bytes = testsupport::readFile(stream("in.jbg", order, 600 << 10));
        int ends[2] = {-1, -1};
        ASSERT_EQ(::pipe(ends), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(ends[0]);
            ::alarm(120);   // a tool that never reads ends the writer too
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t put = ::write(ends[1], bytes.data() + done, bytes.size() - done);
                if (put <= 0)
                    ::_exit(1);
                done += std::size_t(put);
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        const jbigtooltest::RunResult run =
            runTool({"decode", "--max-memory", "12M", "/dev/fd/" + std::to_string(ends[0]), path("out.pbm")});
        ::close(ends[0]);
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const bool refused = run.err.find("memory limit (--max-memory)") != std::string::npos;
        EXPECT_EQ(refused, (order & OrderHITOLO) != 0) << run.err;
        std::filesystem::remove(path("out.pbm"));
    }
}

}   // namespace
