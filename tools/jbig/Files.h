// File handling of the tool: standard input and output for "-", and output that appears only
// complete, through a temporary file beside it that is renamed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jbigtool {

bool isStdio(const std::string& path);

// Reads of a whole file stop, with a failure, past this many bytes: a pipe or a device has no
// size to check first, and may never end. 0 is no bound.
void setWholeReadLimit(std::uint64_t bytes);
std::uint64_t wholeReadLimit();

// Whole file, or standard input for "-". False with a reason.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);

// At most `limit` bytes from the start of a regular file, and its size; anything else (a pipe, a
// device), which cannot be read a second time, is read whole and `regular` cleared. False with
// the reason that readWholeFile would give.
bool readFilePrefix(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                    std::uint64_t& fileSize, bool& regular, std::string& error);

// True when both names lead to the same existing file.
bool sameFile(const std::string& a, const std::string& b);

// Reads or writes `size` bytes at `offset` of an open descriptor, in as many calls as it takes;
// false at the end of the file or on an error (errno tells which).
bool readFully(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset);
bool writeFully(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t offset);

// What an output that exists is refused with.
inline constexpr const char* OutputExists = "exists (use -f to replace it)";

// -f: an output that exists is replaced. Without it no output ever replaces a file, even one
// that appears while the conversion runs.
void setReplaceExisting(bool replace);
bool replaceExisting();

// What an output's name leads to, its symbolic links followed: where its bytes go, and what a
// replacement keeps of the file that is there.
struct Destination {
    enum class Kind {
        StandardOutput,
        NewFile,        // nothing there yet: `path` is made
        ExistingFile,   // a regular file: replaced, keeping its mode and owner where it may
        Stream,         // a FIFO, a character device or a terminal: written in place
        Disk,           // a block device: written in place, only when asked
        Folder,
    };
    Kind kind = Kind::NewFile;
    std::string path;   // the name the links lead to; the name itself for standard output
    bool terminal = false;
    std::uint64_t links = 1;   // of an existing file
};
// False, with the reason, when the links cannot be followed (a loop, a name too long).
bool findDestination(const std::string& target, Destination& destination, std::string& error);

// SIGINT, SIGTERM and SIGHUP remove every temporary file of the process, in whichever worker it
// is, and then end the process by the same signal, so that its exit status shows it. Call before
// any thread starts: the signals are kept for one thread of their own.
void installInterruptCleanup();
// True once one of those signals has come: no new file is begun.
bool interrupted();

// A temporary file that is removed when the object goes, unless it was committed; also when
// the process is interrupted (installInterruptCleanup). It is written through the descriptor
// it was made with; the kernel, which opens files by name, is given a name of that descriptor.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates an empty file beside the file `target` leads to; for standard output, a device or
    // a FIFO, a nameless one in the temporary directory, whose bytes commit copies there.
    bool createBeside(const std::string& target, std::string& error);
    // A file in the temporary directory that has no name there from the start: it is reached
    // through its descriptor, and goes with the process however it ends. `role` names it in
    // errors ("the copy of standard input").
    bool createInTempDir(std::string& error, const std::string& role = "a temporary file");
    // The name the kernel opens the file by.
    const std::string& path() const { return kernelName_; }
    int descriptor() const { return fd_; }
    bool write(const std::vector<std::uint8_t>& bytes, std::string& error);
    // Moves the file onto what `target` leads to, or copies it there for standard output, a
    // device or a FIFO. Without -f an existing file is never replaced: "exists (use -f ...)".
    bool commit(const std::string& target, std::string& error);

    // Standard input copied into the file, piece by piece. False with a reason that names the
    // copy when the copy cannot be written.
    bool spoolStandardInput(std::string& error);

private:
    // mkstemp on a name ending in XXXXXX, made and registered for the interrupt in one step.
    // False with errno set.
    bool createFromPattern(const std::string& pattern);
    void release();
    std::string path_;         // the name in its folder; empty for a nameless file
    std::string kernelName_;   // path_, or /proc/self/fd/N where descriptors have names
    std::string role_;         // what an error calls the file
    int fd_ = -1;
    std::uint64_t registration_ = 0;   // in the interrupt's list while not 0
};

// An input read once, whole, with a name the kernel can open that leads to the very bytes read:
// a regular file stays open and is named through its descriptor, so that what was checked is
// what the module reads even if the name is replaced meanwhile; a pipe, a FIFO, a device or
// standard input ("-") is copied into a nameless temporary file, since it cannot be read again.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False with the reason that readWholeFile would give, or that the copy could not be made.
    bool read(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
    const std::string& kernelName() const { return name_; }

private:
    int fd_ = -1;
    TempFile copy_;
    std::string name_;
};

// An output written piece by piece, at any offset, into a temporary file that becomes the target
// only on commit; a failed write is remembered and reported by commit.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Sequential output to "-", a device or a FIFO goes there as it is written; any other
    // output, and one written at any offset, goes to a temporary file first.
    enum class Access { Sequential, AnyOffset };
    bool create(const std::string& target, Access access, std::string& error);
    // A write at any offset; writes that follow each other are gathered into large ones.
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // A write from where the last appended one ended.
    void append(const std::uint8_t* data, std::size_t size);
    void appendZeros(std::uint64_t count);
    // The file is at least `size` bytes long; what it grows by reads as zeros.
    void extendTo(std::uint64_t size);
    // Everything written is in the file, for reading it back through path().
    bool flush();
    const std::string& path() const { return temp_.path(); }
    bool commit(const std::string& target, std::string& error);

private:
    TempFile temp_;
    int fd_ = -1;
    bool direct_ = false;   // fd_ is standard output or a stream opened for it
    bool ownsFd_ = false;   // fd_ is a stream this object opened
    bool failed_ = false;
    int failure_ = 0;                  // errno of the first failed write
    std::uint64_t end_ = 0;            // offset of the next appended byte
    std::uint64_t pendingStart_ = 0;   // offset of pending_'s first byte
    std::vector<std::uint8_t> pending_;

    void writeThrough(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
};

// Writes `bytes` to `target` completely or not at all.
bool writeOutputFile(const std::string& target, const std::vector<std::uint8_t>& bytes, std::string& error);

// "dir/name.ext" -> "name"
std::string fileStem(const std::string& path);

}   // namespace jbigtool
