// Test entry: every test must end with no kernel allocation outstanding, no file left open and
// no fault switch left armed; a listener checks this after each one.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "KernelTesting.h"

namespace {

class KernelAccountingListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        // Taken before the fixture is built, so blocks that already exist are not charged to this
        // test, while what its fixture allocates and keeps is.
        blocksAtStart = kernelOutstandingAllocations();
        filesAtStart = kernelOpenFileCount();
    }

    void OnTestEnd(const testing::TestInfo&) override
    {
        kernelFailAllocationAt(0);
        kernelClearFileFaults();
        const std::size_t blocks = kernelOutstandingAllocations();
        // A test that frees older blocks passes, and the unsigned difference below cannot wrap.
        // The listing covers every outstanding block: with 3 at the start and 5 now, five records
        // are printed but two are reported.
        if (blocks > blocksAtStart) {
            std::vector<KernelAllocationInfo> records(blocks);
            kernelListOutstanding(records.data(), records.size());
            for (const KernelAllocationInfo& record : records)
                std::fprintf(stderr, "outstanding: %ls line %d, %zu bytes\n",
                             record.sourceModule != nullptr ? record.sourceModule : L"?", record.sourceLine,
                             record.bytes);
            ADD_FAILURE() << (blocks - blocksAtStart) << " kernel allocation(s) outstanding after the test";
        }
        const std::size_t files = kernelOpenFileCount();
        if (files > filesAtStart)
            ADD_FAILURE() << (files - filesAtStart) << " file(s) left open after the test";
    }

    std::size_t blocksAtStart = 0;
    std::size_t filesAtStart = 0;
};

}   // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns the listener and deletes it. End events run in reverse order of appending,
    // so failures added in OnTestEnd come before the default printer reports the test's result.
    testing::UnitTest::GetInstance()->listeners().Append(new KernelAccountingListener);
    return RUN_ALL_TESTS();
}
