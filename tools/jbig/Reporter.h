// What the tool tells its user, and the one path by which a file's failure becomes its exit
// status: commands return an Outcome, and runReported reports a failure and gives the status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace jbigtool {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;   // a file failed; the other files of a batch go on
constexpr int ExitUsage = 2;

// `text` as it may stand on a terminal: control characters, and bytes that are not part of
// well-formed UTF-8, as \xNN; NUL included, so that nothing after it is lost.
std::string escapeForTerminal(const std::string& text);

// A size for a message: "512 B", "3.4 GiB", "1 GiB".
std::string sizeText(std::uint64_t bytes);

// A byte count with its thousands apart, as the verbose line shows it: "8 415 713".
std::string countText(std::uint64_t count);

// What one conversion made, for its verbose line and the batch's summary; the command fills in
// what it learns on the way, and the rest is found from the files afterwards.
struct ConversionNote {
    std::string output;        // empty until the command has named it
    std::uint32_t width = 0;   // of the picture coded or delivered
    std::uint32_t height = 0;
    std::string planes;           // the planes and what they hold: "1 plane (bi-level)"
    std::uint32_t layers = 0;     // the resolution layers stored; 0: not told
    std::uint64_t bytesIn = 0;    // 0: not known (standard input)
    std::uint64_t bytesOut = 0;   // 0: not known (standard output)
    // The verbose lines of a conversion that writes several files, one each, told in place of
    // the one line of the whole.
    std::vector<std::string> pageLines;
};

// The verbose line of a conversion that went well, without the leading "jbig: ":
// "page.png -> page.jbg: 2550x3300, 1 plane (bi-level), 8 415 713 -> 36 117 bytes (233.0:1), 0.21 s".
// The ratio is always the larger size to the smaller, so that it reads alike both ways.
std::string conversionLine(const std::string& input, const ConversionNote& note, double seconds);

// The batch's closing line, without the leading "jbig: ": "12 files, 3 failed, 101.2 MB -> 3.4 MB, 4.1 s",
// and "3 failed (1 exists)" where outputs that exist were refused, "12 files, 9 skipped, 0 failed, ..."
// where --skip-existing left outputs alone. The sizes are those of the files converted.
std::string batchSummaryLine(std::size_t files, std::size_t failed, std::uint64_t bytesIn, std::uint64_t bytesOut,
                             double seconds, std::size_t existing = 0, std::size_t skipped = 0);

// The warnings given for the file converted on this thread while the object lives: a file that
// starts again for memory (MemoryBudget.h) does not give them a second time.
class WarningsOfOneFile {
public:
    WarningsOfOneFile();
    ~WarningsOfOneFile();
    WarningsOfOneFile(const WarningsOfOneFile&) = delete;
    WarningsOfOneFile& operator=(const WarningsOfOneFile&) = delete;
    bool firstTime(const std::string& line) { return given_.insert(line).second; }

private:
    std::set<std::string> given_;
};

// Serialises what workers print; clears a progress line before a message.
class Reporter {
public:
    void error(const std::string& file, const std::string& what);
    void warning(const std::string& file, const std::string& what);
    // An error of the tool as a whole, no file's (a usage error, a module that cannot load):
    // "jbig: " and `what`, escaped; never dropped.
    void toolError(const std::string& what);
    void out(const std::string& text);   // standard output
    // A line on standard error under -v only.
    void verbose(const std::string& line);
    void progress(std::size_t done, std::size_t total);
    void endProgress();
    void setProgressEnabled(bool enabled) { progressEnabled_ = enabled; }
    // -v asks for a line per file; -q drops warnings, the progress line and the batch summary,
    // never an error.
    void setVerbose(bool verbose) { verbose_ = verbose; }
    void setQuiet(bool quiet) { quiet_ = quiet; }
    bool isVerbose() const { return verbose_; }
    bool isQuiet() const { return quiet_; }
    // A file of a batch done: counted for the summary, its sizes only when it converted;
    // `exists`: it failed because its output exists; `skipped`: --skip-existing left its output alone.
    void tally(bool failed, std::uint64_t bytesIn, std::uint64_t bytesOut, bool exists = false, bool skipped = false);
    // The summary line of the files tallied, unless quiet.
    void batchSummary(double seconds);
    // Standard output flushed and closed: 0 when everything written to it arrived, else the
    // errno of the first write that did not.
    int finishOutput();

private:
    void clearProgressLocked();
    std::mutex lock_;
    bool progressEnabled_ = false;
    bool progressShown_ = false;
    bool verbose_ = false;
    bool quiet_ = false;
    std::size_t files_ = 0;
    std::size_t failed_ = 0;
    std::size_t existing_ = 0;
    std::size_t skipped_ = 0;
    std::uint64_t bytesIn_ = 0;
    std::uint64_t bytesOut_ = 0;
    int outFailure_ = 0;
};

// Why a file failed: the name its error line starts with (the input, or the output that could
// not be written) and what went wrong.
struct Failure {
    std::string file;
    std::string what;
};

// What a step of a command gives back: no value when it went well, else the failure that ends
// the file's work.
using Outcome = std::optional<Failure>;
inline constexpr std::nullopt_t Done = std::nullopt;

inline Outcome fail(const std::string& file, const std::string& what)
{
    return Failure{file, what};
}

// Runs one file's work and turns its outcome into the exit status, reporting the failure (and
// handing it to `failed` when given); an exception (a container that cannot grow) fails the
// file the same way.
int runReported(Reporter& reporter, const std::string& input, const std::function<Outcome()>& work,
                Failure* failed = nullptr);

}   // namespace jbigtool
