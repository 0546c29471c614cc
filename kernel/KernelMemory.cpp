// Memory services of the kernel: every block handed to a module is tracked with the module
// and line that asked for it, so that a host can see what a call left behind.
#include "KernelTesting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace {

struct BlockInfo {
    const wchar_t* sourceModule;
    int sourceLine;
    std::size_t bytes;
};

struct MemoryState {
    std::mutex lock;
    std::unordered_map<void*, BlockInfo> blocks;
    std::size_t allocationCount = 0;
    std::size_t failAt = 0;             // allocationCount value whose call fails; 0 = none
    std::size_t outstandingBytes = 0;   // sum of the sizes in `blocks`
    std::size_t memoryLimit = 0;        // cap on outstandingBytes; 0 = none
};

MemoryState& memoryState()
{
    static MemoryState state;   // one per process: host and module share it through this library
    return state;
}

}   // namespace

extern "C" {

void* kernelAllocate(std::size_t count, std::size_t size, int sourceLine, const wchar_t* sourceModule)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.allocationCount;
    if (state.failAt != 0 && state.allocationCount == state.failAt) {
        state.failAt = 0;
        return nullptr;
    }
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    const std::size_t bytes = count * size;
    // The cap counts what the callers asked for, so that a limit means the same on every allocator.
    if (state.memoryLimit != 0 && bytes > state.memoryLimit - std::min(state.outstandingBytes, state.memoryLimit))
        return nullptr;
    void* block = std::malloc(bytes == 0 ? 1 : bytes);   // a zero-byte request still gets a unique block
    if (block == nullptr)
        return nullptr;
    try {
        state.blocks.emplace(block, BlockInfo{sourceModule, sourceLine, bytes});
    } catch (...) {
        // The block cannot be tracked: refuse it rather than let an exception cross into a module.
        std::free(block);
        return nullptr;
    }
    state.outstandingBytes += bytes;
    return block;
}

int kernelRelease(void* block, int /*sourceLine*/, const wchar_t* /*sourceModule*/)
{
    if (block == nullptr)
        return 0;
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    auto found = state.blocks.find(block);
    if (found == state.blocks.end())
        return 0;   // not ours, or released twice: never hand it to free()
    state.outstandingBytes -= found->second.bytes;
    state.blocks.erase(found);
    std::free(block);
    return 1;
}

void* kernelFindByte(const void* start, int value, std::size_t count)
{
    if (start == nullptr || count == 0)
        return nullptr;
    return const_cast<void*>(std::memchr(start, value, count));
}

void kernelCopy(void* destination, const void* source, std::size_t count)
{
    if (count != 0)
        std::memmove(destination, source, count);
}

void kernelFill(void* destination, int value, std::size_t count)
{
    if (count != 0)
        std::memset(destination, value, count);
}

void kernelSetMemoryLimit(std::size_t bytes)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.memoryLimit = bytes;
}

std::size_t kernelMemoryLimit(void)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.memoryLimit;
}

std::size_t kernelOutstandingBytes(void)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.outstandingBytes;
}

#if JBG_KERNEL_TEST_HOOKS
// The accounting and fault switches exist in the tests' copy of the library only: no installed
// header declares them, so a host could bind to them only by guessing.
std::size_t kernelOutstandingAllocations(void)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.blocks.size();
}

std::size_t kernelListOutstanding(KernelAllocationInfo* records, std::size_t capacity)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    std::size_t index = 0;
    for (const auto& entry : state.blocks) {
        if (records != nullptr && index < capacity)
            records[index] =
                KernelAllocationInfo{entry.second.sourceModule, entry.second.sourceLine, entry.second.bytes};
        ++index;
    }
    return state.blocks.size();
}

std::size_t kernelAllocationCount(void)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.allocationCount;
}

void kernelFailAllocationAt(std::size_t n)
{
    MemoryState& state = memoryState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.failAt = n == 0 ? 0 : state.allocationCount + n;
}
#endif

}   // extern "C"
