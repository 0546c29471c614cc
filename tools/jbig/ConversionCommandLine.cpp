// The options that encode and decode share, and the choice between one conversion and a batch.
#include "ConversionCommandLine.h"

#include <cstdio>

#include <jbgfilter/JbgStatus.h>

#include "Batch.h"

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
    command.add_option("files", files_, "INPUT OUTPUT, or INPUT... with -o")->required();
}

std::string ConversionFiles::usageProblem() const
{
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
