// The three commands on one file each: encode, decode and info. Each returns the file's exit
// status (0 or 1) and reports through a Reporter, so that batch workers can share one.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "FilterHost.h"
#include "Image.h"

namespace jbigtool {

// Serialises what workers print; clears a progress line before a message.
class Reporter {
public:
    void error(const std::string& file, const std::string& what);
    void warning(const std::string& file, const std::string& what);
    void out(const std::string& text);   // standard output
    void progress(std::size_t done, std::size_t total);
    void endProgress();
    void setProgressEnabled(bool enabled) { progressEnabled_ = enabled; }
    // Inputs of a batch whose names differ only in folder or extension map to one output
    // name; only the first to claim it may write it, so no file is silently replaced.
    bool claimOutput(const std::string& path);

private:
    void clearProgressLocked();
    std::mutex lock_;
    bool progressEnabled_ = false;
    bool progressShown_ = false;
    std::set<std::string> claimedOutputs_;
};

struct SizeOption {
    bool given = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// "640x480" -> size; false when malformed.
bool parseSize(const std::string& text, SizeOption& size);

struct EncodeOptions {
    std::uint32_t layers = 0;
    SizeOption size;
    std::int32_t formatCode = FormatJbigFile;
    bool linesOnce = false;
    bool inMemory = false;
    bool bilevel = false;
};

struct DecodeOptions {
    SizeOption size;
    bool passesGiven = false;
    std::int32_t passes = 0;
    std::string passPrefix;
    std::int32_t formatCode = FormatJbigFile;
    bool inMemory = false;
    bool raw = false;
    ImageFormat to = ImageFormat::Unknown;
};

// `output` names the output file; with `outputIsDirectory` it names a directory, and the file
// in it is named after the input.
int encodeFile(const FilterModule& module, const std::string& input, const std::string& output, bool outputIsDirectory,
               const EncodeOptions& options, Reporter& reporter);
int decodeFile(const FilterModule& module, const std::string& input, const std::string& output, bool outputIsDirectory,
               const DecodeOptions& options, Reporter& reporter);
int infoFile(const FilterModule& module, const std::string& input, bool json, Reporter& reporter);

}   // namespace jbigtool
