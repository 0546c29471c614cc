// The command-line pieces that encode and decode share: a size, the format code, and the files
// with a batch's folder and worker count.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConversionOptions.h"
#include "Paths.h"
#include "Reporter.h"

namespace jbigtool {

// "640x480" -> size; false when malformed.
bool parseSize(const std::string& text, SizeOption& size);

// --format NAME: file, plain or reversed, with what each does to a file written (`encoding`)
// or read. The name is turned into its code by formatCodeFor.
void addFormatOption(CLI::App& command, std::string& name, bool encoding);
std::int32_t formatCodeFor(const std::string& name);

// A size limit from its option (`given`, empty when not given), else from the environment variable
// `variable`, else `fallback`: "0", "4096", "512K", "64M", "2G", 0 for none. Empty, or the usage
// problem of a size that cannot be read.
std::string sizeLimitFrom(const std::string& given, const char* option, const char* variable, std::uint64_t fallback,
                          std::uint64_t& bytes);

// Checks whose refusals read as the tool's usage lines: "'40' is not in 0..31",
// "'tiff' is not one of file, plain, reversed", "'x' is not a whole number".
CLI::Validator numberIn(long long lowest, long long highest);
// `anyCase` also takes a name in capitals ("PNG"), as a file's extension is taken.
CLI::Validator oneOf(const std::vector<std::string>& names, bool anyCase = false);

// The files of a conversion: INPUT OUTPUT, or with -o DIR any number of inputs converted by
// -j N workers at a time.
class ConversionFiles {
public:
    void addOptions(CLI::App& command, const std::string& outputHelp);
    const std::vector<std::string>& files() const { return files_; }
    bool isBatch() const { return !directory_.empty(); }
    bool force() const { return force_; }
    // Why the files given cannot be converted, or empty; makes the batch's folder. A folder
    // that the system refuses to make (no permission, a read-only or full file system) is no
    // usage problem: run reports it as the failure it is.
    std::string usageProblem() const;
    // Converts the one input into its output, or every input into the batch's folder; the
    // result is the exit status.
    int run(Reporter& reporter,
            const std::function<int(const std::string& input, const OutputTarget& target)>& convert) const;

private:
    // The budget from --max-memory, else $JBIG_MAX_MEMORY, else the default; false for a size
    // that cannot be read, with the reason.
    bool memoryBudget(std::uint64_t& bytes, std::string& problem) const;

    std::vector<std::string> files_;
    std::string directory_;
    unsigned jobs_ = 0;
    std::string maxMemory_;
    bool force_ = false;
    bool skipExisting_ = false;
};

// What a conversion command holds besides its files: its own options, checked before the files,
// and the conversion of one input.
class Conversion {
public:
    virtual ~Conversion() = default;
    // Why the command's own options cannot run, or empty.
    virtual std::string optionProblem() = 0;
    // Fills in `note` what the conversion learns of its sizes and planes, for the verbose line.
    virtual Outcome convert(const FilterModule& module, const std::string& input, const OutputTarget& target,
                            Reporter& reporter, ConversionNote& note) const = 0;

    ConversionFiles files;
};

// The command record of a conversion: its options checked, then its files, and every input
// converted with each failure reported, each success told under -v and a batch summed up.
Command conversionCommand(CLI::App* subcommand, const std::shared_ptr<Conversion>& conversion);

}   // namespace jbigtool
