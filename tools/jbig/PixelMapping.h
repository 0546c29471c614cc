// How pictures become bit planes and back: which plane count an image gets, how its samples
// become P-bit pixel values, and which picture the delivered pixel values make again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"
#include "MetadataSegment.h"
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/PackedLines.h>

namespace jbigtool {

constexpr int PaletteEntryBytes = 4;

// An image as P-bit pixel values, packed most significant bit first, rows padded to a byte:
// the layout of a kernel bitmap and of a line that the filter delivers.
struct PlaneImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int planes = 0;
    std::vector<std::uint8_t> pixels;
    // For up to 8 planes, 2^P entries of 4 bytes (red, green, blue, 0); empty otherwise.
    std::vector<std::uint8_t> palette;
    std::string choice;   // the mapping's words, as PlaneMapping::choice
    PictureNotes notes;   // what the file notes beside the planes

    std::size_t rowBytes() const { return jbghost::packedLineBytes(std::uint64_t(width) * std::uint64_t(planes)); }
};

// The smallest plane count of 2 to 8, 12 or 16 that holds `maxval`.
int planesForMaxval(std::uint32_t maxval);

// How an image's samples become pixel values: the plane count, whether grey is thresholded to
// one plane, and the palette the planes are saved with (none above 8 planes).
struct PlaneMapping {
    int planes = 0;
    bool bilevelFromGrey = false;
    std::vector<std::uint8_t> palette;
    // Samples that are the bit replication of fewer bits are stored as those bits: the shift
    // that takes a sample to them.
    int sampleShift = 0;
    // What the planes cannot say of the picture (a maxval, alpha beside grey), for the file.
    PictureNotes notes;
    // What the mapping is, in the user's words, for the verbose line: "1 plane (bi-level)".
    std::string choice;
};

// How many planes grey and palette images get.
enum class DepthRule {
    Fit,       // as few as hold the samples the image has, without loss
    Keep,      // as many as its maxval or its palette's length needs (--keep-depth)
    Bilevel,   // grey thresholded at half its maxval to one plane (--bilevel)
};

// What the samples of an image hold, as far as the plane count depends on it; gathered row by
// row before the mapping is chosen.
struct SampleScan {
    bool scanned = false;             // nothing is known of samples never added
    bool onlyBlackAndWhite = true;    // grey: every sample is 0 or maxval
    std::uint32_t largestIndex = 0;   // palette: the largest index used
    // Every sample is the bit replication of its top `significantBits` bits.
    bool replicated = true;
    // `count` samples of the picture `description` describes, one channel a pixel.
    void add(const Image& description, const std::uint16_t* samples, std::size_t count);
    // True once no further sample can change the choice.
    bool settled(const Image& description) const;
};

// Whether the mapping under `rule` looks at the samples: grey of more than two levels and
// palette images, unless the depth is kept.
bool mappingScansSamples(const Image& description, DepthRule rule);

// Empty string on success, otherwise why the image has no plane mapping. Its samples are not
// looked at: `scan` says what they hold where mappingScansSamples.
std::string planeMappingFor(const Image& image, DepthRule rule, const SampleScan& scan, PlaneMapping& mapping);

// One row of a raw netpbm file, as the file stores it (samples of one or two bytes, most
// significant first; PBM rows packed), as a row of pixel values packed most significant bit
// first. Samples are known to be at most maxval.
void rawRowToPixels(const Image& description, const PlaneMapping& mapping, const std::uint8_t* raw,
                    std::uint8_t* pixels);

// One row of samples, `channels()` a pixel as an Image holds them, as pixel values: the same
// values imageToPlanes gives that row.
void samplesToPixels(const Image& description, const PlaneMapping& mapping, const std::uint16_t* samples,
                     std::uint8_t* pixels);

// One row of P-bit pixel values as the samples of the picture `description` describes, as
// planesToImage makes them: the value itself for one channel, its bytes for more.
void pixelsToSamples(const Image& description, int planes, const std::uint8_t* pixels, std::uint16_t* samples);

// --flatten: the picture with its alpha composed onto white, without the alpha: grey and alpha
// becomes grey, RGBA RGB, a palette's colours are composed with their alpha. True when
// `description` has any alpha to flatten.
bool hasAlpha(const Image& description);
Image flattenedDescription(const Image& description);
// One row of `count` pixels of the picture `description` describes, as the flattened picture's
// row, in place (its samples move down where the alpha goes).
void flattenRow(const Image& description, std::uint16_t* samples, std::size_t count);
void flattenImage(Image& image);

// Empty string on success, otherwise why the image has no plane mapping; the samples are
// scanned here where the rule needs them.
std::string imageToPlanes(const Image& image, DepthRule rule, PlaneImage& planes);

// Grey-ramp palette entry i of P planes: i × 255 / (2^P − 1) in all three channels.
std::vector<std::uint8_t> greyRampPalette(int planes);
bool isGreyRamp(const std::vector<std::uint8_t>& entries, int planes);
bool isBlackAndWhite(const std::vector<std::uint8_t>& entries);

// `value` of `bits` bits repeated from the top to fill `depth` bits: the top bits stay the value,
// so that a reader honouring sBIT recovers it exactly and any other sees the full range.
std::uint32_t replicateBits(std::uint32_t value, int bits, int depth);

// Builds the picture for delivered pixel values. `palette` holds the entries of the stream's
// palette segment (none: empty); it is applied only when it is not the grey ramp and `raw`
// is not set.
Image planesToImage(const PlaneImage& planes, const std::vector<std::uint8_t>& palette, bool raw,
                    const PictureNotes& notes = {});
// The same picture's kind, size, maxval and palette, without its samples.
Image describePlanes(std::uint32_t width, std::uint32_t height, int planes, const std::vector<std::uint8_t>& palette,
                     bool raw, const PictureNotes& notes = {});

std::uint32_t pixelAt(const std::uint8_t* row, std::uint32_t x, int planes);
void setPixel(std::uint8_t* row, std::uint32_t x, int planes, std::uint32_t value);

}   // namespace jbigtool
