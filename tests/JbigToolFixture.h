// The jbig tool's end-to-end fixture, shared by the tests of each command: the built
// executable run on small stored files and on images made here, in a fresh folder per test.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <png.h>

#include "Image.h"
#include "PixelMapping.h"
#include "StreamBuilder.h"
#include "TestManifests.h"
#include "TestSupport.h"

namespace jbigtooltest {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::sharedDir;
using testsupport::withoutPaletteSegment;
using testsupport::writeFile;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    long peakKiB = 0;   // the tool's peak resident memory
};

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
    const std::vector<std::uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with `args`, standard input from `input` (none: /dev/null) and standard output
// into `output` (none: a file read back into `out`), under a file-size limit if one is given.
inline RunResult runTool(const std::vector<std::string>& args, const std::string& input = "",
                         const std::map<std::string, std::string>& environment = {}, const std::string& output = "",
                         rlim_t fileSizeLimit = RLIM_INFINITY)
{
    static int counter = 0;
    const std::string stem =
        (fs::temp_directory_path() / ("jbigtool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
            .string();
    const std::string outPath = stem + ".out", errPath = stem + ".err";
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out = output.empty() ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                       : ::open(output.c_str(), O_WRONLY);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        const struct rlimit limit {
            fileSizeLimit, fileSizeLimit
        };
        if (fileSizeLimit != RLIM_INFINITY)
            ::setrlimit(RLIMIT_FSIZE, &limit);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(JBIG_TOOL_PATH));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(JBIG_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    RunResult result;
    int status = 0;
    struct rusage usage {};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.peakKiB = usage.ru_maxrss;
    if (output.empty())
        result.out = readText(outPath);
    result.err = readText(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return result;
}

// Starts the tool with `args` and standard input from `input` (a FIFO blocks it until a writer
// comes), standard output and error discarded; the caller waits for it.
inline pid_t startTool(const std::vector<std::string>& args, const std::string& input,
                       const std::map<std::string, std::string>& environment)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int in = ::open(input.c_str(), O_RDONLY);
        const int null = ::open("/dev/null", O_WRONLY);
        if (in < 0 || null < 0)
            ::_exit(126);
        ::dup2(in, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        for (const auto& [name, value] : environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(JBIG_TOOL_PATH));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(JBIG_TOOL_PATH, argv.data());
        ::_exit(127);
    }
    return child;
}

inline std::vector<std::string> fileNames(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string toolData(const std::string& name)
{
    return testsupport::dataPath("tool/" + name);
}

// A fresh directory per test, removed with everything in it.
class JbigTool : public testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        dir_ =
            fs::temp_directory_path() / ("jbigtool-" + std::to_string(::getpid()) + "-dir" + std::to_string(counter++));
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string put(const std::string& name, const std::string& content) const
    {
        writeFile(path(name), std::vector<std::uint8_t>(content.begin(), content.end()));
        return path(name);
    }

    fs::path dir_;
};

inline std::string pgm(int width, int height, int maxval, const std::vector<int>& samples)
{
    std::string text =
        "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" + std::to_string(maxval) + "\n";
    for (int v : samples) {
        if (maxval > 255)
            text.push_back(static_cast<char>(v >> 8));
        text.push_back(static_cast<char>(v & 0xFF));
    }
    return text;
}

inline std::vector<int> ramp(int count, int maxval, int step)
{
    std::vector<int> samples;
    for (int i = 0; i < count; ++i)
        samples.push_back((i * step) % (maxval + 1));
    return samples;
}

// What a picture shows, whatever the container: the samples as 0 = black, palette indices
// replaced by their colours.
struct Shown {
    std::uint32_t width = 0, height = 0, maxval = 0;
    std::vector<std::uint16_t> samples;
    bool operator==(const Shown&) const = default;
};

inline Shown shownBy(const std::vector<std::uint8_t>& file)
{
    jbigtool::Image image;
    EXPECT_EQ(jbigtool::readImage(file, image), "");
    Shown shown{image.width, image.height, image.maxval, {}};
    for (const std::uint16_t sample : image.samples) {
        if (image.kind == jbigtool::ImageKind::Bilevel) {
            shown.samples.push_back(static_cast<std::uint16_t>(sample ^ 1u));
        } else if (image.kind == jbigtool::ImageKind::Indexed) {
            shown.maxval = 255;
            for (const std::uint8_t channel : image.palette.at(sample))
                shown.samples.push_back(channel);
        } else {
            shown.samples.push_back(sample);
        }
    }
    return shown;
}

}   // namespace jbigtooltest
