// The general-purpose strip codings of TIFF: PackBits, LZW and Deflate decoding into a buffer
// of the strip's exact size, the horizontal predictor, and Deflate encoding for the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace jbgtiff::strips {

enum class StripOutcome {
    Full,      // the buffer is filled; data beyond it are ignored
    Short,     // the data ended before the buffer was filled
    Corrupt,   // a code that cannot occur
    OldLzw,    // the LZW variant of early writers, with codes least significant bit first
};

// Each fills `out` (outSize bytes) and tells how many bytes it wrote; never more than outSize,
// however much the data would expand.
StripOutcome unpackBits(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t outSize,
                        std::size_t& written);
StripOutcome decodeLzw(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t outSize,
                       std::size_t& written);
StripOutcome inflateStrip(const std::uint8_t* in, std::size_t size, std::uint8_t* out, std::size_t outSize,
                          std::size_t& written);

// Undoes horizontal differencing on rows of 8-bit samples, or of 16-bit samples stored most
// significant byte first.
void undoPredictor(std::uint8_t* rows, std::size_t rowCount, std::size_t stride, std::uint32_t width,
                   std::uint16_t samplesPerPixel, std::uint16_t bitsPerSample);

// zlib's format at the default level; false when zlib fails or memory runs out.
bool deflateStrip(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out);

}   // namespace jbgtiff::strips
