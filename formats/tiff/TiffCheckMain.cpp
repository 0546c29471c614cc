// A small program over the TIFF library for measurements and checks by hand, not installed:
//   tiffcheck topbm IN.tif OUT.pbm        every bi-level page, one PBM image after another
//   tiffcheck frompbm IN.pbm OUT.tif g4|t4|none|deflate|mh
//   tiffcheck recode IN.tif OUT.tif g4|t4|none|deflate|mh   every page, its record kept
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Tiff.h"

using namespace jbgtiff;

namespace {

// Binary mode keeps the bytes as stored. A false return means the file could not be opened; an
// empty file gives true and no bytes, and the parser called next turns it away.
bool readFile(const char* path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Replaces whatever is at `path`. If the file cannot be opened the stream is already in a failed
// state and the write does nothing, so the one test at the end covers that case too.
bool writeFile(const char* path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Exact, case-sensitive match. On an unknown name `compression` keeps its old value and main
// prints the list of codings, so a name added here belongs in that message and the usage text too.
bool compressionByName(const char* name, std::uint16_t& compression)
{
    const struct {
        const char* name;
        std::uint16_t value;
    } names[] = {{"g4", tiffcompression::T6},
                 {"t4", tiffcompression::T4},
                 {"none", tiffcompression::None},
                 {"deflate", tiffcompression::Deflate},
                 {"mh", tiffcompression::ModifiedHuffman}};
    for (const auto& n : names)
        if (std::strcmp(n.name, name) == 0) {
            compression = n.value;
            return true;
        }
    return false;
}

// P4 images one after another; comments and odd whitespace are not expected from our tests.
bool readPbm(const std::vector<std::uint8_t>& bytes, std::vector<TiffImage>& images)
{
    std::size_t at = 0;
    // Reads one decimal header field at `at`, which it shares with the loop below, passing over
    // whitespace and a `#` line before the digits. False means no digit was found there.
    const auto number = [&](std::uint32_t& value) {
        while (at < bytes.size() && std::isspace(bytes[at]))
            ++at;
        if (at < bytes.size() && bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n')
                ++at;
            while (at < bytes.size() && std::isspace(bytes[at]))
                ++at;
        }
        std::uint64_t v = 0;
        const std::size_t start = at;
        while (at < bytes.size() && std::isdigit(bytes[at]) && v < 0xFFFFFFFF)
            v = v * 10 + (bytes[at++] - '0');
        value = static_cast<std::uint32_t>(v);
        return at > start;
    };
    // One turn per image. The loop ends at the first position that does not begin with P4, so
    // bytes after the last image are ignored and the images read so far count.
    while (at + 2 <= bytes.size() && bytes[at] == 'P' && bytes[at + 1] == '4') {
        at += 2;
        TiffImage image;
        if (!number(image.width) || !number(image.height))
            return false;
        // One byte is skipped, the whitespace after the height, and not a whole run of it: the
        // pixels follow at once and may themselves begin with a byte such as 0x0A.
        ++at;
        image.stride = (image.width + 7) / 8;
        const std::size_t size = image.stride * image.height;
        if (size > bytes.size() - at)
            return false;
        // A P4 raster has the form of TiffPixels::BiLevel (1 = black, most significant bit first,
        // rows padded to bytes), so it is copied without conversion.
        image.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        images.push_back(std::move(image));
        while (at < bytes.size() && std::isspace(bytes[at]))
            ++at;
    }
    return !images.empty();
}

// Returns main's exit code, 0 or 2. The file is coded wholly in memory first, so when writeTiff
// fails an existing file at `path` is left as it was.
int writePages(const std::vector<TiffImage>& images, const char* path, std::uint16_t compression)
{
    std::vector<TiffWritePage> pages;
    for (const TiffImage& image : images) {
        TiffWritePage page;
        page.width = image.width;
        page.height = image.height;
        page.pixels = image.pixels;
        page.stride = image.stride;
        // Borrowed, not copied: `images` has to stay unchanged until writeTiff has returned.
        page.data = image.data.data();
        page.palette = image.palette;
        // The fax codings hold 1-bit pixels, so the coding named by the user applies to bi-level
        // pages; grey, RGB and palette pages become Deflate even when "none" was asked for.
        page.compression = image.pixels == TiffPixels::BiLevel ? compression : tiffcompression::Deflate;
        page.record = image.record;
        pages.push_back(std::move(page));
    }
    std::vector<std::uint8_t> out;
    const TiffResult result = writeTiff(pages, out);
    if (!result.ok()) {
        std::fprintf(stderr, "tiffcheck: %s\n", result.message.c_str());
        return 2;
    }
    return writeFile(path, out) ? 0 : 2;
}

// Returns 0 when all pages came whole, 1 when at least one was incomplete but kept, 2 when the
// file or a page could not be read. After a 2, `images` may still hold the earlier pages.
int readPages(const char* path, std::vector<TiffImage>& images)
{
    // Has to outlive `reader`, which keeps a pointer into it. The images own their pixels and so
    // survive this function.
    std::vector<std::uint8_t> bytes;
    if (!readFile(path, bytes)) {
        std::fprintf(stderr, "tiffcheck: cannot read %s\n", path);
        return 2;
    }
    TiffReader reader;
    TiffResult result = reader.open(bytes.data(), bytes.size());
    if (!result.ok()) {
        std::fprintf(stderr, "tiffcheck: %s\n", result.message.c_str());
        return 2;
    }
    int status = 0;
    for (std::size_t p = 0; p < reader.pageCount(); ++p) {
        TiffImage image;
        result = reader.readPage(p, image);
        if (result.status == TiffStatus::Incomplete) {
            std::fprintf(stderr, "tiffcheck: %s\n", result.message.c_str());
            // A later whole page does not set this back to 0.
            status = 1;
        } else if (!result.ok()) {
            std::fprintf(stderr, "tiffcheck: %s\n", result.message.c_str());
            return 2;
        }
        images.push_back(std::move(image));
    }
    return status;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(
            stderr,
            "usage: tiffcheck topbm IN.tif OUT.pbm | frompbm IN.pbm OUT.tif CODING | recode IN.tif OUT.tif CODING\n");
        return 2;
    }
    const std::string command = argv[1];
    std::uint16_t compression = tiffcompression::T6;
    // topbm takes no coding. For the other commands the count is tested first, so that argv[4] is
    // not read when it was not given.
    if (command != "topbm" && (argc < 5 || !compressionByName(argv[4], compression))) {
        std::fprintf(stderr, "tiffcheck: coding: g4, t4, none, deflate or mh\n");
        return 2;
    }
    std::vector<TiffImage> images;
    if (command == "frompbm") {
        std::vector<std::uint8_t> bytes;
        if (!readFile(argv[2], bytes) || !readPbm(bytes, images)) {
            std::fprintf(stderr, "tiffcheck: %s is not a PBM file\n", argv[2]);
            return 2;
        }
        return writePages(images, argv[3], compression);
    }
    const int status = readPages(argv[2], images);
    if (status == 2)
        return 2;
    if (command == "recode") {
        const int written = writePages(images, argv[3], compression);
        // A failed write outranks an incomplete page; exit code 1 means the output was written,
        // but from a page that ended early.
        return written != 0 ? written : status;
    }
    std::vector<std::uint8_t> out;
    for (const TiffImage& image : images) {
        // The output is collected in memory and written last, so this refusal leaves no
        // half-written file.
        if (image.pixels != TiffPixels::BiLevel) {
            std::fprintf(stderr, "tiffcheck: a page is not bi-level\n");
            return 2;
        }
        // For example "P4\n1728 2200\n"; the last newline is the single separator byte that
        // readPbm skips before the pixels.
        const std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), image.data.begin(), image.data.end());
    }
    return writeFile(argv[3], out) ? status : 2;
}
