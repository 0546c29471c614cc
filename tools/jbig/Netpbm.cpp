// Netpbm reading and writing: PBM, PGM and PPM in their plain and raw forms, and PAM.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileTypes.h"
#include "Image.h"
#include "StatusMessages.h"
#include <jbgfilter/JbgStreamFacts.h>
#include <jbghost/PackedLines.h>

namespace jbigtool {

namespace {

// Reads header tokens and plain-form samples; netpbm allows a comment wherever white space may
// stand in a header, so every token read skips both.
class Scanner {
public:
    explicit Scanner(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    // A comment stops in front of its line end, which the next round takes as white space, so
    // several comment lines and blanks in a row are passed in one call. At the end of the bytes it
    // simply returns, and callers test the position themselves.
    void skipSpace()
    {
        while (pos_ < bytes_.size()) {
            const std::uint8_t c = bytes_[pos_];
            if (c == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r')
                    ++pos_;
            } else if (std::isspace(c) != 0) {
                ++pos_;
            } else {
                return;
            }
        }
    }

    // A decimal number of at most `limit`; false when there is none or it is larger.
    bool number(std::uint64_t limit, std::uint64_t& value)
    {
        skipSpace();
        if (pos_ >= bytes_.size() || std::isdigit(bytes_[pos_]) == 0)
            return false;
        // The limit is tested after each digit, so the value cannot wrap: the largest limit used
        // is 32 bits wide, and ten times that plus 9 fits easily in 64. With a limit of 65535,
        // "65536" reaches 6553 after four digits and fails on the fifth. On failure `value` may
        // hold a partial number.
        value = 0;
        while (pos_ < bytes_.size() && std::isdigit(bytes_[pos_]) != 0) {
            value = value * 10 + (bytes_[pos_] - '0');
            if (value > limit)
                return false;
            ++pos_;
        }
        // The position is left right behind the last digit, with the separator unread. singleSpace
        // relies on this when it checks the byte between a raw header and its data.
        return true;
    }

    // A plain PBM digit: the format lets the 0s and 1s run together without separators.
    bool bit(std::uint16_t& value)
    {
        skipSpace();
        if (pos_ >= bytes_.size() || (bytes_[pos_] != '0' && bytes_[pos_] != '1'))
            return false;
        // Exactly one digit is taken per call, so "0110" gives four pixels; number() would read
        // the same text as one value.
        value = static_cast<std::uint16_t>(bytes_[pos_++] - '0');
        return true;
    }

    // The rest of a line, for PAM header lines.
    std::string line()
    {
        // The line feed is consumed but not returned, while a carriage return before it stays in
        // the text for the caller to trim. A last line without a line feed is returned as it is.
        std::string text;
        while (pos_ < bytes_.size() && bytes_[pos_] != '\n')
            text.push_back(static_cast<char>(bytes_[pos_++]));
        if (pos_ < bytes_.size())
            ++pos_;
        return text;
    }

    // Raw data begins after exactly one white-space byte behind the last header token.
    bool singleSpace()
    {
        // No skipSpace here: the first data byte may itself have the value of a blank, a line feed
        // or '#', and skipping it would shift the whole picture.
        if (pos_ >= bytes_.size() || std::isspace(bytes_[pos_]) == 0)
            return false;
        ++pos_;
        return true;
    }

    std::size_t position() const { return pos_; }
    void setPosition(std::size_t pos) { pos_ = pos; }
    // Holds only while the position is not beyond the end, or the unsigned difference wraps. The
    // reading methods keep to that; a caller of setPosition has to make sure of it first.
    std::size_t remaining() const { return bytes_.size() - pos_; }
    const std::uint8_t* data() const { return bytes_.data() + pos_; }

private:
    // A reference, not a copy: the vector must outlive the scanner and must not change while it is
    // in use.
    const std::vector<std::uint8_t>& bytes_;
    std::size_t pos_ = 0;
};

// The limit for each side read from a header; it is what makes the later casts of width and height
// to 32 bits lossless.
constexpr std::uint64_t MaxDimension = 0xFFFFFFFFu;
// Large enough for any real page, small enough that width × height × channels never
// wraps a size_t and a hostile header cannot ask for an absurd allocation.
constexpr std::uint64_t MaxSamples = std::uint64_t(1) << 32;

// sizeImage without the samples.
std::string checkSize(const Image& image, std::uint64_t width, std::uint64_t height)
{
    // Must come first, since the next test divides by the height.
    if (width == 0 || height == 0)
        return "image has no pixels";
    // Dividing step by step keeps the test exact without a product that could wrap. For RGB of
    // height 65536, 2^32 / 65536 / 3 is 21845, so a width of 21846 is refused. The image's kind
    // must be set before the call, because channels() depends on it. Once this passes, width ×
    // height × channels is at most 2^32 and callers may multiply freely.
    if (width > MaxSamples / height / std::uint64_t(image.channels()))
        return "image too large";
    return {};
}

// Gives an image whose kind is known its size and its samples; the reason when it has none.
std::string sizeImage(Image& image, std::uint64_t width, std::uint64_t height)
{
    if (width == 0 || height == 0)
        return "image has no pixels";
    // Divided, not multiplied: a product of two 32-bit sides and the channels can wrap to nothing.
    if (width > MaxSamples / height / std::uint64_t(image.channels()))
        return "image too large";
    // Size and kind have to be in place before allocate(), which makes the sample array from them;
    // the readers then take their loop counts from that array.
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.allocate();
    return {};
}

// Expects an image already sized by sizeImage and a scanner standing on the first data byte. Bytes
// behind the last sample are ignored.
std::string readRawSamples(Scanner& in, Image& image)
{
    const std::size_t wide = image.maxval > 255 ? 2 : 1;
    const std::size_t count = image.samples.size();
    // The available bytes are divided by the sample width, so half a 16-bit sample at the end does
    // not count as one.
    if (in.remaining() / wide < count)
        return "truncated image data";
    const std::uint8_t* p = in.data();
    for (std::size_t i = 0; i < count; ++i, p += wide) {
        // Two-byte samples have the high byte first: 0x01 0x2C is 300.
        const std::uint16_t v = wide == 2 ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : p[0];
        if (v > image.maxval)
            return "sample above maxval";
        image.samples[i] = v;
    }
    return {};
}

// Passing maxval as the limit makes number() refuse samples that are too large, so those and
// missing ones end in the same message.
std::string readPlainSamples(Scanner& in, Image& image)
{
    for (std::uint16_t& sample : image.samples) {
        std::uint64_t v = 0;
        if (!in.number(image.maxval, v))
            return "bad or missing sample";
        sample = static_cast<std::uint16_t>(v);
    }
    return {};
}

// The PAM header up to ENDHDR: the image's kind and maxval, and its size.
std::string readPamHeader(Scanner& in, Image& image, std::uint64_t& width, std::uint64_t& height)
{
    // Both start at 0 so that a missing line is noticed: no MAXVAL fails the test behind the loop,
    // and no DEPTH matches no tuple type. A missing WIDTH or HEIGHT leaves the caller's 0, which
    // checkSize refuses.
    std::uint64_t depth = 0, maxval = 0;
    std::string tupleType;
    in.line();   // the rest of the "P7" line
    for (;;) {
        // Every call of line() with bytes left consumes at least one, so the loop ends either at
        // ENDHDR or here.
        if (in.remaining() == 0)
            return "PAM header without ENDHDR";
        std::string text = in.line();
        // The cast to unsigned char is needed because isspace is undefined for negative values,
        // which a plain char above 127 may have.
        while (!text.empty() && (text.back() == '\r' || std::isspace(static_cast<unsigned char>(text.back())) != 0))
            text.pop_back();
        std::size_t start = 0;
        while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])) != 0)
            ++start;
        text.erase(0, start);
        if (text.empty() || text[0] == '#')
            continue;
        // Splits "WIDTH   640" into the key "WIDTH" and the value "640". A line without a gap
        // gives an empty value, which parse refuses for the numeric keys.
        const std::size_t gap = text.find_first_of(" \t");
        const std::string key = text.substr(0, gap);
        std::string value = gap == std::string::npos ? std::string() : text.substr(gap + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        auto parse = [&](std::uint64_t limit, std::uint64_t& out) {
            char* end = nullptr;
            // strtoull sets errno on overflow but never clears it, so an older error would
            // otherwise fail a good number. The test of *end refuses trailing text such as "640x".
            errno = 0;
            const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
            if (value.empty() || end == value.c_str() || *end != '\0' || v > limit || errno != 0)
                return false;
            out = v;
            return true;
        };
        // line() has already taken the line feed behind ENDHDR, so the scanner now stands on the
        // first sample. This is why the callers do not ask for singleSpace with a PAM.
        if (key == "ENDHDR")
            break;
        bool ok = true;
        if (key == "WIDTH")
            ok = parse(MaxDimension, width);
        else if (key == "HEIGHT")
            ok = parse(MaxDimension, height);
        else if (key == "DEPTH")
            ok = parse(16, depth);
        else if (key == "MAXVAL")
            ok = parse(65535, maxval);
        else if (key == "TUPLTYPE")
            tupleType = value;
        else
            return "unknown PAM header line '" + key + "'";
        if (!ok)
            return "bad PAM " + key;
    }
    if (maxval == 0)
        return "bad PAM MAXVAL";
    // The tuple type and the depth must agree; a file without a TUPLTYPE line is refused, since an
    // empty type matches no branch. BLACKANDWHITE also needs maxval 1.
    if (tupleType == "BLACKANDWHITE" && depth == 1 && maxval == 1) {
        image.kind = ImageKind::Grey;   // 0 = black, as PGM; the mapping treats maxval 1 as bi-level
        image.bilevelGrey = true;
    } else if (tupleType == "GRAYSCALE" && depth == 1)
        image.kind = ImageKind::Grey;
    else if (tupleType == "GRAYSCALE_ALPHA" && depth == 2)
        image.kind = ImageKind::GreyAlpha;
    else if (tupleType == "RGB" && depth == 3)
        image.kind = ImageKind::Rgb;
    else if (tupleType == "RGB_ALPHA" && depth == 4)
        image.kind = ImageKind::Rgba;
    else
        return "unsupported PAM tuple type '" + tupleType + "' with depth " + std::to_string(depth);
    image.maxval = static_cast<std::uint32_t>(maxval);
    return {};
}

// With `withSamples` clear, the picture's description only, once the file is seen to hold its samples.
std::string readPam(Scanner& in, Image& image, bool withSamples)
{
    std::uint64_t width = 0, height = 0;
    std::string problem = readPamHeader(in, image, width, height);
    if (problem.empty())
        problem = checkSize(image, width, height);
    // The samples are held only once the file is seen to hold them, whatever the header claims.
    const std::uint64_t wide = image.maxval > 255 ? 2 : 1;
    // The product cannot wrap, because this part runs only when checkSize has found no problem;
    // the order of the two tests matters.
    if (problem.empty() && in.remaining() / wide < width * height * std::uint64_t(image.channels()))
        problem = "truncated image data";
    if (problem.empty() && !withSamples) {
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height);
        return {};
    }
    if (problem.empty())
        problem = sizeImage(image, width, height);
    if (!problem.empty())
        return problem;
    return readRawSamples(in, image);
}

void appendText(std::vector<std::uint8_t>& bytes, const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// `invertBilevel` swaps 0 and 1 by flipping the lowest bit, so it may be set only for samples that
// are 0 or 1.
void appendSamples(std::vector<std::uint8_t>& bytes, const Image& image, bool invertBilevel)
{
    const bool wide = image.maxval > 255;
    bytes.reserve(bytes.size() + image.samples.size() * (wide ? 2 : 1));
    for (std::uint16_t v : image.samples) {
        if (invertBilevel)
            v = static_cast<std::uint16_t>(v ^ 1u);
        // High byte first, the order readRawSamples expects: 300 goes out as 0x01 0x2C.
        if (wide)
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
}

// Palette images leave the tool as RGB where the container has no palette, as RGBA where the
// palette has transparency.
Image expandPalette(const Image& image)
{
    Image rgb;
    rgb.width = image.width;
    rgb.height = image.height;
    const bool alpha = !image.paletteAlpha.empty();
    rgb.kind = alpha ? ImageKind::Rgba : ImageKind::Rgb;
    // Palette entries are taken over unscaled, so the samples are in the range 0 to 255;
    // pamLayoutFor states the same maxval for an indexed image.
    rgb.maxval = 255;
    rgb.allocate();
    const std::size_t channels = alpha ? 4 : 3;
    for (std::size_t i = 0; i < image.samples.size(); ++i) {
        const std::uint16_t index = image.samples[i];
        // An index beyond the palette becomes black rather than reading past its end. In the same
        // way, an index beyond the alpha list, which may be shorter than the palette, is made
        // opaque.
        const Colour c = index < image.palette.size() ? image.palette[index] : Colour{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            rgb.samples[i * channels + std::size_t(k)] = c[std::size_t(k)];
        if (alpha)
            rgb.samples[i * channels + 3] = index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255;
    }
    return rgb;
}

// Expects a bi-level image or grey of maxval 1; writeNetpbm checks this before the call. Other
// samples would be reduced to zero or not zero.
void writePbm(const Image& image, std::vector<std::uint8_t>& bytes)
{
    // PGM-style grey of maxval 1 stores 0 = black; PBM stores 1 = black.
    const bool invert = image.kind == ImageKind::Grey;
    appendText(bytes, "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    const std::size_t rowBytes = jbghost::packedLineBytes(image.width);
    const std::size_t start = bytes.size();
    // The rows are zeroed here, so the loop only has to set the black pixels, and the unused bits
    // at the end of each row stay 0.
    bytes.resize(start + rowBytes * image.height, 0);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = bytes.data() + start + rowBytes * y;
        const std::uint16_t* in = image.samples.data() + std::size_t(y) * image.width;
        // Black is sample 0 in grey and 1 in bi-level, and comparing with `invert` brings both to
        // a set bit. The leftmost pixel is the highest bit: pixel 10 sets 0x80 >> 2 = 0x20 in byte
        // 1 of the row.
        for (std::uint32_t x = 0; x < image.width; ++x)
            if ((in[x] != 0) != invert)
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
    }
}

}   // namespace

// Finds where the rows of a raw picture lie from the first bytes of its file, without reading the
// samples. False means that the prefix cannot settle it and the file has to be read whole, and
// `error` stays empty. True with `error` set means that the picture was recognised but its data
// cannot be used, so a caller must look at both. Sample values are not compared with maxval here.
bool findRawNetpbm(const std::vector<std::uint8_t>& prefix, std::uint64_t fileSize, RawNetpbmLayout& layout,
                   std::string& error)
{
    error.clear();
    layout = RawNetpbmLayout{};
    // Only P4 to P7 go on: the plain forms P1 to P3 have no fixed row length, so their rows cannot
    // be found by calculation.
    if (prefix.size() < 2 || prefix[0] != 'P' || prefix[1] < '4' || prefix[1] > '7')
        return false;
    const char kindChar = static_cast<char>(prefix[1]);
    const bool whole = prefix.size() >= fileSize;
    Scanner in(prefix);
    in.setPosition(2);
    Image& image = layout.description;
    std::uint64_t width = 0, height = 0;
    std::string problem;
    if (kindChar == '7') {
        problem = readPamHeader(in, image, width, height);
    } else {
        std::uint64_t maxval = 1;
        const bool bitmap = kindChar == '4';
        // The order of the conditions drives the reading: maxval is read only after both sides
        // were read, and never for a bitmap, which has none and keeps 1.
        if (!in.number(MaxDimension, width) || !in.number(MaxDimension, height))
            problem = "bad netpbm size";
        else if (!bitmap && (!in.number(65535, maxval) || maxval == 0))
            problem = "bad netpbm maxval";
        image.kind = bitmap ? ImageKind::Bilevel : kindChar == '6' ? ImageKind::Rgb : ImageKind::Grey;
        image.maxval = static_cast<std::uint32_t>(maxval);
    }
    // A header cut off by the end of the prefix may go on in the file, and a header that fails
    // is worded by the whole-file reader: in both, only the whole file tells.
    if (!problem.empty() || (!whole && in.remaining() == 0))
        return false;
    problem = checkSize(image, width, height);
    if (!problem.empty())
        return false;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    if (kindChar != '7' && !in.singleSpace())
        error = kindChar == '4' ? "bad PBM header" : "bad netpbm header";
    layout.dataStart = in.position();
    // `fileSize` is the size of the whole file, not of the prefix; it must be at least the
    // header's length, or this difference wraps.
    const std::uint64_t available = fileSize - layout.dataStart;
    if (kindChar == '4') {
        // Rows of a bitmap are padded to whole bytes, so its size is checked by rows and not by
        // samples. The width is not 0 after checkSize, so the division below is valid.
        layout.rowBytes = jbghost::packedLineBytes(width);
        if (error.empty() && available / layout.rowBytes < height)
            error = "truncated image data";
    } else {
        const std::size_t wide = image.maxval > 255 ? 2 : 1;
        // For example, 100 RGB pixels with maxval 65535 take 100 × 3 × 2 = 600 bytes a row.
        layout.rowBytes = std::size_t(width) * std::size_t(image.channels()) * wide;
        if (error.empty() && available / wide < std::uint64_t(width) * height * std::uint64_t(image.channels()))
            error = "truncated image data";
    }
    return true;
}

// Looks at the two magic bytes only; whether a valid header follows is left to the readers.
bool startsNetpbmImage(const std::uint8_t* data, std::size_t size)
{
    return size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '7';
}

// Three answers, relative to `data`: the offset of the next picture, `size` when nothing but white
// space is left, and npos when something else stands there.
std::size_t nextNetpbmImage(const std::uint8_t* data, std::size_t size)
{
    std::size_t pos = 0;
    while (pos < size && std::isspace(data[pos]) != 0)
        ++pos;
    if (pos == size)
        return size;
    return startsNetpbmImage(data + pos, size - pos) ? pos : std::string::npos;
}

// Gives the offset just behind the picture that begins at `start`, counted from the beginning of
// `bytes`, or npos when the picture is damaged or cut short. Together with nextNetpbmImage this
// walks through a file of several pictures.
std::size_t netpbmImageEnd(const std::vector<std::uint8_t>& bytes, std::size_t start)
{
    constexpr std::size_t None = std::string::npos;
    // `start` is compared first, so that the pointer and the remaining size passed on are valid.
    if (start > bytes.size() || !startsNetpbmImage(bytes.data() + start, bytes.size() - start))
        return None;
    const char kindChar = static_cast<char>(bytes[start + 1]);
    Scanner in(bytes);
    in.setPosition(start + 2);
    Image image;
    std::uint64_t width = 0, height = 0, maxval = 1;
    if (kindChar == '7') {
        if (!readPamHeader(in, image, width, height).empty())
            return None;
    } else {
        const bool bitmap = kindChar == '1' || kindChar == '4';
        if (!in.number(MaxDimension, width) || !in.number(MaxDimension, height) ||
            (!bitmap && (!in.number(65535, maxval) || maxval == 0)))
            return None;
        image.kind = bitmap                                 ? ImageKind::Bilevel
                     : (kindChar == '3' || kindChar == '6') ? ImageKind::Rgb
                                                            : ImageKind::Grey;
        image.maxval = static_cast<std::uint32_t>(maxval);
    }
    if (!checkSize(image, width, height).empty())
        return None;
    // Cannot wrap, since checkSize has just limited it to 2^32.
    const std::uint64_t count = width * height * std::uint64_t(image.channels());
    if (kindChar == '1' || kindChar == '2' || kindChar == '3') {
        // Plain samples are read one by one to find where they end; nothing is kept.
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint16_t bit = 0;
            std::uint64_t value = 0;
            if (!(kindChar == '1' ? in.bit(bit) : in.number(maxval, value)))
                return None;
        }
        // The end is right behind the last digit: "P1 2 1 01" gives 9. White space that follows is
        // left for nextNetpbmImage to skip.
        return in.position();
    }
    if (kindChar != '7' && !in.singleSpace())
        return None;
    // A bitmap is counted in padded rows: 10 × 3 pixels take 2 × 3 = 6 bytes, although there are
    // 30 samples.
    const std::uint64_t data = kindChar == '4' ? std::uint64_t(jbghost::packedLineBytes(width)) * height
                                               : count * (image.maxval > 255 ? 2 : 1);
    if (in.remaining() < data)
        return None;
    return in.position() + std::size_t(data);
}

namespace {

// Works in a fixed order: header, size limits, a check that enough bytes are present, and only
// then the allocation and the samples. Without `withSamples` it stops before the allocation, so
// wrong sample values are not noticed. After a failure `image` may be partly filled.
std::string readNetpbmFile(const std::vector<std::uint8_t>& bytes, Image& image, bool withSamples)
{
    image = Image{};
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7')
        return "not a netpbm image";
    const char kindChar = static_cast<char>(bytes[1]);
    Scanner in(bytes);
    in.setPosition(2);
    if (kindChar == '7')
        return readPam(in, image, withSamples);

    std::uint64_t width = 0, height = 0, maxval = 1;
    if (!in.number(MaxDimension, width) || !in.number(MaxDimension, height))
        return "bad netpbm size";
    const bool bitmap = kindChar == '1' || kindChar == '4';
    if (!bitmap && (!in.number(65535, maxval) || maxval == 0))
        return "bad netpbm maxval";
    image.kind = bitmap ? ImageKind::Bilevel : (kindChar == '3' || kindChar == '6') ? ImageKind::Rgb : ImageKind::Grey;
    image.maxval = static_cast<std::uint32_t>(maxval);
    std::string problem = checkSize(image, width, height);
    if (!problem.empty())
        return problem;
    // The samples are held only once the file is seen to hold them, whatever the header claims:
    // a raw sample takes its width, a plain bit a digit, a plain number a digit and a separator.
    const std::uint64_t count = width * height * std::uint64_t(image.channels());
    const std::uint64_t wide = maxval > 255 ? 2 : 1;
    switch (kindChar) {
    case '1':
        if (in.remaining() < count)
            return "bad or missing PBM pixel";
        break;
    case '2':
    case '3':
        // The last number needs no separator: "1 2 3" is 3 samples in 2 × 3 - 1 = 5 bytes. The
        // count is at least 1 here, so the subtraction cannot wrap. This is only a lower bound;
        // readPlainSamples finds what is really missing.
        if (in.remaining() < 2 * count - 1)
            return "bad or missing sample";
        break;
    case '4':
        // This also moves the scanner onto the first data byte, where the second switch starts
        // reading, so it must happen exactly once.
        if (!in.singleSpace())
            return "bad PBM header";
        if (in.remaining() / jbghost::packedLineBytes(width) < height)
            return "truncated image data";
        break;
    default:
        if (!in.singleSpace())
            return "bad netpbm header";
        if (in.remaining() / wide < count)
            return "truncated image data";
        break;
    }
    if (!withSamples) {
        image.width = static_cast<std::uint32_t>(width);
        image.height = static_cast<std::uint32_t>(height);
        return {};
    }
    problem = sizeImage(image, width, height);
    if (!problem.empty())
        return problem;

    switch (kindChar) {
    case '1':
        for (std::uint16_t& sample : image.samples)
            if (!in.bit(sample))
                return "bad or missing PBM pixel";
        return {};
    case '2':
    case '3':
        return readPlainSamples(in, image);
    case '4': {
        const std::size_t rowBytes = jbghost::packedLineBytes(image.width);
        const std::uint8_t* p = in.data();
        // Each row starts on a new byte, so the pointer moves by whole rows and the padding bits
        // are never read as pixels.
        for (std::uint32_t y = 0; y < image.height; ++y, p += rowBytes) {
            std::uint16_t* out = image.samples.data() + std::size_t(y) * image.width;
            for (std::uint32_t x = 0; x < image.width; ++x)
                out[x] = static_cast<std::uint16_t>(jbghost::packedPixel(p, x));
        }
        return {};
    }
    default:
        return readRawSamples(in, image);
    }
}

}   // namespace

std::string readNetpbm(const std::vector<std::uint8_t>& bytes, Image& image)
{
    return readNetpbmFile(bytes, image, true);
}

// Success here does not promise that readNetpbm succeeds on the same bytes: a sample above maxval
// or a malformed plain sample shows only when the samples are read.
std::string describeNetpbm(const std::vector<std::uint8_t>& bytes, Image& description)
{
    return readNetpbmFile(bytes, description, false);
}

bool pamLayoutFor(ImageKind kind, std::uint32_t maxval, PamLayout& layout)
{
    switch (kind) {
    case ImageKind::Bilevel:
        layout = {"BLACKANDWHITE", 1, maxval};
        return true;
    case ImageKind::Grey:
        // Grey of maxval 1 has 0 = black, as BLACKANDWHITE does, so its samples go out unchanged
        // under that name.
        layout = {maxval == 1 ? "BLACKANDWHITE" : "GRAYSCALE", 1, maxval};
        return true;
    case ImageKind::Rgb:
        layout = {"RGB", 3, maxval};
        return true;
    case ImageKind::Indexed:
        // Describes a palette without transparency. writeNetpbm expands an indexed image before it
        // asks for the layout, so one with transparency arrives as Rgba instead.
        layout = {"RGB", 3, 255};
        return true;
    case ImageKind::Rgba:
        layout = {"RGB_ALPHA", 4, maxval};
        return true;
    case ImageKind::GreyAlpha:
        layout = {"GRAYSCALE_ALPHA", 2, maxval};
        return true;
    default:
        return false;
    }
}

// The line feed behind ENDHDR ends the header, and the samples must be appended directly behind
// it.
std::string pamHeader(std::uint32_t width, std::uint32_t height, const PamLayout& layout)
{
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
           std::to_string(layout.depth) + "\nMAXVAL " + std::to_string(layout.maxval) + "\nTUPLTYPE " + layout.tuple +
           "\nENDHDR\n";
}

// Each format checks the image's kind before it appends anything, so `bytes` is empty whenever a
// reason is returned.
std::string writeNetpbm(const Image& image, ImageFormat format, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    const bool bilevel = image.kind == ImageKind::Bilevel || (image.kind == ImageKind::Grey && image.maxval == 1);
    // Must come before the switch, which has no case for Pnm and would answer that it is not a
    // netpbm format.
    if (format == ImageFormat::Pnm)
        format = naturalFormat(image);
    const std::string size = std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    switch (format) {
    case ImageFormat::Pbm:
        if (!bilevel)
            return "only a bi-level image can be written as PBM";
        writePbm(image, bytes);
        return {};
    case ImageFormat::Pgm:
        if (image.kind == ImageKind::GreyAlpha)
            return "grey with alpha is written as PAM or PNG: PGM has no alpha";
        if (image.kind != ImageKind::Grey)
            return image.kind == ImageKind::Bilevel
                       ? "a bi-level image is written as " + formatsHolding(ImageKind::Bilevel)
                       : "only a grey image can be written as PGM";
        appendText(bytes, "P5\n" + size + std::to_string(image.maxval) + "\n");
        appendSamples(bytes, image, false);
        return {};
    case ImageFormat::Ppm:
        if (image.kind == ImageKind::Indexed && !image.paletteAlpha.empty())
            return "a palette with transparency is written as PAM or PNG: PPM has no alpha";
        // The call repeats only once: without palette alpha, expandPalette gives an Rgb image,
        // which passes the test below.
        if (image.kind == ImageKind::Indexed)
            return writeNetpbm(expandPalette(image), format, bytes);
        if (image.kind != ImageKind::Rgb)
            return "only a colour image can be written as PPM";
        appendText(bytes, "P6\n" + size + std::to_string(image.maxval) + "\n");
        appendSamples(bytes, image, false);
        return {};
    case ImageFormat::Pam: {
        // Expanded before the layout is chosen, so that transparency in the palette leads to
        // RGB_ALPHA with four channels and its absence to RGB.
        if (image.kind == ImageKind::Indexed)
            return writeNetpbm(expandPalette(image), format, bytes);
        PamLayout layout;
        if (!pamLayoutFor(image.kind, image.maxval, layout))
            return "image cannot be written as PAM";
        appendText(bytes, pamHeader(image.width, image.height, layout));
        // PAM BLACKANDWHITE stores 0 = black, the opposite of our bi-level samples.
        appendSamples(bytes, image, image.kind == ImageKind::Bilevel);
        return {};
    }
    default:
        return "not a netpbm format";
    }
}

}   // namespace jbigtool
