// Output names and the guards that keep a conversion from writing over its input or over another
// input's output.
#include "Paths.h"

#include <sys/stat.h>

#include <filesystem>

namespace jbigtool {

bool OutputClaims::claim(const std::string& path)
{
    std::lock_guard<std::mutex> guard(lock_);
    return claimed_.insert(path).second;
}

std::string joinPath(const std::string& directory, const std::string& name)
{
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

Outcome checkOutput(const std::string& input, const std::string& output, const OutputTarget& target)
{
    if (sameFile(input, output))
        return fail(input, "the output would overwrite the input");
    if (target.batch != nullptr && !target.batch->claim(output))
        return fail(input, output + " is already written by another input of this batch");
    return Done;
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
    return !left.empty() && left == right;
}

bool nameForKernel(const std::string& input, const std::vector<std::uint8_t>& bytes, TempFile& temp, std::string& name,
                   std::string& error)
{
    if (!isStdio(input)) {
        name = input;
        return true;
    }
    if (!temp.createInTempDir(error) || !temp.write(bytes, error))
        return false;
    name = temp.path();
    return true;
}

bool ensureDirectory(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    return ::mkdir(path.c_str(), 0777) == 0;
}

}   // namespace jbigtool
