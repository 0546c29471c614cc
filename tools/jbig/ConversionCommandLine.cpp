// The options that encode and decode share, and the choice between one conversion and a batch.
#include "ConversionCommandLine.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jbgfilter/KernelHost.h>

#include <jbgfilter/JbgStatus.h>

#include "Batch.h"
#include "FileTypes.h"
#include "Files.h"
#include "MemoryBudget.h"
#include "StatusMessages.h"

namespace jbigtool {

// The four conversions must yield exactly three: the last %c catches text after the height, so
// "640x480" gives 3, "640x480p" gives 4 and "640x" gives 2. `size` is written only after every
// test has passed, so a refused text leaves it as it was.
bool parseSize(const std::string& text, SizeOption& size)
{
    unsigned long long width = 0, height = 0;
    char x = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "%llu%c%llu%c", &width, &x, &height, &rest) != 3 || (x != 'x' && x != 'X'))
        return false;
    // %llu accepts a minus sign and wraps the number into the unsigned range, where a large
    // negative could land on a small width; hence the search for '-'. Zero passes: "0x480" is
    // taken.
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull || text.find('-') != std::string::npos)
        return false;
    size.given = true;
    size.width = static_cast<std::uint32_t>(width);
    size.height = static_cast<std::uint32_t>(height);
    return true;
}

// A CLI11 validator answers with an empty string to accept and with a message to refuse. Both
// bounds are inclusive, and `range` serves the refusal as well as the option's help text.
CLI::Validator numberIn(long long lowest, long long highest)
{
    const std::string range = std::to_string(lowest) + ".." + std::to_string(highest);
    return CLI::Validator(
        [lowest, highest, range](std::string& text) -> std::string {
            char* end = nullptr;
            // strtoll reports overflow by errno and a clamped value, so a stale ERANGE would
            // refuse a good number. `end` catches the rest: in "12k" it stops at the k, and in "k"
            // it never moves.
            errno = 0;
            const long long value = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || end == text.c_str() || *end != '\0' || errno == ERANGE)
                return "'" + text + "' is not a whole number";
            if (value < lowest || value > highest)
                return "'" + text + "' is not in " + range;
            return {};
        },
        range);
}

// With `anyCase` the typed text is lowered and the names are not, so the names must be given in
// lower case to match. The text itself is not rewritten: a caller that accepts "PNG" receives
// "PNG".
CLI::Validator oneOf(const std::vector<std::string>& names, bool anyCase)
{
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    const auto lower = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // Everything is captured by value because the validator is run during parsing, after this
    // function has returned.
    return CLI::Validator(
        [names, list, anyCase, lower](std::string& text) -> std::string {
            for (const std::string& name : names)
                if (text == name || (anyCase && lower(text) == name))
                    return {};
            return "'" + text + "' is not one of " + list;
        },
        list);
}

void addFormatOption(CLI::App& command, std::string& name, bool encoding)
{
    // The names stand for the module's format codes 115, 270 and 271; what they change is told
    // in the user's terms, as it shows in the file.
    const char* help =
        encoding
            ? "How the file is laid out. file (default): the palette is stored with every picture of up to 8 "
              "planes, bi-level ones included. plain: a bare stream, no palette for a bi-level picture, and a "
              "picture of 3 planes stored as indices of the fixed 8 colours (black, red, green, yellow, blue, "
              "magenta, cyan, white). reversed: as plain, but 3 planes kept as they are and each row handed to "
              "the coder leftmost pixel in the lowest bit (the stored file is plain's)"
            : "How the file is read. file (default): a picture of 2 to 8 planes stored without a palette is read as "
              "Gray code. plain: such a picture is read as plain binary numbers. reversed: as plain, the rows "
              "coming from the decoder leftmost pixel in the lowest bit (the picture written is plain's)";
    // The option keeps a reference to `name` and writes it during parsing, so the string must live
    // until then.
    command.add_option("--format", name, help)->check(oneOf({"file", "plain", "reversed"}))->type_name("LAYOUT");
}

std::int32_t formatCodeFor(const std::string& name)
{
    if (name == "plain")
        return FormatJbigPlain;
    if (name == "reversed")
        return FormatJbigBitReversed;
    // Also the answer for an empty name, which is what a caller's string holds if --format was not
    // given; a misspelled name is stopped earlier by the option's check.
    return FormatJbigFile;
}

// The options are bound to this object's members, so it must neither move nor be destroyed before
// the line is parsed.
void ConversionFiles::addOptions(CLI::App& command, const std::string& outputHelp)
{
    command.add_option("-o,--output-dir", directory_, outputHelp)->type_name("DIR");
    // The upper bound is the largest 32-bit unsigned value, so what passes fits `jobs_`. The
    // emptied description keeps the long range out of the help, while a refusal still names it.
    command
        .add_option(
            "-j,--jobs", jobs_,
            "With -o: files converted at once (default: one per processor); together they stay within --max-memory")
        ->check(numberIn(0, 4294967295LL).description(""))
        ->type_name("N");
    command
        .add_option("--max-memory", maxMemory_,
                    "Refuse a file whose conversion would need more memory than SIZE (K, M or G; default 1G or "
                    "$JBIG_MAX_MEMORY; 0: no limit); the limit is the process's: with -j the files share it, and one "
                    "that does not fit beside the others waits for them")
        ->type_name("SIZE");
    command.add_flag("-f,--force", force_,
                     "Replace an output that exists (it keeps its mode; other hard links keep the old content), "
                     "write an output named as the other kind of file, or binary data to a terminal");
    command.add_flag("--skip-existing", skipExisting_,
                     "Leave an output that exists as it is and count its input as skipped, not failed, so that a "
                     "batch stopped part-way is finished by running the same line again (exit status 0 once "
                     "every output is made); a file that failed left no output and is converted again. An "
                     "output older than its input is skipped too: remove it, or use -f, to make it again");
    command.add_option("files", files_, "INPUT OUTPUT, or INPUT... with -o ('-' is standard input or output)")
        ->required()
        ->type_name("FILE");
}

// The option wins outright: when it is given, the variable is not parsed, so a malformed variable
// does no harm then. A variable set to an empty string counts as unset, and `bytes` keeps the
// fallback.
std::string sizeLimitFrom(const std::string& given, const char* option, const char* variable, std::uint64_t fallback,
                          std::uint64_t& bytes)
{
    bytes = fallback;
    const char* environment = std::getenv(variable);
    if (!given.empty() && !parseMemorySize(given, bytes))
        return std::string(option) + " wants a size such as 512M or 2G, or 0 for no limit";
    if (given.empty() && environment != nullptr && environment[0] != '\0' && !parseMemorySize(environment, bytes))
        return std::string(variable) + " wants a size such as 512M or 2G, or 0 for no limit";
    return {};
}

bool ConversionFiles::memoryBudget(std::uint64_t& bytes, std::string& problem) const
{
    problem = sizeLimitFrom(maxMemory_, "--max-memory", "JBIG_MAX_MEMORY", DefaultMemoryBudget, bytes);
    return problem.empty();
}

// The first problem found is the one told. Making the folder comes last, so a line refused by an
// earlier check leaves no new folder behind.
std::string ConversionFiles::usageProblem() const
{
    std::uint64_t budget = 0;
    std::string problem;
    if (!memoryBudget(budget, problem))
        return problem;
    if (!isBatch() && files_.size() != 2)
        return "needs INPUT OUTPUT, or -o DIR INPUT...";
    if (!isBatch() && jobs_ != 0)
        return "-j applies to a batch with -o DIR";
    if (force_ && skipExisting_)
        return "-f replaces the outputs that --skip-existing keeps: give one";
    // A name with a known file extension is taken for an output file given to -o by mistake,
    // unless something of that name already exists.
    struct stat existing {};
    if (isBatch() && hasKnownExtension(directory_) && ::stat(directory_.c_str(), &existing) != 0)
        return "-o '" + directory_ + "' does not exist: -o names a folder; for one file write INPUT OUTPUT";
    if (isBatch()) {
        errno = 0;
        if (!ensureDirectory(directory_)) {
            // Saved at once, because the stat below may overwrite errno.
            const int error = errno;
            struct stat info {};
            if (::stat(directory_.c_str(), &info) == 0)
                return "output directory '" + directory_ + "' is not a folder";
            // -o makes the folder it names, not the ones above it: say which one is missing.
            const std::string missing = error == ENOENT || error == ENOTDIR ? missingFolderText(directory_) : "";
            if (!missing.empty())
                return "output directory '" + directory_ + "' cannot be made: " + missing +
                       " (-o makes one folder only)";
        }
    }
    // A refusal such as EACCES also ends here with no problem told; run then tries the folder
    // again and returns ExitFailure.
    return {};
}

// Expects usageProblem to have accepted the line: the budget is read again here and its problem
// text dropped. The limits and output rules are set before any conversion starts, so all workers
// run under the same ones.
int ConversionFiles::run(Reporter& reporter,
                         const std::function<int(const std::string& input, const OutputTarget& target)>& convert) const
{
    std::uint64_t budget = 0;
    std::string ignored;
    memoryBudget(budget, ignored);
    setMemoryBudget(budget);
    setWholeReadLimit(budget);
    // The kernel's cap is the backstop for a need foreseen too low. The workers' shares add up to
    // the budget, but any of them may be foreseen low: the cap leaves room for every worker at
    // the whole budget, so that it never fails a conversion by how the workers' peaks meet.
    const unsigned workers = isBatch() ? batchWorkers(jobs_, files_.size()) : 1;
    // Dividing first avoids an overflow in the product, and `workers` is at least 1. With a budget
    // of 2G, -j 8 and 3 inputs, 3 workers run and the cap is 6G. A budget of 0 stays 0.
    const std::uint64_t cap = budget > SIZE_MAX / workers ? SIZE_MAX : budget * workers;
    kernelSetMemoryLimit(static_cast<std::size_t>(cap));
    setReplaceExisting(force_);
    setSkipExisting(skipExisting_);
    if (isBatch()) {
        // Cleared so that a failure that sets no errno is told as EIO and not by a leftover code.
        errno = 0;
        if (!ensureDirectory(directory_)) {
            reporter.toolError("output directory '" + directory_ +
                               "' cannot be made: " + std::strerror(errno != 0 ? errno : EIO));
            return ExitFailure;
        }
    }
    // The null batch pointer marks a single conversion; conversionCommand tests it to decide
    // whether to tally.
    if (!isBatch())
        return convert(files_[0], OutputTarget{files_[1], nullptr});
    // All jobs share these claims through `folder`. Both may live on the stack because runBatch
    // joins its threads before it returns.
    OutputClaims claims;
    const OutputTarget folder{directory_, &claims};
    const auto start = std::chrono::steady_clock::now();
    // `jobs_` goes in as given: runBatch passes it through batchWorkers with the same input count
    // as the cap above.
    const int result =
        runBatch(files_, jobs_, reporter, [&](const std::string& input) { return convert(input, folder); });
    reporter.batchSummary(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return result;
}

namespace {

// Gives 0 where a size is unknown or means nothing: standard input or output, a missing file, a
// pipe or a device.
std::uint64_t fileBytes(const std::string& path)
{
    struct stat status {};
    if (path.empty() || isStdio(path) || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return static_cast<std::uint64_t>(status.st_size);
}

}   // namespace

// Both functions hold the shared pointer, which keeps the conversion, and the members its options
// write to, alive for as long as the command is.
Command conversionCommand(CLI::App* subcommand, const std::shared_ptr<Conversion>& conversion)
{
    Command command;
    command.subcommand = subcommand;
    command.usageProblem = [conversion] {
        // The command's own options go first, so a bad one is refused before files.usageProblem
        // can make the batch's folder.
        const std::string problem = conversion->optionProblem();
        return problem.empty() ? conversion->files.usageProblem() : problem;
    };
    command.run = [conversion](const FilterModule& module, Reporter& reporter) {
        return conversion->files.run(reporter, [&](const std::string& input, const OutputTarget& target) {
            const auto start = std::chrono::steady_clock::now();
            // In a batch this function runs on several threads at once; the note, the failure and
            // the skipped flag are therefore local to the call.
            ConversionNote note;
            Failure failure;
            bool skipped = false;
            const int status = runReported(
                reporter, input,
                [&]() -> Outcome {
                    Outcome outcome = conversion->convert(module, input, target, reporter, note);
                    // A skip comes back as an outcome that holds a value, as a failure does. It is
                    // turned into Done so that runReported does not report it, and the flag
                    // carries the fact outward.
                    if (outcome && outcome->what == OutputSkipped) {
                        skipped = true;
                        note.output = outcome->file;
                        return Done;
                    }
                    return outcome;
                },
                &failure);
            // Leaves before the sizes are gathered, so a kept output adds no bytes to the batch's
            // summary.
            if (skipped) {
                if (target.batch != nullptr)
                    reporter.tally(false, 0, 0, false, true);
                reporter.verbose(input + " -> " + note.output + ": exists, skipped");
                return status;
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The sizes serve the batch's summary and the verbose line, of a file that converted.
            if (status == ExitSuccess && (target.batch != nullptr || reporter.isVerbose())) {
                // Zero means the conversion noted no size, so the file on disk is asked; a size it
                // did note is kept.
                if (note.bytesIn == 0)
                    note.bytesIn = fileBytes(input);
                if (note.bytesOut == 0)
                    note.bytesOut = fileBytes(note.output);
            }
            // The last argument marks failures whose cause was an output that already existed, so
            // that they can be told apart from the others.
            if (target.batch != nullptr)
                reporter.tally(status != ExitSuccess, note.bytesIn, note.bytesOut,
                               status != ExitSuccess && failure.what == OutputExists);
            // A conversion that noted page lines gets those in place of the single summary line,
            // not both.
            if (status == ExitSuccess && note.pageLines.empty())
                reporter.verbose(conversionLine(input, note, seconds));
            if (status == ExitSuccess)
                for (const std::string& line : note.pageLines)
                    reporter.verbose(line);
            return status;
        });
    };
    return command;
}

}   // namespace jbigtool
