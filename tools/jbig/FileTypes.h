// The image formats the tool reads and writes, in one table, and the names of JBIG files. The
// commands, the help, the choice of a format by name, extension or content, and the messages
// that list formats are made from this table; the man page and the completion are tested
// against it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

namespace jbigtool {

// The writers a format belongs to: `pnm` picks the netpbm format that holds the picture.
enum class ImageFamily { Netpbm, Png };

// What a format holds as it is, a bit per picture kind (ImageKind's order).
constexpr unsigned holdsKind(ImageKind kind)
{
    return 1u << static_cast<unsigned>(kind);
}
constexpr unsigned HoldsBilevel = holdsKind(ImageKind::Bilevel);
constexpr unsigned HoldsGrey = holdsKind(ImageKind::Grey);
constexpr unsigned HoldsRgb = holdsKind(ImageKind::Rgb);
constexpr unsigned HoldsRgba = holdsKind(ImageKind::Rgba);
constexpr unsigned HoldsIndexed = holdsKind(ImageKind::Indexed);   // as its palette's colours in netpbm
constexpr unsigned HoldsGreyAlpha = holdsKind(ImageKind::GreyAlpha);

// Both return an empty string on success, otherwise what went wrong, for the error line.
using ImageReader = std::string (*)(const std::vector<std::uint8_t>& bytes, Image& image);
using ImageWriter = std::string (*)(const Image& image, ImageFormat format, std::vector<std::uint8_t>& bytes);

struct ImageFormatInfo {
    ImageFormat format;
    const char* name;    // as --to takes it
    const char* title;   // as the help and the messages name it
    // With the dot, lower case; the first is the one written. Null: no more.
    std::array<const char*, 2> extensions;
    // The first bytes of its files; none for a name that picks one of the others (pnm).
    std::array<const char*, 2> signatures;
    const char* note;   // what --to's help says of it beyond its name, or null
    ImageFamily family;
    ImageReader read;
    ImageWriter write;
    unsigned holds;   // the Holds bits of the pictures it holds
};

// writePng as the table's writers are called.
std::string writePngImage(const Image& image, ImageFormat format, std::vector<std::uint8_t>& bytes);

// In the order the help lists them; of the netpbm formats, the first that holds a picture is the
// one `pnm` and a batch write for it.
inline constexpr ImageFormatInfo ImageFormats[] = {
    {ImageFormat::Pbm,
     "pbm",
     "PBM",
     {".pbm"},
     {"P1", "P4"},
     nullptr,
     ImageFamily::Netpbm,
     readNetpbm,
     writeNetpbm,
     HoldsBilevel},
    {ImageFormat::Pgm,
     "pgm",
     "PGM",
     {".pgm"},
     {"P2", "P5"},
     nullptr,
     ImageFamily::Netpbm,
     readNetpbm,
     writeNetpbm,
     HoldsGrey},
    {ImageFormat::Ppm,
     "ppm",
     "PPM",
     {".ppm"},
     {"P3", "P6"},
     nullptr,
     ImageFamily::Netpbm,
     readNetpbm,
     writeNetpbm,
     HoldsRgb | HoldsIndexed},
    {ImageFormat::Pnm,
     "pnm",
     "PNM",
     {".pnm"},
     {},
     "the netpbm type that fits",
     ImageFamily::Netpbm,
     readNetpbm,
     writeNetpbm,
     HoldsBilevel | HoldsGrey | HoldsRgb | HoldsRgba | HoldsIndexed | HoldsGreyAlpha},
    {ImageFormat::Pam,
     "pam",
     "PAM",
     {".pam"},
     {"P7"},
     nullptr,
     ImageFamily::Netpbm,
     readNetpbm,
     writeNetpbm,
     HoldsBilevel | HoldsGrey | HoldsRgb | HoldsRgba | HoldsIndexed | HoldsGreyAlpha},
    {ImageFormat::Png,
     "png",
     "PNG",
     {".png"},
     {"\x89PNG\r\n\x1a\n"},
     nullptr,
     ImageFamily::Png,
     readPng,
     writePngImage,
     HoldsBilevel | HoldsGrey | HoldsRgb | HoldsRgba | HoldsIndexed | HoldsGreyAlpha},
};

// The extensions of JBIG files, the first the one written.
inline constexpr const char* JbigExtensions[] = {".jbg", ".jbig"};

// A format of its own, with files that say what they are, and not a name for a choice.
inline bool hasSignature(const ImageFormatInfo& info)
{
    return info.signatures[0] != nullptr;
}

const ImageFormatInfo& imageFormatInfo(ImageFormat format);
// The format whose signature `bytes` start with, or null.
const ImageFormatInfo* imageFormatOfContent(const std::vector<std::uint8_t>& bytes);

// The format named by a file name's extension (case-insensitive), or Unknown.
ImageFormat formatFromExtension(const std::string& path);
// The format named on the command line (its `name`, case-insensitive), or Unknown.
ImageFormat formatFromName(const std::string& name);
// The extension a file of `format` is written with; "" for Unknown.
const char* extensionOf(ImageFormat format);

bool isImageName(const std::string& path);
bool isJbigName(const std::string& path);
// An image or a JBIG name: a name that stands for a file, not a folder.
bool hasKnownExtension(const std::string& path);

// The image extensions as the help and the messages list them: ".pbm .pgm .ppm .pnm .pam .png".
std::string imageExtensionList();
// The names --to takes, in the table's order.
std::vector<std::string> imageFormatNames();
// --to's list: "pbm, pgm, ppm, pnm (the netpbm type that fits), pam or png".
std::string imageFormatNameList();
// The formats of their own as the help names them: "PBM, PGM, PPM, PAM, PNG" with `separator`
// ", " and the last one joined by `last` (", " or " and ").
std::string imageFormatTitles(const char* last);
// The formats of their own that hold a picture of `kind` as it is: "PBM, PAM or PNG".
std::string formatsHolding(ImageKind kind);

// The netpbm format that holds `image` (pnm, and a batch's decode outputs); PAM where none does,
// whose writer says why.
ImageFormat naturalFormat(const Image& image);

}   // namespace jbigtool
