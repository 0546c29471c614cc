// Rows of P-bit pixels as PGM, PPM and PAM rows: copied where the pixel bytes are already the
// samples, taken apart field by field from a 64-bit window of the row elsewhere.
#include "NetpbmRows.h"

#include <algorithm>
#include <cstring>

#include "FileTypes.h"
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/PackedLines.h>

namespace jbigtool {

namespace {

// Reads consecutive fields of `bits` bits from a row packed most significant bit first,
// refilling a 64-bit window a byte at a time only when it runs low.
class FieldReader {
public:
    explicit FieldReader(const std::uint8_t* row) : next_(row) {}
    std::uint32_t take(int bits)
    {
        while (held_ < bits) {
            window_ = (window_ << 8) | *next_++;
            held_ += 8;
        }
        held_ -= bits;
        return static_cast<std::uint32_t>((window_ >> held_) & ((std::uint64_t(1) << bits) - 1));
    }

private:
    const std::uint8_t* next_;
    std::uint64_t window_ = 0;
    int held_ = 0;
};

}   // namespace

bool NetpbmRowWriter::prepare(const Image& image, ImageFormat format, int planes)
{
    planes_ = planes;
    width_ = image.width;
    if (format == ImageFormat::Pnm)
        format = naturalFormat(image);
    const std::string size = std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    const std::size_t pixels = image.width;
    switch (format) {
    case ImageFormat::Pgm:
        if (image.kind != ImageKind::Grey)
            return false;
        header_ = "P5\n" + size + std::to_string(image.maxval) + "\n";
        break;
    case ImageFormat::Ppm:
        if (image.kind != ImageKind::Rgb && (image.kind != ImageKind::Indexed || !image.paletteAlpha.empty()))
            return false;
        header_ = "P6\n" + size + "255\n";
        break;
    case ImageFormat::Pam: {
        PamLayout layout;
        if (!pamLayoutFor(image.kind == ImageKind::Indexed && !image.paletteAlpha.empty() ? ImageKind::Rgba
                                                                                          : image.kind,
                          image.kind == ImageKind::Indexed ? 255 : image.maxval, layout))
            return false;
        header_ = pamHeader(image.width, image.height, layout);
        break;
    }
    default:
        return false;
    }
    switch (image.kind) {
    case ImageKind::Bilevel:
        layout_ = Layout::InvertedBits;   // PAM BLACKANDWHITE stores 0 = black
        rowBytes_ = pixels;
        break;
    case ImageKind::Grey: {
        maxval_ = image.maxval;
        // All ones of the planes: every value is a sample. A noted maxval below it clamps.
        const bool fullRange = planes < 32 && image.maxval == (1u << planes) - 1;
        if (planes == 1)
            layout_ = Layout::BilevelGrey;   // a bi-level picture asked for as grey: 1 is black
        else
            layout_ = image.maxval > 255 ? (planes == 16 && fullRange ? Layout::Copy : Layout::Wide)
                                         : (planes == 8 && fullRange ? Layout::Copy : Layout::Fields);
        rowBytes_ = pixels * (image.maxval > 255 ? 2 : 1);
        break;
    }
    case ImageKind::GreyAlpha:
        if (planes != 16 || image.maxval > 255)
            return false;
        layout_ = Layout::Copy;   // its two bytes are grey and alpha
        rowBytes_ = pixels * 2;
        break;
    case ImageKind::Rgb:
    case ImageKind::Rgba:
        // A 24- or 32-bit pixel is its red, green, blue (and alpha) bytes in turn.
        layout_ = Layout::Copy;
        rowBytes_ = pixels * (image.kind == ImageKind::Rgb ? 3 : 4);
        break;
    case ImageKind::Indexed:
        layout_ = Layout::Expand;
        colourBytes_ = image.paletteAlpha.empty() ? 3 : 4;
        rowBytes_ = pixels * colourBytes_;
        colours_.assign(colourBytes_ << planes, 0);
        for (std::size_t i = 0; i < image.palette.size() && i < (std::size_t(1) << planes); ++i) {
            std::memcpy(colours_.data() + colourBytes_ * i, image.palette[i].data(), 3);
            if (colourBytes_ == 4)
                colours_[4 * i + 3] = i < image.paletteAlpha.size() ? image.paletteAlpha[i] : 255;
        }
        break;
    default:
        return false;
    }
    return true;
}

void NetpbmRowWriter::convert(const std::uint8_t* pixels, std::uint8_t* out) const
{
    switch (layout_) {
    case Layout::Copy:
        std::memcpy(out, pixels, rowBytes_);
        return;
    case Layout::InvertedBits:
        for (std::uint32_t x = 0; x < width_; ++x)
            out[x] = static_cast<std::uint8_t>(jbghost::packedPixel(pixels, x) ^ 1u);
        return;
    case Layout::BilevelGrey:
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint32_t v = jbghost::packedPixel(pixels, x) != 0 ? 0 : maxval_;
            if (maxval_ > 255) {
                out[2 * x] = static_cast<std::uint8_t>(v >> 8);
                out[2 * x + 1] = static_cast<std::uint8_t>(v);
            } else {
                out[x] = static_cast<std::uint8_t>(v);
            }
        }
        return;
    case Layout::Fields: {
        FieldReader in(pixels);
        for (std::uint32_t x = 0; x < width_; ++x)
            out[x] = static_cast<std::uint8_t>(std::min(in.take(planes_), maxval_));
        return;
    }
    case Layout::Wide: {
        FieldReader in(pixels);
        for (std::uint32_t x = 0; x < width_; ++x) {
            const std::uint32_t v = std::min(in.take(planes_), maxval_);
            out[2 * x] = static_cast<std::uint8_t>(v >> 8);
            out[2 * x + 1] = static_cast<std::uint8_t>(v);
        }
        return;
    }
    case Layout::Expand: {
        FieldReader in(pixels);
        for (std::uint32_t x = 0; x < width_; ++x)
            std::memcpy(out + colourBytes_ * std::size_t(x),
                        colours_.data() + colourBytes_ * std::size_t(in.take(planes_)), colourBytes_);
        return;
    }
    }
}

}   // namespace jbigtool
