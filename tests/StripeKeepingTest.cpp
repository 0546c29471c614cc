// What the decoder holds and reads for each stripe order: coded stripes are kept only where the
// layers come from the top, never more than a few times the data received, and all are released
// once decoded; a lower layer ends the reading early wherever the order brings it before the
// layers above it.
#include <gtest/gtest.h>

#include "DecoderTestSupport.h"
#include "KernelTesting.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes orderStream(const std::string& name)
{
    return testsupport::readFile(testsupport::dataPath("orders/" + name));
}

struct KeptRun {
    int status = 0;
    std::size_t bytesRead = 0;    // behind the header, when the decoder stopped asking
    std::uint64_t mostKept = 0;   // between two chunks
    std::uint64_t keptAtEnd = 0;
};

// Decodes `stream` (whole or cut to `length` bytes) at layer `layer` in pieces of 64 bytes.
KeptRun decodeWatchingKept(const Bytes& stream, unsigned layer, std::size_t length)
{
    KeptRun run;
    const dectest::LayerSize size = dectest::layerOf(stream, layer);
    JbgDecoder decoder;
    const DecoderTarget target{size.width, size.height, 0};
    run.status = setupDecoder(&decoder, stream.data(), &target).code();
    if (run.status != JbgOk)
        return run;
    Bytes image(dectest::layerBytes(stream, layer));
    MemoryRows rows{image.data()};
    const DecoderLineSink sink = memoryRowSink(&rows);
    run.status = JbgNeedMoreData;
    std::size_t at = BIHSize;
    while (at < length && run.status == JbgNeedMoreData) {
        const std::size_t piece = std::min<std::size_t>(64, length - at);
        std::uint32_t position = 0;
        run.status =
            decodeChunk(&decoder, stream.data() + at, static_cast<std::uint32_t>(piece), &position, sink).code();
        at += position;
        run.mostKept = std::max(run.mostKept, keptStripeBytes(&decoder));
    }
    run.bytesRead = at - BIHSize;
    run.keptAtEnd = keptStripeBytes(&decoder);
    releaseDecoder(&decoder);
    return run;
}

TEST(StripeKeeping, onlyLayersFromTheTopKeepStripesAndEveryOrderStopsWhereItCan)
{
    for (const char* picture : {"text_d3", "grey3_d3"}) {
        for (const int order : {0, 2, 3, 4, 5, 6}) {
            for (const bool hitolo : {false, true}) {
                const std::string name =
                    std::string(picture) + "_order" + std::to_string(order) + (hitolo ? "_hitolo" : "") + ".jbg";
                SCOPED_TRACE(name);
                const Bytes stream = orderStream(name);
                ASSERT_GT(stream.size(), BIHSize);
                const std::size_t data = stream.size() - BIHSize;
                const JbgHeader header = parseHeader(stream.data());
                // Frames of a few bytes per stripe in buffers that double, and a first buffer of
                // each plane and layer.
                const std::uint64_t bound = 6 * std::uint64_t{stream.size()} + 256u * header.P * (header.D + 1u);

                const KeptRun full = decodeWatchingKept(stream, header.D, stream.size());
                EXPECT_EQ(full.status, JbgOk);
                EXPECT_EQ(full.keptAtEnd, 0u);
                EXPECT_LE(full.mostKept, bound);
                EXPECT_EQ(full.mostKept > 0, hitolo);

                // Layer 0 alone: the layers above it are passed over, never kept; coming last
                // from the top, it is the end of the stream, and first otherwise.
                const KeptRun lowest = decodeWatchingKept(stream, 0, stream.size());
                EXPECT_EQ(lowest.status, JbgOk);
                EXPECT_EQ(lowest.mostKept, 0u);
                if (hitolo) {
                    EXPECT_EQ(lowest.bytesRead, data);
                } else {
                    EXPECT_LT(lowest.bytesRead, data);
                }

                // Cut before layer 0 is complete, a stream from the top holds what came; the
                // release frees it (the suite's leak checks see the rest).
                const KeptRun cut = decodeWatchingKept(stream, header.D, BIHSize + data * 3 / 4);
                EXPECT_EQ(cut.status, JbgNeedMoreData);
                EXPECT_EQ(cut.keptAtEnd > 0, hitolo);
                EXPECT_LE(cut.mostKept, bound);
            }
        }
    }
}

// The layer buffers of interleaved orders and the frames of kept stripes are allocated while the
// data come: each allocation that fails ends the decoding with JbgErrNoMemory, and the release
// leaves nothing behind.
TEST(StripeKeeping, aFailedAllocationWhileDecodingIsReportedAndLeavesNothing)
{
    for (const char* name : {"grey3_d2_order3_hitolo.jbg", "grey3_d2_order4.jbg", "text_d3_order6_hitolo.jbg"}) {
        SCOPED_TRACE(name);
        const Bytes stream = orderStream(name);
        const JbgHeader header = parseHeader(stream.data());
        const std::size_t blocks = kernelOutstandingAllocations();
        const std::size_t before = kernelAllocationCount();
        EXPECT_EQ(decodeWatchingKept(stream, header.D, stream.size()).status, JbgOk);
        const std::size_t total = kernelAllocationCount() - before;
        const std::size_t beforeSetUp = kernelAllocationCount();
        JbgDecoder decoder;
        const DecoderTarget target{header.XD, header.YD, 0};
        ASSERT_EQ(setupDecoder(&decoder, stream.data(), &target), JbgOk);
        const std::size_t setUp = kernelAllocationCount() - beforeSetUp;
        releaseDecoder(&decoder);
        ASSERT_GT(total, setUp);
        for (std::size_t n = setUp + 1; n <= total; ++n) {
            SCOPED_TRACE(n);
            kernelFailAllocationAt(n);
            const KeptRun run = decodeWatchingKept(stream, header.D, stream.size());
            kernelFailAllocationAt(0);
            EXPECT_EQ(run.status, JbgErrNoMemory);
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
        }
    }
}

}   // namespace
