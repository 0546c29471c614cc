// PNG reading and writing through libpng, from and to memory.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "Image.h"
#include "PixelMapping.h"

namespace jbigtool {

namespace {

using ReadSource = PngRowReader::Source;

// Reads and writes PNG through libpng with byte vectors in place of files. readPng decodes a whole
// picture at once, while PngRowReader goes through open, then next for each row, then finish, and
// shares the header and sample code with it. Writing ends in writePngRows, which asks a callback
// for each row; writePng supplies one that copies from an image. Errors inside libpng arrive in
// keepError, which stores the message and jumps back to the latest setjmp, so each entry into
// libpng that can fail needs a live jump target.
void readFromMemory(png_structp png, png_bytep out, png_size_t count)
{
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    // Subtracting the position from the size cannot wrap, since the position only advances after
    // this test. png_error does not return, so the copy below never runs short.
    if (source->bytes->size() - source->pos < count)
        png_error(png, "truncated PNG data");
    std::memcpy(out, source->bytes->data() + source->pos, count);
    source->pos += count;
}

void writeToMemory(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// A vector has nothing to flush, but the callback must exist: given none, libpng may use its own,
// which takes the io pointer for a FILE.
void flushMemory(png_structp)
{
}

// libpng reports through longjmp; keep the message for the error line instead of printing it.
void keepError(png_structp png, png_const_charp message)
{
    // The error pointer is the string handed over when the png struct was created, and it outlives
    // the jump.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    *text = message;
    // An error handler must not return to libpng, which would carry on with broken state.
    png_longjmp(png, 1);
}

// Warnings are dropped, and libpng carries on after them.
void ignoreWarning(png_structp, png_const_charp)
{
}

int bitsFor(std::uint32_t maxval)
{
    int bits = 1;
    // A maxval of 0 or 1 gives 1 bit, 255 gives 8 and 256 gives 9.
    while ((1u << bits) - 1 < maxval)
        ++bits;
    return bits;
}

// The libpng calls of a read; libpng leaves it by longjmp on bad data, so it keeps no object
// with a destructor of its own: what it fills belongs to the caller.
// The header and the transformations of a read, up to the first row: the image's kind, size,
// maxval and palette, without its samples.
// `storedRowBytes` receives the bytes of a row as the file stores it, before any transformation.
[[gnu::noinline]] std::string readPngHead(png_structp png, png_infop info, Image& image,
                                          std::uint64_t* storedRowBytes = nullptr)
{
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    // Allows at most 2^30 pixels. The product is formed in 64 bits, where two PNG dimensions and
    // the factor 4 cannot overflow.
    if (std::uint64_t(width) * height * 4 > (std::uint64_t(1) << 32))
        return "image too large";
    image.width = width;
    image.height = height;
    // Uses the depth and channels of the file and rounds up to a byte: 10 pixels of 1 bit take 2
    // bytes, although they are unpacked to 10 later.
    if (storedRowBytes != nullptr)
        *storedRowBytes = (std::uint64_t(width) * png_get_channels(png, info) * std::uint64_t(depth) + 7) / 8;

    // The samples are read as the file holds them. A significant-bits chunk smaller than the
    // depth says that the writer may have scaled its samples up: the plane mapping stores the
    // top bits only where every sample is their bit replication, which it finds out from the
    // samples (SampleScan), so that no sample value is ever changed. Colour keeps 8 bits a
    // channel: only 16-bit samples that repeat an 8-bit value are taken as that value.
    const bool transparent = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_color_8p sigBit = nullptr;
    if (colourType != PNG_COLOR_TYPE_PALETTE && png_get_sBIT(png, info, &sigBit) != 0 && sigBit != nullptr) {
        if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
            const int bits = sigBit->gray;
            const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
            if (bits >= 1 && bits < depth && !alpha && !transparent)
                image.significantBits = bits;
        } else if (depth == 16) {
            const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0;
            if (sigBit->red <= 8 && sigBit->green <= 8 && sigBit->blue <= 8 && (!alpha || sigBit->alpha <= 8))
                image.significantBits = 8;
        }
    }
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
        image.kind = ImageKind::Grey;
        image.bilevelGrey = depth == 1;
        if (transparent) {
            // The key grey becomes transparent: grey and alpha, smaller depths widened to 8
            // bits by bit replication, which shows the same picture.
            png_set_tRNS_to_alpha(png);
            image.kind = ImageKind::GreyAlpha;
            image.alphaFromKey = true;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        image.kind = ImageKind::GreyAlpha;
        break;
    case PNG_COLOR_TYPE_RGB:
        image.kind = ImageKind::Rgb;
        if (transparent) {
            png_set_tRNS_to_alpha(png);   // the key colour transparent, every other opaque
            image.kind = ImageKind::Rgba;
            image.alphaFromKey = true;
        }
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        image.kind = ImageKind::Rgba;
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        image.kind = ImageKind::Indexed;
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        for (int i = 0; i < count; ++i)
            image.palette.push_back({entries[i].red, entries[i].green, entries[i].blue});
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (transparent && png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) != 0 && alpha != nullptr) {
            image.paletteAlpha.assign(image.palette.size(), 255);
            for (int i = 0; i < alphaCount && i < count; ++i)
                image.paletteAlpha[std::size_t(i)] = alpha[i];
        }
        break;
    }
    default:
        return "unsupported PNG colour type";
    }
    if (depth < 8)
        png_set_packing(png);   // one byte a sample, value unchanged
    if (depth == 16)
        png_set_swap(png);   // host order, read as 16-bit words below
    png_read_update_info(png, info);
    // Packing leaves the values as they are; only grey made grey and alpha is widened to 8 bits.
    const int sampleDepth = image.kind == ImageKind::GreyAlpha && depth < 8 ? 8 : depth;
    image.maxval = image.kind == ImageKind::Indexed ? 255u : (1u << sampleDepth) - 1;
    return {};
}

// A palette picture's pixels are indices: one past its entries has no colour, and a decoder
// that took it would have to invent one.
std::string checkIndices(std::size_t entries, const std::uint16_t* samples, std::size_t count)
{
    // Indices start at 0, so with 16 entries 15 is the last one accepted.
    for (std::size_t i = 0; i < count; ++i)
        if (samples[i] >= entries)
            return "PNG pixel index " + std::to_string(samples[i]) + " is beyond its palette of " +
                   std::to_string(entries) + " entries";
    return {};
}

// One row as libpng gives it after the transformations of readPngHead, as samples.
void rowSamples(const std::uint8_t* in, std::size_t count, int depth, std::uint16_t* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (depth == 16) {
            std::uint16_t v;
            // Copied instead of read through a 16-bit pointer, because the row is a byte buffer
            // with no promise of alignment.
            std::memcpy(&v, in + 2 * i, 2);
            out[i] = v;
        } else {
            out[i] = in[i];
        }
    }
}

// Deflate turns a byte into at most about 1032: rows beyond that many times the file's size
// cannot all be in it, whatever its header says.
constexpr std::uint64_t MaxInflation = 1032;

// Takes pixels and rows from the caller because a libpng error jumps past this frame, and memory
// owned here would not be released.
[[gnu::noinline]] std::string readPngBody(png_structp png, png_infop info, std::size_t fileBytes, Image& image,
                                          std::vector<std::uint8_t>& pixels, std::vector<png_bytep>& rows)
{
    // Kept separately from the unpacked size, which for 1-bit samples is about eight times larger
    // and would make the size check refuse valid files. By the check below, a file of 100 bytes
    // can hold at most 103200 stored row bytes.
    std::uint64_t storedRowBytes = 0;
    const std::string problem = readPngHead(png, info, image, &storedRowBytes);
    if (!problem.empty())
        return problem;
    const png_uint_32 width = image.width;
    const png_uint_32 height = image.height;
    // Asked for after readPngHead, so it is 8 for everything that was unpacked and 16 for two-byte
    // samples.
    const int depth = png_get_bit_depth(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    // The rows are held whole before the first is read: a header alone must not size them.
    if (storedRowBytes * height > std::uint64_t(fileBytes) * MaxInflation)
        return "truncated PNG data: " + std::to_string(fileBytes) + " bytes cannot hold " + std::to_string(width) +
               "x" + std::to_string(height) + " pixels";
    pixels.resize(rowBytes * height);
    rows.resize(height);
    // These pointers lead into pixels, which must not be resized until the rows have been
    // converted.
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = pixels.data() + rowBytes * y;
    // Takes the whole picture at once, which also lets libpng put the passes of an interlaced file
    // together.
    png_read_image(png, rows.data());
    // Reads on to the end chunk, so damage after the pixel data is reported too.
    png_read_end(png, nullptr);

    image.allocate();
    const std::size_t perRow = std::size_t(width) * std::size_t(image.channels());
    for (png_uint_32 y = 0; y < height; ++y)
        rowSamples(rows[y], perRow, depth, image.samples.data() + perRow * y);
    if (image.kind != ImageKind::Indexed)
        return {};
    return checkIndices(image.palette.size(), image.samples.data(), image.samples.size());
}

struct PngLayout {
    int colourType = PNG_COLOR_TYPE_GRAY;
    int depth = 8;
    int bits = 8;   // significant bits of the samples
    bool invert = false;
    // A grey maxval that is no power of two less one (1000) is scaled to the full depth: PNG
    // has no other way to say where white is.
    std::uint32_t scaleFrom = 0;
};

[[gnu::noinline]] void writePngBody(png_structp png, png_infop info, const Image& image, const PngLayout& layout,
                                    const std::vector<png_color>& entries, std::vector<std::uint8_t>& row,
                                    const SampleRows& rows, std::vector<std::uint16_t>& samples)
{
    const int depth = layout.depth;
    const int bits = layout.bits;
    png_set_IHDR(png, info, image.width, image.height, depth, layout.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const bool scaled = layout.colourType != PNG_COLOR_TYPE_PALETTE && bits < depth && depth > 1;
    if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
        if (!image.paletteAlpha.empty()) {
            // tRNS may stop at the last entry that is not opaque.
            std::size_t count = std::min(image.paletteAlpha.size(), entries.size());
            while (count > 0 && image.paletteAlpha[count - 1] == 255)
                --count;
            if (count > 0)
                png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(count), nullptr);
        }
    } else if (scaled) {
        png_color_8 sigBit{};
        sigBit.red = sigBit.green = sigBit.blue = sigBit.gray = static_cast<png_byte>(bits);
        png_set_sBIT(png, info, &sigBit);
    }
    png_write_info(png, info);
    if (depth < 8)
        png_set_packing(png);
    const std::size_t perRow = std::size_t(image.width) * std::size_t(image.channels());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        rows(y, samples.data());
        const std::uint16_t* in = samples.data();
        for (std::size_t i = 0; i < perRow; ++i) {
            std::uint32_t v = in[i];
            if (layout.invert)
                v ^= 1u;
            else if (layout.scaleFrom != 0)
                v = (std::min(v, layout.scaleFrom) * ((1u << depth) - 1) + layout.scaleFrom / 2) / layout.scaleFrom;
            else if (scaled)
                v = replicateBits(v, bits, depth);
            if (depth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else {
                row[i] = static_cast<std::uint8_t>(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
}

}   // namespace

std::string readPng(const std::vector<std::uint8_t>& bytes, Image& image)
{
    image = Image{};
    // The strings and buffers are created before setjmp, so they survive a jump back here and are
    // destroyed normally on return.
    std::string problem;
    std::vector<png_bytep> rows;
    std::vector<std::uint8_t> pixels;
    std::string result;
    ReadSource source{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, keepError, ignoreWarning);
    if (png == nullptr)
        return "out of memory";
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when the target is set and nonzero when keepError jumps, so both failures
    // share this cleanup. Calls that can fail have to come after it.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return problem.empty() ? "bad PNG" : "bad PNG: " + problem;
    }
    png_set_read_fn(png, &source, readFromMemory);
    result = readPngBody(png, info, bytes.size(), image, pixels, rows);
    // Reached for refusals returned as text too, such as a bad index, so the structs are released
    // on those paths as well.
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

PngRowReader::~PngRowReader()
{
    close();
}

void PngRowReader::close()
{
    // Can be called repeatedly: libpng clears only the local copies, so the members are reset
    // below to mark the reader as closed.
    if (png_ != nullptr) {
        auto* png = static_cast<png_structp>(png_);
        auto* info = static_cast<png_infop>(info_);
        png_destroy_read_struct(&png, &info, nullptr);
    }
    png_ = nullptr;
    info_ = nullptr;
}

std::string PngRowReader::failure() const
{
    // The shorter text covers failures without a libpng message, such as asking for a row before
    // open.
    return problem_.empty() ? "bad PNG" : "bad PNG: " + problem_;
}

std::string PngRowReader::open(const std::vector<std::uint8_t>& bytes, Image& image)
{
    // Releases an earlier picture first, so one reader can open several files in turn.
    close();
    image = Image{};
    problem_.clear();
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem_, keepError, ignoreWarning);
    if (png == nullptr)
        return "out of memory";
    // Stored at once, so that close or the destructor frees the struct whichever later step fails.
    png_ = png;
    png_infop info = png_create_info_struct(png);
    info_ = info;
    if (info == nullptr)
        return failure();
    // Only a pointer to the bytes is kept, so the caller must leave them alive and unchanged until
    // the last read. libpng in turn holds the addresses of source_ and problem_.
    source_ = ReadSource{&bytes, 0};
    png_set_read_fn(png, &source_, readFromMemory);
    // This target is valid only while open runs; readRow and readEnd therefore set their own.
    if (setjmp(png_jmpbuf(png)) != 0)
        return failure();
    std::string problem = readPngHead(png, info, image);
    if (!problem.empty())
        return problem;
    // Recorded because next reads a single pass, and rows of an interlaced file are complete only
    // after several.
    interlaced_ = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    depth_ = png_get_bit_depth(png, info);
    count_ = std::size_t(image.width) * std::size_t(image.channels());
    // Zero tells next that there are no indices to check.
    paletteEntries_ = image.kind == ImageKind::Indexed ? image.palette.size() : 0;
    rowBytes_ = png_get_rowbytes(png, info);
    height_ = image.height;
    // The extra byte keeps the buffer from being empty, so its data pointer is usable even for a
    // row of no bytes.
    row_.assign(rowBytes_ + 1, 0);
    return {};
}

bool PngRowReader::readRow()
{
    auto* png = static_cast<png_structp>(png_);
    // The previous target went away with the call that set it, so it is renewed for every row.
    // Nothing in this function has a destructor that a jump could skip.
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_row(png, row_.data(), nullptr);
    return true;
}

std::string PngRowReader::next(std::uint16_t* samples)
{
    // The null test comes first, so a reader that is not open reports failure without touching
    // libpng.
    if (png_ == nullptr || !readRow())
        return failure();
    rowSamples(row_.data(), count_, depth_, samples);
    if (paletteEntries_ == 0)
        return {};
    return checkIndices(paletteEntries_, samples, count_);
}

bool PngRowReader::readEnd()
{
    auto* png = static_cast<png_structp>(png_);
    // Set again for the same reason as in readRow, as reading the closing chunks can also fail.
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;
    png_read_end(png, nullptr);
    return true;
}

std::string PngRowReader::finish()
{
    // Meant to follow the last row: only here does damage behind the pixel data show up.
    if (png_ == nullptr || !readEnd())
        return failure();
    return {};
}

std::string writePng(const Image& image, std::vector<std::uint8_t>& bytes)
{
    const std::size_t perRow = std::size_t(image.width) * std::size_t(image.channels());
    return writePngRows(
        image,
        [&](std::uint32_t y, std::uint16_t* out) {
            // Rows lie one after another in the image, perRow samples each, so row y starts at
            // perRow * y.
            std::memcpy(out, image.samples.data() + perRow * y, perRow * sizeof(std::uint16_t));
        },
        bytes);
}

std::string writePngRows(const Image& image, const SampleRows& rows, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    PngLayout layout;
    switch (image.kind) {
    case ImageKind::Bilevel:
        layout.depth = layout.bits = 1;
        layout.invert = true;   // PNG grey 0 is black, our bi-level 1 is
        break;
    case ImageKind::Grey:
        layout.bits = bitsFor(image.maxval);
        layout.depth = layout.bits <= 2 ? layout.bits : layout.bits <= 4 ? 4 : layout.bits <= 8 ? 8 : 16;
        if (image.maxval != (1u << layout.bits) - 1) {
            layout.depth = layout.bits = image.maxval > 255 ? 16 : 8;
            layout.scaleFrom = image.maxval;
        }
        break;
    case ImageKind::GreyAlpha:
        if (image.maxval > 255)
            return "16-bit grey with alpha is not written";
        layout.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
        if (image.maxval != 255)
            layout.scaleFrom = image.maxval;
        break;
    case ImageKind::Rgb:
    case ImageKind::Rgba:
        if (image.maxval > 255)
            return "16-bit colour is not written";
        layout.colourType = image.kind == ImageKind::Rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
        layout.bits = bitsFor(image.maxval);
        break;
    case ImageKind::Indexed: {
        if (image.palette.size() > 256)
            return "palette of more than 256 entries";
        layout.colourType = PNG_COLOR_TYPE_PALETTE;
        const int need = bitsFor(static_cast<std::uint32_t>(image.palette.empty() ? 1 : image.palette.size() - 1));
        layout.depth = layout.bits = need <= 1 ? 1 : need <= 2 ? 2 : need <= 4 ? 4 : 8;
        break;
    }
    default:
        return "image cannot be written as PNG";
    }
    std::vector<png_color> entries;
    for (const Colour& c : image.palette)
        entries.push_back({c[0], c[1], c[2]});
    if (entries.empty())
        entries.push_back({0, 0, 0});
    std::vector<std::uint8_t> row(
        (layout.depth == 16 ? 2 : 1) * std::size_t(image.width) * std::size_t(image.channels()) + 1);
    std::vector<std::uint16_t> samples(std::size_t(image.width) * std::size_t(image.channels()) + 1);

    std::string problem;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &problem, keepError, ignoreWarning);
    if (png == nullptr)
        return "out of memory";
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        bytes.clear();
        return problem.empty() ? "PNG write failed" : "PNG write failed: " + problem;
    }
    png_set_write_fn(png, &bytes, writeToMemory, flushMemory);
    writePngBody(png, info, image, layout, entries, row, rows, samples);
    png_destroy_write_struct(&png, &info);
    return {};
}

}   // namespace jbigtool
