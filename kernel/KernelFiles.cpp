// File services of the kernel over the operating system's descriptors, with the flag words the
// module passes, an open-file count, and switches that make a read or write fall short or fail.
#include "KernelTesting.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace {

// A fault is one-shot: the countdown reaches 0 on the call it strikes, and 0 also means unarmed,
// so later calls run normally until another is injected.
struct FileFault {
    std::uint32_t remaining = 0;   // calls until the fault strikes; 0 = none armed
    // A negative limit makes the struck call fail; zero or more caps the bytes that call may move.
    std::int32_t limit = 0;
};

struct FileState {
    std::mutex lock;
    // Membership is what lets a handle be read, written, sought or closed here, and the size is
    // the open-file count.
    std::unordered_set<std::int32_t> open;
    FileFault faults[2];
};

FileState& fileState()
{
    static FileState state;
    return state;
}

bool isOpen(std::int32_t handle)
{
    FileState& state = fileState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.open.count(handle) != 0;
}

// Lowers `count` to what an armed fault allows for this call; false when the call must fail.
bool applyFault(KernelFileOperation operation, std::uint32_t& count)
{
    FileState& state = fileState();
    std::lock_guard<std::mutex> guard(state.lock);
    FileFault& fault = state.faults[operation];
    // Testing for 0 first keeps the unsigned countdown from wrapping. Armed with 3, it goes to 2
    // and 1 on two untouched calls, then to 0 on the third, which is struck.
    if (fault.remaining == 0 || --fault.remaining != 0)
        return true;
    if (fault.limit < 0)
        return false;
    // With limit 10 a request for 64 bytes becomes 10; with limit 0 the call moves nothing and
    // returns 0, which a reader sees as end of file.
    count = std::min(count, static_cast<std::uint32_t>(fault.limit));
    return true;
}

}   // namespace

extern "C" {

std::int32_t kernelOpen(const char* fileName, std::int32_t flags, std::int32_t permission)
{
    if (fileName == nullptr)
        return -1;
    int osFlags = O_RDONLY;
    // The low two bits choose the access, and 0 or 3 stays read-only. Flags 0x102 open for reading
    // and writing and create a missing file; an existing one keeps its contents, since nothing
    // here truncates.
    if ((flags & 0x3) == 0x2)
        osFlags = O_RDWR;
    else if ((flags & 0x3) == 0x1)
        osFlags = O_WRONLY;
    if (flags & 0x100)
        osFlags |= O_CREAT;
    mode_t mode = 0644;
    // The mode matters only when the open creates the file, and the process umask may narrow it
    // further.
    if (permission == KernelPermissionRead)
        mode = 0444;
    int fd;
    do {
        fd = ::open(fileName, osFlags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    FileState& state = fileState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.open.insert(fd);
    return fd;
}

int kernelClose(std::int32_t handle)
{
    {
        FileState& state = fileState();
        std::lock_guard<std::mutex> guard(state.lock);
        // The handle leaves the set before the descriptor is closed. In the other order, another
        // thread could be given the same number by kernelOpen and have its new entry erased here.
        if (state.open.erase(handle) == 0)
            return 0;   // never close a descriptor this kernel did not open
    }
    return ::close(handle) == 0 ? 1 : 0;
}

std::int32_t kernelRead(std::int32_t handle, void* buffer, std::uint32_t count)
{
    if (!isOpen(handle) || (buffer == nullptr && count != 0))
        return -1;
    if (!applyFault(KernelFileRead, count))
        return -1;
    // The total is returned as a signed 32-bit value, so a larger count would come back negative
    // and look like a failure.
    count = std::min<std::uint32_t>(count, 0x7FFFFFFF);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::read(handle, static_cast<char*>(buffer) + done, count - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // An error after some bytes have arrived reports those bytes; -1 is kept for a call
            // that moved none.
            return done != 0 ? static_cast<std::int32_t>(done) : -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::uint32_t>(got);
    }
    return static_cast<std::int32_t>(done);
}

std::int32_t kernelWrite(std::int32_t handle, const void* buffer, std::uint32_t count)
{
    if (!isOpen(handle))
        return -1;
    // This comes before the null check and the fault countdown, so an empty write may pass a null
    // buffer and never uses up an armed fault.
    if (count == 0) {
        // A write of nothing ends the file where it stands: the way to cut a file shorter.
        const off_t here = ::lseek(handle, 0, SEEK_CUR);
        // After a seek to 100, an empty write leaves a file of exactly 100 bytes; a position past
        // the end lengthens the file instead.
        if (here < 0 || ::ftruncate(handle, here) != 0)
            return -1;
        return 0;
    }
    if (buffer == nullptr)
        return -1;
    if (!applyFault(KernelFileWrite, count))
        return -1;
    count = std::min<std::uint32_t>(count, 0x7FFFFFFF);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(handle, static_cast<const char*>(buffer) + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return done != 0 ? static_cast<std::int32_t>(done) : -1;
        }
        done += static_cast<std::uint32_t>(put);
    }
    return static_cast<std::int32_t>(done);
}

std::int64_t kernelSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin)
{
    if (!isOpen(handle))
        return -1;
    int whence;
    switch (origin) {
    case KernelSeekStart:
        whence = SEEK_SET;
        break;
    case KernelSeekCurrent:
        whence = SEEK_CUR;
        break;
    case KernelSeekEnd:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    const off_t position = ::lseek(handle, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

#if JBG_KERNEL_TEST_HOOKS
// Only in the tests' copy of the library, as the allocation switches are (KernelMemory.cpp).
std::size_t kernelOpenFileCount(void)
{
    FileState& state = fileState();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.open.size();
}

void kernelInjectFileFault(KernelFileOperation operation, std::uint32_t n, std::int32_t limit)
{
    // The operation indexes the two-element fault array, so other values must stop here.
    if (operation != KernelFileRead && operation != KernelFileWrite)
        return;
    FileState& state = fileState();
    std::lock_guard<std::mutex> guard(state.lock);
    // This replaces a fault still pending for the same operation, and n = 0 disarms it.
    state.faults[operation] = FileFault{n, limit};
}

void kernelClearFileFaults(void)
{
    FileState& state = fileState();
    std::lock_guard<std::mutex> guard(state.lock);
    state.faults[0] = FileFault{};
    state.faults[1] = FileFault{};
}
#endif

}   // extern "C"
