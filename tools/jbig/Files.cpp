// Whole-file reads, standard streams, and output committed by rename.
#include "Files.h"

#include "Reporter.h"
#include "StatusMessages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace jbigtool {

namespace {

std::atomic<std::uint64_t> readLimit{std::uint64_t(1) << 30};   // the default budget

std::string lastError()
{
    return std::strerror(errno);
}

std::string tooLarge()
{
    return "too large to read whole: over the " + sizeText(readLimit.load()) + " memory limit (--max-memory)";
}

bool overLimit(std::uint64_t size)
{
    const std::uint64_t limit = readLimit.load();
    return limit != 0 && size > limit;
}

// False for a failed read, with errno set, or for more bytes than the limit, with `tooBig` set.
bool readAll(int fd, std::vector<std::uint8_t>& bytes, bool& tooBig)
{
    bytes.clear();
    tooBig = false;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (overLimit(bytes.size() + std::size_t(got))) {
            bytes = {};
            tooBig = true;
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

bool writeAllAt(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= std::size_t(put);
        offset += std::uint64_t(put);
    }
    return true;
}

// Everything `from` still holds goes to `to` in pieces, so that a large file is never held whole;
// the error line names the side that failed.
bool copyAll(int from, int to, const char* readFailure, const char* writeFailure, std::string& error)
{
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = std::string(readFailure) + ": " + lastError();
            return false;
        }
        if (!writeAll(to, buffer.data(), std::size_t(got))) {
            error = std::string(writeFailure) + ": " + lastError();
            return false;
        }
    }
}

bool copyToStdout(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + lastError();
        return false;
    }
    const bool ok = copyAll(fd, STDOUT_FILENO, "cannot read", "cannot write standard output", error);
    ::close(fd);
    return ok;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The files an interrupt removes. The handler may call nothing but unlink, so the table is
// fixed in size and filled before any signal can need it: a slot's path is complete before its
// state says so, and the state says so no longer before the path may change.
constexpr int InterruptSlots = 256;
constexpr std::size_t InterruptPathBytes = 4096;
enum SlotState : int { SlotFree, SlotFilling, SlotReady };
struct InterruptSlot {
    std::atomic<int> state{SlotFree};
    char path[InterruptPathBytes];
};
InterruptSlot interruptSlots[InterruptSlots];

// A file beyond the table's room, or with a longer name, is still removed on every other way out.
int rememberForInterrupt(const std::string& path)
{
    if (path.size() >= InterruptPathBytes)
        return -1;
    for (int i = 0; i < InterruptSlots; ++i) {
        int expected = SlotFree;
        if (interruptSlots[i].state.compare_exchange_strong(expected, SlotFilling)) {
            std::memcpy(interruptSlots[i].path, path.c_str(), path.size() + 1);
            interruptSlots[i].state.store(SlotReady, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

void forgetForInterrupt(int slot)
{
    if (slot >= 0)
        interruptSlots[slot].state.store(SlotFree, std::memory_order_release);
}

extern "C" void removeTemporariesAndDie(int signalNumber)
{
    const int saved = errno;
    for (InterruptSlot& slot : interruptSlots)
        if (slot.state.load(std::memory_order_acquire) == SlotReady)
            ::unlink(slot.path);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(signalNumber, &standard, nullptr);
    // Pending while this handler runs, delivered with the default action as it returns.
    ::raise(signalNumber);
    errno = saved;
}

}   // namespace

void installInterruptCleanup()
{
    static_assert(std::atomic<int>::is_always_lock_free, "the interrupt's table needs lock-free states");
    struct sigaction action {};
    action.sa_handler = removeTemporariesAndDie;
    ::sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaddset(&action.sa_mask, signalNumber);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

void setWholeReadLimit(std::uint64_t bytes)
{
    readLimit.store(bytes);
}

std::uint64_t wholeReadLimit()
{
    return readLimit.load();
}

bool isStdio(const std::string& path)
{
    return path == "-";
}

namespace {

// `path` opened for reading, with what fstat says of it; -1 with the reason when it cannot be
// opened or is a directory.
int openInput(const std::string& path, struct stat& info, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + lastError();
        return -1;
    }
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = "is a directory";
        return -1;
    }
    return fd;
}

}   // namespace

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bool tooBig = false;
    if (isStdio(path)) {
        if (!readAll(STDIN_FILENO, bytes, tooBig)) {
            error = tooBig ? tooLarge() : "cannot read standard input: " + lastError();
            return false;
        }
        return true;
    }
    struct stat info {};
    const int fd = openInput(path, info, error);
    if (fd < 0)
        return false;
    if (S_ISREG(info.st_mode) && overLimit(std::uint64_t(info.st_size))) {
        ::close(fd);
        error = tooLarge();
        return false;
    }
    const bool ok = readAll(fd, bytes, tooBig);
    if (!ok)
        error = tooBig ? tooLarge() : "cannot read: " + lastError();
    ::close(fd);
    return ok;
}

bool readFilePrefix(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                    std::uint64_t& fileSize, bool& regular, std::string& error)
{
    bytes.clear();
    struct stat info {};
    const int fd = openInput(path, info, error);
    if (fd < 0)
        return false;
    regular = S_ISREG(info.st_mode);
    if (!regular) {
        bool tooBig = false;
        const bool ok = readAll(fd, bytes, tooBig);
        if (!ok)
            error = tooBig ? tooLarge() : "cannot read: " + lastError();
        ::close(fd);
        fileSize = bytes.size();
        return ok;
    }
    fileSize = std::uint64_t(info.st_size);
    bytes.resize(limit);
    std::size_t filled = 0;
    bool ok = true;
    while (filled < limit) {
        const ssize_t got = ::read(fd, bytes.data() + filled, limit - filled);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        filled += std::size_t(got);
    }
    bytes.resize(filled);
    if (!ok)
        error = "cannot read: " + lastError();
    ::close(fd);
    return ok;
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool InputFile::read(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    bool tooBig = false;
    if (isStdio(path)) {
        if (!readAll(STDIN_FILENO, bytes, tooBig)) {
            error = tooBig ? tooLarge() : "cannot read standard input: " + lastError();
            return false;
        }
    } else {
        struct stat info {};
        const int fd = openInput(path, info, error);
        if (fd < 0)
            return false;
        if (S_ISREG(info.st_mode) && overLimit(std::uint64_t(info.st_size))) {
            ::close(fd);
            error = tooLarge();
            return false;
        }
        if (!readAll(fd, bytes, tooBig)) {
            error = tooBig ? tooLarge() : "cannot read: " + lastError();
            ::close(fd);
            return false;
        }
        if (S_ISREG(info.st_mode)) {
            // The descriptor's own name opens the file it holds, not whatever the path names now.
            const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
            struct stat viaName {};
            fd_ = fd;
            name_ = ::stat(byDescriptor.c_str(), &viaName) == 0 && viaName.st_ino == info.st_ino &&
                            viaName.st_dev == info.st_dev
                        ? byDescriptor
                        : path;
            return true;
        }
        ::close(fd);
    }
    if (!copy_.createInTempDir(error) || !copy_.write(bytes, error))
        return false;
    name_ = copy_.path();
    return true;
}

bool sameFile(const std::string& a, const std::string& b)
{
    if (isStdio(a) || isStdio(b))
        return false;
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TempFile::~TempFile()
{
    if (unlinkedFd_ >= 0)
        ::close(unlinkedFd_);
    else if (!path_.empty())
        ::unlink(path_.c_str());
    forgetForInterrupt(slot_);
}

bool TempFile::createBeside(const std::string& target, std::string& error)
{
    if (isStdio(target))
        return createInTempDir(error);
    std::string name = target.substr(target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/') + 1);
    if (createFromPattern(directoryOf(target) + "/." + name + ".XXXXXX"))
        return true;
    const bool folderMissing = errno == ENOENT || errno == ENOTDIR;
    error = "cannot create a file beside the output: " + lastError();
    // The folder named in the output is not there: say which one.
    if (const std::string missing = folderMissing ? missingFolderText(target) : ""; !missing.empty())
        error = "cannot write: " + missing;
    return false;
}

bool TempFile::createInTempDir(std::string& error)
{
    const char* dir = std::getenv("TMPDIR");
    if (!createFromPattern(std::string(dir != nullptr && dir[0] != 0 ? dir : "/tmp") + "/jbig-XXXXXX")) {
        error = "cannot create a temporary file: " + lastError();
        return false;
    }
    // Where the process's descriptors have names of their own, the file needs none in the folder.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    struct stat viaName {
    }, viaDescriptor{};
    if (::stat(byDescriptor.c_str(), &viaDescriptor) != 0 || ::fstat(fd, &viaName) != 0 ||
        viaName.st_ino != viaDescriptor.st_ino || ::unlink(path_.c_str()) != 0) {
        ::close(fd);
        return true;
    }
    forgetForInterrupt(slot_);
    slot_ = -1;
    unlinkedFd_ = fd;
    path_ = byDescriptor;
    return true;
}

bool TempFile::createFromPattern(const std::string& pattern)
{
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    if (fd < 0)
        return false;
    ::close(fd);
    path_ = buffer.data();
    slot_ = rememberForInterrupt(path_);
    return true;
}

bool TempFile::write(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write: " + lastError();
        return false;
    }
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        error = "cannot write: " + lastError();
    return ok;
}

bool TempFile::spoolStandardInput(std::string& error)
{
    const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write: " + lastError();
        return false;
    }
    bool ok = copyAll(STDIN_FILENO, fd, "cannot read standard input", "cannot write", error);
    if (::close(fd) != 0 && ok) {
        error = "cannot write: " + lastError();
        ok = false;
    }
    return ok;
}

bool TempFile::commit(const std::string& target, std::string& error)
{
    if (isStdio(target))
        return copyToStdout(path_, error);
    // mkstemp makes the file private; give the output the permissions a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(path_.c_str(), 0666 & ~mask);
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        error = "cannot create " + target + ": " + lastError();
        return false;
    }
    forgetForInterrupt(slot_);
    slot_ = -1;
    path_.clear();
    return true;
}

OutputFile::~OutputFile()
{
    if (fd_ >= 0 && !toStdout_)
        ::close(fd_);
}

bool OutputFile::create(const std::string& target, Access access, std::string& error)
{
    if (access == Access::Sequential && isStdio(target)) {
        fd_ = STDOUT_FILENO;
        toStdout_ = true;
        return true;
    }
    if (!temp_.createBeside(target, error))
        return false;
    fd_ = ::open(temp_.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) {
        error = "cannot write: " + lastError();
        return false;
    }
    return true;
}

void OutputFile::writeThrough(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    if (failed_)
        return;
    if (fd_ < 0) {
        failed_ = true;
        failure_ = EBADF;
        return;
    }
    // Standard output takes only sequential writes, which are the only ones it is given.
    const bool written = toStdout_ ? writeAll(fd_, data, size) : writeAllAt(fd_, data, size, offset);
    if (!written) {
        failed_ = true;
        failure_ = errno;
    }
}

// Lines arrive one at a time, mostly each right behind the last: gathered, a page takes a few
// dozen writes instead of one per line.
void OutputFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t Gathered = 1 << 16;
    if (!pending_.empty() && (offset != pendingStart_ + pending_.size() || pending_.size() + size > Gathered))
        flush();
    if (size >= Gathered) {
        writeThrough(offset, data, size);
        return;
    }
    if (pending_.empty())
        pendingStart_ = offset;
    pending_.insert(pending_.end(), data, data + size);
}

bool OutputFile::flush()
{
    if (!pending_.empty()) {
        writeThrough(pendingStart_, pending_.data(), pending_.size());
        pending_.clear();
    }
    return !failed_;
}

void OutputFile::append(const std::uint8_t* data, std::size_t size)
{
    writeAt(end_, data, size);
    end_ += size;
}

void OutputFile::appendZeros(std::uint64_t count)
{
    static const std::uint8_t zeros[4096] = {};
    while (count > 0) {
        const std::size_t piece = count < sizeof zeros ? std::size_t(count) : sizeof zeros;
        append(zeros, piece);
        count -= piece;
    }
}

void OutputFile::extendTo(std::uint64_t size)
{
    flush();
    if (failed_)
        return;
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
        failed_ = true;
        failure_ = errno;
        return;
    }
    if (std::uint64_t(info.st_size) < size && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        failed_ = true;
        failure_ = errno;
    }
}

bool OutputFile::commit(const std::string& target, std::string& error)
{
    flush();
    if (toStdout_) {
        if (failed_)
            error = "cannot write standard output: " + std::string(std::strerror(failure_));
        return !failed_;
    }
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && !failed_) {
        failed_ = true;
        failure_ = errno;
    }
    if (failed_ || fd < 0) {
        error = "cannot write: " + std::string(std::strerror(failure_));
        return false;
    }
    return temp_.commit(target, error);
}

bool writeOutputFile(const std::string& target, const std::vector<std::uint8_t>& bytes, std::string& error)
{
    if (isStdio(target)) {
        if (!writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) {
            error = "cannot write standard output: " + lastError();
            return false;
        }
        return true;
    }
    TempFile temp;
    return temp.createBeside(target, error) && temp.write(bytes, error) && temp.commit(target, error);
}

std::string fileStem(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

}   // namespace jbigtool
