// The tool's calls of the module's entry points: each fills the record its entry point takes,
// makes the call and gives back the status; a load also gives back what its lines made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <jbgfilter/JbgStatus.h>
#include <jbgfilter/KernelHost.h>

#include "ConversionOptions.h"
#include "PixelMapping.h"
#include "StreamHeader.h"

namespace jbigtool {

// fltInfo on the named file, for the size the caller would like (0 and 0: the full size).
int callInfo(const FilterModule& module, const std::string& name, std::uint32_t wantWidth, std::uint32_t wantHeight,
             FileInfoRecord& info);

// Layer sizes, layer 0 first, from fltEnumDimensions, or from the header where it refuses the
// file (it does for a file that does not end with a stripe end); `fromHeader` tells which.
std::vector<SizePair> layerSizes(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                                 std::uint32_t height, bool& fromHeader);

// fltSave of the planes into the named file, through the kernel's bitmap and save callbacks.
int encodeWithSave(const FilterModule& module, const PlaneImage& planes, const std::string& fileName,
                   const EncodeOptions& options);
// fltSaveBuffer of the planes: one layer, a bare stream without palette segment.
int encodeInMemory(const FilterModule& module, const PlaneImage& planes, std::vector<std::uint8_t>& stream);

// What a load delivered: the picture of the target layer and every progressive pass.
struct DecodedPicture {
    PlaneImage planes;
    std::vector<PlaneImage> passes;
    int status = JbgOk;   // of the entry point
    bool complete = true;
    std::string shortfall;   // what the error line says when not complete
};

// fltLoad of layer `target` of the named file, asked for by the height `requestHeight`. JbgOk
// once a picture is made, complete or not; else the entry point's failure.
int decodeWithLoad(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                   const std::vector<SizePair>& layers, unsigned target, std::uint32_t requestHeight,
                   const DecodeOptions& options, DecodedPicture& picture);
// fltLoadBuffer of the whole stream, for `layer` (layer `target`) asked for by `requestHeight`.
int decodeInMemory(const FilterModule& module, const std::vector<std::uint8_t>& bytes, const StreamFacts& facts,
                   const SizePair& layer, std::uint32_t requestHeight, unsigned target, DecodedPicture& picture);

}   // namespace jbigtool
