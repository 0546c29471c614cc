// The batch runner: a shared counter hands out the inputs; results and progress are gathered
// under the reporter's lock.
#include "Batch.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Files.h"
#include "MemoryBudget.h"
#include "Paths.h"

namespace jbigtool {

unsigned batchWorkers(unsigned workers, std::size_t inputs)
{
    if (workers == 0)
        workers = std::max(1u, std::thread::hardware_concurrency());
    return std::min<unsigned>(
        workers, static_cast<unsigned>(std::min<std::size_t>(std::max<std::size_t>(1, inputs), 0xFFFFFFFFu)));
}

namespace {

// A file that gave its share back starts again with the share it learned it needs; each time
// that share is larger, and never above the budget, so the file ends.
int convertInTurn(const std::string& input, std::size_t index, const std::function<int(const std::string&)>& job)
{
    const OutputClaimOwner owner(index + 1);
    const WarningsOfOneFile warnings;
    std::uint64_t share = 0;
    for (;;) {
        try {
            const PoolShare held(share);
            return job(input);
        } catch (const StartAgain& again) {
            share = again.share;
        }
    }
}

}   // namespace

int runBatch(const std::vector<std::string>& inputs, unsigned workers, Reporter& reporter,
             const std::function<int(const std::string&)>& job)
{
    workers = batchWorkers(workers, inputs.size());
    reporter.setProgressEnabled(inputs.size() > 1 && ::isatty(STDERR_FILENO) == 1);

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<int> worst{0};
    auto work = [&] {
        for (;;) {
            // A signal ends the process once its temporary files are gone: no file is begun after it.
            const std::size_t index = interrupted() ? inputs.size() : next.fetch_add(1);
            if (index >= inputs.size())
                return;
            const int status = convertInTurn(inputs[index], index, job);
            int seen = worst.load();
            while (status > seen && !worst.compare_exchange_weak(seen, status)) {}
            reporter.progress(done.fetch_add(1) + 1, inputs.size());
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < workers; ++i)
        pool.emplace_back(work);
    work();
    for (std::thread& thread : pool)
        thread.join();
    reporter.endProgress();
    return worst.load();
}

}   // namespace jbigtool
