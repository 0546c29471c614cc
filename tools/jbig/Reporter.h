// What the tool tells its user, and the one path by which a file's failure becomes its exit
// status: commands return an Outcome, and runReported reports a failure and gives the status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace jbigtool {

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;   // a file failed; the other files of a batch go on
constexpr int ExitUsage = 2;

// `text` as it may stand on a terminal: control characters, and bytes that are not part of
// well-formed UTF-8, as \xNN; NUL included, so that nothing after it is lost.
std::string escapeForTerminal(const std::string& text);

// A size for a message: "512 B", "3.4 GiB", "1 GiB".
std::string sizeText(std::uint64_t bytes);

// Serialises what workers print; clears a progress line before a message.
class Reporter {
public:
    void error(const std::string& file, const std::string& what);
    void warning(const std::string& file, const std::string& what);
    void out(const std::string& text);   // standard output
    void progress(std::size_t done, std::size_t total);
    void endProgress();
    void setProgressEnabled(bool enabled) { progressEnabled_ = enabled; }
    // Standard output flushed and closed: 0 when everything written to it arrived, else the
    // errno of the first write that did not.
    int finishOutput();

private:
    void clearProgressLocked();
    std::mutex lock_;
    bool progressEnabled_ = false;
    bool progressShown_ = false;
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

// Runs one file's work and turns its outcome into the exit status, reporting the failure; an
// exception (a container that cannot grow) fails the file the same way.
int runReported(Reporter& reporter, const std::string& input, const std::function<Outcome()>& work);

}   // namespace jbigtool
