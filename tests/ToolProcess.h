// What every test of the jbig tool does to run the built executable: start it with its standard
// streams, folder, environment and limits as the case wants them, wait for it, and give each
// test a scratch folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace tooltest {

// Sanitizers reserve and touch shadow memory of their own: peak memory means nothing there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MeasuresMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool MeasuresMemory = false;
#else
inline constexpr bool MeasuresMemory = true;
#endif
#else
inline constexpr bool MeasuresMemory = true;
#endif

inline std::string readText(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = testsupport::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// How the tool is started. The paths are opened in the child, after it has moved to `dir`, so
// that a FIFO blocks the tool and not the test.
struct Launch {
    std::vector<std::string> args;
    std::string in;    // standard input; empty: /dev/null
    std::string out;   // standard output, opened with `outFlags`; empty: /dev/null unless outFd
    int outFlags = O_WRONLY | O_CREAT | O_TRUNC;
    int outFd = -1;    // a descriptor the caller opened, in place of `out`
    std::string err;   // standard error, created; empty: /dev/null unless errFd
    int errFd = -1;
    std::string dir;                  // the folder it runs in; empty: the test's
    std::vector<std::string> unset;   // taken out of its environment, then `environment` set
    std::map<std::string, std::string> environment;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    unsigned alarmSeconds = 0;   // 0: none; else a tool that hangs ends by SIGALRM
};

// Forks and runs the tool as `launch` says; the child's id (the caller waits for it), or -1.
// A child that cannot set itself up exits 126, one that cannot run the tool 127.
inline pid_t launchTool(const Launch& launch)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0)
        ::_exit(126);
    const int in = ::open(launch.in.empty() ? "/dev/null" : launch.in.c_str(), O_RDONLY);
    const int out = launch.outFd >= 0    ? launch.outFd
                    : launch.out.empty() ? ::open("/dev/null", O_WRONLY)
                                         : ::open(launch.out.c_str(), launch.outFlags, 0600);
    const int err = launch.errFd >= 0    ? launch.errFd
                    : launch.err.empty() ? ::open("/dev/null", O_WRONLY)
                                         : ::open(launch.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0)
        ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (launch.fileSizeLimit != RLIM_INFINITY) {
        const struct rlimit limit {
            launch.fileSizeLimit, launch.fileSizeLimit
        };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (launch.alarmSeconds != 0)
        ::alarm(launch.alarmSeconds);
    for (const std::string& name : launch.unset)
        ::unsetenv(name.c_str());
    for (const auto& [name, value] : launch.environment)
        ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(JBIG_TOOL_PATH)};
    for (const std::string& arg : launch.args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(JBIG_TOOL_PATH, argv.data());
    ::_exit(127);
}

struct Ended {
    int exitCode = -1;   // -1 when the tool did not exit by itself
    int signal = 0;      // the signal that ended it, if one did
    long peakKiB = 0;    // its peak resident memory
};

inline Ended waitForTool(pid_t child)
{
    Ended ended;
    int status = 0;
    struct rusage usage {};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        if (WIFEXITED(status))
            ended.exitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            ended.signal = WTERMSIG(status);
    }
    ended.peakKiB = usage.ru_maxrss;
    return ended;
}

// A fresh folder per test, named after `prefix`, removed with everything in it.
class ScratchFolder : public testing::Test {
protected:
    explicit ScratchFolder(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override
    {
        static int counter = 0;
        dir_ = std::filesystem::temp_directory_path() /
               (prefix_ + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string put(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        testsupport::writeFile(path(name), bytes);
        return path(name);
    }
    std::string put(const std::string& name, const std::string& content) const
    {
        return put(name, std::vector<std::uint8_t>(content.begin(), content.end()));
    }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

}   // namespace tooltest
