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
#include "MetadataSegment.h"
#include "PixelMapping.h"
#include "StreamBuilder.h"
#include "TestManifests.h"
#include "TestSupport.h"
#include "ToolProcess.h"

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

using tooltest::MeasuresMemory;
using tooltest::readText;

// A stream with the tool's notes segment taken out: the module's bytes.
inline std::vector<std::uint8_t> withoutNotes(std::vector<std::uint8_t> stream)
{
    const std::size_t place = jbigtool::notesPlace(stream.data(), stream.size());
    if (place == 0 || jbigtool::readNotes(stream.data(), stream.size()).empty() || stream.size() - place < 6)
        return stream;
    const std::size_t length = (std::size_t(stream[place + 2]) << 24) | (std::size_t(stream[place + 3]) << 16) |
                               (std::size_t(stream[place + 4]) << 8) | stream[place + 5];
    stream.erase(stream.begin() + long(place), stream.begin() + long(place + 6 + length));
    return stream;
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
    tooltest::Launch launch;
    launch.args = args;
    launch.in = input;
    launch.out = output.empty() ? outPath : output;
    if (!output.empty())
        launch.outFlags = O_WRONLY;
    launch.err = errPath;
    launch.environment = environment;
    launch.fileSizeLimit = fileSizeLimit;
    const tooltest::Ended ended = tooltest::waitForTool(tooltest::launchTool(launch));
    RunResult result;
    result.exitCode = ended.exitCode;
    result.peakKiB = ended.peakKiB;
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
    tooltest::Launch launch;
    launch.args = args;
    launch.in = input;
    launch.environment = environment;
    return tooltest::launchTool(launch);
}

inline std::vector<std::string> fileNames(const fs::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A help text as one line: the wrapping's line breaks and indents are single spaces, so that a
// phrase is found wherever a line ends.
inline std::string flowed(const std::string& text)
{
    return std::regex_replace(text, std::regex(R"(\s*\n\s*)"), " ");
}

inline std::string toolData(const std::string& name)
{
    return testsupport::dataPath("tool/" + name);
}

// A fresh directory per test, removed with everything in it.
class JbigTool : public tooltest::ScratchFolder {
protected:
    JbigTool() : ScratchFolder("jbigtool-dir-") {}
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
    // Samples that repeat their top sBIT bits are those bits, as a reader honouring sBIT sees them.
    if (image.significantBits > 0 && image.kind == jbigtool::ImageKind::Grey) {
        int depth = 1;
        while ((1u << depth) - 1 < image.maxval)
            ++depth;
        const int shift = depth - image.significantBits;
        const bool replicated = std::all_of(image.samples.begin(), image.samples.end(), [&](std::uint16_t v) {
            return jbigtool::replicateBits(std::uint32_t(v) >> shift, image.significantBits, depth) == v;
        });
        if (replicated) {
            for (std::uint16_t& v : image.samples)
                v = static_cast<std::uint16_t>(v >> shift);
            image.maxval >>= shift;
        }
    }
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
