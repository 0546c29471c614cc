// What `jbig info` tells of a file, gathered once for its text and its JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <jbgfilter/Kernel.h>

#include "StreamHeader.h"

namespace jbigtool {

struct FileSummary {
    std::string file;
    std::uint32_t width = 0;   // as fltInfo reports the full size
    std::uint32_t height = 0;
    StreamFacts facts;
    std::vector<SizePair> layers;   // layer 0 first
    bool layersFromHeader = false;
    std::uint64_t stripes = 0;      // of layer 0
    std::string bitsPerPixel;       // bits of the file per pixel of the image, four decimals
    bool heightRecovered = false;   // the header left the height open: `height` came from a NEWLEN
};

}   // namespace jbigtool
