// fltEnumDimensions over real files: the layer sizes, the end-of-stripe requirement, height
// recovery, and every failure leaving the caller's words alone; fltGetDimension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JbgFilterInternal.h"
#include "KernelHost.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bih(std::uint8_t D, std::uint32_t XD, std::uint32_t YD, std::uint8_t options = 0x1C)
{
    JbgHeader header{};
    header.D = D;
    header.P = 1;
    header.XD = XD;
    header.YD = YD;
    header.L0 = 64;
    header.MX = 8;
    header.order = 3;
    header.options = options;
    Bytes bytes(BIHSize);
    formatHeader(header, bytes.data());
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Bytes stripe = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x02};

Bytes newlen(std::uint32_t height)
{
    Bytes bytes = {0xFF, 0x05, 0, 0, 0, 0};
    writeBigEndian32(bytes.data() + 2, height);
    return bytes;
}

constexpr std::int32_t CountSentinel = -12345;
constexpr std::uint32_t PairSentinel = 0xDEADBEEF;

struct EnumResult {
    int status = 0;
    std::int32_t count = CountSentinel;
    std::vector<SizePair> pairs;
};

EnumResult enumerate(const Bytes& file, bool withArray = true)
{
    testsupport::TempFile path("enum.jbg");
    testsupport::writeFile(path.path(), file);
    EnumResult result;
    result.pairs.assign(40, SizePair{PairSentinel, PairSentinel});
    EnumRequest request{path.c_str(), withArray ? result.pairs.data() : nullptr, &result.count};
    result.status = fltEnumDimensions(&request);
    return result;
}

bool pairsUntouched(const EnumResult& r)
{
    for (const SizePair& pair : r.pairs)
        if (pair.width != PairSentinel || pair.height != PairSentinel)
            return false;
    return true;
}

}   // namespace

TEST(EnumDimensions, listsEveryLayerFromTheSmallest)
{
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    } cases[] = {
        {"three layers", bih(2, 1000, 801) + stripe, {{250, 201}, {500, 401}, {1000, 801}}},
        {"single layer", bih(0, 640, 480) + stripe, {{640, 480}}},
        {"DL above 0 is not consulted",
         [] {
             Bytes b = bih(1, 9, 5) + stripe;
             b[0] = 1;
             return b;
         }(),
         {{5, 3}, {9, 5}}},
        {"ends with SDRST", bih(1, 100, 60) + Bytes{0x01, 0xFF, 0x03}, {{50, 30}, {100, 60}}},
        {"0xFFFF recovered from NEWLEN", bih(1, 100, 0xFFFF) + stripe + newlen(600) + stripe, {{50, 300}, {100, 600}}},
        {"0xFFFFFFFF recovered from NEWLEN", bih(0, 100, 0xFFFFFFFF) + newlen(7) + stripe, {{100, 7}}},
        {"0x12345 is taken as it stands", bih(0, 100, 0x12345) + stripe + newlen(600) + stripe, {{100, 0x12345}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EnumResult r = enumerate(c.file);
        ASSERT_EQ(r.status, JbgOk);
        ASSERT_EQ(r.count, static_cast<std::int32_t>(c.sizes.size()));
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(r.pairs[i].width, c.sizes[i].first) << "layer " << i;
            EXPECT_EQ(r.pairs[i].height, c.sizes[i].second) << "layer " << i;
        }
        EXPECT_EQ(r.pairs[c.sizes.size()].width, PairSentinel);   // nothing beyond D + 1 pairs
    }
}

TEST(EnumDimensions, countAloneWithoutArray)
{
    testsupport::TempFile path("count.jbg");
    testsupport::writeFile(path.path(), bih(4, 1000, 800) + stripe);
    std::int32_t count = CountSentinel;
    EnumRequest request{path.c_str(), nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&request), JbgOk);
    EXPECT_EQ(count, 5);
}

TEST(EnumDimensions, deepestSupportedLayering)
{
    // D = 31 still has shifts within 32 bits; D = 32 would not, and is refused.
    const EnumResult deepest = enumerate(bih(31, 0xFFFF, 0xFFFE) + stripe);
    ASSERT_EQ(deepest.status, JbgOk);
    EXPECT_EQ(deepest.count, 32);
    EXPECT_EQ(deepest.pairs[0].width, 1u);
    EXPECT_EQ(deepest.pairs[31].width, 0xFFFFu);
    EXPECT_EQ(deepest.pairs[15].width, 1u);   // 0xFFFF / 2^16
    EXPECT_EQ(deepest.pairs[16].width, 2u);
    EXPECT_EQ(deepest.pairs[31].height, 0xFFFEu);

    const EnumResult tooDeep = enumerate(bih(32, 1000, 800) + stripe);
    EXPECT_EQ(tooDeep.status, JbgErrUnsupported);
    EXPECT_EQ(tooDeep.count, CountSentinel);
    EXPECT_TRUE(pairsUntouched(tooDeep));
}

TEST(EnumDimensions, failuresWriteNothing)
{
    Bytes refused = bih(0, 100, 100) + stripe;
    refused[18] = 0x08;   // HITOLO
    const Bytes shortHeader = Bytes{0, 0, 1, 0, 0, 0, 0, 100, 0xFF, 0x02};
    const struct {
        const char* name;
        Bytes file;
        int status;
    } cases[] = {
        {"empty file", Bytes{}, JbgErrRead},
        {"one byte", Bytes{0xFF}, JbgErrRead},
        {"ends with SDNORM but no room for a header", shortHeader, JbgErrRead},
        {"ends with NEWLEN", bih(0, 100, 100) + stripe + newlen(100), JbgErrNotJbig},
        {"ends with COMMENT", bih(0, 100, 100) + stripe + Bytes{0xFF, 0x07, 0, 0, 0, 0}, JbgErrNotJbig},
        {"ends with ABORT", bih(0, 100, 100) + stripe + Bytes{0xFF, 0x04}, JbgErrNotJbig},
        {"ends inside stripe data", bih(0, 100, 100) + stripe + Bytes{0x55, 0x66}, JbgErrNotJbig},
        {"ends with 0x02 alone", bih(0, 100, 100) + Bytes{0x00, 0x02}, JbgErrNotJbig},
        {"refused header", refused, JbgErrNotJbig},
        {"ABORT before NEWLEN", bih(0, 100, 0xFFFF) + stripe + Bytes{0xFF, 0x04} + newlen(5) + stripe, JbgFailure},
        {"marker RESERVE in the scan", bih(0, 100, 0xFFFF) + Bytes{0xFF, 0x01} + stripe, JbgFailure},
        {"private table longer than the file", bih(0, 100, 0xFFFF, 0x16) + Bytes(100, 0) + stripe, JbgErrRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EnumResult r = enumerate(c.file);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.count, CountSentinel);
        EXPECT_TRUE(pairsUntouched(r));
    }
}

TEST(EnumDimensions, fileFaults)
{
    const Bytes file = bih(1, 100, 0xFFFF) + stripe + newlen(50) + stripe;
    // Reads in order: the last two bytes, the header, the scan's whole file.
    for (std::uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        kernelInjectFileFault(KernelFileRead, n, 1);
        const EnumResult r = enumerate(file);
        kernelClearFileFaults();
        EXPECT_EQ(r.status, JbgErrRead);
        EXPECT_EQ(r.count, CountSentinel);
        EXPECT_TRUE(pairsUntouched(r));
    }
    kernelFailAllocationAt(1);
    const EnumResult noMemory = enumerate(file);
    kernelFailAllocationAt(0);
    EXPECT_EQ(noMemory.status, JbgFailure);   // the scan found no usable height
    EXPECT_EQ(noMemory.count, CountSentinel);
}

TEST(EnumDimensions, missingFileAndArguments)
{
    std::int32_t count = CountSentinel;
    EnumRequest missing{"/nonexistent/dir/file.jbg", nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&missing), JbgErrOpen);
    EnumRequest noName{nullptr, nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&noName), JbgErrOpen);
    EXPECT_EQ(count, CountSentinel);
    EnumRequest noCountWord{"/nonexistent", nullptr, nullptr};
    EXPECT_EQ(fltEnumDimensions(&noCountWord), JbgErrBadParameter);
    EXPECT_EQ(fltEnumDimensions(nullptr), JbgErrBadParameter);
}

TEST(GetDimension, storesTheChosenSize)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    DimensionRequest request{&width, &height, 0x77, 640, 480};
    EXPECT_EQ(fltGetDimension(&request), JbgOk);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    DimensionRequest noTarget{nullptr, &height, 0, 1, 2};
    EXPECT_EQ(fltGetDimension(&noTarget), JbgErrBadParameter);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(fltGetDimension(nullptr), JbgErrBadParameter);
}
