// The tool's in-memory picture: what the image readers produce, what the pixel mapping turns into
// bit planes, and what decoding builds back for the writers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace jbigtool {

enum class ImageKind {
    Bilevel,     // one sample, 1 = black (the PBM convention)
    Grey,        // one sample, 0 = black, maxval = white
    GreyAlpha,   // grey and alpha, 8 bits each at most: 16 planes marked in the notes segment
    Rgb,
    Rgba,
    Indexed,   // one sample, an index into `palette`
};

using Colour = std::array<std::uint8_t, 3>;   // red, green, blue

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImageKind kind = ImageKind::Bilevel;
    std::uint32_t maxval = 1;             // largest sample value of every channel
    std::vector<std::uint16_t> samples;   // row by row, `channels()` samples a pixel
    std::vector<Colour> palette;          // Indexed only
    // Indexed: each entry's opacity, 255 opaque; empty when every entry is.
    std::vector<std::uint8_t> paletteAlpha;
    // Where fewer bits than the samples' own are significant (PNG sBIT) and the samples may be
    // the bit replication of those bits: how many. 0: all of them count.
    int significantBits = 0;
    // Grey of maxval 1 that its format calls bi-level (PAM BLACKANDWHITE, a 1-bit grey PNG,
    // which pngtopnm makes a PBM): it has no maxval to keep beside the plane.
    bool bilevelGrey = false;
    // GreyAlpha or Rgba whose alpha is a PNG tRNS key colour, not a channel of the file.
    bool alphaFromKey = false;

    int channels() const
    {
        switch (kind) {
        case ImageKind::GreyAlpha:
            return 2;
        case ImageKind::Rgb:
            return 3;
        case ImageKind::Rgba:
            return 4;
        default:
            return 1;
        }
    }
    void allocate() { samples.assign(std::size_t(width) * height * std::size_t(channels()), 0); }
};

// Containers the tool reads and writes; the choice follows the file name or --to.
enum class ImageFormat { Unknown, Pbm, Pgm, Ppm, Pnm, Pam, Png };

// The formats themselves, their names and what each holds are FileTypes.h's table.
// Both return an empty string on success, otherwise what went wrong, for the error line.
std::string readImage(const std::vector<std::uint8_t>& bytes, Image& image);
std::string writeImage(const Image& image, ImageFormat format, std::vector<std::uint8_t>& bytes);

// Netpbm and PNG halves of the above.
std::string readNetpbm(const std::vector<std::uint8_t>& bytes, Image& image);
// What readNetpbm would read, without its samples: the header, once the file is seen to be long
// enough for them; the reason when it is not, as readNetpbm words it.
std::string describeNetpbm(const std::vector<std::uint8_t>& bytes, Image& description);
std::string writeNetpbm(const Image& image, ImageFormat format, std::vector<std::uint8_t>& bytes);

// What a PAM header says of a picture of `kind`: an indexed picture is written as the RGB colours
// of its palette. False for a kind PAM cannot hold.
struct PamLayout {
    const char* tuple;
    int depth;
    std::uint32_t maxval;
};
bool pamLayoutFor(ImageKind kind, std::uint32_t maxval, PamLayout& layout);
std::string pamHeader(std::uint32_t width, std::uint32_t height, const PamLayout& layout);
std::string readPng(const std::vector<std::uint8_t>& bytes, Image& image);
std::string writePng(const Image& image, std::vector<std::uint8_t>& bytes);
// A PNG read forward a row at a time, with the samples readPng gives; the caller keeps the
// file's bytes while it reads. Every call returns an empty string or what readPng would say.
class PngRowReader {
public:
    // Where libpng's read callback takes the bytes from.
    struct Source {
        const std::vector<std::uint8_t>* bytes;
        std::size_t pos;
    };

    PngRowReader() = default;
    ~PngRowReader();
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    // The header: the picture without its samples. Opening again starts from the top.
    std::string open(const std::vector<std::uint8_t>& bytes, Image& description);
    // Interlaced rows come in passes over the whole picture: not a row at a time.
    bool interlaced() const { return interlaced_; }
    // The bytes readPng holds for the rows as libpng delivers them, all at once, beside the samples.
    std::uint64_t wholeRowBytes() const { return std::uint64_t(rowBytes_) * height_; }
    // The next row's samples, `channels()` a pixel.
    std::string next(std::uint16_t* samples);
    // What follows the last row, checked as a whole read checks it.
    std::string finish();
    void close();

private:
    // libpng leaves these by longjmp on bad data; they hold nothing with a destructor.
    bool readRow();
    bool readEnd();
    std::string failure() const;

    void* png_ = nullptr;
    void* info_ = nullptr;
    std::size_t paletteEntries_ = 0;   // of a palette picture; 0 for any other
    std::string problem_;
    std::vector<std::uint8_t> row_;
    bool interlaced_ = false;
    int depth_ = 8;
    std::size_t count_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint32_t height_ = 0;
    Source source_{nullptr, 0};
};

// Fills the `channels()` samples a pixel of row y.
using SampleRows = std::function<void(std::uint32_t y, std::uint16_t* samples)>;
// The picture that `description` describes (its samples are not looked at) as PNG, its samples
// asked for row by row.
std::string writePngRows(const Image& description, const SampleRows& rows, std::vector<std::uint8_t>& bytes);

// Where the raw rows of a netpbm file lie and what they hold: `description` is the picture
// without its samples, its rows are `rowBytes` each from `dataStart` on.
struct RawNetpbmLayout {
    Image description;
    std::uint64_t dataStart = 0;
    std::size_t rowBytes = 0;
};

// Looks at the first bytes of a file of `fileSize` bytes. True when the file is a raw PBM, PGM,
// PPM or PAM whose header lies wholly in `prefix`: `layout` says where its rows are, and `error`
// holds what readNetpbm would say of the whole file before looking at sample values (empty:
// nothing). False when only the whole file tells.
bool findRawNetpbm(const std::vector<std::uint8_t>& prefix, std::uint64_t fileSize, RawNetpbmLayout& layout,
                   std::string& error);

// A netpbm stream may hold several images back to back, white space between them. Where the
// image that starts at `start` ends, or npos when it cannot be read that far (its own reading
// says why).
std::size_t netpbmImageEnd(const std::vector<std::uint8_t>& bytes, std::size_t start);
// True when `data` (of `size` bytes) begins a netpbm header: "P1" to "P7".
bool startsNetpbmImage(const std::uint8_t* data, std::size_t size);
// Where the next image begins among the `size` bytes behind one, white space skipped: its
// offset, `size` when only white space is there (more may follow), npos when anything else is.
std::size_t nextNetpbmImage(const std::uint8_t* data, std::size_t size);

}   // namespace jbigtool
