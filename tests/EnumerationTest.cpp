// fltEnumDimensions over real files: the layer sizes, the end-of-stripe requirement, height
// recovery, and every failure leaving the caller's words alone; fltGetDimension.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JbgFilterInternal.h"
#include "KernelHost.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::StreamBuilder;

// The 0xFF 0x00 pair is a stuffed data byte and no marker. The closing 0xFF 0x02 is SDNORM, which
// gives a file the ending that the enumeration asks for.
const Bytes stripe = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0x02};

// A negative count can't come from a file, so finding this value afterwards means the word was not
// written.
constexpr std::int32_t CountSentinel = -12345;
constexpr std::uint32_t PairSentinel = 0xDEADBEEF;

// Starts out holding the sentinels, so a test can tell a word that was written from one left
// alone.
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
    // 40 pairs are more than the 32 of the deepest layering, which leaves sentinels behind the
    // last pair to reveal a write too far.
    result.pairs.assign(40, SizePair{PairSentinel, PairSentinel});
    // The request points into result, which is fine only because the call ends before result is
    // returned.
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

// Each size is the full size halved and rounded up: with D 2, 801 lines give 201, 401 and 801. A
// height recovered from NEWLEN is put in before the halving, so 600 gives 300 for the lower layer,
// not half of 0xFFFF.
TEST(EnumDimensions, listsEveryLayerFromTheSmallest)
{
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    } cases[] = {
        {"three layers",
         StreamBuilder({.D = 2, .XD = 1000, .YD = 801}).raw(stripe).bytes,
         {{250, 201}, {500, 401}, {1000, 801}}},
        {"single layer", StreamBuilder({.XD = 640, .YD = 480}).raw(stripe).bytes, {{640, 480}}},
        {"DL above 0 is not consulted",
         StreamBuilder({.DL = 1, .D = 1, .XD = 9, .YD = 5}).raw(stripe).bytes,
         {{5, 3}, {9, 5}}},
        {"ends with SDRST",
         StreamBuilder({.D = 1, .XD = 100, .YD = 60}).raw({0x01}).marker(MarkerSDRST).bytes,
         {{50, 30}, {100, 60}}},
        {"0xFFFF recovered from NEWLEN",
         StreamBuilder({.D = 1, .XD = 100, .YD = 0xFFFF}).raw(stripe).newLength(600).raw(stripe).bytes,
         {{50, 300}, {100, 600}}},
        {"0xFFFFFFFF recovered from NEWLEN",
         StreamBuilder({.XD = 100, .YD = 0xFFFFFFFF}).newLength(7).raw(stripe).bytes,
         {{100, 7}}},
        {"0x12345 recovered from NEWLEN, as fltInfo does",
         StreamBuilder({.XD = 100, .YD = 0x12345}).raw(stripe).newLength(600).raw(stripe).bytes,
         {{100, 600}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EnumResult r = enumerate(c.file);
        // Both checks have to stop the round: the loop below indexes the pairs by the expected
        // count and means nothing after a failure.
        ASSERT_EQ(r.status, JbgOk);
        ASSERT_EQ(r.count, static_cast<std::int32_t>(c.sizes.size()));
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(r.pairs[i].width, c.sizes[i].first) << "layer " << i;
            EXPECT_EQ(r.pairs[i].height, c.sizes[i].second) << "layer " << i;
        }
        EXPECT_EQ(r.pairs[c.sizes.size()].width, PairSentinel);   // nothing beyond D + 1 pairs
    }
}

// The count is D + 1, so D 4 gives 5. A null array is a valid way to ask how much room is needed
// before a second call.
TEST(EnumDimensions, countAloneWithoutArray)
{
    testsupport::TempFile path("count.jbg");
    testsupport::writeFile(path.path(), StreamBuilder({.D = 4, .XD = 1000, .YD = 800}).raw(stripe).bytes);
    std::int32_t count = CountSentinel;
    EnumRequest request{path.c_str(), nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&request), JbgOk);
    EXPECT_EQ(count, 5);
}

TEST(EnumDimensions, deepestSupportedLayering)
{
    // D = 31 still has shifts within 32 bits; D = 32 would not, and is refused.
    const EnumResult deepest = enumerate(StreamBuilder({.D = 31, .XD = 0xFFFF, .YD = 0xFFFE}).raw(stripe).bytes);
    ASSERT_EQ(deepest.status, JbgOk);
    EXPECT_EQ(deepest.count, 32);
    EXPECT_EQ(deepest.pairs[0].width, 1u);
    EXPECT_EQ(deepest.pairs[31].width, 0xFFFFu);
    // Pair i is shifted by 31 - i. Pair 15 divides 0xFFFF by 65536, which rounds up to 1; pair 16
    // divides it by 32768, which rounds up to 2.
    EXPECT_EQ(deepest.pairs[15].width, 1u);   // 0xFFFF / 2^16
    EXPECT_EQ(deepest.pairs[16].width, 2u);
    EXPECT_EQ(deepest.pairs[31].height, 0xFFFEu);

    // The header itself passes, so the status is JbgErrUnsupported, whereas a refused header gives
    // JbgErrNotJbig.
    const EnumResult tooDeep = enumerate(StreamBuilder({.D = 32, .XD = 1000, .YD = 800}).raw(stripe).bytes);
    EXPECT_EQ(tooDeep.status, JbgErrUnsupported);
    EXPECT_EQ(tooDeep.count, CountSentinel);
    EXPECT_TRUE(pairsUntouched(tooDeep));
}

// The file's last two bytes are judged before its header. That is why ten bytes ending in SDNORM
// fail only at the header read, and why the refused header needs a proper ending to be reached at
// all.
TEST(EnumDimensions, failuresWriteNothing)
{
    // The last three rows with status JbgFailure or JbgErrRead carry the height 0xFFFF so that the
    // scan runs. The private table has only 100 bytes of its full length, and the file ends before
    // the scan could step over it.
    const struct {
        const char* name;
        Bytes file;
        int status;
    } cases[] = {
        {"empty file", Bytes{}, JbgErrRead},
        {"one byte", Bytes{0xFF}, JbgErrRead},
        {"ends with SDNORM but no room for a header", StreamBuilder({.XD = 100}).cut(8).marker(MarkerSDNORM).bytes,
         JbgErrRead},
        {"ends with NEWLEN", StreamBuilder({.XD = 100, .YD = 100}).raw(stripe).newLength(100).bytes, JbgErrNotJbig},
        {"ends with COMMENT", StreamBuilder({.XD = 100, .YD = 100}).raw(stripe).comment({}).bytes, JbgErrNotJbig},
        {"ends with ABORT", StreamBuilder({.XD = 100, .YD = 100}).raw(stripe).marker(MarkerABORT).bytes, JbgErrNotJbig},
        {"ends inside stripe data", StreamBuilder({.XD = 100, .YD = 100}).raw(stripe).raw({0x55, 0x66}).bytes,
         JbgErrNotJbig},
        {"ends with 0x02 alone", StreamBuilder({.XD = 100, .YD = 100}).raw({0x00, 0x02}).bytes, JbgErrNotJbig},
        {"refused header", StreamBuilder({.XD = 100, .YD = 100, .order = 0x10 | OrderHITOLO}).raw(stripe).bytes,
         JbgErrNotJbig},
        {"ABORT before NEWLEN",
         StreamBuilder({.XD = 100, .YD = 0xFFFF}).raw(stripe).marker(MarkerABORT).newLength(5).raw(stripe).bytes,
         JbgFailure},
        {"marker RESERVE in the scan", StreamBuilder({.XD = 100, .YD = 0xFFFF}).marker(MarkerRESERVE).raw(stripe).bytes,
         JbgFailure},
        {"private table longer than the file",
         StreamBuilder({.XD = 100, .YD = 0xFFFF, .options = 0x16}).repeat(100, 0).raw(stripe).bytes, JbgErrRead},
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
    // The height 0xFFFF is what makes the third read happen; with a plain height there would be no
    // scan to disturb.
    const Bytes file = StreamBuilder({.D = 1, .XD = 100, .YD = 0xFFFF}).raw(stripe).newLength(50).raw(stripe).bytes;
    // Reads in order: the last two bytes, the header, the scan's whole file.
    for (std::uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        // Caps the n-th read at one byte, which is too little for each of the three.
        kernelInjectFileFault(KernelFileRead, n, 1);
        const EnumResult r = enumerate(file);
        kernelClearFileFaults();
        EXPECT_EQ(r.status, JbgErrRead);
        EXPECT_EQ(r.count, CountSentinel);
        EXPECT_TRUE(pairsUntouched(r));
    }
    // The scan's buffer is the first allocation. Without it the status is JbgFailure, unlike the
    // JbgErrRead of a scan whose read falls short.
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
    // A null name is reported like a file that can't be opened, not as a bad parameter.
    EnumRequest noName{nullptr, nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&noName), JbgErrOpen);
    EXPECT_EQ(count, CountSentinel);
    // This path could not be opened either, so JbgErrBadParameter shows that the count word is
    // checked before the file is touched.
    EnumRequest noCountWord{"/nonexistent", nullptr, nullptr};
    EXPECT_EQ(fltEnumDimensions(&noCountWord), JbgErrBadParameter);
    EXPECT_EQ(fltEnumDimensions(nullptr), JbgErrBadParameter);
}

TEST(GetDimension, storesTheChosenSize)
{
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The 0x77 in the middle has no influence on the result.
    DimensionRequest request{&width, &height, 0x77, 640, 480};
    EXPECT_EQ(fltGetDimension(&request), JbgOk);
    EXPECT_EQ(width, 640u);
    EXPECT_EQ(height, 480u);
    // Both targets are checked before either is written: the height keeps 480 and does not become
    // 2.
    DimensionRequest noTarget{nullptr, &height, 0, 1, 2};
    EXPECT_EQ(fltGetDimension(&noTarget), JbgErrBadParameter);
    EXPECT_EQ(height, 480u);
    EXPECT_EQ(fltGetDimension(nullptr), JbgErrBadParameter);
}
