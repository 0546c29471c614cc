// TIFF files read and written by our own container code: classic TIFF in both byte orders
// (BigTIFF read too), every page of the IFD chain, strips, and the compressions that bi-level,
// grey and colour pages use. Pages come out in the project's pixel forms: bi-level rows packed
// with 1 = black, grey with 0 = black, RGB, or palette indices with their colour map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FaxCodec.h"

namespace jbgtiff {

enum class TiffStatus {
    Ok,
    Incomplete,    // the page is there, but its coded data end early; the rows that came are kept
    NotTiff,       // neither byte-order mark and 42 (or 43) at the start
    Corrupt,       // a structure that contradicts itself or points outside the file
    Unsupported,   // a well-formed feature we do not read, named in the message
    OverBudget,    // a size from the tags goes past the memory the caller allows
    NoMemory,
    BadArgument,
};

struct TiffResult {
    TiffStatus status = TiffStatus::Ok;
    std::string message;   // empty for Ok; otherwise a sentence for the user
    bool ok() const { return status == TiffStatus::Ok; }
};

namespace tiffcompression {
constexpr std::uint16_t None = 1;
constexpr std::uint16_t ModifiedHuffman = 2;
constexpr std::uint16_t T4 = 3;
constexpr std::uint16_t T6 = 4;
constexpr std::uint16_t Lzw = 5;
constexpr std::uint16_t Deflate = 8;
constexpr std::uint16_t T85 = 9;   // TIFF-FX's JBIG stream
constexpr std::uint16_t PackBits = 32773;
constexpr std::uint16_t DeflateOld = 32946;
constexpr std::uint16_t Jbig = 34661;   // a whole JBIG stream per strip
}   // namespace tiffcompression

struct TiffRational {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 1;
};

// What a page says about itself beyond its pixels: carried from a file read to a file written.
// The tags that describe how the old file was coded are not part of it.
struct TiffPageRecord {
    bool hasResolution = false;
    TiffRational xResolution, yResolution;
    std::uint16_t resolutionUnit = 2;   // 1 none, 2 inch, 3 centimetre
    bool hasPageNumber = false;
    std::uint16_t pageNumber = 0, pageCount = 0;
    std::string software, dateTime, imageDescription, artist, hostComputer, documentName, pageName;
};

enum class TiffPixels {
    BiLevel,   // 1 bit, 1 = black, rows padded to bytes
    Grey8,     // 0 = black
    Grey16,    // 0 = black, two bytes a sample, most significant first
    Rgb8,
    Palette8,   // indices into `palette`
};

// A tag as stored, for the writer's caller-supplied tags (TIFF-FX's, JBIG options).
struct TiffRawTag {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;   // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL, 7 UNDEFINED
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;   // count values, little-endian; the writer reorders them
};

// One page as the directory describes it.
struct TiffPageInfo {
    std::uint32_t width = 0, height = 0;
    std::uint16_t bitsPerSample = 1, samplesPerPixel = 1;
    std::uint16_t compression = tiffcompression::None;
    std::uint16_t photometric = 0;
    std::uint16_t fillOrder = 1, predictor = 1, planarConfiguration = 1, sampleFormat = 1;
    std::uint32_t rowsPerStrip = 0;   // the height when the tag is absent
    std::uint32_t t4Options = 0, t6Options = 0;
    bool tiled = false, hasExtraSamples = false;
    std::vector<std::uint64_t> stripOffsets, stripByteCounts;
    std::vector<std::uint16_t> colourMap;   // 3 * 2^bits entries: reds, greens, blues
    TiffPageRecord record;
};

struct TiffLimits {
    std::uint64_t maxMemory = std::uint64_t{1} << 30;   // bytes of pixels and working buffers for one page
    std::uint32_t maxPages = 65536;
};

struct TiffImage {
    std::uint32_t width = 0, height = 0;
    TiffPixels pixels = TiffPixels::BiLevel;
    std::size_t stride = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> palette;   // Palette8: r, g, b bytes per entry
    // The JBIG compressions: the strips' bytes for the codec to decode, most significant bit
    // first (the bytes of a FillOrder 2 file come bit-reversed, as every strip's do).
    std::uint16_t compression = tiffcompression::None;
    std::vector<std::vector<std::uint8_t>> rawStrips;
    std::uint32_t rowsDecoded = 0;   // below the height only for an Incomplete page
    TiffPageRecord record;
};

class TiffReader {
public:
    // The data stay the caller's and must outlive the reader.
    TiffResult open(const std::uint8_t* data, std::size_t size, const TiffLimits& limits = TiffLimits{});
    std::size_t pageCount() const { return pages_.size(); }
    const TiffPageInfo& page(std::size_t index) const { return pages_[index]; }
    bool bigEndian() const { return bigEndian_; }
    TiffResult readPage(std::size_t index, TiffImage& image) const;

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool bigEndian_ = false;
    bool bigTiff_ = false;
    TiffLimits limits_;
    std::vector<TiffPageInfo> pages_;
};

struct TiffWritePage {
    std::uint32_t width = 0, height = 0;
    TiffPixels pixels = TiffPixels::BiLevel;
    std::size_t stride = 0;
    const std::uint8_t* data = nullptr;   // not needed when `strip` is given
    std::vector<std::uint8_t> palette;    // Palette8: r, g, b bytes per entry, up to 256 entries
    std::uint16_t compression = tiffcompression::T6;
    std::uint32_t t4K = 4;   // compression 3: every k-th row one-dimensional
    // A strip coded by the caller (the JBIG compressions): written as the page's one strip,
    // with Photometric WhiteIsZero, since a JBIG 1 is black.
    const std::vector<std::uint8_t>* strip = nullptr;
    std::vector<TiffRawTag> extraTags;
    TiffPageRecord record;
};

struct TiffWriteOptions {
    bool bigEndian = false;
};

// The default for a bi-level page: compression 4 (G4), which every TIFF viewer reads.
TiffResult writeTiff(const std::vector<TiffWritePage>& pages, std::vector<std::uint8_t>& out,
                     const TiffWriteOptions& options = TiffWriteOptions{});

}   // namespace jbgtiff
