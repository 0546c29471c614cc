// Every stripe order, with and without HITOLO, at 1, 2 and 3 layers, one plane and three: each
// stream of the independent encoder decodes to that decoder's pixels at every layer through
// every path, and hands the host the same lines, flags and passes as the layer-outermost order
// of the same picture and settings. Our own encoder's streams in every order read back too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "EncoderTestImages.h"
#include "JbgEncoder.h"
#include "JbgFilterInternal.h"
#include "KernelTesting.h"
#include "TestSupport.h"

using namespace encodertest;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One picture at one D: twelve streams (six orders, HITOLO clear and set) with the same L0 and
// coding settings, and the independent decoder's pixels of each layer below the top one.
struct Group {
    const char* name;
    unsigned D;
    const char* picture;     // the top layer, under tests/data
    const char* extension;   // of the lower layers' files
};

const Group groups[] = {
    {"text_d1", 1, "dpinterop/text_200x150.pbm", "pbm"}, {"text_d2", 2, "dpinterop/text_200x150.pbm", "pbm"},
    {"text_d3", 3, "dpinterop/text_200x150.pbm", "pbm"}, {"grey3_d1", 1, "orders/grey3_120x90.pgm", "pgm"},
    {"grey3_d2", 2, "orders/grey3_120x90.pgm", "pgm"},   {"grey3_d3", 3, "orders/grey3_120x90.pgm", "pgm"},
};

// Order AND 7: planes outermost (0), layers outermost (2, 3), stripes outermost (4, 5, 6).
constexpr int orders[] = {0, 2, 3, 4, 5, 6};

struct StreamCase {
    int order;
    bool hitolo;
};

std::vector<StreamCase> everyOrder()
{
    std::vector<StreamCase> cases;
    for (int order : orders)
        for (bool hitolo : {false, true})
            cases.push_back({order, hitolo});
    return cases;
}

std::string streamName(const Group& group, const StreamCase& c)
{
    return std::string(group.name) + "_order" + std::to_string(c.order) + (c.hitolo ? "_hitolo" : "") + ".jbg";
}

Bytes groupStream(const Group& group, const StreamCase& c)
{
    return testsupport::readFile(testsupport::dataPath("orders/" + streamName(group, c)));
}

TestImage referenceLayer(const Group& group, unsigned layer)
{
    if (layer == group.D)
        return readNetpbm(testsupport::dataPath(group.picture));
    return readNetpbm(testsupport::dataPath(std::string("orders/") + group.name + ".layer" + std::to_string(layer) +
                                            "." + group.extension));
}

using dectest::layerBytes;
using dectest::layerOf;
using dectest::LayerSize;

// The lines a load hands the line callback; `shortRead` > 0 makes that read of the file move one
// byte only, so that the data after it arrives in uneven pieces.
std::vector<dectest::CollectedLine> loadLines(const Bytes& stream, unsigned layer, std::int32_t formatCode,
                                              std::int32_t passes, std::uint32_t shortRead, int* status)
{
    const LayerSize size = layerOf(stream, layer);
    testsupport::TempFile file("order-table.jbg");
    testsupport::writeFile(file.path(), stream);
    dectest::CallbackLoad load(size.width, size.height, stream[2], formatCode, passes);
    load.request.fileName = file.c_str();
    if (shortRead > 0)
        kernelInjectFileFault(KernelFileRead, shortRead, 1);
    *status = fltLoad(&load.request);
    kernelClearFileFaults();
    return load.collector.lines;
}

TestImage imageOfLines(const std::vector<dectest::CollectedLine>& lines, const Bytes& stream, unsigned layer)
{
    const LayerSize size = layerOf(stream, layer);
    const std::size_t lineBytes = packedLineBytes(size.width) * stream[2];
    Bytes rows(layerBytes(stream, layer), 0);
    for (const dectest::CollectedLine& line : lines)
        if (line.number < size.height && line.bytes.size() == lineBytes)
            std::memcpy(rows.data() + line.number * lineBytes, line.bytes.data(), lineBytes);
    return fromDecodedLines(rows, size.width, size.height, stream[2]);
}

// What one path delivers: its status (the set-up's where that refused), the pixels and, for
// a load, the lines handed to the callback.
struct Decoded {
    int status = 0;
    TestImage image;
    std::size_t lines = 0;
};

enum class Path { PiecesOf1, PiecesOf1024, LoadBuffer, LoadFile, LoadFileShortRead2, LoadFileShortRead3 };

constexpr Path everyPath[] = {Path::PiecesOf1, Path::PiecesOf1024,       Path::LoadBuffer,
                              Path::LoadFile,  Path::LoadFileShortRead2, Path::LoadFileShortRead3};

const char* pathName(Path path)
{
    switch (path) {
    case Path::PiecesOf1:
        return "decodeChunk in pieces of 1 byte";
    case Path::PiecesOf1024:
        return "decodeChunk in pieces of 1024 bytes";
    case Path::LoadBuffer:
        return "fltLoadBuffer";
    case Path::LoadFile:
        return "fltLoad";
    case Path::LoadFileShortRead2:
        return "fltLoad, the second read one byte";
    case Path::LoadFileShortRead3:
        return "fltLoad, the third read one byte";
    }
    return "";
}

Decoded decodeThrough(Path path, const Bytes& stream, unsigned layer)
{
    const LayerSize size = layerOf(stream, layer);
    Decoded decoded;
    switch (path) {
    case Path::PiecesOf1:
    case Path::PiecesOf1024: {
        const std::size_t piece = path == Path::PiecesOf1 ? 1 : 1024;
        const dectest::DecodeOutcome outcome =
            dectest::decodeToMemory(stream, piece, size.width, size.height, layerBytes(stream, layer));
        decoded.status = outcome.setupStatus == JbgOk ? outcome.status : outcome.setupStatus;
        if (outcome.setupStatus == JbgOk)   // the destination exists only behind a set-up
            decoded.image = fromDecodedLines(outcome.image, size.width, size.height, stream[2]);
        break;
    }
    case Path::LoadBuffer: {
        Bytes rows(layerBytes(stream, layer), 0);
        decoded.status =
            fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                          reinterpret_cast<std::intptr_t>(rows.data()), 0, size.width, size.height, 0, 0, 0);
        decoded.image = fromDecodedLines(rows, size.width, size.height, stream[2]);
        break;
    }
    case Path::LoadFile:
    case Path::LoadFileShortRead2:
    case Path::LoadFileShortRead3: {
        const std::uint32_t shortRead = path == Path::LoadFile ? 0 : path == Path::LoadFileShortRead2 ? 2 : 3;
        const auto lines = loadLines(stream, layer, FormatJbigPlain, 0, shortRead, &decoded.status);
        decoded.image = imageOfLines(lines, stream, layer);
        decoded.lines = lines.size();
        break;
    }
    }
    return decoded;
}

// The status comes first, so that a stream the decoder refuses shows as one failed status per
// path and layer.
void expectDecodes(Path path, const Bytes& stream, unsigned layer, const TestImage& expected)
{
    SCOPED_TRACE(pathName(path));
    const Decoded decoded = decodeThrough(path, stream, layer);
    ASSERT_EQ(decoded.status, JbgOk);
    EXPECT_EQ(decoded.image, expected);
    if (path == Path::LoadFile || path == Path::LoadFileShortRead2 || path == Path::LoadFileShortRead3) {
        EXPECT_EQ(decoded.lines, expected.height);
    }
}

struct TableCase {
    const Group* group;
    StreamCase stream;
};

std::vector<TableCase> everyTableCase()
{
    std::vector<TableCase> cases;
    for (const Group& group : groups)
        for (const StreamCase& c : everyOrder())
            cases.push_back({&group, c});
    return cases;
}

std::string tableCaseName(const testing::TestParamInfo<TableCase>& info)
{
    const std::string name = streamName(*info.param.group, info.param.stream);
    return name.substr(0, name.size() - 4);
}

class EveryStripeOrder : public testing::TestWithParam<TableCase> {};

TEST_P(EveryStripeOrder, decodesToTheIndependentDecodersPixelsAtEveryLayer)
{
    const Group& group = *GetParam().group;
    const StreamCase& c = GetParam().stream;
    const Bytes stream = groupStream(group, c);
    ASSERT_GE(stream.size(), BIHSize);
    ASSERT_EQ(stream[1], group.D);
    ASSERT_EQ(stream[18], c.order | (c.hitolo ? OrderHITOLO : 0));
    for (unsigned layer = 0; layer <= group.D; ++layer) {
        SCOPED_TRACE(testing::Message() << "layer " << layer);
        const TestImage expected = referenceLayer(group, layer);
        ASSERT_EQ(expected.width, layerOf(stream, layer).width);
        ASSERT_EQ(expected.height, layerOf(stream, layer).height);
        ASSERT_EQ(expected.planes, stream[2]);
        for (Path path : everyPath)
            expectDecodes(path, stream, layer, expected);
    }
}

void expectSameLines(const std::vector<dectest::CollectedLine>& lines,
                     const std::vector<dectest::CollectedLine>& reference)
{
    ASSERT_EQ(lines.size(), reference.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].number, reference[i].number) << "line " << i << " delivered";
        ASSERT_EQ(lines[i].flags, reference[i].flags) << "line " << i << " delivered";
        ASSERT_EQ(lines[i].bytes, reference[i].bytes) << "line " << i << " delivered";
    }
}

void expectLinesOfTheLayersFirstOrder(const Bytes& stream, const Bytes& order3, unsigned layer)
{
    SCOPED_TRACE(testing::Message() << "layer " << layer);
    int status = 0;
    const auto reference = loadLines(order3, layer, FormatJbigFile, -1, 0, &status);
    ASSERT_EQ(status, JbgOk);
    // Every layer up to the one asked for, each as a pass.
    std::size_t passLines = 0;
    for (unsigned k = 0; k <= layer; ++k)
        passLines += layerOf(order3, k).height;
    ASSERT_EQ(reference.size(), passLines);
    const auto lines = loadLines(stream, layer, FormatJbigFile, -1, 0, &status);
    ASSERT_EQ(status, JbgOk);
    expectSameLines(lines, reference);
}

// With every pass asked for, a host sees each layer up to the one it asked for, lowest first,
// whatever the order the stream's entities come in.
TEST_P(EveryStripeOrder, handsOverTheLinesFlagsAndPassesOfTheLayersFirstOrder)
{
    const Group& group = *GetParam().group;
    const Bytes stream = groupStream(group, GetParam().stream);
    const Bytes order3 = groupStream(group, {3, false});
    for (unsigned layer = 0; layer <= group.D; ++layer)
        expectLinesOfTheLayersFirstOrder(stream, order3, layer);
}

// Cut after its first entity, or halfway through its stripe data, a stream lacks stripes of the
// top layer in every order, and of the lowest layer after the first entity: the loads from
// memory ask for more, the file load keeps what it has (a file cut short counts as loaded) but
// has not all the lines, and nothing stays allocated, whatever coded data was kept.
void expectCutStream(const Bytes& cut, unsigned layer)
{
    SCOPED_TRACE(testing::Message() << cut.size() << " bytes kept, layer " << layer);
    const std::size_t blocks = kernelOutstandingAllocations();
    for (Path path : {Path::PiecesOf1, Path::LoadBuffer}) {
        SCOPED_TRACE(pathName(path));
        EXPECT_EQ(decodeThrough(path, cut, layer).status, JbgNeedMoreData);
    }
    const Decoded file = decodeThrough(Path::LoadFile, cut, layer);
    ASSERT_EQ(file.status, JbgOk);
    EXPECT_LT(file.lines, layerOf(cut, layer).height);
    EXPECT_EQ(kernelOutstandingAllocations(), blocks);
}

TEST_P(EveryStripeOrder, aStreamCutShortIsIncomplete)
{
    const Group& group = *GetParam().group;
    const Bytes whole = groupStream(group, GetParam().stream);
    const std::size_t dataAt = BIHSize + ((whole[19] & OptionDPPRIV) != 0 ? PrivateDPTableSize : 0);
    ASSERT_GT(whole.size(), dataAt + 2);
    std::size_t firstEnd = dataAt;   // where the first ESC SDNORM is
    while (firstEnd + 1 < whole.size() && !(whole[firstEnd] == MarkerESC && whole[firstEnd + 1] == MarkerSDNORM))
        ++firstEnd;
    ASSERT_LT(firstEnd + 2, whole.size());
    const auto cut = [&](std::size_t kept) {
        return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(kept));
    };
    const Bytes firstEntity = cut(firstEnd + 2);
    expectCutStream(firstEntity, 0);
    expectCutStream(firstEntity, group.D);
    expectCutStream(cut(dataAt + (whole.size() - dataAt) / 2), group.D);
}

INSTANTIATE_TEST_SUITE_P(StripeOrderTable, EveryStripeOrder, testing::ValuesIn(everyTableCase()), tableCaseName);

// fltSave with the settings record: `order` is the whole order byte; three layers asked (D = 2)
// in stripes of four lines, with typical and deterministic prediction, planes Gray-coded.
Bytes savedInOrder(const TestImage& image, std::int32_t order, int* status)
{
    testsupport::TempFile file("order-table-save.jbg");
    KernelBitmap* bitmap = makeBitmap(image);
    if (bitmap == nullptr) {
        *status = JbgErrNoMemory;
        return {};
    }
    SaveRequestWithSettings save{};
    save.request = saveRequest(file.c_str(), bitmap, FormatJbigFile, 3, nullptr);
    save.request.flags |= SaveFlagEncoderSettings;
    jbgDefaultEncoderSettings(&save.settings);
    save.settings.order = order;
    save.settings.stripeLines = 4;
    save.settings.typicalPrediction = 1;
    save.settings.deterministicPrediction = 1;
    *status = fltSave(&save.request);
    kernelDestroyBitmap(bitmap);
    return jbgIsOk(*status) ? testsupport::readFile(file.path()) : Bytes{};
}

// The full size as a host loads it, the planes merged back from Gray code.
TestImage loadedBack(const Bytes& stream, int* status)
{
    testsupport::TempFile file("order-table-back.jbg");
    testsupport::writeFile(file.path(), stream);
    const JbgHeader header = parseHeader(stream.data());
    KernelBitmap* bitmap = loadFileBack(file.c_str(), FormatJbigFile, header.XD, header.YD, stream[2], status);
    if (bitmap == nullptr)
        return TestImage{};
    TestImage image = imageOfBitmap(bitmap);
    kernelDestroyBitmap(bitmap);
    return image;
}

struct EncoderCase {
    const char* picture;   // under tests/data
    StreamCase stream;
};

std::vector<EncoderCase> everyEncoderCase()
{
    std::vector<EncoderCase> cases;
    for (const char* picture : {"dpinterop/text_200x150.pbm", "orders/grey3_120x90.pgm"})
        for (const StreamCase& c : everyOrder())
            cases.push_back({picture, c});
    return cases;
}

std::string encoderCaseName(const testing::TestParamInfo<EncoderCase>& info)
{
    const std::string picture = std::strstr(info.param.picture, "grey3") != nullptr ? "grey3" : "text";
    return picture + "_order" + std::to_string(info.param.stream.order) + (info.param.stream.hitolo ? "_hitolo" : "");
}

class OurEncoderInEveryOrder : public testing::TestWithParam<EncoderCase> {};

// What our encoder writes in any order reads back to the picture, and every layer to the planes
// of its layers-first stream, in memory and in pieces of one byte.
TEST_P(OurEncoderInEveryOrder, readsBackAtEveryLayer)
{
    const TestImage picture = readNetpbm(testsupport::dataPath(GetParam().picture));
    const StreamCase& c = GetParam().stream;
    int status = 0;
    const Bytes order3 = savedInOrder(picture, OrderILEAVE | OrderSMID, &status);
    ASSERT_EQ(status, JbgOk);
    ASSERT_GE(order3.size(), BIHSize);
    ASSERT_EQ(order3[1], 2);
    ASSERT_EQ(order3[2], picture.planes);
    const std::int32_t order = c.order | (c.hitolo ? OrderHITOLO : 0);
    const Bytes stream = savedInOrder(picture, order, &status);
    ASSERT_EQ(status, JbgOk);
    ASSERT_GE(stream.size(), BIHSize);
    ASSERT_EQ(stream[18], order);
    ASSERT_EQ(stream[1], 2);
    // The same entities, moved: the size does not change with the order.
    EXPECT_EQ(stream.size(), order3.size());
    {
        SCOPED_TRACE("loaded back at the full size");
        const TestImage back = loadedBack(stream, &status);
        ASSERT_EQ(status, JbgOk);
        EXPECT_EQ(back, picture);
    }
    // Every layer's coded planes, as the layers-first stream gives them.
    for (unsigned layer = 0; layer <= 2; ++layer) {
        SCOPED_TRACE(testing::Message() << "layer " << layer);
        const Decoded expected = decodeThrough(Path::LoadBuffer, order3, layer);
        ASSERT_EQ(expected.status, JbgOk);
        expectDecodes(Path::LoadBuffer, stream, layer, expected.image);
        expectDecodes(Path::PiecesOf1, stream, layer, expected.image);
    }
}

INSTANTIATE_TEST_SUITE_P(StripeOrderTable, OurEncoderInEveryOrder, testing::ValuesIn(everyEncoderCase()),
                         encoderCaseName);

}   // namespace
