// The file a fuzz target hands the module by name: one per process in $TMPDIR (else /tmp), so
// that targets running side by side never share one, and removed after every input, so that a
// replay over the seeds leaves nothing behind.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzztemporary {

inline std::string pathFor(const char* target)
{
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
    if (path.back() != '/')
        path += '/';
    return path + target + "-" + std::to_string(::getpid()) + ".jbg";
}

// Removes the file when the input's work ends, however it ends.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(const std::string& path) : path_(path) {}
    ~RemovedAtEnd() { std::remove(path_.c_str()); }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    const std::string& path_;
};

}   // namespace fuzztemporary
