// The driver's rearranging of a progressive file: layers written highest first end up lowest
// first, in place, with the file ending where the last layer ends. And its table of stripe
// windows: one entry per stripe and plane, released stripe by stripe and once in all.
#include <gtest/gtest.h>

#include "EncoderInternal.h"
#include "KernelHost.h"
#include "TestSupport.h"

namespace {

// A file of `prefix` bytes, then the layers from D down to 0 as given, each byte telling its
// layer and its place in it.
std::vector<std::uint8_t> layeredFile(std::size_t prefix, const std::vector<std::size_t>& sizesHighFirst,
                                      std::vector<std::int64_t>* offsets)
{
    std::vector<std::uint8_t> bytes(prefix, 0xEE);
    // `offsets` is indexed by layer number, not by place in the file, because rearrangeLayers and
    // the checks below look layers up that way.
    offsets->assign(sizesHighFirst.size(), 0);
    const int highest = static_cast<int>(sizesHighFirst.size()) - 1;
    for (int i = 0; i <= highest; ++i) {
        // With a prefix of 100 and sizes {300, 100, 50}, i = 0 is layer 2 at offset 100, then
        // layer 1 starts at 400 and layer 0 at 500.
        const int layer = highest - i;
        (*offsets)[layer] = static_cast<std::int64_t>(bytes.size());
        // k % 61 stays below 64, so two layers share no byte value, and layer 3 tops out at 3 * 64
        // + 60 = 252, which still fits a byte. A fifth layer would wrap round to the values of
        // layer 0.
        for (std::size_t k = 0; k < sizesHighFirst[i]; ++k)
            bytes.push_back(static_cast<std::uint8_t>(layer * 64 + k % 61));
    }
    return bytes;
}

// Builds the expected file straight from the sizes, with the same prefix and byte pattern as
// layeredFile but the layers counted upwards, so a misplaced, cut or repeated layer shows as a
// difference.
std::vector<std::uint8_t> lowestFirst(std::size_t prefix, const std::vector<std::size_t>& sizesHighFirst)
{
    std::vector<std::uint8_t> bytes(prefix, 0xEE);
    const int highest = static_cast<int>(sizesHighFirst.size()) - 1;
    // The sizes stay in highest-first order, so layer 0 takes the last entry: for {300, 100, 50}
    // the loop writes 50, 100 and then 300 bytes.
    for (int layer = 0; layer <= highest; ++layer)
        for (std::size_t k = 0; k < sizesHighFirst[highest - layer]; ++k)
            bytes.push_back(static_cast<std::uint8_t>(layer * 64 + k % 61));
    return bytes;
}

const struct {
    const char* name;
    std::size_t prefix;
    std::vector<std::size_t> sizesHighFirst;
} layoutCases[] = {
    {"layers at 100, 400, 500, ending at 550", 100, {300, 100, 50}},
    {"a single layer stays where it is", 38, {777}},
    {"layers longer than a transfer block", 1000, {5000, 2049, 1024}},
    {"four layers", 20, {3000, 800, 200, 70}},
};

TEST(rearrangeLayers, layersEndLowestFirst)
{
    for (const auto& c : layoutCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> offsets;
        testsupport::TempFile file("layers.jbg");
        testsupport::writeFile(file.path(), layeredFile(c.prefix, c.sizesHighFirst, &offsets));
        OutputSink sink{};
        ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
        const int highest = static_cast<int>(c.sizesHighFirst.size()) - 1;
        EXPECT_EQ(rearrangeLayers(&sink, offsets.data(), highest), JbgOk);
        EXPECT_EQ(closeFileSink(&sink), JbgOk);
        EXPECT_EQ(testsupport::readFile(file.path()), lowestFirst(c.prefix, c.sizesHighFirst));
    }
}

TEST(rearrangeLayers, appendingCopiesARegionToTheEnd)
{
    std::vector<std::int64_t> offsets;
    testsupport::TempFile file("append.jbg");
    const std::vector<std::uint8_t> original = layeredFile(100, {300, 100, 50}, &offsets);
    ASSERT_EQ(offsets, (std::vector<std::int64_t>{500, 400, 100}));
    testsupport::writeFile(file.path(), original);
    OutputSink sink{};
    ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
    EXPECT_EQ(appendFileRegion(&sink, 400, 100), JbgOk);
    EXPECT_EQ(sinkFileEnd(&sink), 650);
    EXPECT_EQ(appendFileRegion(&sink, 100, 300), JbgOk);
    EXPECT_EQ(sinkFileEnd(&sink), 950);
    EXPECT_EQ(moveFileTail(&sink, 500, 100), JbgOk);
    EXPECT_EQ(sinkFileEnd(&sink), 550);
    EXPECT_EQ(closeFileSink(&sink), JbgOk);
    const std::vector<std::uint8_t> result = testsupport::readFile(file.path());
    EXPECT_EQ(std::vector<std::uint8_t>(result.begin() + 100, result.begin() + 150),
              std::vector<std::uint8_t>(original.begin() + 500, original.end()));   // layer 0 at 100
    EXPECT_EQ(std::vector<std::uint8_t>(result.begin() + 150, result.begin() + 250),
              std::vector<std::uint8_t>(original.begin() + 400, original.begin() + 500));   // layer 1 at 150
    EXPECT_EQ(std::vector<std::uint8_t>(result.begin() + 250, result.end()),
              std::vector<std::uint8_t>(original.begin() + 100, original.begin() + 400));   // layer 2 at 250
}

TEST(rearrangeLayers, failedTransfersAreReported)
{
    for (const KernelFileOperation operation : {KernelFileRead, KernelFileWrite}) {
        for (std::uint32_t call = 1; call <= 12; ++call) {
            for (const std::int32_t limit : {-1, 10}) {
                SCOPED_TRACE(testing::Message()
                             << (operation == KernelFileRead ? "read " : "write ") << call << " limited to " << limit);
                std::vector<std::int64_t> offsets;
                testsupport::TempFile file("faults.jbg");
                testsupport::writeFile(file.path(), layeredFile(20, {3000, 800, 200}, &offsets));
                OutputSink sink{};
                ASSERT_EQ(openFileSink(&sink, file.c_str()), JbgOk);
                kernelInjectFileFault(operation, call, limit);
                const int status = rearrangeLayers(&sink, offsets.data(), 2);
                kernelClearFileFaults();
                static_cast<void>(closeFileSink(&sink));   // a failed transfer fails the close too
                // Appending reads 800 bytes once and 3000 in three blocks; moving reads the 4000-byte
                // tail in four. Writes alike; the final write of nothing is not a transfer.
                const std::uint32_t calls = 8;
                if (call <= calls)
                    EXPECT_EQ(status, JbgErrWrite);
                else
                    EXPECT_EQ(status, JbgOk);
            }
        }
    }
}

TEST(StripeWindowTable, windowsPerStripeAndPlaneReleasedOnce)
{
    const std::size_t before = kernelOutstandingAllocations();
    StripeWindowTable table{};
    ASSERT_EQ(buildStripeWindowTable(&table, 3, 2), JbgOk);
    for (std::uint32_t s = 0; s < 3; ++s)
        for (std::uint32_t p = 0; p < 2; ++p) {
            EXPECT_EQ(table.window(s, p), nullptr);
            // The input stage fills a stripe's row of planes; the driver reads window by window.
            table.planesOf(s)[p] = static_cast<std::uint8_t*>(kernelAllocate(8, 1, __LINE__, L"tests"));
            table.planesOf(s)[p][0] = static_cast<std::uint8_t>(s * 2 + p);
        }
    for (std::uint32_t s = 0; s < 3; ++s)
        for (std::uint32_t p = 0; p < 2; ++p)
            EXPECT_EQ(table.window(s, p)[0], s * 2 + p);

    releaseStripeWindows(&table, 1);
    EXPECT_EQ(table.window(1, 0), nullptr);
    EXPECT_EQ(table.window(1, 1), nullptr);
    EXPECT_NE(table.window(2, 0), nullptr);
    releaseStripeWindows(&table, 3);   // past the table: nothing to release
    releaseStripeWindowTable(&table);
    EXPECT_EQ(table.windows, nullptr);
    releaseStripeWindowTable(&table);
    EXPECT_EQ(kernelOutstandingAllocations(), before);

    kernelFailAllocationAt(1);
    EXPECT_EQ(buildStripeWindowTable(&table, 3, 2), JbgErrNoMemory);
    kernelFailAllocationAt(0);
    EXPECT_EQ(table.windows, nullptr);
    releaseStripeWindowTable(&table);
    EXPECT_EQ(kernelOutstandingAllocations(), before);
}

}   // namespace
