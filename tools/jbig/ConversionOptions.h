// What encode and decode are asked for on the command line, as the commands hand it to the
// module calls.
#pragma once

#include <cstdint>
#include <string>

#include <jbgfilter/JbgStatus.h>

#include "Image.h"

namespace jbigtool {

struct SizeOption {
    bool given = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct EncodeOptions {
    std::uint32_t layers = 0;
    SizeOption size;
    std::int32_t formatCode = FormatJbigFile;
    bool linesOnce = false;
    bool inMemory = false;
    bool bilevel = false;     // grey thresholded to one plane, the one lossy mapping
    bool keepDepth = false;   // the plane count of the maxval or palette length, whatever the samples
    bool flatten = false;     // alpha and transparency composed onto white, then dropped
    bool pages = false;       // each image of a stream of several to a file of its own
    // Coding choices, handed to the module in its settings record when any is given.
    std::string templateName;              // "two", "three" or empty
    std::int32_t stripeLines = -1;         // L0; -1: the module's
    std::int32_t atMax = -1;               // MX; -1: the module's
    std::string typicalPrediction;         // "on", "off" or empty
    std::string deterministicPrediction;   // "on", "off" or empty
    std::string order;                     // comma-separated loop names, or empty
    std::int32_t orderBits = -1;           // what `order` names; -1: the module's
    bool heightAtEnd = false;
    std::string profile;   // "fax" or empty
    bool best = false;

    bool asksForSettings() const
    {
        return !templateName.empty() || stripeLines >= 0 || atMax >= 0 || !typicalPrediction.empty() ||
               !deterministicPrediction.empty() || orderBits >= 0 || heightAtEnd || !profile.empty() || best;
    }
};

struct DecodeOptions {
    SizeOption size;
    bool passesGiven = false;
    std::int32_t passes = 0;
    std::string passPrefix;
    std::int32_t formatCode = FormatJbigFile;
    bool inMemory = false;
    bool raw = false;
    bool exactSize = false;        // --size must name a stored layer
    bool keepPartial = false;      // a picture cut short is still written, the rest white
    std::uint64_t maxOutput = 0;   // bytes of raw netpbm rows a decode may write; 0: no limit
    ImageFormat to = ImageFormat::Unknown;
};

}   // namespace jbigtool
