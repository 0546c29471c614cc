// A thumbnail of a huge page costs the memory of the thumbnail. Where the layers come one after
// another (orders 2 and 3, order 0 of one plane) the decoder's two buffers hold the highest layer
// asked for and the one below it, not the page and its half, and the merged line of several
// planes is as wide as that layer. The pages here are the order fixtures' pictures with layers
// above them whose stripes carry no data (the 200 x 150 one with eight: 51200 x 38400, a 245 MB
// plane): below those layers the stream is the fixture's, so each of its layers must decode to
// what the fixture gives.
#include <gtest/gtest.h>

#include <vector>

#include "JbgFilter.h"
#include "JbgFormat.h"
#include "KernelTesting.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned ExtraLayers = 8;

Bytes orderStream(const std::string& name)
{
    return testsupport::readFile(testsupport::dataPath("orders/" + name));
}

Bytes hugePage(const Bytes& small)
{
    return testsupport::withEmptyLayersAbove(small, ExtraLayers);
}

struct Loaded {
    int status;
    Bytes rows;
};

// fltLoadBuffer asked for `width` x `height`, into a destination of layer `layer` of the stream.
Loaded loadLayer(const Bytes& stream, unsigned layer, std::uint32_t width, std::uint32_t height)
{
    const JbgHeader header = parseHeader(stream.data());
    const std::uint32_t layerWidth = ceilShift(header.XD, header.D - layer);
    const std::uint32_t layerHeight = ceilShift(header.YD, header.D - layer);
    Loaded loaded{0, Bytes(packedLineBytes(layerWidth) * header.P * std::size_t{layerHeight}, 0xA5)};
    loaded.status =
        fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                      reinterpret_cast<std::intptr_t>(loaded.rows.data()), 0, width, height, 0, 0, 0);
    return loaded;
}

Loaded loadLayer(const Bytes& stream, unsigned layer)
{
    const JbgHeader header = parseHeader(stream.data());
    return loadLayer(stream, layer, ceilShift(header.XD, header.D - layer), ceilShift(header.YD, header.D - layer));
}

// The kernel's cap on what is outstanding, lifted whatever the test's outcome.
struct MemoryLimit {
    explicit MemoryLimit(std::size_t bytes) { kernelSetMemoryLimit(bytes); }
    ~MemoryLimit() { kernelSetMemoryLimit(0); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;
};

constexpr const char* LayerAfterLayer[] = {
    "text_d2_order3.jbg",          // ILEAVE SMID, private prediction table
    "text_d2_order2.jbg",          // ILEAVE
    "text_d2_order0.jbg",          // planes outermost, one plane
    "text_d3_order3_hitolo.jbg",   // from the top: the fixture's layers come last
    "text_d2_order2_hitolo.jbg",
    "grey3_d2_order3.jbg",   // three planes: a merged line
};

TEST(ThumbnailBuffers, aThumbnailOfAHugePageDecodesWithinTheMemoryOfTheThumbnail)
{
    const struct {
        const char* name;
        unsigned extraLayers;
    } cases[] = {
        {LayerAfterLayer[0], ExtraLayers},
        {LayerAfterLayer[1], ExtraLayers},
        {LayerAfterLayer[2], ExtraLayers},
        {LayerAfterLayer[3], ExtraLayers},
        {LayerAfterLayer[4], ExtraLayers},
        {LayerAfterLayer[5], ExtraLayers},
        // Three planes 251 658 240 pixels wide (120 << 21) and 188 743 680 tall, told by a
        // NEWLEN: a merged line of the full width alone would take 94 MB.
        {"grey3_d2_order3.jbg", 21},
        {"grey3_d1_order2_hitolo.jbg", 21},
    };
    for (const auto& c : cases) {
        const Bytes small = orderStream(c.name);
        const Bytes page = testsupport::withEmptyLayersAbove(small, c.extraLayers);
        const unsigned smallD = small[1];
        for (unsigned layer = 0; layer <= smallD; ++layer) {
            SCOPED_TRACE(testing::Message() << c.name << " with " << c.extraLayers << " layers more, layer " << layer);
            const Loaded expected = loadLayer(small, layer);
            ASSERT_EQ(expected.status, JbgOk);
            const std::size_t blocks = kernelOutstandingAllocations();
            Loaded thumbnail{};
            {
                // The thumbnail and the layer below it fit in a few kilobytes beside the coders'
                // contexts of every layer.
                const MemoryLimit limit(kernelOutstandingBytes() + (std::size_t{1} << 20));
                thumbnail = loadLayer(page, layer);
            }
            EXPECT_EQ(thumbnail.status, JbgOk);
            EXPECT_TRUE(thumbnail.rows == expected.rows);
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
        }
    }
}

// The set-up sizes the buffers for the layer the height picks; fltLoadBuffer then aims at the
// layer of the requested width, here higher, and the buffers must grow before the data come.
TEST(ThumbnailBuffers, aLayerAimedAboveTheSetUpsChoiceGetsBuffersLargeEnough)
{
    for (const char* name : LayerAfterLayer) {
        SCOPED_TRACE(name);
        const Bytes small = orderStream(name);
        const unsigned top = small[1];
        const Loaded expected = loadLayer(small, top);
        ASSERT_EQ(expected.status, JbgOk);
        // Layer `top` is the fixture's full size in both streams, 200 pixels wide; with a
        // height of one line the set-up alone would pick layer 0.
        for (const Bytes& stream : {small, hugePage(small)}) {
            const JbgHeader header = parseHeader(stream.data());
            const Loaded wide = loadLayer(stream, top, ceilShift(header.XD, header.D - top), 1);
            EXPECT_EQ(wide.status, JbgOk);
            EXPECT_TRUE(wide.rows == expected.rows);
        }
    }
}

// Every allocation of a thumbnail's decoding, and of one whose buffers grow when it is aimed,
// fails in turn: JbgErrNoMemory, and nothing is left allocated.
TEST(ThumbnailBuffers, everyFailedAllocationOfAThumbnailLeavesNothing)
{
    for (const char* name : {"text_d3_order3_hitolo.jbg", "grey3_d2_order3.jbg"}) {
        const Bytes page = hugePage(orderStream(name));
        const JbgHeader header = parseHeader(page.data());
        const struct {
            const char* name;
            std::uint32_t width;
            std::uint32_t height;
        } cases[] = {
            {"layer 1 asked by its size", ceilShift(header.XD, header.D - 1), ceilShift(header.YD, header.D - 1)},
            {"layer 2 asked by its width", ceilShift(header.XD, header.D - 2), 1},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << name << ", " << c.name);
            const std::size_t blocks = kernelOutstandingAllocations();
            const std::size_t before = kernelAllocationCount();
            ASSERT_EQ(loadLayer(page, 2, c.width, c.height).status, JbgOk);
            const std::size_t count = kernelAllocationCount() - before;
            ASSERT_GT(count, 10u);
            for (std::size_t n = 1; n <= count; ++n) {
                SCOPED_TRACE(n);
                kernelFailAllocationAt(n);
                const int status = loadLayer(page, 2, c.width, c.height).status;
                kernelFailAllocationAt(0);
                EXPECT_EQ(status, JbgErrNoMemory);
                EXPECT_EQ(kernelOutstandingAllocations(), blocks);
            }
        }
    }
}

}   // namespace
