// Where a conversion writes and what it may not write over: output names, folder joins, the
// name the kernel opens for an input, and the checks that encode and decode make before they
// write an output.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Files.h"
#include "Reporter.h"

namespace jbigtool {

// The output names a batch has handed out. Inputs whose names differ only in folder or
// extension map to one output name; only the first to claim it may write it, so that no file
// is silently replaced.
class OutputClaims {
public:
    // A file that starts again (its memory share, MemoryBudget.h) claims its output once more:
    // the claim is refused only to another input than the one holding it.
    bool claim(const std::string& path);

private:
    std::mutex lock_;
    std::map<std::string, std::size_t> claimed_;   // by the owner that claimed it
};

// The input, counted from 1, whose conversion runs on this thread while the object lives; the
// claims of a thread without one are never shared.
class OutputClaimOwner {
public:
    explicit OutputClaimOwner(std::size_t owner);
    ~OutputClaimOwner();
    OutputClaimOwner(const OutputClaimOwner&) = delete;
    OutputClaimOwner& operator=(const OutputClaimOwner&) = delete;
};

// What a conversion writes to: the output file named on the command line, or the folder of a
// batch, in which each input gets a file named after it.
struct OutputTarget {
    std::string path;
    OutputClaims* batch = nullptr;   // set for a batch: `path` is its folder
};

std::string joinPath(const std::string& directory, const std::string& name);

// The output file for `input`: the target itself, or in a batch NAME`extension` in its folder.
std::string outputName(const std::string& input, const OutputTarget& target, const char* extension);

// What a command writes, for the names it may not write without -f.
enum class Writes { Jbig, Image };

// --skip-existing: an output that exists is left as it is and its input skipped, so that a
// batch run again makes only what it has not made yet.
void setSkipExisting(bool skip);
// What checkOutput fails with for an output --skip-existing leaves alone; the conversion turns
// it into a file skipped, not failed.
inline constexpr const char* OutputSkipped = "exists: skipped";

// The checks before `output` is written: it must not be the input, in a batch no other input
// may have claimed it, under --skip-existing it must not exist (OutputSkipped), and without -f
// it may not replace a file, be named as the other kind of file, or be a terminal.
Outcome checkOutput(const std::string& input, const std::string& output, const OutputTarget& target, Writes writes);
// The checks of checkOutput that concern the output alone.
Outcome checkWritable(const std::string& output, Writes writes);

// The file of image `index` (from 0) of `count` that --pages writes for OUTPUT: "doc.jbg" ->
// "doc-1.jbg", numbered from 1 and padded to the digits of `count`.
std::string pageName(const std::string& output, std::size_t index, std::size_t count);

// True when both names lead to one file, whether or not it exists yet.
bool sameTarget(const std::string& a, const std::string& b);

// A file the kernel can open by name: the input itself, or standard input saved to `temp`.
bool nameForKernel(const std::string& input, const std::vector<std::uint8_t>& bytes, TempFile& temp, std::string& name,
                   std::string& error);

// The folder exists or has been made.
bool ensureDirectory(const std::string& path);

}   // namespace jbigtool
