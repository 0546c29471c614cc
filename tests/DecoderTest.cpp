// The decoder's set-up, data input, stripe decoders and line delivery: streams made for the
// features the conformance set lacks, streams built byte by byte, hostile input and failing
// allocations.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ArithDecoding.h"
#include "DecoderContexts.h"
#include "DecoderTestSupport.h"
#include "KernelHost.h"
#include "StreamBuilder.h"
#include "TestManifests.h"

using namespace dectest;
using testsupport::conformanceFile;
using testsupport::StreamBuilder;

namespace {

std::vector<std::uint8_t> decoderFile(const std::string& name)
{
    return testsupport::readFile(testsupport::dataPath("decoder/" + name));
}

// ---------------------------------------------------------------------------------------------
// Streams of the independent encoder for what the conformance set does not hold.

TEST(DecoderStreams, featuresBeyondTheConformanceSetDecodeInEveryPieceSize)
{
    // A case with a smaller size asks for a lower layer of the same stream. 37 x 29 halved and
    // rounded up gives the 19 x 15 of layer 0 of p4_d1_order2, and 210 x 48 gives 105 x 24.
    const struct {
        const char* stream;
        const char* raw;
        std::uint32_t width, height;
    } cases[] = {
        {"at_tx_wide.jbg", "at.raw", 210, 48},          // AT tx 17, 31, 32, 33, 64, 126
        {"at_tx_wide_lrltwo.jbg", "at.raw", 210, 48},   // the same with the two-line template
        {"at_differential.jbg", "at.raw", 210, 48},     // AT tx 3, 7, 33, 40, 127 in layers 1, 2
        {"at_differential.jbg", "at_differential.layer1.raw", 105, 24},
        {"p4_order0.jbg", "p4.raw", 37, 29},   // four planes, one after the other
        {"p4_order2.jbg", "p4.raw", 37, 29},
        {"p4_d1_order2.jbg", "p4.raw", 37, 29},   // progressive, planes inside layers
        {"p4_d1_order2.jbg", "p4_d1_order2.layer0.raw", 19, 15},
        {"tall.jbg", "tall.raw", 5, 70001},   // lines beyond 65535 in one stripe
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " " + c.raw);
        const std::vector<std::uint8_t> stream = decoderFile(c.stream);
        const std::vector<std::uint8_t> expected = decoderFile(c.raw);
        // A piece of one byte splits every marker from its code and every multi-byte number into
        // separate calls. The odd sizes move the split points through the stream, and the whole
        // stream is the run without any split.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{13}, WholeStream}) {
            SCOPED_TRACE(piece);
            const DecodeOutcome outcome = decodeToMemory(stream, piece, c.width, c.height, expected.size());
            EXPECT_EQ(outcome.status, JbgOk);
            // The comparison sits inside EXPECT_TRUE, so a failure prints the short message and
            // not the bytes of two images.
            EXPECT_TRUE(outcome.image == expected) << "lines differ";
        }
    }
}

// Code bytes that another encoder flushes beyond what decoding needs carry no pixels.
TEST(DecoderStreams, surplusCodeBytesBeforeAStripeEndAreSkipped)
{
    for (const char* name : {"v13_600x400_text", "v27_sdrst_every_stripe", "v62_d2_p2_sdrst"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> stream = conformanceFile(std::string(name) + ".jbg");
        // The header is copied as it stands because it has a fixed length. Padding starts after
        // it.
        std::vector<std::uint8_t> padded(stream.begin(), stream.begin() + BIHSize);
        for (std::size_t i = BIHSize; i < stream.size(); ++i) {
            // The scan compares raw byte pairs and does not follow segments, so it suits streams
            // whose comments and numbers do not hold such a pair. The bounds test comes before the
            // look at the next byte. A stuffed 0xFF 0x00 does not match and stays as it was.
            const bool stripeEnd = stream[i] == MarkerESC && i + 1 < stream.size() &&
                                   (stream[i + 1] == MarkerSDNORM || stream[i + 1] == MarkerSDRST);
            if (stripeEnd)
                padded.insert(padded.end(), {0x00, 0x00, 0x00});
            padded.push_back(stream[i]);
        }
        // Without this check the test would pass for nothing on a stream in which no stripe end
        // was found, since both decodes would then read the same bytes.
        ASSERT_GT(padded.size(), stream.size());
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, WholeStream}) {
            const DecodeOutcome plain = decodeFull(stream, piece);
            const DecodeOutcome withSurplus = decodeFull(padded, piece);
            EXPECT_EQ(withSurplus.status, JbgOk);
            EXPECT_TRUE(withSurplus.image == plain.image);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Set-up

// Every field of the header but the fill byte, in the order the stream holds them.
std::vector<std::uint8_t> headerOf(std::uint8_t dl, std::uint8_t d, std::uint8_t p, std::uint32_t xd, std::uint32_t yd,
                                   std::uint32_t l0, std::uint8_t mx, std::uint8_t my, std::uint8_t order,
                                   std::uint8_t options)
{
    // The fixed 0 is the fill byte. Neighbouring parameters share a type, so two swapped values in
    // a call still compile. Check the order against the signature when adding a case.
    return StreamBuilder({dl, d, p, 0, xd, yd, l0, mx, my, order, options}).bytes;
}

TEST(DecoderSetup, refusesWhatItCannotDecode)
{
    // Each row departs from a plain 64 x 40 header in the point its name gives. The neighbours of
    // a limit stand together, such as MX 127 and 128 or D 31 and 32, so that moving a limit by one
    // is noticed. Malformed values expect JbgErrNotJbig, while valid ones beyond this decoder
    // expect JbgErrUnsupported.
    const struct {
        const char* name;
        std::vector<std::uint8_t> header;
        int status;
    } cases[] = {
        {"plain", headerOf(0, 0, 1, 64, 40, 8, 127, 0, 3, 0), JbgOk},
        {"MX 128", headerOf(0, 0, 1, 64, 40, 8, 128, 0, 3, 0), JbgErrNotJbig},
        {"MY 1", headerOf(0, 0, 1, 64, 40, 8, 8, 1, 3, 0), JbgErrUnsupported},
        {"order 1", headerOf(0, 0, 1, 64, 40, 8, 8, 0, 1, 0), JbgErrNotJbig},
        {"order 7", headerOf(0, 0, 1, 64, 40, 8, 8, 0, 7, 0), JbgErrNotJbig},
        {"SEQ with layers", headerOf(0, 1, 1, 64, 40, 8, 8, 0, 6, 0), JbgOk},
        {"HITOLO with layers", headerOf(0, 1, 1, 64, 40, 8, 8, 0, 0x0B, 0), JbgOk},
        {"L0 0", headerOf(0, 0, 1, 64, 40, 0, 8, 0, 3, 0), JbgErrNotJbig},
        {"DL above D", headerOf(2, 1, 1, 64, 40, 8, 8, 0, 3, 0), JbgErrNotJbig},
        {"P 0", headerOf(0, 0, 0, 64, 40, 8, 8, 0, 3, 0), JbgErrNotJbig},
        {"XD 0", headerOf(0, 0, 1, 0, 40, 8, 8, 0, 3, 0), JbgErrNotJbig},
        {"YD 0", headerOf(0, 0, 1, 64, 0, 8, 8, 0, 3, 0), JbgErrNotJbig},
        {"D 32", headerOf(0, 32, 1, 64, 40, 8, 8, 0, 3, 0), JbgErrUnsupported},
        {"D 31", headerOf(0, 31, 1, 64, 40, 8, 8, 0, 3, 0), JbgOk},
        {"DL above 0", headerOf(1, 2, 1, 64, 40, 8, 8, 0, 3, 0), JbgErrUnsupported},
        {"private DP table", headerOf(0, 1, 1, 64, 40, 8, 8, 0, 3, OptionDPON | OptionDPPRIV), JbgOk},
        {"private DP table kept", headerOf(0, 1, 1, 64, 40, 8, 8, 0, 3, 0x07), JbgErrUnsupported},
        {"layers inside one plane", headerOf(0, 1, 1, 64, 40, 8, 8, 0, 0, 0), JbgOk},
        {"layers inside planes", headerOf(0, 1, 2, 64, 40, 8, 8, 0, 0, 0), JbgOk},
        {"layers inside stripes", headerOf(0, 0, 1, 64, 40, 8, 8, 0, 0x04, 0), JbgOk},   // one layer: any order
        {"buffers beyond any memory", headerOf(0, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 1, 8, 0, 3, 0), JbgErrNoMemory},
        {"one stripe of every line", headerOf(0, 0, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 8, 0, 3, 0), JbgErrNoMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is taken before set-up, so the check at the end of the loop covers both ways
        // out: a refusal that must free what it took and an acceptance followed by a release.
        const std::size_t blocks = kernelOutstandingAllocations();
        JbgDecoder decoder;
        // The request stays 64 x 40 even where the header declares another size. The pointer goes
        // in without a length, and the vector holds no image data, so the verdict has to rest on
        // the header.
        const int status = setupDecoderAt(&decoder, c.header.data(), 64, 40);
        EXPECT_EQ(status, c.status);
        // A decoder whose set-up failed owns nothing, so only a successful one is released. The
        // other tests here keep to the same rule.
        if (status == JbgOk)
            releaseDecoder(&decoder);
        EXPECT_EQ(kernelOutstandingAllocations(), blocks);
    }
}

TEST(DecoderSetup, everyFailedAllocationLeavesNothingAllocated)
{
    // Each header leads set-up to another group of buffers, so that the failure loop below passes
    // through the clean-up of each.
    const std::vector<std::uint8_t> headers[] = {
        headerOf(0, 0, 3, 67, 35, 8, 8, 0, 3, 0),      // stripe buffers
        headerOf(0, 0, 3, 67, 35, 8, 8, 0, 0, 0),      // whole planes
        headerOf(0, 2, 2, 67, 35, 4, 8, 0, 3, 0x1C),   // layer images, contexts per layer
    };
    for (const auto& header : headers) {
        const std::size_t blocks = kernelOutstandingAllocations();
        // One successful set-up is counted first, and this number then bounds the loop that makes
        // each of its allocations fail in turn.
        const std::size_t before = kernelAllocationCount();
        JbgDecoder decoder;
        ASSERT_EQ(setupDecoderAt(&decoder, header.data(), 67, 35), JbgOk);
        const std::size_t allocations = kernelAllocationCount() - before;
        releaseDecoder(&decoder);
        // A count near zero would mean that the allocations are not being counted, and the loop
        // below would then test little or nothing.
        ASSERT_GT(allocations, 10u);
        for (std::size_t n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(n);
            // The number counts from this call on and starts at 1, so n = 1 fails the first
            // allocation of the set-up that follows.
            kernelFailAllocationAt(n);
            // No release follows, because the failed set-up must already have given back the n - 1
            // blocks it got before the failure.
            EXPECT_EQ(setupDecoderAt(&decoder, header.data(), 67, 35), JbgErrNoMemory);
            // Zero switches the failure off again. Left armed, it could hit an allocation of a
            // later step or test.
            kernelFailAllocationAt(0);
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
        }
    }
}

// Resident memory of the process in bytes, or 0 where the system does not tell.
std::uint64_t residentBytes()
{
    // The first two numbers of this Linux file are the total and the resident size, both in pages.
    // The first is read only to get to the second.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    // Pages are turned into bytes at 4096 bytes each.
    return resident * 4096;
}

// Only resident memory is measured. Address space that was reserved but never written does not
// count, and that is the difference this test rests on.
TEST(DecoderSetup, hugeDeclaredImagesCostNoMemoryUntilTheirLinesArrive)
{
    if (residentBytes() == 0)
        GTEST_SKIP() << "no resident-memory figure on this system";
    // Headers of 8 GiB planes followed by four code bytes: set-up may refuse them for want of
    // address space, but must not touch the planes before lines are decoded into them.
    const struct {
        // A line of 65535 pixels takes 8192 bytes, and 2^20 such lines make 2^33 bytes, or 8 GiB,
        // for each plane. The three rows ask for such sizes as one stripe, as four whole planes
        // and as a layer image.
        const char* name;
        std::vector<std::uint8_t> header;
    } cases[] = {
        {"one stripe of every line", headerOf(0, 0, 1, 65535, 1u << 20, 1u << 20, 8, 0, 3, 0)},
        {"whole planes", headerOf(0, 0, 4, 65535, 1u << 20, 128, 8, 0, 0, 0)},
        {"layer images", headerOf(0, 1, 1, 65535, 1u << 20, 128, 8, 0, 3, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> stream = c.header;
        stream.insert(stream.end(), {0x00, 0x00, 0x00, 0x00});
        const std::uint64_t before = residentBytes();
        JbgDecoder decoder;
        // A refusal is a fair result here and leaves nothing to release, so the case is passed
        // over.
        if (setupDecoderAt(&decoder, stream.data(), 65535, 1u << 20) != JbgOk)
            continue;
        // One byte is enough because four code bytes do not complete a stripe, so no line should
        // reach the destination. It only supplies a pointer that is not null.
        std::vector<std::uint8_t> destination(1);
        EXPECT_EQ(feedStream(&decoder, stream, WholeStream, nullptr, destination.data()), JbgNeedMoreData);
        // The min keeps the unsigned difference from wrapping when the process has shrunk since
        // the first reading. The 64 MiB allowance leaves room for ordinary buffers and is still
        // far below a single 8 GiB plane.
        EXPECT_LT(residentBytes() - std::min(before, residentBytes()), std::uint64_t{64} << 20);
        // The release comes after the measurement, so that the buffers still count in it.
        releaseDecoder(&decoder);
    }
}

TEST(DecoderSetup, targetLayerAndEarlyPassesFollowTheRequest)
{
    // D = 3, 600 x 400: layers of 75 x 50, 150 x 100, 300 x 200, 600 x 400.
    const std::vector<std::uint8_t> header = headerOf(0, 3, 1, 600, 400, 5, 0, 0, 3, 0);
    // The target is the lowest layer with at least the requested lines, or the top layer if none
    // has: 199 lines need layer 2, since layer 1 has only 100, and 5000 lines get layer 3. Early
    // passes are the requested passes less the final one, at most one per layer below the target:
    // 3 passes give 2, and 9 passes at layer 2 also give 2. A request of 0 gives none and -1 gives
    // all.
    const struct {
        std::uint32_t height;
        std::int32_t passes;
        std::uint8_t target;
        std::int32_t early;
    } cases[] = {
        {400, 0, 3, 0}, {5000, 0, 3, 0}, {200, 0, 2, 0}, {199, 0, 2, 0},  {50, 0, 0, 0},  {1, 0, 0, 0},
        {400, 1, 3, 0}, {400, 2, 3, 1},  {400, 3, 3, 2}, {400, -1, 3, 3}, {400, 4, 3, 3}, {200, 9, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.height << " lines, " << c.passes << " passes");
        KernelBitmap bitmap{};
        // The width stays 600 in each case, so the expected layers show that the height makes the
        // choice.
        bitmap.width = 600;
        bitmap.height = c.height;
        LoadOptions options{c.passes};
        // The request starts zeroed and points at locals of this round. The decoder is therefore
        // used and released before the round ends.
        LoadRequest request{};
        request.bitmap = &bitmap;
        request.loadOptions = &options;
        JbgDecoder decoder;
        ASSERT_EQ(setupDecoderForRequest(&decoder, header.data(), &request), JbgOk);
        EXPECT_EQ(decoder.targetLayer, c.target);
        EXPECT_EQ(decoder.earlyPassesLeft, c.early);
        // With nothing decoded yet, the number of passes left must equal the total.
        EXPECT_EQ(decoder.earlyPassCount, static_cast<std::uint32_t>(c.early));
        releaseDecoder(&decoder);
    }
}

// ---------------------------------------------------------------------------------------------
// Data input over streams built byte by byte. Stripes without coded data decode from zero
// bits, which gives white lines under fresh contexts.

int decodeBuilt(const StreamBuilder& builder, std::size_t piece, std::uint32_t* lastPosition = nullptr)
{
    // The header is parsed here as well, to ask for the full size and to size the output. The
    // builder must therefore already hold a complete header.
    const JbgHeader header = parseHeader(builder.bytes.data());
    JbgDecoder decoder;
    int status = setupDecoderAt(&decoder, builder.bytes.data(), header.XD, header.YD);
    if (status != JbgOk)
        return status;
    // Room for each plane of each line, so a stream with P above 1 fits as well. A NEWLEN can only
    // shorten the image, so YD from the header stays an upper bound.
    std::vector<std::uint8_t> image(packedLineBytes(header.XD) * header.P * header.YD);
    // With no position wanted, the stream goes through feedStream in pieces. Otherwise one direct
    // decodeChunk call takes all data after the header, piece is not used, and the position counts
    // from the first byte after the header.
    if (lastPosition == nullptr) {
        status = feedStream(&decoder, builder.bytes, piece, nullptr, image.data());
    } else {
        *lastPosition = 0;
        MemoryRows rows{image.data()};
        status =
            decodeChunk(&decoder, builder.bytes.data() + BIHSize,
                        static_cast<std::uint32_t>(builder.bytes.size() - BIHSize), lastPosition, memoryRowSink(&rows))
                .code();
    }
    releaseDecoder(&decoder);
    return status;
}

TEST(DecoderInput, markerSegmentRules)
{
    // Four lines in stripes of two, so two stripe ends complete the image. A case that sends fewer
    // has to end in an error or in JbgNeedMoreData, unless a NEWLEN shortens the image.
    const auto twoStripes = [](std::uint8_t options) {
        return StreamBuilder({.XD = 16, .YD = 4, .L0 = 2, .options = options});
    };
    // The error rows stop right after the segment they are about or go on with valid stripe ends,
    // so the expected status can only come from that segment. NEWLEN 2 cuts the four lines to one
    // stripe, which is why a single SDNORM completes that image. The COMMENT payload must be
    // skipped by its length: the ESC RESERVE inside it would be refused if it were parsed. The
    // cut-off COMMENT declares 100 bytes and supplies 2.
    const struct {
        const char* name;
        StreamBuilder stream;
        int status;
    } cases[] = {
        {"two empty stripes", twoStripes(0).marker(MarkerSDNORM).marker(MarkerSDRST), JbgOk},
        {"marker code 0x08", twoStripes(0).marker(MarkerSDNORM).marker(0x08), JbgErrCorrupt},
        {"marker code 0xFF", twoStripes(0).marker(0xFF), JbgErrCorrupt},
        {"RESERVE", twoStripes(0).marker(MarkerRESERVE), JbgErrCorrupt},
        {"ABORT", twoStripes(0).marker(MarkerSDNORM).marker(MarkerABORT).marker(MarkerSDNORM), JbgAborted},
        {"NEWLEN without VLENGTH", twoStripes(0).newLength(3).marker(MarkerSDNORM), JbgErrCorrupt},
        {"NEWLEN larger", twoStripes(OptionVLENGTH).newLength(5), JbgErrCorrupt},
        {"NEWLEN equal", twoStripes(OptionVLENGTH).newLength(4).marker(MarkerSDNORM).marker(MarkerSDNORM), JbgOk},
        {"NEWLEN ends the image early", twoStripes(OptionVLENGTH).newLength(2).marker(MarkerSDNORM), JbgOk},
        {"ATMOVE tx = MX", twoStripes(0).atMove(0, 8).marker(MarkerSDNORM).marker(MarkerSDNORM), JbgOk},
        {"ATMOVE tx = MX + 1", twoStripes(0).atMove(0, 9), JbgErrCorrupt},
        {"COMMENT of length 0", twoStripes(0).comment({}).marker(MarkerSDNORM).marker(MarkerSDNORM), JbgOk},
        {"COMMENT holding markers",
         twoStripes(0)
             .comment({MarkerESC, MarkerRESERVE, MarkerESC, MarkerSDNORM})
             .marker(MarkerSDNORM)
             .marker(MarkerSDNORM),
         JbgOk},
        {"stream ends inside a COMMENT", twoStripes(0).marker(MarkerCOMMENT).number(100).raw({1, 2}), JbgNeedMoreData},
        {"stream ends after the 0xFF", twoStripes(0).raw({0xFF}), JbgNeedMoreData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status may not depend on the split. With pieces of one byte, each 0xFF arrives in
        // another call than its marker code, so the decoder has to remember it in between.
        for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, WholeStream})
            EXPECT_EQ(decodeBuilt(c.stream, piece), c.status);
    }

    StreamBuilder sixtyFive = twoStripes(0);
    for (int i = 0; i < 64; ++i)
        sixtyFive.atMove(static_cast<std::uint32_t>(i), 3);
    // The copy is taken while there are 64 moves, before the 65th goes into the first builder.
    StreamBuilder sixtyFour = sixtyFive;
    sixtyFour.marker(MarkerSDNORM).marker(MarkerSDNORM);
    EXPECT_EQ(decodeBuilt(sixtyFour, WholeStream), JbgOk);
    // No stripe end follows, so the refusal has to come with the 65th move itself. If the move
    // were accepted, the result would be JbgNeedMoreData.
    sixtyFive.atMove(0, 3);
    EXPECT_EQ(decodeBuilt(sixtyFive, WholeStream), JbgErrCorrupt);
}

TEST(DecoderInput, completeImageStopsBeforeTrailingBytes)
{
    StreamBuilder stream({.XD = 16, .YD = 4, .L0 = 2, .options = 0});
    stream.marker(MarkerSDNORM).marker(MarkerSDNORM);
    // The end is measured before the trailing bytes are added. The header is taken off because
    // decodeBuilt reports positions from the first byte after it.
    const std::uint32_t end = static_cast<std::uint32_t>(stream.bytes.size() - BIHSize);
    stream.raw({0x12, 0xFF, 0x01});
    std::uint32_t position = 0;
    EXPECT_EQ(decodeBuilt(stream, WholeStream, &position), JbgOk);
    // The status alone would not show whether the trailing bytes were read. The position must stop
    // right behind the second stripe end.
    EXPECT_EQ(position, end);
}

TEST(DecoderInput, refusesMissingArguments)
{
    const std::vector<std::uint8_t> header = headerOf(0, 0, 1, 16, 4, 2, 8, 0, 3, 0);
    JbgDecoder decoder;
    // The decoder is valid, and each call below has one wrong argument among good ones, so a
    // refusal can only be due to that argument.
    ASSERT_EQ(setupDecoderAt(&decoder, header.data(), 16, 4), JbgOk);
    const std::uint8_t byte = 0;
    // 16 pixels take 2 bytes, and 4 lines of them make 8.
    std::uint8_t image[8];
    std::uint32_t position = 0;
    MemoryRows rows{image};
    const DecoderLineSink sink = memoryRowSink(&rows);
    EXPECT_EQ(decodeChunk(&decoder, nullptr, 1, &position, sink), JbgErrBadParameter);
    EXPECT_EQ(decodeChunk(&decoder, &byte, 0, &position, sink), JbgErrBadParameter);
    EXPECT_EQ(decodeChunk(&decoder, &byte, 1, nullptr, sink), JbgErrBadParameter);
    // The last call passes a sink without a callback, which must be refused before any line is
    // ready for delivery.
    EXPECT_EQ(decodeChunk(&decoder, &byte, 1, &position, DecoderLineSink{nullptr, nullptr}), JbgErrBadParameter);
    releaseDecoder(&decoder);
}

// A deterministic-prediction table that knows every pixel: the differential layer comes out
// of the table alone and takes no byte of its stripe data.
TEST(DecoderLayers, determinedPixelsTakeNoDecoding)
{
    StreamBuilder stream({.D = 1, .XD = 20, .YD = 6, .L0 = 3, .MX = 0, .options = OptionDPON});
    stream.marker(MarkerSDNORM).marker(MarkerSDNORM);   // layer 0 (10 x 3) and layer 1 (20 x 6)
    // Both colours are tried. White alone could also come from stripes that decode from zero bits,
    // while black can only come from the table.
    for (std::uint8_t value : {std::uint8_t{0}, std::uint8_t{1}}) {
        std::vector<std::uint8_t> table(DPTableSize, value);
        JbgDecoder decoder;
        ASSERT_EQ(setupDecoderAt(&decoder, stream.bytes.data(), 20, 6), JbgOk);
        // The table is put in after set-up, so that set-up cannot replace the pointer. The vector
        // keeps the ownership and has to outlive the feed and the release.
        decoder.dpTable = table.data();
        // 20 pixels take 3 bytes a line. The fill 0xAA equals none of the expected bytes, so a
        // byte that was never written fails the checks.
        std::vector<std::uint8_t> image(3 * 6, 0xAA);
        EXPECT_EQ(feedStream(&decoder, stream.bytes, WholeStream, nullptr, image.data()), JbgOk);
        releaseDecoder(&decoder);
        // The 4 unused bits at the end of the line must stay 0 even when the table says black.
        const std::uint8_t lastByte = value != 0 ? 0xF0 : 0x00;   // 20 pixels: 4 in the last byte
        for (int y = 0; y < 6; ++y) {
            EXPECT_EQ(image[y * 3], value != 0 ? 0xFF : 0x00);
            EXPECT_EQ(image[y * 3 + 1], value != 0 ? 0xFF : 0x00);
            EXPECT_EQ(image[y * 3 + 2], lastByte);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Per-pixel steps, checked against bits worked out by hand.

using decodercontexts::dpIndex;

// Registers for pixel (x, y) of a differential layer with exactly one black pixel, given
// relative to (x, y) on layer d (lowerLayer false) or to (X, Y) on layer d - 1.
std::uint32_t dpIndexWithOnePixel(std::uint32_t x, std::uint32_t y, bool lowerLayer, int dx, int dy)
{
    // r0, r1 and r2 hold the current line and the two above it on layer d. n0 and nm1 hold lines Y
    // and Y - 1 of layer d - 1. All but one bit stay 0, so the result shows where a single pixel
    // lands in the index.
    std::uint32_t r0 = 0, r1 = 0, r2 = 0, n0 = 0, nm1 = 0;
    // The pixel at x itself is bit 15, its left neighbour (k = -1) bit 16 and its right neighbour
    // (k = 1) bit 14.
    const auto highRegisterBit = [](int k) { return 1u << (15 - k); };   // bit 15 - k = pixel x + k
    if (!lowerLayer) {
        // On the current line only pixels to the left are already decoded, so dx must be negative
        // here: -1 gives bit 0 and -2 gives bit 1. A dx of 0 or more would make the shift count
        // negative.
        if (dy == 0)
            r0 = 1u << (-dx - 1);   // bit j = pixel x - 1 - j
        else if (dy == -1)
            r1 = highRegisterBit(dx);
        else
            r2 = highRegisterBit(dx);
    } else {
        if (dy == 0)
            n0 = highRegisterBit(dx);
        else
            nm1 = highRegisterBit(dx);
    }
    return dpIndex(x, y, r0, r1, r2, n0, nm1);
}

TEST(DecoderContexts, deterministicPredictionIndexBits)
{
    // The low bits of x and y pick one of four phases, whose index ranges follow one another.
    // Phases 0 to 3 start at 0, 256, 768 and 2816 and hold 256, 512, 2048 and 4096 entries, for 8,
    // 9, 11 and 12 pixels. For (5, 3), both odd, the pixel at (-2, -2) has bit 0x800, so the index
    // is 2816 + 2048 = 4864.
    const struct {
        std::uint32_t x, y;
        bool lower;
        int dx, dy;
        std::uint32_t expected;
    } cases[] = {
        // phase 0: even line, even column
        {4, 2, true, 0, -1, 0x001},
        {4, 2, true, -1, -1, 0x002},
        {4, 2, true, 0, 0, 0x004},
        {4, 2, true, -1, 0, 0x008},
        {4, 2, false, -1, 0, 0x010},
        {4, 2, false, 1, -1, 0x020},
        {4, 2, false, 0, -1, 0x040},
        {4, 2, false, -1, -1, 0x080},
        // phase 1: even line, odd column
        {5, 2, false, -1, 0, 256 + 0x010},
        {5, 2, false, -2, 0, 256 + 0x020},
        {5, 2, false, 0, -1, 256 + 0x040},
        {5, 2, false, -1, -1, 256 + 0x080},
        {5, 2, false, -2, -1, 256 + 0x100},
        // phase 2: odd line, even column
        {4, 3, false, 1, -2, 768 + 0x100},
        {4, 3, false, 0, -2, 768 + 0x200},
        {4, 3, false, -1, -2, 768 + 0x400},
        {4, 3, false, 1, -1, 768 + 0x020},
        // phase 3: odd line, odd column
        {5, 3, false, -2, -1, 2816 + 0x100},
        {5, 3, false, 0, -2, 2816 + 0x200},
        {5, 3, false, -1, -2, 2816 + 0x400},
        {5, 3, false, -2, -2, 2816 + 0x800},
        {5, 3, true, -1, 0, 2816 + 0x008},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " (" << c.dx << ", " << c.dy << ")"
                                        << (c.lower ? " lower" : ""));
        EXPECT_EQ(dpIndexWithOnePixel(c.x, c.y, c.lower, c.dx, c.dy), c.expected);
    }
    EXPECT_EQ(dpIndex(4, 2, 0, 0, 0, 0, 0), 0u);
    // All register bits are set, including those of pixels outside the template. The result must
    // still be the last index, 2816 + 4095 = 6911, so stray bits have to be masked off.
    EXPECT_EQ(dpIndex(5, 3, ~0u, ~0u, ~0u, ~0u, ~0u), 2816u + 0xFFF);
}

// The in-line decisions of the stripe decoders against the plain operation, over data with
// stuffed bytes, a marker and every way of running out.
TEST(ArithDecoding, inlineDecisionsMatchDecodePixel)
{
    // The fixed seed gives the same data, contexts and splits in every run, so a failing decision
    // number can be found again.
    std::mt19937 random(11);
    std::vector<std::uint8_t> data(600);
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>(random());
    // A random 0xFF followed by a code other than 0 would end the stripe data by chance. Making
    // each such pair a stuffed byte leaves the marker placed below as the intended end.
    for (std::size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == 0xFF)
            data[i + 1] = 0x00;
    data[40] = 0xFF;   // one more stuffed byte
    data[41] = 0x00;
    data[500] = 0xFF;   // the stripe data end here
    data[501] = MarkerSDNORM;

    std::vector<std::uint8_t> plainContexts(ContextCount, 0), inlineContexts(ContextCount, 0);
    ArithDecoder plain{};
    plain.contextStates = plainContexts.data();
    // The copy shares the context pointer at first. It gets its own table on the next line, as
    // otherwise each decision would adapt the same states twice.
    ArithDecoder inlined = plain;
    inlined.contextStates = inlineContexts.data();
    beginStripeDecoding(&plain);
    beginStripeDecoding(&inlined);
    plain.readPos = inlined.readPos = data.data();

    std::size_t available = 0;
    for (int decision = 0; decision < 8000; ++decision) {
        // Two decisions in three use contexts 0 to 7, which adapt far from their start. Every
        // third draws from 1024 contexts, so fresh states keep turning up among the adapted ones.
        const int context = static_cast<int>(random() % 1024) & (decision % 3 == 0 ? 0x3FF : 0x7);
        // A decision that runs out of data is tried again with more until both decoders can make
        // it. The same context is kept, so the retry goes on with the same decision.
        for (;;) {
            plain.readEnd = inlined.readEnd = data.data() + available;
            int bit = -1;
            // The bit is replaced by -1 unless the call succeeds, which makes it comparable with
            // the value got below.
            const int expected = decodePixel(&plain, context, &bit) == JbgOk ? bit : -1;
            ArithDecoder a = inlined;
            const arithdecoding::Decision outcome = arithdecoding::decide(a, a.contextStates + context);
            // -1 stands for a decision that could not be made for want of data.
            const int got =
                arithdecoding::isDecided(outcome) ? static_cast<int>(arithdecoding::decidedBit(outcome)) : -1;
            // The state is written back even when no decision was made, because the bytes already
            // taken in must not be read again on the retry.
            inlined = a;
            // Both must run short at the same decision. The read position and status are compared
            // after each failed try as well.
            ASSERT_EQ(got < 0, expected < 0) << "decision " << decision;
            ASSERT_EQ(inlined.readPos, plain.readPos);
            ASSERT_EQ(inlined.status, plain.status);
            if (expected >= 0) {
                ASSERT_EQ(got, expected) << "decision " << decision;
                break;
            }
            // One to three more bytes are released, never beyond the 600 of the buffer. This puts
            // the end of the data inside stuffed pairs and before the marker code as well.
            available = std::min(data.size(), available + 1 + random() % 3);   // a split anywhere
        }
        // The registers are compared only once the decision is made. While data are short, only
        // the read position and the status have to agree.
        ASSERT_EQ(inlined.codeRegister, plain.codeRegister);
        ASSERT_EQ(inlined.intervalSize, plain.intervalSize);
        ASSERT_EQ(inlined.bitCount, plain.bitCount);
    }
    // This shows that the 8000 decisions went past the marker at byte 500. Otherwise the end of
    // the data would not have been tested.
    EXPECT_EQ(plain.status, ArithMarkerSeen);
    EXPECT_TRUE(plainContexts == inlineContexts);
}

// ---------------------------------------------------------------------------------------------
// Line delivery

int decodeWithCallback(const std::vector<std::uint8_t>& stream, CallbackLoad& load, std::size_t piece = WholeStream)
{
    JbgDecoder decoder;
    // The load's request sets the size and the passes, and its callback collects the lines. That
    // is why the feed below gets no destination memory.
    int status = setupDecoderForRequest(&decoder, stream.data(), &load.request);
    if (status != JbgOk)
        return status;
    status = feedStream(&decoder, stream, piece, &load.request, nullptr);
    releaseDecoder(&decoder);
    return status;
}

TEST(DecoderDelivery, earlyPassesCarryPassAndLineFlags)
{
    const std::vector<std::uint8_t> stream = conformanceFile("v70_d3_600x400_text.jbg");
    // The last argument, -1, asks for an early pass from each layer below the target.
    CallbackLoad load(600, 400, 1, FormatJbigFile, -1);
    EXPECT_EQ(decodeWithCallback(stream, load), JbgOk);
    const struct {
        std::uint32_t height;
        std::uint32_t pass;
        const char* raw;
    } layers[] = {{50, 1, "v70_d3_600x400_text.layer0.raw"},
                  {100, 0, "v70_d3_600x400_text.layer1.raw"},
                  {200, 0, "v70_d3_600x400_text.layer2.raw"},
                  {400, 2, "v70_d3_600x400_text.raw"}};
    // An assertion that ends the test is needed here, because the loop below indexes the collected
    // lines without further checks.
    ASSERT_EQ(load.collector.lines.size(), 50u + 100 + 200 + 400);
    std::size_t at = 0;
    for (const auto& layer : layers) {
        SCOPED_TRACE(layer.raw);
        const std::vector<std::uint8_t> raw = conformanceFile(layer.raw);
        // This is the number of bytes in a line of this layer: 10, 19, 38 and 75 for widths of 75,
        // 150, 300 and 600 pixels.
        const std::size_t width = raw.size() / layer.height;
        // The counter at runs on through all passes, while y and the line numbers start again at 0
        // in each.
        for (std::uint32_t y = 0; y < layer.height; ++y, ++at) {
            const CollectedLine& line = load.collector.lines[at];
            ASSERT_EQ(line.number, y);
            std::uint32_t flags = layer.pass | (y == 0 ? LineFlagFirstLine : 0u);
            if (y + 1 == layer.height)
                flags |= LineFlagLastLine;
            EXPECT_EQ(line.flags, flags);
            // A narrower layer fills the start of the 75-byte line; the rest stays 0.
            std::vector<std::uint8_t> expected(75, 0);
            std::copy(raw.begin() + static_cast<std::ptrdiff_t>(y * width),
                      raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * width), expected.begin());
            ASSERT_TRUE(line.bytes == expected) << "line " << y;
        }
    }
}

TEST(DecoderDelivery, requestedHalfSizeDeliversTheLayerBelowAsTheOnlyPass)
{
    const std::vector<std::uint8_t> stream = conformanceFile("v64_d2_9x7.jbg");
    // 9 x 7 halved and rounded up is 5 x 4, the size of layer 1, so the top layer is not
    // delivered.
    CallbackLoad load(5, 4, 1, FormatJbigFile, 0);
    EXPECT_EQ(decodeWithCallback(stream, load, 3), JbgOk);
    const std::vector<std::uint8_t> raw = conformanceFile("v64_d2_9x7.layer1.raw");
    ASSERT_EQ(load.collector.lines.size(), 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        // The only pass is the first and the last at once, so both pass bits, 1 and 2, are set on
        // each line.
        EXPECT_EQ(load.collector.lines[y].flags & 3u, 3u);
        // Five pixels fit in one byte, so line y of the raw file is simply byte y.
        EXPECT_EQ(load.collector.lines[y].bytes[0], raw[y]);
    }
    EXPECT_EQ(load.collector.lines[0].flags & LineFlagFirstLine, LineFlagFirstLine);
    EXPECT_EQ(load.collector.lines[3].flags & LineFlagLastLine, LineFlagLastLine);
}

TEST(DecoderDelivery, bitReversedFormatAndNarrowRequest)
{
    const std::vector<std::uint8_t> stream = conformanceFile("v13_600x400_text.jbg");
    const std::vector<std::uint8_t> raw = conformanceFile("v13_600x400_text.raw");
    // The height stays 400, so the layer does not change and a narrower request gets the start of
    // each line. A width of 1 still takes a whole byte.
    const struct {
        std::int32_t format;
        std::uint32_t width;
    } cases[] = {{FormatJbigBitReversed, 600}, {FormatJbigFile, 100}, {FormatJbigBitReversed, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        CallbackLoad load(c.width, 400, 1, c.format, 0);
        EXPECT_EQ(decodeWithCallback(stream, load), JbgOk);
        ASSERT_EQ(load.collector.lines.size(), 400u);
        const std::size_t bytes = packedLineBytes(c.width);
        for (std::uint32_t y = 0; y < 400; ++y) {
            // Width 100 takes 13 bytes, or 104 pixels. The expected bytes come unmasked from the
            // image, so pixels 100 to 103 are delivered as they are and not cleared.
            std::vector<std::uint8_t> expected(raw.begin() + y * 75, raw.begin() + y * 75 + bytes);
            if (c.format == FormatJbigBitReversed)
                reverseBitsInBytes(expected.data(), static_cast<std::int64_t>(expected.size()));
            ASSERT_TRUE(load.collector.lines[y].bytes == expected) << "line " << y;
        }
    }
}

TEST(DecoderDelivery, declinedLineEndsOnlyThatStripesDeliveries)
{
    const std::vector<std::uint8_t> stream = conformanceFile("v13_600x400_text.jbg");   // 8 stripes of 50
    CallbackLoad load(600, 400, 1, FormatJbigFile, 0);
    load.collector.declineAfter = 3;
    // Declining lines is no error: decoding goes on to the end and reports JbgOk.
    EXPECT_EQ(decodeWithCallback(stream, load), JbgOk);
    std::vector<std::uint32_t> offered;
    for (const auto& line : load.collector.lines)
        offered.push_back(line.number);
    // Each of the seven later stripes offers its first line again, at a multiple of 50. That line
    // is declined too, so the rest of its stripe is not offered.
    EXPECT_EQ(offered, (std::vector<std::uint32_t>{0, 1, 2, 3, 50, 100, 150, 200, 250, 300, 350}));
}

TEST(DecoderDelivery, failedDeliveryAllocationIsReported)
{
    const std::vector<std::uint8_t> stream = conformanceFile("v46_p2_gradient.jbg");
    // The delivery's buffers are allocated once: the plane pointers and the merged line as the
    // set-up's last two allocations, the line handed to the callback as the first of the feed.
    std::size_t setupAllocations = 0;
    {
        CallbackLoad load(65, 40, 2, FormatJbigFile, 0);
        JbgDecoder decoder;
        const std::size_t before = kernelAllocationCount();
        ASSERT_EQ(setupDecoderForRequest(&decoder, stream.data(), &load.request), JbgOk);
        // The count makes it possible to name the last allocations of set-up by number. If set-up
        // gains an allocation behind the delivery's buffers, the failures below no longer hit
        // those two.
        setupAllocations = kernelAllocationCount() - before;
        releaseDecoder(&decoder);
    }
    // With a count of 1, the first case below would arm number 0, which means no failure at all.
    ASSERT_GT(setupAllocations, 2u);
    const struct {
        std::size_t failAt;
        bool inSetup;
    } failures[] = {{setupAllocations - 1, true}, {setupAllocations, true}, {1, false}};
    for (const auto& failure : failures) {
        SCOPED_TRACE(testing::Message() << failure.failAt << (failure.inSetup ? " of the set-up" : " of the feed"));
        CallbackLoad load(65, 40, 2, FormatJbigFile, 0);
        JbgDecoder decoder;
        // The count is taken after the load is built, so only what the decoder allocates is
        // compared.
        const std::size_t blocks = kernelOutstandingAllocations();
        // For a failure in the feed, nothing is armed yet. Otherwise number 1 would hit the first
        // allocation of set-up.
        if (failure.inSetup)
            kernelFailAllocationAt(failure.failAt);
        int status = setupDecoderForRequest(&decoder, stream.data(), &load.request);
        // The failure is disarmed before the status is looked at, so that none stays armed,
        // whatever set-up returned.
        kernelFailAllocationAt(0);
        if (status == JbgOk) {
            if (!failure.inSetup)
                kernelFailAllocationAt(failure.failAt);
            status = feedStream(&decoder, stream, WholeStream, &load.request, nullptr);
            kernelFailAllocationAt(0);
            // After a successful set-up the decoder must be released even though the feed failed.
            // If set-up failed, this block is not entered.
            releaseDecoder(&decoder);
        }
        EXPECT_EQ(status, JbgErrNoMemory);
        // The line buffer is missing, so no callback may have been made, not even for a first
        // line.
        EXPECT_TRUE(load.collector.lines.empty());
        EXPECT_EQ(kernelOutstandingAllocations(), blocks);
    }
}

TEST(DecoderDelivery, planeMerges)
{
    // P = 8: plane 7 is the top bit in binary; Gray 0xC0 (planes 0 and 1 set) is 0x80.
    std::uint8_t planes8[8][1] = {};
    const std::uint8_t* lines8[8];
    for (int j = 0; j < 8; ++j)
        lines8[j] = planes8[j];
    // The top bit of a plane byte is pixel 0. With 8 planes each pixel fills one output byte, so
    // only out8[0] may change.
    planes8[7][0] = 0x80;
    std::uint8_t out8[8];
    EXPECT_EQ(mergePlanesBinary(8, out8, sizeof out8, lines8, 1), JbgOk);
    EXPECT_EQ(out8[0], 0x80);
    EXPECT_EQ(out8[1], 0x00);
    planes8[7][0] = 0;
    // In the Gray merge plane 0 is the top bit, the other way round from the binary merge. Its 1
    // is kept, plane 1 gives 1 XOR 1 = 0, and the remaining bits stay 0, which makes 0x80.
    planes8[0][0] = 0x80;
    planes8[1][0] = 0x80;
    JbgDecoder gray{};
    gray.P = 8;
    EXPECT_EQ(mergePlanesGray(&gray, out8, lines8, 1), JbgOk);
    EXPECT_EQ(out8[0], 0x80);

    // P = 24: plane 23 supplies the first bit of each pixel.
    std::uint8_t planes24[24][1] = {};
    const std::uint8_t* lines24[24];
    for (int j = 0; j < 24; ++j)
        lines24[j] = planes24[j];
    planes24[23][0] = 0x40;   // pixel 1
    planes24[0][0] = 0x80;    // pixel 0, lowest bit
    std::uint8_t out24[24];
    EXPECT_EQ(mergePlanesBinary(24, out24, sizeof out24, lines24, 1), JbgOk);
    // Each pixel takes 3 bytes. Plane 0 is the lowest bit of pixel 0, so it lands in byte 2 as 1.
    // Plane 23 is the top bit of pixel 1, so it lands in byte 3 as 0x80.
    EXPECT_EQ((std::vector<std::uint8_t>(out24, out24 + 6)), (std::vector<std::uint8_t>{0, 0, 1, 0x80, 0, 0}));

    // P = 4, width 9: the ninth pixel (bit 7 of byte 1) is merged in both ways.
    std::uint8_t planes4[4][2] = {{0, 0x80}, {0, 0x80}, {0, 0}, {0, 0x80}};
    const std::uint8_t* lines4[4] = {planes4[0], planes4[1], planes4[2], planes4[3]};
    // Two pixels share an output byte, so the ninth pixel is the high half of byte 4. The low half
    // belongs to the padding bits of the line and stays 0.
    std::uint8_t out4[8];
    EXPECT_EQ(mergePlanesBinary(4, out4, sizeof out4, lines4, 2), JbgOk);
    // Planes 3, 2, 1 and 0 hold 1, 0, 1 and 1 for this pixel, read from the highest plane down.
    EXPECT_EQ(out4[4], 0xB0);   // value 0b1011
    JbgDecoder gray4{};
    gray4.P = 4;
    EXPECT_EQ(mergePlanesGray(&gray4, out4, lines4, 2), JbgOk);
    // Step by step: 1, then 1 XOR 1 = 0, then 0 XOR 0 = 0, then 1 XOR 0 = 1.
    EXPECT_EQ(out4[4], 0x90);   // Gray 1101, plane 0 first, is binary 1001
    EXPECT_EQ(mergePlanesBinary(4, nullptr, 8, lines4, 2), JbgErrBadParameter);
}

// The whole-byte merges against the pixel-by-pixel definition, for every plane count and a range
// of widths: a binary merge whose output is one byte longer than the source bits takes the
// bit-by-bit form, and the Gray merge is worked out here one pixel at a time.
TEST(DecoderDelivery, byteMergesMatchTheBitwiseDefinition)
{
    testsupport::XorShift random{77};
    for (const int planes : {2, 3, 4, 5, 6, 7, 8, 12, 16, 24, 32}) {
        // Line lengths from 1 to 9 bytes lie on both sides of 8, so a merge that works on several
        // bytes at a time also has to handle a remainder.
        for (std::size_t bytes = 1; bytes <= 9; ++bytes) {
            SCOPED_TRACE(testing::Message() << planes << " planes, " << bytes << " bytes a line");
            std::vector<std::vector<std::uint8_t>> lines(static_cast<std::size_t>(planes),
                                                         std::vector<std::uint8_t>(bytes));
            std::vector<const std::uint8_t*> pointers;
            for (auto& line : lines) {
                for (std::uint8_t& b : line)
                    b = static_cast<std::uint8_t>(random.next() >> 24);
                pointers.push_back(line.data());
            }
            const std::size_t size = bytes * static_cast<std::size_t>(planes);
            // The one extra byte is what selects the bit-by-bit form, so both forms run on the
            // same planes in one build.
            std::vector<std::uint8_t> fast(size), bitwise(size + 1);
            EXPECT_EQ(mergePlanesBinary(planes, fast.data(), fast.size(), pointers.data(), bytes), JbgOk);
            EXPECT_EQ(mergePlanesBinary(planes, bitwise.data(), bitwise.size(), pointers.data(), bytes), JbgOk);
            // The extra byte is left out, since it has no counterpart in the fast result.
            EXPECT_EQ(fast, std::vector<std::uint8_t>(bitwise.begin(), bitwise.end() - 1));
            // The Gray merge is checked here only for up to 8 planes.
            if (planes > 8)
                continue;
            JbgDecoder gray{};
            gray.P = static_cast<std::uint8_t>(planes);
            std::vector<std::uint8_t> merged(size), expected(size, 0);
            EXPECT_EQ(mergePlanesGray(&gray, merged.data(), pointers.data(), bytes), JbgOk);
            for (std::size_t x = 0; x < 8 * bytes; ++x) {
                std::uint32_t value = 0;   // plane 0 on top, each further bit XOR the one above
                // The low bit of value is the binary bit found last, so it is XORed into the next
                // plane's bit. Gray bits 1, 1, 0 give 1, then 2, then 4, which is binary 100.
                for (int j = 0; j < planes; ++j)
                    value = (value << 1) |
                            (((lines[static_cast<std::size_t>(j)][x / 8] >> (7 - x % 8)) & 1u) ^ (value & 1u));
                for (int k = planes - 1; k >= 0; --k) {
                    // Pixels are packed without gaps, the highest bit first. With 3 planes, pixel
                    // 2 starts at bit 6: its top bit goes to byte 0 under mask 0x02 and its
                    // lowest, bit 8, to byte 1 under mask 0x80.
                    const std::size_t bit =
                        x * static_cast<std::size_t>(planes) + static_cast<std::size_t>(planes - 1 - k);
                    if ((value >> k) & 1u)
                        expected[bit / 8] = static_cast<std::uint8_t>(expected[bit / 8] | (0x80u >> (bit % 8)));
                }
            }
            EXPECT_EQ(merged, expected);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile input: mutated conformance streams never read outside their buffers, never hang and
// release everything (the sanitizer build checks the first, the listener the last).

TEST(DecoderHostile, mutatedStreamsAreRefusedOrDecodedSafely)
{
    // One generator runs through all streams and rounds. Adding a draw, a stream or an edit kind
    // changes each mutation after it, so a failure seen earlier may no longer turn up at the same
    // place.
    std::mt19937 random(2024);
    for (const char* name : {"v13_600x400_text", "v19_at_mx8_moves", "v30_comments", "v46_p2_gradient", "v60_d3_lrltwo",
                             "v62_d2_p2_sdrst", "v68_d2_p8", "v40_newlen_in_last_stripe"}) {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> original = conformanceFile(std::string(name) + ".jbg");
        for (int round = 0; round < 60; ++round) {
            std::vector<std::uint8_t> stream = original;
            // One to six edits build on each other, so a later edit may hit bytes that an earlier
            // one inserted.
            const int edits = 1 + static_cast<int>(random() % 6);
            for (int e = 0; e < edits; ++e) {
                // The position lies behind the header. The modulus must not be 0, which the length
                // check at the end of each edit ensures.
                const std::size_t at = BIHSize + random() % (stream.size() - BIHSize);
                switch (random() % 4) {
                case 0:
                    stream[at] = static_cast<std::uint8_t>(random());
                    break;
                case 1:
                    // Putting in 0xFF with a code from 0 to 8 makes marker segments turn up in the
                    // middle of coded data, or a stuffed byte when the code is 0.
                    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                  {0xFF, static_cast<std::uint8_t>(random() % 9)});
                    break;
                case 2:
                    // Cutting at the position may leave nothing but the header.
                    stream.resize(at);
                    break;
                default:
                    // Header fields that keep the buffers small: D, P, MX, order, options.
                    stream[std::vector<std::size_t>{1, 2, 16, 18, 19}[random() % 5]] =
                        static_cast<std::uint8_t>(random() % 40);
                    break;
                }
                // At least one data byte is kept, so that the next edit has a position to choose
                // and the decoder has something to read.
                if (stream.size() <= BIHSize)
                    stream.push_back(0);
            }
            // Both runs get the same mutated bytes. Their results are not compared with each
            // other, only with the statuses allowed below.
            for (std::size_t piece : {std::size_t{7}, WholeStream}) {
                const DecodeOutcome outcome = decodeFull(stream, piece);
                // A changed header may be refused at set-up, which ends this run without any
                // decoding to judge.
                if (outcome.setupStatus != JbgOk)
                    continue;
                // A mutated stream may also decode to the end, only with other pixels, so JbgOk is
                // allowed. Any other status, such as JbgErrBadParameter or JbgErrNoMemory, fails
                // the test.
                EXPECT_TRUE(outcome.status == JbgOk || outcome.status == JbgNeedMoreData ||
                            outcome.status == JbgAborted || outcome.status == JbgErrCorrupt)
                    << outcome.status;
            }
        }
    }
}

}   // namespace
