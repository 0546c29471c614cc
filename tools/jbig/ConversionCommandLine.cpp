// The options that encode and decode share, and the choice between one conversion and a batch.
#include "ConversionCommandLine.h"

#include <cstdio>
#include <cstdlib>

#include <jbgfilter/KernelHost.h>

#include <jbgfilter/JbgStatus.h>

#include "Batch.h"
#include "Files.h"
#include "MemoryBudget.h"

namespace jbigtool {

bool parseSize(const std::string& text, SizeOption& size)
{
    unsigned long long width = 0, height = 0;
    char x = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%llu%c%llu%c", &width, &x, &height, &rest) != 3 || (x != 'x' && x != 'X'))
        return false;
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || text.find('-') != std::string::npos)
        return false;
    size.given = true;
    size.width = static_cast<std::uint32_t>(width);
    size.height = static_cast<std::uint32_t>(height);
    return true;
}

void addFormatOption(CLI::App& command, std::string& name)
{
    command.add_option("--format", name, "Format code: file (115, default), plain (270), reversed (271)")
        ->check(CLI::IsMember(std::vector<std::string>{"file", "plain", "reversed"}));
}

std::int32_t formatCodeFor(const std::string& name)
{
    if (name == "plain")
        return FormatJbigPlain;
    if (name == "reversed")
        return FormatJbigBitReversed;
    return FormatJbigFile;
}

void ConversionFiles::addOptions(CLI::App& command, const std::string& outputHelp)
{
    command.add_option("-o,--output-dir", directory_, outputHelp);
    command.add_option("-j,--jobs", jobs_, "Batch: files converted in parallel (default: processors)");
    command.add_option("--max-memory", maxMemory_,
                       "Memory one conversion may use: SIZE with K, M or G (default 1G, $JBIG_MAX_MEMORY; 0: "
                       "no limit)");
    command.add_option("files", files_, "INPUT OUTPUT, or INPUT... with -o")->required();
}

bool ConversionFiles::memoryBudget(std::uint64_t& bytes, std::string& problem) const
{
    bytes = DefaultMemoryBudget;
    const char* environment = std::getenv("JBIG_MAX_MEMORY");
    if (!maxMemory_.empty() && !parseMemorySize(maxMemory_, bytes)) {
        problem = "--max-memory wants a size such as 512M or 2G, or 0 for no limit";
        return false;
    }
    if (maxMemory_.empty() && environment != nullptr && environment[0] != '\0' &&
        !parseMemorySize(environment, bytes)) {
        problem = "JBIG_MAX_MEMORY wants a size such as 512M or 2G, or 0 for no limit";
        return false;
    }
    return true;
}

std::string ConversionFiles::usageProblem() const
{
    std::uint64_t budget = 0;
    std::string problem;
    if (!memoryBudget(budget, problem))
        return problem;
    if (!isBatch() && files_.size() != 2)
        return "give INPUT and OUTPUT, or -o DIR and the inputs";
    if (!isBatch() && jobs_ != 0)
        return "-j applies to a batch with -o DIR";
    if (isBatch() && !ensureDirectory(directory_))
        return "output directory '" + directory_ + "' cannot be used";
    return {};
}

int ConversionFiles::run(Reporter& reporter,
                         const std::function<int(const std::string& input, const OutputTarget& target)>& convert) const
{
    std::uint64_t budget = 0;
    std::string ignored;
    memoryBudget(budget, ignored);
    setMemoryBudget(budget);
    setWholeReadLimit(budget);
    // The kernel's cap is the backstop for a need foreseen too low: every worker may be at its
    // budget at once, so that the cap never fails a conversion by how the workers' peaks meet.
    const unsigned workers = isBatch() ? batchWorkers(jobs_, files_.size()) : 1;
    const std::uint64_t cap = budget > SIZE_MAX / workers ? SIZE_MAX : budget * workers;
    kernelSetMemoryLimit(static_cast<std::size_t>(cap));
    if (!isBatch())
        return convert(files_[0], OutputTarget{files_[1], nullptr});
    OutputClaims claims;
    const OutputTarget folder{directory_, &claims};
    return runBatch(files_, jobs_, reporter, [&](const std::string& input) { return convert(input, folder); });
}

Command conversionCommand(CLI::App* subcommand, const std::shared_ptr<Conversion>& conversion)
{
    Command command;
    command.subcommand = subcommand;
    command.usageProblem = [conversion] {
        const std::string problem = conversion->optionProblem();
        return problem.empty() ? conversion->files.usageProblem() : problem;
    };
    command.run = [conversion](const FilterModule& module, Reporter& reporter) {
        return conversion->files.run(reporter, [&](const std::string& input, const OutputTarget& target) {
            return runReported(reporter, input, [&] { return conversion->convert(module, input, target, reporter); });
        });
    };
    return command;
}

}   // namespace jbigtool
