// The tool's calls of the module's entry points: each fills the record its entry point takes,
// makes the call and gives back the status; a load also gives back what its lines made.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jbgfilter/JbgStatus.h>
#include <jbgfilter/KernelHost.h>

#include "ConversionOptions.h"
#include "Files.h"
#include "NetpbmRows.h"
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
// Fills row y of the picture as packed pixel values; false when the row cannot be had.
using PixelRowSource = std::function<bool(std::uint32_t y, std::uint8_t* pixels)>;

// fltSave of the picture `image` describes (its samples are not looked at), each row asked of
// `source` when the module asks for it, so that the picture is never held whole.
int encodeRowsWithSave(const FilterModule& module, const Image& image, const PlaneMapping& mapping,
                       const PixelRowSource& source, const std::string& fileName, const EncodeOptions& options);
// fltSaveBuffer of the planes: one layer, a bare stream without palette segment.
int encodeInMemory(const FilterModule& module, const PlaneImage& planes, std::vector<std::uint8_t>& stream);

// The lines of one pass as they were delivered, kept in blocks that are allocated as lines
// arrive: what is held grows with the data, never with the height a header declares.
class LineStore {
public:
    void setStride(std::size_t stride);
    std::size_t stride() const { return stride_; }
    // The room for line y, which counts as delivered from now on.
    std::uint8_t* put(std::uint32_t y);
    // Counts line y as delivered without keeping it; true when it had not come before.
    bool mark(std::uint32_t y);
    // Line y, or null when it never came.
    const std::uint8_t* find(std::uint32_t y) const;
    std::uint32_t deliveredCount() const { return deliveredCount_; }
    bool delivered(std::uint32_t y) const { return y < delivered_.size() && delivered_[y]; }

private:
    std::size_t stride_ = 1;
    std::size_t linesPerBlock_ = 1;
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::vector<bool> delivered_;
    std::uint32_t deliveredCount_ = 0;
};

// A picture as delivered: its size and plane count, and the lines that came; the others are white.
struct PassLines {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int planes = 0;
    LineStore lines;
};

// The whole picture as packed rows, the lines that never came filled white; for the writers
// that still work on a whole picture.
PlaneImage planesOf(const PassLines& pass);

// Where the final pass of a load goes when its height is settled before the first line:
// straight into the output file, row y at `dataStart` + y × the file's row bytes, as the lines
// themselves (PBM) or as `writer` makes the file's samples of them.
struct DirectRows {
    OutputFile* file = nullptr;
    std::uint64_t dataStart = 0;
    const NetpbmRowWriter* writer = nullptr;
};

// What a load delivered: the picture of the target layer and every progressive pass.
struct DecodedPicture {
    PassLines picture;               // its lines are empty where they went to DirectRows
    std::vector<PassLines> passes;   // the passes before the final one, kept only when asked for
    bool finalPassSeen = false;      // the picture is the last pass too
    int status = JbgOk;              // of the entry point
    bool complete = true;
    std::string shortfall;   // what the error line says when not complete
};

// fltLoad of layer `target` of the named file, into a bitmap of the layer's width and the height
// `requestHeight` (the layer's, where the load aims at a bitmap of its size). JbgOk
// once a picture is made, complete or not; else the entry point's failure. The final pass goes
// to `direct` where it names a file; the progressive passes are kept when `keepPasses` is set.
int decodeWithLoad(const FilterModule& module, const std::string& name, const StreamFacts& facts,
                   const std::vector<SizePair>& layers, unsigned target, std::uint32_t requestHeight,
                   const DecodeOptions& options, const DirectRows& direct, bool keepPasses, DecodedPicture& picture);
// fltLoadBuffer of the whole stream (`name` for the kernel), for `layer` asked for by the size
// `asked` (a width of 0: by the height alone), into a destination of the size fltInfo gives for
// that request; JbgErrCorrupt when fltInfo describes another layer for it.
int decodeInMemory(const FilterModule& module, const std::string& name, const std::vector<std::uint8_t>& bytes,
                   const StreamFacts& facts, const SizePair& layer, const SizePair& asked, DecodedPicture& picture);

}   // namespace jbigtool
