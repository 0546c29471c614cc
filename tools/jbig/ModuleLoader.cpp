// The places where the module is looked for, in order, and the reasons each one failed.
#include "ModuleLoader.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace jbigtool {

namespace {

// Gives the part before the last slash of the path that /proc/self/exe links to, or an empty
// string when the link cannot be read. A program at /opt/bin/tool gives "/opt/bin".
std::string executableDirectory()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink adds no terminating zero, so the string below is built from the returned length.
    if (length <= 0)
        return {};
    std::string path(buffer.data(), std::size_t(length));
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool tryLoad(const std::string& path, FilterModule& module, std::string& error)
{
    char reason[512] = {0};
    // The loader answers 1 or 0, loaded or not: a yes or no of the kernel's, no module status.
    if (kernelLoadFilter(path.c_str(), &module, reason, sizeof reason) != 0)
        return true;
    // The loader's reason repeats what the caller's line says already: that loading failed, and
    // the system's message names the file again. The line names the file once.
    std::string said = reason[0] != 0 ? reason : "cannot load";
    for (const std::string& repeated : {std::string("cannot load the module: "), path + ": "})
        if (said.compare(0, repeated.size(), repeated) == 0 && said.size() > repeated.size())
            said.erase(0, repeated.size());
    error = path + ": " + said;
    return false;
}

// A place looked in, as the user would write it: "bin/../lib" is "lib".
std::string candidatePath(const std::string& directory, const char* below)
{
    return std::filesystem::path(directory + "/" + below).lexically_normal().string();
}

std::string notFound(const std::string& here)
{
    return "filter module " JBIG_MODULE_FILE_NAME " not found beside " + here + " (use --module or JBIG_FILTER_MODULE)";
}

}   // namespace

std::string findFilterModule(const std::string& explicitPath, std::string& error)
{
    if (!explicitPath.empty())
        return explicitPath;
    const char* fromEnvironment = std::getenv("JBIG_FILTER_MODULE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0)
        return fromEnvironment;
    const std::string here = executableDirectory();
    for (const std::string& candidate : {candidatePath(here, JBIG_MODULE_FILE_NAME),
                                         candidatePath(here, JBIG_MODULE_FROM_BINDIR "/" JBIG_MODULE_FILE_NAME)})
        if (::access(candidate.c_str(), F_OK) == 0)
            return candidate;
    error = notFound(here);
    return {};
}

bool loadFilterModule(const std::string& explicitPath, FilterModule& module, std::string& error)
{
    if (!explicitPath.empty())
        return tryLoad(explicitPath, module, error);
    const char* fromEnvironment = std::getenv("JBIG_FILTER_MODULE");
    if (fromEnvironment != nullptr && fromEnvironment[0] != 0)
        return tryLoad(fromEnvironment, module, error);
    const std::string here = executableDirectory();
    const std::string candidates[] = {
        candidatePath(here, JBIG_MODULE_FILE_NAME),
        candidatePath(here, JBIG_MODULE_FROM_BINDIR "/" JBIG_MODULE_FILE_NAME),
    };
    std::string reasons;
    for (const std::string& candidate : candidates) {
        if (::access(candidate.c_str(), F_OK) != 0)
            continue;
        std::string reason;
        if (tryLoad(candidate, module, reason))
            return true;
        if (!reasons.empty())
            reasons += "; ";
        reasons += reason;
    }
    error = reasons.empty() ? notFound(here) : reasons;
    return false;
}

}   // namespace jbigtool
