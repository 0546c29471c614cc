// The lowest-layer decoder hands the last bytes of each chunk to its resumable loop, so every
// chunk boundary is a place where the two loops meet: in the middle of a line, of a byte, of a
// stuffed 0xFF 0x00 pair or of a renormalisation. Streams of the independent encoder with both
// templates, moved AT pixels and typical prediction, and one of our encoder's of noise (checked
// against the picture it encodes), are fed in pieces around the distance at which the fast loop
// stops and in pieces of irregular sizes; each piece lies in a block of its own size, so that a
// read beyond it shows under the sanitizers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"

using namespace dectest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds the bytes behind the header in pieces whose sizes cycle through `sizes`, each copied into
// a block of exactly its size. A piece must be used up while more data are asked for.
DecodeOutcome decodeInOwnBlocks(const Bytes& stream, const std::vector<std::size_t>& sizes, std::size_t outputBytes)
{
    DecodeOutcome outcome;
    JbgDecoder decoder;
    const JbgHeader header = parseHeader(stream.data());
    outcome.setupStatus = setupDecoderAt(&decoder, stream.data(), header.XD, header.YD);
    if (outcome.setupStatus != JbgOk)
        return outcome;
    outcome.image.assign(outputBytes, 0);
    MemoryRows rows{outcome.image.data()};
    const DecoderLineSink sink = memoryRowSink(&rows);
    int status = JbgNeedMoreData;
    std::size_t at = BIHSize;
    for (std::size_t k = 0; at < stream.size() && status == JbgNeedMoreData; ++k) {
        const std::size_t length = std::min(sizes[k % sizes.size()], stream.size() - at);
        const auto block = std::make_unique<std::uint8_t[]>(length);
        std::copy(stream.begin() + static_cast<std::ptrdiff_t>(at),
                  stream.begin() + static_cast<std::ptrdiff_t>(at + length), block.get());
        std::uint32_t position = 0;
        status = decodeChunk(&decoder, block.get(), static_cast<std::uint32_t>(length), &position, sink).code();
        if (status == JbgNeedMoreData && position != length) {
            status = ChunkNotUsedUp;
            break;
        }
        at += length;
    }
    outcome.status = status;
    releaseDecoder(&decoder);
    return outcome;
}

TEST(DecoderChunkEdges, piecesAroundTheFastLoopsReachDecodeAlike)
{
    const struct {
        const char* stream;
        const char* raw;
    } cases[] = {
        {"decoder/noise_200x60.jbg", "decoder/noise_200x60.raw"},   // dense: many bytes a pixel, stuffed pairs
        {"decoder/at_tx_wide.jbg", "decoder/at.raw"},               // AT moves up to tx 126
        {"decoder/at_tx_wide_lrltwo.jbg", "decoder/at.raw"},        // the same, two-line template
        {"conformance/v13_600x400_text.jbg", "conformance/v13_600x400_text.raw"},
        {"conformance/v20_at_tx127.jbg", "conformance/v20_at_tx127.raw"},
        {"conformance/v08_64x64_text_tpbon.jbg", "conformance/v08_64x64_text_tpbon.raw"},
    };
    const std::vector<std::vector<std::size_t>> pieceCycles = {
        {32}, {33}, {34}, {35}, {40}, {47}, {64}, {33, 1}, {34, 2, 1}, {97, 5, 33, 1, 250}, {WholeStream},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stream);
        const Bytes stream = testsupport::readFile(testsupport::dataPath(c.stream));
        const Bytes expected = testsupport::readFile(testsupport::dataPath(c.raw));
        ASSERT_GE(stream.size(), BIHSize);
        ASSERT_FALSE(expected.empty());
        for (const auto& sizes : pieceCycles) {
            SCOPED_TRACE(testing::PrintToString(sizes));
            const DecodeOutcome outcome = decodeInOwnBlocks(stream, sizes, expected.size());
            ASSERT_EQ(outcome.setupStatus, JbgOk);
            EXPECT_EQ(outcome.status, JbgOk);
            EXPECT_TRUE(outcome.image == expected) << "lines differ";
        }
    }
}

}   // namespace
