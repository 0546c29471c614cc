// Netpbm files written row by row from P-bit pixel rows, each row turned into the file's
// samples as it goes out, so that no picture of samples is ever built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

namespace jbigtool {

class NetpbmRowWriter {
public:
    // False when this picture in this format is left to the whole-picture writer (a bi-level
    // picture as PBM, which needs no conversion, or a combination that is refused). `description`
    // is the picture without samples, as describePlanes gives it.
    bool prepare(const Image& description, ImageFormat format, int planes);
    const std::string& header() const { return header_; }
    std::size_t rowBytes() const { return rowBytes_; }
    // The file's bytes for one row of P-bit pixels.
    void convert(const std::uint8_t* pixels, std::uint8_t* out) const;

private:
    enum class Layout { Fields, Wide, Copy, Expand, InvertedBits, BilevelGrey };
    Layout layout_ = Layout::Copy;
    int planes_ = 1;
    std::uint32_t width_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint32_t maxval_ = 0;      // Fields and Wide: samples above it are clamped; BilevelGrey: white
    std::size_t colourBytes_ = 3;   // Expand: 3, or 4 with alpha
    std::string header_;
    std::vector<std::uint8_t> colours_;   // 3 bytes an index, for Expand
};

}   // namespace jbigtool
