// Output names and the guards that keep a conversion from writing over its input or over another
// input's output.
#include "Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "FileTypes.h"

namespace jbigtool {

namespace {

// Zero stands for no owner, and claim never matches on it, so a thread without an OutputClaimOwner
// gets a name only if nobody holds it yet.
thread_local std::size_t claimOwner = 0;

std::atomic<bool> skipExisting{false};

}   // namespace

OutputClaimOwner::OutputClaimOwner(std::size_t owner)
{
    claimOwner = owner;
}

OutputClaimOwner::~OutputClaimOwner()
{
    // Back to no owner, not to an earlier one, so two of these objects must not be nested on one
    // thread.
    claimOwner = 0;
}

void setSkipExisting(bool skip)
{
    skipExisting = skip;
}

bool OutputClaims::claim(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock_);
    // emplace leaves an existing entry untouched, so the entry names the first owner even after a
    // refused claim.
    const auto [entry, added] = claimed_.emplace(path, claimOwner);
    // If owner 3 claims a name, its second claim succeeds and owner 5 is refused; of two claims
    // under owner 0, the second is refused.
    return added || (claimOwner != 0 && entry->second == claimOwner);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    // An empty directory adds no slash, which would turn a relative name into one under the root.
    if (directory.empty() || directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string outputName(const std::string& input, const OutputTarget& target, const char* extension)
{
    if (target.batch == nullptr)
        return target.path;
    return joinPath(target.path, (isStdio(input) ? std::string("stdin") : fileStem(input)) + extension);
}

Outcome checkWritable(const std::string& output, Writes writes)
{
    using Kind = Destination::Kind;
    Destination destination;
    std::string error;
    if (!findDestination(output, destination, error))
        return fail(output, error);
    if (destination.kind == Kind::Folder)
        return fail(output, "is a folder");
    // Replacing lifts every check below, but a folder has already been refused above.
    if (replaceExisting())
        return Done;
    const char* what = writes == Writes::Jbig ? "JBIG" : "image";
    if (destination.terminal)
        return fail(isStdio(output) ? "standard output" : output,
                    std::string("is a terminal; ") + what +
                        " data would garble it (redirect it to a file or a pipe, or use -f)");
    if (destination.kind == Kind::Disk)
        return fail(output, "is a disk device (use -f to write to it)");
    if (destination.kind == Kind::ExistingFile)
        return fail(output, OutputExists);
    if (writes == Writes::Jbig && isImageName(output))
        return fail(output, "is named as an image file, but encode writes JBIG (use -f to write it anyway)");
    if (writes == Writes::Image && isJbigName(output))
        return fail(output, "is named as a JBIG file, but decode writes an image (use -f to write it anyway)");
    return Done;
}

Outcome checkOutput(const std::string& input, const std::string& output, const OutputTarget& target, Writes writes)
{
    if (sameFile(input, output))
        return fail(input, "the output would overwrite the input");
    // Claimed before the test for existing files: otherwise a file just written by another input
    // of the batch would count as skipped, hiding the clash of names.
    if (target.batch != nullptr && !target.batch->claim(output))
        return fail(input, output + " is already written by another input of this batch");
    if (skipExisting) {
        Destination destination;
        std::string ignored;
        // A failed lookup is not reported here; checkWritable repeats it and returns the error.
        if (findDestination(output, destination, ignored) && destination.kind == Destination::Kind::ExistingFile)
            return fail(output, OutputSkipped);
    }
    return checkWritable(output, writes);
}

std::string pageName(const std::string& output, std::size_t index, std::size_t count)
{
    std::string number = std::to_string(index + 1);
    // Page index 4 of 120 becomes "005": three digits less one gives two zeros. The min keeps the
    // unsigned subtraction from wrapping when the number is longer than the count.
    number.insert(0, std::to_string(count).size() - std::min(number.size(), std::to_string(count).size()), '0');
    const std::size_t slash = output.find_last_of('/');
    const std::size_t dot = output.find_last_of('.');
    // The dot must lie beyond the first character of the last component: "out.d/page" and
    // "out/.page" have no extension and get the number at their end.
    const bool extension = dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    if (!extension)
        return output + "-" + number;
    return output.substr(0, dot) + "-" + number + output.substr(dot);
}

bool sameTarget(const std::string& a, const std::string& b)
{
    if (isStdio(a) || isStdio(b))
        return isStdio(a) && isStdio(b);
    if (sameFile(a, b))
        return true;
    // A file not yet written has no identity: its folder resolved and its name must match.
    std::error_code ignored;
    const std::filesystem::path left =
        std::filesystem::weakly_canonical(std::filesystem::absolute(a, ignored), ignored);
    const std::filesystem::path right =
        std::filesystem::weakly_canonical(std::filesystem::absolute(b, ignored), ignored);
    // A path that could not be resolved comes back empty, and two such failures must not count as
    // a match.
    return !left.empty() && left == right;
}

bool nameForKernel(const std::string& input, const std::vector<std::uint8_t>& bytes, TempFile& temp, std::string& name,
                   std::string& error)
{
    if (!isStdio(input)) {
        name = input;
        return true;
    }
    if (!temp.createInTempDir(error, "the copy of standard input") || !temp.write(bytes, error))
        return false;
    name = temp.path();
    return true;
}

bool ensureDirectory(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a folder passes, while any other existing file
    // gives false.
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    // Makes one level only: a missing parent makes this fail.
    return ::mkdir(path.c_str(), 0777) == 0;
}

}   // namespace jbigtool
