// Streams that carry their own deterministic-prediction table behind the header: the table is
// read in chunks of any size, from a file and from memory, predicts every differential layer,
// and the palette segment and the height scan are found behind it.
#include <gtest/gtest.h>

#include <cstring>

#include "DecoderTestSupport.h"
#include "EncoderInternal.h"
#include "EncoderTestImages.h"
#include "JbgFilterInternal.h"
#include "KernelTesting.h"
#include "SaveLines.h"
#include "TestSupport.h"

using namespace encodertest;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string tablePath(const std::string& name)
{
    return testsupport::dataPath("privatetable/" + name);
}

std::string interopPath(const std::string& name)
{
    return testsupport::dataPath("dpinterop/" + name);
}

using dectest::layerBytes;
using dectest::layerOf;
using dectest::LayerSize;

// The layer through the data-input stage, in pieces of `piece` bytes.
TestImage decodeInPieces(const Bytes& stream, unsigned layer, std::size_t piece, int* status)
{
    const LayerSize size = layerOf(stream, layer);
    const dectest::DecodeOutcome outcome =
        dectest::decodeToMemory(stream, piece, size.width, size.height, layerBytes(stream, layer));
    *status = outcome.setupStatus == JbgOk ? outcome.status : outcome.setupStatus;
    return fromDecodedLines(outcome.image, size.width, size.height, stream[2]);
}

// The layer through fltLoadBuffer; the destination starts as 0xA5 so that untouched bytes show.
TestImage decodeBuffer(const Bytes& stream, unsigned layer, int* status, Bytes* destination = nullptr)
{
    const LayerSize size = layerOf(stream, layer);
    Bytes lines(layerBytes(stream, layer) + 16, 0xA5);
    *status = fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                            reinterpret_cast<std::intptr_t>(lines.data()), 0, size.width, size.height, 0, 0, 0);
    if (destination != nullptr)
        *destination = lines;
    return fromDecodedLines(lines, size.width, size.height, stream[2]);
}

// The layer through fltLoad from a file, planes merged as plain binary; `shortRead` makes the
// read after the header's move one byte, so that the table arrives over several reads.
TestImage decodeFile(const Bytes& stream, unsigned layer, bool shortRead, int* status, std::size_t* lineCount)
{
    const LayerSize size = layerOf(stream, layer);
    testsupport::TempFile file("private.jbg");
    testsupport::writeFile(file.path(), stream);
    dectest::CallbackLoad load(size.width, size.height, stream[2], FormatJbigPlain, 0);
    load.request.fileName = file.c_str();
    if (shortRead)
        kernelInjectFileFault(KernelFileRead, 2, 1);
    *status = fltLoad(&load.request);
    kernelClearFileFaults();
    *lineCount = load.collector.lines.size();
    Bytes lines(layerBytes(stream, layer), 0);
    const std::size_t lineBytes = packedLineBytes(size.width) * stream[2];
    for (const dectest::CollectedLine& line : load.collector.lines)
        if (line.number < size.height && line.bytes.size() == lineBytes)
            std::memcpy(lines.data() + line.number * lineBytes, line.bytes.data(), lineBytes);
    return fromDecodedLines(lines, size.width, size.height, stream[2]);
}

// Every path gives `expected` for the layer: pieces of 1 and 1024 bytes, memory, a file read
// whole and a file read in uneven pieces.
void expectEveryPathGives(const Bytes& stream, unsigned layer, const TestImage& expected)
{
    SCOPED_TRACE(testing::Message() << "layer " << layer);
    int status = 0;
    for (std::size_t piece : {std::size_t{1}, std::size_t{1024}}) {
        SCOPED_TRACE(testing::Message() << "pieces of " << piece);
        EXPECT_EQ(decodeInPieces(stream, layer, piece, &status), expected);
        EXPECT_EQ(status, JbgOk);
    }
    EXPECT_EQ(decodeBuffer(stream, layer, &status), expected);
    EXPECT_EQ(status, JbgOk);
    for (bool shortRead : {false, true}) {
        SCOPED_TRACE(shortRead ? "file, short read" : "file");
        std::size_t lines = 0;
        EXPECT_EQ(decodeFile(stream, layer, shortRead, &status, &lines), expected);
        EXPECT_EQ(status, JbgOk);
        EXPECT_EQ(lines, layerOf(stream, layer).height);
    }
}

struct OracleStream {
    const char* stream;
    const char* image;       // the top layer
    const char* extension;   // of the lower layers' files
};

const OracleStream oracleStreams[] = {
    {"text_d0.jbg", "text_200x150.pbm", "pbm"},       {"text_d1.jbg", "text_200x150.pbm", "pbm"},
    {"dither_d2.jbg", "dither_160x120.pbm", "pbm"},   {"grey8_d1.jbg", "grey8_120x90.pgm", "pgm"},
    {"text_d2_mixed.jbg", "text_200x150.pbm", "pbm"},
};

TEST(PrivateDpTable, streamsOfTheIndependentEncoderDecodeAtEveryLayer)
{
    for (const OracleStream& c : oracleStreams) {
        SCOPED_TRACE(c.stream);
        const Bytes stream = testsupport::readFile(tablePath(c.stream));
        ASSERT_GE(stream.size(), BIHSize + PrivateDPTableSize);
        ASSERT_EQ(stream[19] & 7, OptionDPON | OptionDPPRIV);
        const unsigned D = stream[1];
        for (unsigned layer = 0; layer <= D; ++layer) {
            const std::string base(c.stream, std::strlen(c.stream) - 4);
            const TestImage expected =
                layer == D ? readNetpbm(interopPath(c.image))
                           : readNetpbm(tablePath(base + ".layer" + std::to_string(layer) + "." + c.extension));
            expectEveryPathGives(stream, layer, expected);
        }
    }
}

// The stream's table, not the decoder's own, decides: with the default table put in its place
// the pixels that the stream's table leaves to be coded come out wrong.
TEST(PrivateDpTable, theStreamsTableIsTheOneThatPredicts)
{
    Bytes stream = testsupport::readFile(tablePath("text_d2_mixed.jbg"));
    const TestImage original = readNetpbm(interopPath("text_200x150.pbm"));
    int status = 0;
    EXPECT_EQ(decodeBuffer(stream, 2, &status), original);
    Bytes ours(PrivateDPTableSize);
    derivePrivateDpTable(ours.data());
    ASSERT_FALSE(std::equal(ours.begin(), ours.end(), stream.begin() + BIHSize));
    std::copy(ours.begin(), ours.end(), stream.begin() + BIHSize);
    EXPECT_NE(decodeBuffer(stream, 2, &status), original);
}

// A stream that ends inside the table, or right behind it, has delivered nothing: the load asks
// for more data.
TEST(PrivateDpTable, aStreamCutInsideTheTableDeliversNoLine)
{
    const Bytes whole = testsupport::readFile(tablePath("text_d1.jbg"));
    for (std::size_t kept : {std::size_t{1}, std::size_t{1000}, PrivateDPTableSize - 1}) {
        SCOPED_TRACE(testing::Message() << kept << " table bytes");
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(BIHSize + kept));
        int status = 0;
        std::size_t lines = 99;
        decodeFile(cut, 1, false, &status, &lines);
        EXPECT_EQ(status, JbgNeedMoreData);
        EXPECT_EQ(lines, 0u);
        Bytes destination;
        decodeBuffer(cut, 1, &status, &destination);
        EXPECT_EQ(status, JbgNeedMoreData);
        EXPECT_TRUE(std::all_of(destination.begin(), destination.end(), [](std::uint8_t b) { return b == 0xA5; }));
        decodeInPieces(cut, 1, 7, &status);
        EXPECT_EQ(status, JbgNeedMoreData);
    }
}

// A page saved by our encoder with the table behind its header and its palette segment behind
// the table. D = 0 comes from an encoder whose options ask for the table.
Bytes savedWithTable(const TestImage& image, std::uint32_t layers)
{
    KernelBitmap* bitmap = makeBitmap(image);
    EXPECT_NE(bitmap, nullptr);
    testsupport::TempFile file("ours.jbg");
    std::uint32_t size[2] = {0, 0};
    SaveRequest request = saveRequest(file.c_str(), bitmap, FormatJbigFile, layers, size);
    JbgEncoder encoder{};
    int status = setupEncoderForRequest(&encoder, &request);
    if (jbgIsOk(status)) {
        encoder.options = OptionTPBON | OptionTPDON | OptionDPON | OptionDPPRIV;
        status = saveWithEncoder(&request, &encoder);
    }
    kernelDestroyBitmap(bitmap);
    EXPECT_EQ(status, JbgOk);
    return jbgIsOk(status) ? testsupport::readFile(file.path()) : Bytes{};
}

TEST(PrivateDpTable, streamsOfOurEncoderDecodeAtEveryLayer)
{
    const TestImage image = readNetpbm(interopPath("text_200x150.pbm"));
    for (std::uint32_t layers : {0u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << layers << " layers asked");
        const Bytes stream = savedWithTable(image, layers);
        ASSERT_GT(stream.size(), BIHSize + PrivateDPTableSize + 2);
        ASSERT_EQ(stream[19] & 7, OptionDPON | OptionDPPRIV);
        // The palette segment follows the table.
        EXPECT_EQ(stream[BIHSize + PrivateDPTableSize], MarkerESC);
        EXPECT_EQ(stream[BIHSize + PrivateDPTableSize + 1], MarkerCOMMENT);
        const unsigned D = stream[1];
        expectEveryPathGives(stream, D, image);
        // The lower layers agree between the paths and with the reduction the encoder coded.
        for (unsigned layer = 0; layer < D; ++layer) {
            int status = 0;
            const TestImage lower = decodeBuffer(stream, layer, &status);
            ASSERT_EQ(status, JbgOk);
            expectEveryPathGives(stream, layer, lower);
        }
    }
}

TEST(PrivateDpTable, fileInfoAndEnumerationLookBehindTheTable)
{
    // A height of 0xFFFFFFFF makes fltInfo scan for the NEWLEN behind the table.
    Bytes stream = testsupport::readFile(tablePath("text_d1.jbg"));
    const Bytes plain = stream;
    stream[8] = stream[9] = stream[10] = stream[11] = 0xFF;
    stream[19] = static_cast<std::uint8_t>(stream[19] | OptionVLENGTH);
    const Bytes stripes(plain.begin() + BIHSize + PrivateDPTableSize, plain.end());
    stream.resize(BIHSize + PrivateDPTableSize);
    const Bytes newlen = {MarkerESC, MarkerNEWLEN, 0, 0, 0, 150};
    stream.insert(stream.end(), newlen.begin(), newlen.end());
    stream.insert(stream.end(), stripes.begin(), stripes.end());

    for (const Bytes* s : {&plain, static_cast<const Bytes*>(&stream)}) {
        testsupport::TempFile file("info.jbg");
        testsupport::writeFile(file.path(), *s);
        FileInfoRecord record{};
        const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        InfoRequest request{handle, &record, 0, 0};
        EXPECT_EQ(fltInfo(&request), JbgOk);
        kernelClose(handle);
        EXPECT_EQ(record.width, 200u);
        EXPECT_EQ(record.height, 150u);

        std::int32_t count = 0;
        SizePair pairs[2] = {};
        EnumRequest enumeration{file.c_str(), pairs, &count};
        EXPECT_EQ(fltEnumDimensions(&enumeration), JbgOk);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(pairs[0].width, 100u);
        EXPECT_EQ(pairs[0].height, 75u);
        EXPECT_EQ(pairs[1].width, 200u);
        EXPECT_EQ(pairs[1].height, 150u);
    }
    // fltLoadBuffer finds the same height behind the table.
    Bytes lines(layerBytes(plain, 1), 0);
    EXPECT_EQ(fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                            reinterpret_cast<std::intptr_t>(lines.data()), 0, 200, 150, 0, 0, 0),
              JbgOk);
    EXPECT_EQ(fromDecodedLines(lines, 200, 150, 1), readNetpbm(interopPath("text_200x150.pbm")));
}

// What stays refused: the table of an earlier image, a stream that continues another, an AT
// pixel on a line above.
TEST(PrivateDpTable, refusalsThatStay)
{
    const Bytes plain = testsupport::readFile(tablePath("text_d1.jbg"));
    const struct {
        const char* name;
        std::size_t at;
        std::uint8_t value;
    } cases[] = {
        {"DPPRIV with DPLAST", 19, static_cast<std::uint8_t>(plain[19] | OptionDPLAST)},
        {"DL above 0", 0, 1},
        {"MY above 0", 17, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream = plain;
        stream[c.at] = c.value;
        int status = 0;
        Bytes destination;
        decodeBuffer(stream, 1, &status, &destination);
        EXPECT_EQ(status, JbgErrUnsupported);
        std::size_t lines = 99;
        decodeFile(stream, 1, false, &status, &lines);
        EXPECT_EQ(status, JbgErrUnsupported);
        EXPECT_EQ(lines, 0u);
    }
}

}   // namespace
