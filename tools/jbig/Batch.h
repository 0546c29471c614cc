// Runs one command over many files with a pool of worker threads. The filter keeps no global
// state, so each worker calls the entry points on its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Reporter.h"

namespace jbigtool {

// The workers a batch of `inputs` files runs with when asked for `workers` (0: one per processor).
unsigned batchWorkers(unsigned workers, std::size_t inputs);

// Calls `job` for every input, at most `workers` at a time (0: one per processor); the result is
// the largest exit status of the jobs.
int runBatch(const std::vector<std::string>& inputs, unsigned workers, Reporter& reporter,
             const std::function<int(const std::string&)>& job);

}   // namespace jbigtool
