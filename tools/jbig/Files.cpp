// Whole-file reads, standard streams, and output committed by rename or written in place.
#include "Files.h"

#include "MemoryBudget.h"
#include "Reporter.h"
#include "StatusMessages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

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

// The room a whole read takes at once. Growing a buffer by doubling holds the old and the new
// one together while it moves, up to three times the bytes read, so the room is taken once: a
// regular file's size, or for a stream of unknown length the whole limit, whose pages the
// system provides only as the data fills them. A stream read without a limit still doubles.
void reserveForRead(std::vector<std::uint8_t>& bytes, bool sized, std::uint64_t size)
{
    const std::uint64_t limit = readLimit.load();
    std::uint64_t room = sized ? size : limit;
    if (limit != 0 && room > limit)
        room = limit;
    if (room == 0 || room > bytes.max_size())
        return;
    try {
        bytes.reserve(std::size_t(room));
    } catch (const std::bad_alloc&) {
        // The system will not promise that much at once: the read grows as it goes instead.
    }
}

// False for a failed read, with errno set, or for more bytes than the limit, with `tooBig` set.
// `size` is the length a regular file has (`sized`), which a read reserves once.
bool readAll(int fd, std::vector<std::uint8_t>& bytes, bool& tooBig, bool sized = false, std::uint64_t size = 0)
{
    bytes = {};
    tooBig = false;
    reserveForRead(bytes, sized, size);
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

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::atomic<bool> replacing{false};

// The temporary files an interrupt removes. The signals are taken by one thread of their own,
// which holds `lock` from the moment one comes until the process ends: a file is made and
// registered, or committed and forgotten, wholly before or wholly after it, and none after.
struct Registry {
    std::mutex lock;
    std::map<std::uint64_t, std::string> names;
    std::uint64_t next = 1;
    std::atomic<bool> stopping{false};
};

Registry& registry()
{
    static Registry* const shared = new Registry;   // never destroyed: the signal thread outlives main
    return *shared;
}

sigset_t handledSignals()
{
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaddset(&set, signalNumber);
    return set;
}

[[noreturn]] void removeTemporariesAndDie(int signalNumber)
{
    Registry& shared = registry();
    shared.stopping.store(true);
    shared.lock.lock();   // kept: nothing is made, committed or forgotten any more
    for (const auto& entry : shared.names)
        ::unlink(entry.second.c_str());
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(signalNumber, &standard, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);   // the default action ends the process, its status showing the signal
    ::_exit(128 + signalNumber);
}

// Tests hold a writer at a known point: with JBIG_TEST_HOLD_WRITERS naming a FIFO, every output
// temporary, once registered, is announced there by its name and its writer waits to be
// interrupted. Anything but a FIFO is ignored.
void holdForTest(const std::string& name)
{
    const char* fifo = std::getenv("JBIG_TEST_HOLD_WRITERS");
    struct stat info {};
    if (fifo == nullptr || ::stat(fifo, &info) != 0 || !S_ISFIFO(info.st_mode))
        return;
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string line = name + "\n";
    const bool announced = writeAll(fd, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
    ::close(fd);
    while (announced)
        ::pause();
}

// A name for the kernel that leads to the open file `fd` without its name in a folder, where the
// system gives descriptors names; else `fallback`.
std::string nameOfDescriptor(int fd, const std::string& fallback)
{
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    struct stat viaName {
    }, viaDescriptor{};
    if (::stat(byDescriptor.c_str(), &viaName) != 0 || ::fstat(fd, &viaDescriptor) != 0 ||
        viaName.st_ino != viaDescriptor.st_ino || viaName.st_dev != viaDescriptor.st_dev)
        return fallback;
    return byDescriptor;
}

// The longest file name the folder takes.
std::size_t nameMax(const std::string& directory)
{
    const long max = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    return max > 0 ? std::size_t(max) : 255;
}

// ".NAME.XXXXXX", NAME cut (at a character's start) so that the whole fits the folder's names.
std::string temporaryPattern(const std::string& directory, const std::string& name)
{
    constexpr std::size_t Around = 8;   // "." before, ".XXXXXX" after
    const std::size_t room = nameMax(directory);
    std::string kept = name;
    if (room > Around && kept.size() > room - Around) {
        std::size_t cut = room - Around;
        while (cut > 0 && (static_cast<unsigned char>(kept[cut]) & 0xC0) == 0x80)
            --cut;
        kept.erase(cut);
    }
    return (directory == "/" ? std::string() : directory) + "/." + kept + ".XXXXXX";
}

// The file `fd` copied from its start to `to`; the error line names the side that failed.
bool copyFromStart(int fd, int to, const char* writeFailure, std::string& error)
{
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        error = "cannot read the temporary file: " + lastError();
        return false;
    }
    return copyAll(fd, to, "cannot read the temporary file", writeFailure, error);
}

// A stream destination opened for writing: a FIFO waits here for its reader.
int openStream(const Destination& destination, std::string& error)
{
    int fd;
    do {
        fd = ::open(destination.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        error = "cannot open: " + lastError();
    return fd;
}

// Why `destination` takes no bytes as it stands, or empty: a terminal (binary bytes would garble
// it), a disk or a folder.
std::string refusal(const Destination& destination)
{
    using Kind = Destination::Kind;
    if (destination.kind == Kind::Folder)
        return "is a folder";
    if (replaceExisting())
        return {};
    if (destination.terminal)
        return "is a terminal; binary data would garble it (redirect it to a file or a pipe, or use -f)";
    if (destination.kind == Kind::Disk)
        return "is a disk device (use -f to write to it)";
    return {};
}

// `from` renamed to `to`, replacing nothing unless `replace`.
bool moveInto(const std::string& from, const std::string& to, bool replace)
{
    if (replace)
        return ::rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return false;
#endif
    // A file system without the flag: a new link fails where a file is, as the flag would.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

}   // namespace

void setReplaceExisting(bool replace)
{
    replacing.store(replace);
}

bool replaceExisting()
{
    return replacing.load();
}

bool findDestination(const std::string& target, Destination& destination, std::string& error)
{
    using Kind = Destination::Kind;
    destination = Destination{};
    if (isStdio(target)) {
        destination.kind = Kind::StandardOutput;
        destination.path = target;
        destination.terminal = ::isatty(STDOUT_FILENO) == 1;
        return true;
    }
    // What the system's own following finds first: a link such as /dev/stdout may lead to what has
    // no name to follow to (a pipe), and a stream is written through the name as given.
    struct stat followed {};
    if (::stat(target.c_str(), &followed) == 0 && !S_ISREG(followed.st_mode) && !S_ISDIR(followed.st_mode)) {
        destination.path = target;
        destination.kind = S_ISBLK(followed.st_mode) ? Kind::Disk : Kind::Stream;
        // Only a character device can be a terminal; opening one to ask costs nothing.
        if (S_ISCHR(followed.st_mode)) {
            const int fd = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            destination.terminal = fd >= 0 && ::isatty(fd) == 1;
            if (fd >= 0)
                ::close(fd);
        }
        return true;
    }
    std::string path = target;
    // As the system follows links, at most 40 of them.
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOTDIR) {
                // A file stands where the path needs a folder: say which one.
                const std::string missing = missingFolderText(path);
                error = missing.empty() ? "cannot look at it: " + lastError() : "cannot write: " + missing;
                return false;
            }
            if (errno != ENOENT) {
                error = "cannot look at it: " + lastError();
                return false;
            }
            destination.kind = Kind::NewFile;
            destination.path = path;
            return true;
        }
        if (S_ISLNK(info.st_mode)) {
            std::vector<char> buffer(std::size_t(info.st_size > 0 ? info.st_size : 4095) + 1);
            const ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
            if (got < 0 || std::size_t(got) >= buffer.size()) {
                error = "cannot follow its symbolic link: " + (got < 0 ? lastError() : std::string("it changed"));
                return false;
            }
            const std::string link(buffer.data(), std::size_t(got));
            path = !link.empty() && link[0] == '/' ? link : directoryOf(path) + "/" + link;
            continue;
        }
        destination.path = path;
        destination.links = std::uint64_t(info.st_nlink);
        if (S_ISREG(info.st_mode)) {
            destination.kind = Kind::ExistingFile;
        } else if (S_ISDIR(info.st_mode)) {
            destination.kind = Kind::Folder;
        } else {
            // It became a stream since it was looked at: written through the name as given.
            destination.kind = S_ISBLK(info.st_mode) ? Kind::Disk : Kind::Stream;
            destination.path = target;
        }
        return true;
    }
    error = "cannot follow its symbolic links: " + std::string(std::strerror(ELOOP));
    return false;
}

void installInterruptCleanup()
{
    const sigset_t set = handledSignals();
    // Blocked here, before any worker starts, and so in every thread made from here on.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    registry();
    std::thread([set] {
        int signalNumber = 0;
        while (::sigwait(&set, &signalNumber) != 0) {}
        removeTemporariesAndDie(signalNumber);
    }).detach();
}

bool interrupted()
{
    return registry().stopping.load();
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

// All of standard input ("-") or of the file `path` into `bytes`; false with the reason when it
// cannot be read or is over the limit. For a file, `fd` is its descriptor, still open, and
// `info` what fstat says of it; for standard input `fd` is -1.
bool readInput(const std::string& path, std::vector<std::uint8_t>& bytes, struct stat& info, int& fd,
               std::string& error)
{
    bool tooBig = false;
    fd = -1;
    if (isStdio(path)) {
        if (readAll(STDIN_FILENO, bytes, tooBig))
            return true;
        error = tooBig ? tooLarge() : "cannot read standard input: " + lastError();
        return false;
    }
    const int opened = openInput(path, info, error);
    if (opened < 0)
        return false;
    if (S_ISREG(info.st_mode) && overLimit(std::uint64_t(info.st_size))) {
        ::close(opened);
        error = tooLarge();
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        try {
            holdFromPool(std::uint64_t(info.st_size));
        } catch (const StartAgain&) {
            ::close(opened);
            throw;
        }
    }
    if (!readAll(opened, bytes, tooBig, S_ISREG(info.st_mode), std::uint64_t(info.st_size))) {
        error = tooBig ? tooLarge() : "cannot read: " + lastError();
        ::close(opened);
        return false;
    }
    fd = opened;
    return true;
}

}   // namespace

bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error)
{
    struct stat info {};
    int fd = -1;
    if (!readInput(path, bytes, info, fd, error))
        return false;
    if (fd >= 0)
        ::close(fd);
    return true;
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
    struct stat info {};
    int fd = -1;
    if (!readInput(path, bytes, info, fd, error))
        return false;
    if (fd >= 0) {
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
    release();
}

void TempFile::release()
{
    Registry& shared = registry();
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (registration_ != 0)
            shared.names.erase(registration_);
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    registration_ = 0;
    path_.clear();
    kernelName_.clear();
}

bool TempFile::createBeside(const std::string& target, std::string& error)
{
    Destination destination;
    if (!findDestination(target, destination, error))
        return false;
    if (const std::string refused = refusal(destination); !refused.empty()) {
        error = refused;
        return false;
    }
    if (destination.kind != Destination::Kind::NewFile && destination.kind != Destination::Kind::ExistingFile)
        return createInTempDir(error);
    role_ = "the temporary file";
    const std::string directory = directoryOf(destination.path);
    if (!createFromPattern(temporaryPattern(directory, baseName(destination.path)))) {
        const bool folderMissing = errno == ENOENT || errno == ENOTDIR;
        error = "cannot create a file beside the output: " + lastError();
        // The folder named in the output is not there: say which one.
        if (const std::string missing = folderMissing ? missingFolderText(destination.path) : ""; !missing.empty())
            error = "cannot write: " + missing;
        return false;
    }
    holdForTest(path_);
    return true;
}

bool TempFile::createInTempDir(std::string& error, const std::string& role)
{
    release();
    const char* dir = std::getenv("TMPDIR");
    const std::string directory = dir != nullptr && dir[0] != 0 ? dir : "/tmp";
    role_ = role + " in " + directory;
#ifdef O_TMPFILE
    // Nameless from the start, where the file system can make such a file.
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        kernelName_ = nameOfDescriptor(fd_, std::string());
        if (!kernelName_.empty())
            return true;
        ::close(fd_);   // a nameless file that the kernel could not open is of no use
        fd_ = -1;
    }
#endif
    if (!createFromPattern(directory + "/jbig-XXXXXX")) {
        error = "cannot create " + role_ + ": " + lastError();
        return false;
    }
    // Where the process's descriptors have names of their own, the file needs none in the folder.
    const std::string byDescriptor = nameOfDescriptor(fd_, std::string());
    if (byDescriptor.empty())
        return true;
    Registry& shared = registry();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (::unlink(path_.c_str()) == 0) {
        shared.names.erase(registration_);
        registration_ = 0;
        path_.clear();
        kernelName_ = byDescriptor;
    }
    return true;
}

bool TempFile::createFromPattern(const std::string& pattern)
{
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    Registry& shared = registry();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.stopping.load()) {
        errno = EINTR;
        return false;
    }
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    fd_ = fd;
    path_ = buffer.data();
    registration_ = shared.next++;
    shared.names.emplace(registration_, path_);
    kernelName_ = nameOfDescriptor(fd_, path_);
    return true;
}

bool TempFile::write(const std::vector<std::uint8_t>& bytes, std::string& error)
{
    bool ok = fd_ >= 0 && ::ftruncate(fd_, 0) == 0 && writeAllAt(fd_, bytes.data(), bytes.size(), 0);
    if (!ok)
        error = "cannot write " + role_ + ": " + (fd_ < 0 ? std::strerror(EBADF) : lastError());
    return ok;
}

bool TempFile::spoolStandardInput(std::string& error)
{
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
        error = "cannot write " + role_ + ": " + (fd_ < 0 ? std::strerror(EBADF) : lastError());
        return false;
    }
    const std::string writeFailure = "cannot write " + role_;
    return copyAll(STDIN_FILENO, fd_, "cannot read standard input", writeFailure.c_str(), error);
}

bool TempFile::commit(const std::string& target, std::string& error)
{
    using Kind = Destination::Kind;
    Destination destination;
    if (!findDestination(target, destination, error))
        return false;
    if (const std::string refused = refusal(destination); !refused.empty()) {
        error = refused;
        return false;
    }
    if (destination.kind == Kind::StandardOutput)
        return copyFromStart(fd_, STDOUT_FILENO, "cannot write standard output", error);
    if (destination.kind == Kind::Stream || destination.kind == Kind::Disk) {
        const int to = openStream(destination, error);
        if (to < 0)
            return false;
        bool ok = copyFromStart(fd_, to, "cannot write", error);
        if (::close(to) != 0 && ok) {
            error = "cannot write: " + lastError();
            ok = false;
        }
        return ok;
    }
    if (path_.empty() || directoryOf(path_) != directoryOf(destination.path)) {
        error = "cannot create " + target + ": it now leads to another folder";
        return false;
    }
    // mkstemp makes the file private: a new output gets the permissions a new file would get, a
    // replaced one keeps its mode, and its owner and group as far as this user may give them.
    struct stat old {};
    const bool replacing = destination.kind == Kind::ExistingFile && ::stat(destination.path.c_str(), &old) == 0;
    if (replacing) {
        ::fchmod(fd_, old.st_mode & 07777);
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd_, old.st_uid, old.st_gid) != 0 &&
            ::fchown(fd_, static_cast<uid_t>(-1), old.st_gid) == 0)
            ::fchmod(fd_, old.st_mode & 07777);   // a change of group may have cleared set-id bits
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd_, 0666 & ~mask);
    }
    // The name must still lead to the file written: nothing may have been put in its place.
    struct stat written {
    }, named{};
    if (::fstat(fd_, &written) != 0 || ::lstat(path_.c_str(), &named) != 0 || written.st_ino != named.st_ino ||
        written.st_dev != named.st_dev) {
        error = "cannot create " + target + ": the temporary file was replaced";
        return false;
    }
    if (::close(fd_) != 0) {
        fd_ = -1;
        error = "cannot write: " + lastError();
        return false;
    }
    fd_ = -1;
    Registry& shared = registry();
    std::lock_guard<std::mutex> guard(shared.lock);
    if (shared.stopping.load()) {
        error = "interrupted";
        return false;
    }
    if (!moveInto(path_, destination.path, replaceExisting())) {
        error = errno == EEXIST ? std::string(OutputExists) : "cannot create " + target + ": " + lastError();
        return false;
    }
    shared.names.erase(registration_);
    registration_ = 0;
    path_.clear();
    kernelName_.clear();
    return true;
}

OutputFile::~OutputFile()
{
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
}

bool OutputFile::create(const std::string& target, Access access, std::string& error)
{
    if (access == Access::Sequential) {
        Destination destination;
        if (!findDestination(target, destination, error))
            return false;
        if (const std::string refused = refusal(destination); !refused.empty()) {
            error = refused;
            return false;
        }
        if (destination.kind == Destination::Kind::StandardOutput) {
            fd_ = STDOUT_FILENO;
            direct_ = true;
            return true;
        }
        if (destination.kind == Destination::Kind::Stream || destination.kind == Destination::Kind::Disk) {
            fd_ = openStream(destination, error);
            direct_ = ownsFd_ = fd_ >= 0;
            return fd_ >= 0;
        }
    }
    if (!temp_.createBeside(target, error))
        return false;
    fd_ = temp_.descriptor();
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
    // A stream takes only sequential writes, which are the only ones it is given.
    const bool written = direct_ ? writeAll(fd_, data, size) : writeAllAt(fd_, data, size, offset);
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
    if (direct_) {
        if (ownsFd_ && ::close(fd_) != 0 && !failed_) {
            failed_ = true;
            failure_ = errno;
        }
        ownsFd_ = false;
        fd_ = -1;
        if (failed_)
            error = std::string(isStdio(target) ? "cannot write standard output: " : "cannot write: ") +
                    std::strerror(failure_);
        return !failed_;
    }
    if (failed_ || fd_ < 0) {
        error = "cannot write: " + std::string(std::strerror(failed_ ? failure_ : EBADF));
        return false;
    }
    fd_ = -1;
    return temp_.commit(target, error);
}

bool writeOutputFile(const std::string& target, const std::vector<std::uint8_t>& bytes, std::string& error)
{
    OutputFile file;
    if (!file.create(target, OutputFile::Access::Sequential, error))
        return false;
    file.append(bytes.data(), bytes.size());
    return file.commit(target, error);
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

bool readFully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
        offset += std::uint64_t(got);
    }
    return true;
}

bool writeFully(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset)
{
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
        offset += std::uint64_t(put);
    }
    return true;
}

}   // namespace jbigtool
