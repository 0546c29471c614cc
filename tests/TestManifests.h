// The cases of the stored stream sets, read from the manifest that lies beside each set, so that
// every test walks the one list: the conformance streams with what a decoder must make of them,
// and the golden streams our encoder must write. The same readers take the full shared sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// The cases of `folder`/manifest.json, each made by `readCase` from its entry. A manifest that
// cannot be read, lacks a field or lists no case fails the test that asked for it.
template <typename Case, typename ReadCase>
std::vector<Case> readManifest(const std::string& folder, ReadCase readCase)
{
    std::vector<Case> cases;
    std::ifstream in(folder + "/manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(in, nullptr, false);
    if (manifest.is_discarded()) {
        ADD_FAILURE() << "no readable manifest in " << folder;
        return cases;
    }
    try {
        for (const nlohmann::json& entry : manifest.at("cases"))
            cases.push_back(readCase(entry));
    } catch (const std::exception& error) {
        ADD_FAILURE() << folder << "/manifest.json: " << error.what();
    }
    if (cases.empty())
        ADD_FAILURE() << "no case in " << folder << "/manifest.json";
    return cases;
}

// ---------------------------------------------------------------------------------------------
// Conformance streams

struct ConformanceLayer {
    std::uint32_t width;
    std::uint32_t height;
    std::string raw;
};

struct ConformanceCase {
    std::string name;
    std::string file;              // the stream, header first
    std::string kind;              // valid, edge (stops early by rule) or invalid
    std::uint32_t infoWidth = 0;   // what fltInfo reports: the bitmap a kernel creates for the file
    std::uint32_t infoHeight = 0;
    std::uint32_t width = 0;   // the image as decoded
    std::uint32_t height = 0;
    int planes = 0;
    bool paletteSegment = false;
    int bufferStatus = 0;                   // fltLoadBuffer over the whole stream: decodeChunk's last result
    int loadStatus = 0;                     // fltLoad with format code 115
    std::uint32_t lines = 0;                // full-resolution lines delivered before that result
    std::string image;                      // the full-resolution image as netpbm
    std::string raw;                        // the lines merged as plain binary
    std::string grayRaw;                    // merged as Gray code (2 to 8 planes without palette segment), or empty
    std::vector<ConformanceLayer> layers;   // progressive streams: layers 0 to D - 1
};

inline ConformanceCase conformanceCaseOf(const nlohmann::json& entry)
{
    const nlohmann::json& info = entry.at("info");
    const nlohmann::json& expect = entry.at("expect");
    ConformanceCase c;
    c.name = entry.at("name").get<std::string>();
    c.file = entry.at("file").get<std::string>();
    c.kind = entry.at("kind").get<std::string>();
    c.infoWidth = info.at("width").get<std::uint32_t>();
    c.infoHeight = info.at("height").get<std::uint32_t>();
    c.width = expect.at("width").get<std::uint32_t>();
    c.height = expect.at("height").get<std::uint32_t>();
    c.planes = expect.at("planes").get<int>();
    c.paletteSegment = !entry.at("palette_segment").is_null();
    c.bufferStatus = expect.at("buffer_status").get<int>();
    c.loadStatus = expect.at("load_status").get<int>();
    c.lines = expect.at("lines").get<std::uint32_t>();
    c.image = expect.at("image").get<std::string>();
    c.raw = expect.at("raw").get<std::string>();
    c.grayRaw = expect.value("gray_raw", "");
    for (const nlohmann::json& layer : expect.value("layers", nlohmann::json::array()))
        c.layers.push_back({layer.at("width").get<std::uint32_t>(), layer.at("height").get<std::uint32_t>(),
                            layer.at("raw").get<std::string>()});
    return c;
}

inline std::vector<ConformanceCase> readConformanceManifest(const std::string& folder)
{
    return readManifest<ConformanceCase>(folder, conformanceCaseOf);
}

inline std::string conformancePath(const std::string& file)
{
    return dataPath("conformance/" + file);
}

inline std::vector<std::uint8_t> conformanceFile(const std::string& file)
{
    std::vector<std::uint8_t> bytes = readFile(conformancePath(file));
    EXPECT_FALSE(bytes.empty()) << file;
    return bytes;
}

// The stored set, read once.
inline const std::vector<ConformanceCase>& conformanceCases()
{
    static const std::vector<ConformanceCase> cases = readConformanceManifest(dataPath("conformance"));
    return cases;
}

inline const ConformanceCase& conformanceCase(const std::string& name)
{
    for (const ConformanceCase& c : conformanceCases())
        if (c.name == name)
            return c;
    ADD_FAILURE() << "no conformance case " << name;
    static const ConformanceCase none;
    return none;
}

// ---------------------------------------------------------------------------------------------
// Golden encoder streams

struct GoldenCase {
    std::string name;
    std::string image;                   // the input netpbm file
    std::vector<std::string> settings;   // the jbig encode options the case stands for
    bool inMemory = false;               // fltSaveBuffer rather than fltSave
    std::uint32_t layers = 0;            // the request's layer count and size
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int result = 0;
    std::uint32_t layerCountOut = 0;   // the values written back into the request
    std::uint32_t widthOut = 0;
    std::uint32_t heightOut = 0;
    int R = 0;
    int D = 0;
    std::uint32_t L0 = 0;   // the stripe height and count, where the set-up succeeds
    std::uint32_t stripes = 0;
    std::string stream;   // empty where no stream is written
};

inline GoldenCase goldenCaseOf(const nlohmann::json& entry)
{
    const nlohmann::json& expect = entry.at("expect");
    const nlohmann::json& setup = expect.at("setup");
    GoldenCase c;
    c.name = entry.at("name").get<std::string>();
    c.image = entry.at("image_file").get<std::string>();
    c.settings = entry.at("settings").get<std::vector<std::string>>();
    // The options come as --in-memory, --layers N and --size WxH.
    for (std::size_t i = 0; i < c.settings.size(); ++i) {
        const std::string& option = c.settings[i];
        const std::string value = i + 1 < c.settings.size() ? c.settings[i + 1] : "";
        if (option == "--in-memory") {
            c.inMemory = true;
        } else if (option == "--layers") {
            c.layers = static_cast<std::uint32_t>(std::stoul(value));
        } else if (option == "--size") {
            c.width = static_cast<std::uint32_t>(std::stoul(value));
            c.height = static_cast<std::uint32_t>(std::stoul(value.substr(value.find('x') + 1)));
        }
    }
    c.result = expect.at("result").get<int>();
    c.layerCountOut = setup.at("layer_count").get<std::uint32_t>();
    c.widthOut = setup.at("size").at(0).get<std::uint32_t>();
    c.heightOut = setup.at("size").at(1).get<std::uint32_t>();
    c.R = setup.at("R").get<int>();
    c.D = setup.at("D").get<int>();
    c.L0 = setup.value("L0", 0u);
    c.stripes = setup.value("stripes", 0u);
    c.stream = expect.value("stream", "");
    return c;
}

inline std::vector<GoldenCase> readGoldenManifest(const std::string& folder)
{
    return readManifest<GoldenCase>(folder, goldenCaseOf);
}

inline const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases = readGoldenManifest(dataPath("golden"));
    return cases;
}

}   // namespace testsupport
