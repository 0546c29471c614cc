// Small helpers shared by the tests: files, temporary paths and the stored test data.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "KernelTesting.h"

namespace testsupport {

// A deterministic generator that a small script can reproduce, so that reference bytes from
// an independently written encoder can be checked against ours.
struct XorShift {
    std::uint32_t x;
    std::uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

inline std::string dataPath(const std::string& name)
{
    return std::string(JBG_TEST_DATA_DIR) + "/" + name;
}

// The folder of the full shared data sets, or empty where JBG_SHARED_DIR names none: the tests
// over those sets skip then.
inline std::string sharedDir()
{
    const char* dir = std::getenv("JBG_SHARED_DIR");
    return dir != nullptr ? dir : "";
}

// The PBM, PGM and PPM files of a folder, in name order.
inline std::vector<std::string> netpbmFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".pbm" || extension == ".pgm" || extension == ".ppm")
            files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A path in the temporary directory that no other test process uses; removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& stem)
    {
        static int counter = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("jbgtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + stem))
                    .string();
    }
    ~TempFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }

private:
    std::string path_;
};

}   // namespace testsupport
