// Arbitrary bytes as a stream in memory: fltLoadBuffer must return a status, stay inside the
// destination it was given and leave no allocation behind.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzLimits.h"
#include "JbgFilter.h"
#include "KernelTesting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > 0x7FFFFFFF)
        return 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t destinationBytes = 1;
    if (size >= BIHSize) {
        const JbgHeader header = parseHeader(data);
        if (!fuzzlimits::fitsBudget(header, false))
            return 0;
        width = header.XD;
        height = header.YD;
        destinationBytes += fuzzlimits::lineBytes(width) * header.P * height;
    }
    std::vector<std::uint8_t> destination(destinationBytes);
    // A copy of exactly `size` bytes, so that a read past the stream's end is caught even when
    // the input lives in a larger buffer.
    const std::vector<std::uint8_t> stream(data, data + size);
    fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                  reinterpret_cast<std::intptr_t>(destination.data()), 0, width, height, 0, 0, 0);
    if (kernelOutstandingAllocations() != 0)
        std::abort();
    return 0;
}
