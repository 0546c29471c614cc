// The file name extensions the tool knows, in one table: the image formats it reads and writes
// and the names of JBIG files. What a name's extension says is asked of this table only.
#pragma once

#include <string>

#include "Image.h"

namespace jbigtool {

struct FileType {
    const char* extension;   // with its dot, lower case
    ImageFormat format;      // Unknown for a JBIG file
};

// The image extensions first, in the order the help lists them; the first of each format is
// the one written.
inline constexpr FileType FileTypes[] = {
    {".pbm", ImageFormat::Pbm},     {".pgm", ImageFormat::Pgm},      {".ppm", ImageFormat::Ppm},
    {".pnm", ImageFormat::Pnm},     {".pam", ImageFormat::Pam},      {".png", ImageFormat::Png},
    {".jbg", ImageFormat::Unknown}, {".jbig", ImageFormat::Unknown},
};

// The entry for `path`'s extension (case-insensitive), or null.
const FileType* fileTypeOf(const std::string& path);
bool isImageName(const std::string& path);
bool isJbigName(const std::string& path);
// The image extensions as the help and the messages list them: ".pbm .pgm .ppm .pnm .pam .png".
std::string imageExtensionList();

}   // namespace jbigtool
