// What decode and info both learn of a JBIG file before their own work: its bytes, the name the
// kernel opens it by, the module's description of it, the tool's reading of its header and the
// sizes of its layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <jbgfilter/KernelHost.h>

#include "Files.h"
#include "Reporter.h"
#include "StreamHeader.h"

namespace jbigtool {

struct InspectedStream {
    std::vector<std::uint8_t> bytes;
    InputFile source;   // what the bytes were read from, for as long as the kernel reads it
    std::string name;   // what the kernel opens: the bytes read, never the path opened again
    FileInfoRecord info{};
    StreamFacts facts;
    std::vector<SizePair> layers;   // layer 0 first
    bool layersFromHeader = false;
};

// Reads the file, has the module describe it and reads its header.
Outcome inspectStream(const FilterModule& module, const std::string& input, InspectedStream& stream);

}   // namespace jbigtool
