// Status names and their words, for the error lines, and the words for failures whose cause
// the tool finds out itself.
#include "StatusMessages.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <jbgfilter/KernelHost.h>
#include <jbghost/StatusWords.h>

namespace jbigtool {

namespace {

std::atomic<bool> statusNamesShown{false};

}   // namespace

const char* statusName(int status)
{
    return kernelStatusName(status);
}

std::string statusText(int status)
{
    return jbghost::statusText(status);
}

void setStatusNamesShown(bool shown)
{
    statusNamesShown = shown;
}

std::string statusNameNote(int status)
{
    if (!statusNamesShown)
        return {};
    return std::string(" (") + statusName(status) + ")";
}

std::string statusMessage(int status)
{
    return statusText(status) + statusNameNote(status);
}

namespace {

// The smallest side a stored layer may have.
constexpr std::uint32_t SmallestLayerSide = 8;

std::string sizeText(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

}   // namespace

// The module refuses a save's parameters for a picture under 8 pixels on a side, for a --size
// that halves the lowest layer below that, and for a picture too large for the buffer entry
// point; each is told by the value the user gave.
std::string saveStatusMessage(int status, const SaveRequestFacts& facts)
{
    if (status != JbgErrBadParameter || facts.options == nullptr)
        return statusMessage(status);
    const EncodeOptions& options = *facts.options;
    const std::string note = statusNameNote(status);
    if (options.profile == "fax" && facts.planes > 1)
        return "--profile fax codes one plane: this picture has " + std::to_string(facts.planes) + " (use --bilevel)" +
               note;
    if (facts.width < SmallestLayerSide || facts.height < SmallestLayerSide)
        return "the picture is " + sizeText(facts.width, facts.height) +
               " pixels: a JBIG file needs at least 8 pixels on each side" + note;
    if (options.size.given)
        return "--size " + sizeText(options.size.width, options.size.height) + " with --layers " +
               std::to_string(options.layers) +
               " leaves the smallest layer under 8 pixels on a side: ask for a larger size or fewer layers" + note;
    if (options.inMemory && (facts.width > 0x7FFFFFFFu || facts.height > 0x7FFFFFFFu))
        return "the picture is " + sizeText(facts.width, facts.height) +
               " pixels: --in-memory takes at most 2147483647 on a side" + note;
    return statusMessage(status);
}

namespace {

// The folder that holds `path`: "." for a bare name.
std::string parentOf(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    path.resize(slash);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}   // namespace

std::string missingFolderText(const std::string& path)
{
    // The folder the file goes into, then each one above it, up to the first that is there: the
    // one below it is what the user has to make.
    std::string missing;
    for (std::string folder = parentOf(path);; folder = parentOf(folder)) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return "'" + folder + "' is not a folder";
            return missing.empty() ? std::string() : "folder '" + missing + "' does not exist";
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return {};
        missing = folder;
        if (folder == "." || folder == "/")
            return {};
    }
}

namespace {

bool startsWith(const std::uint8_t* bytes, std::size_t size, const char* magic, std::size_t length)
{
    return size >= length && std::memcmp(bytes, magic, length) == 0;
}

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// A JBIG header has no signature; its fields' ranges tell it from other files well enough for
// a hint.
bool looksLikeJbigHeader(const std::uint8_t* h, std::size_t size)
{
    return size >= 20 && h[0] <= h[1] && h[1] <= 31 && h[2] >= 1 && h[3] == 0 && bigEndian32(h + 4) != 0 &&
           bigEndian32(h + 8) != 0 && bigEndian32(h + 12) != 0 && h[16] <= 127 && (h[18] & 0xF0) == 0 &&
           (h[19] & 0x80) == 0;
}

}   // namespace

std::string unreadableImageText(const std::uint8_t* bytes, std::size_t size)
{
    static const char* const NotRead = "not a netpbm or PNG image";
    struct Kind {
        const char* magic;
        std::size_t length;
        const char* name;
        const char* conversion;
    };
    static const Kind Kinds[] = {
        {"\xFF\xD8\xFF", 3, "a JPEG image", "convert it first, as in 'jpegtopnm IN.jpg | jbig encode - OUT.jbg'"},
        {"GIF87a", 6, "a GIF image", "convert it first, as in 'giftopnm IN.gif | jbig encode - OUT.jbg'"},
        {"GIF89a", 6, "a GIF image", "convert it first, as in 'giftopnm IN.gif | jbig encode - OUT.jbg'"},
        {"II*\0", 4, "a TIFF image", "convert it first, as in 'tifftopnm IN.tif | jbig encode - OUT.jbg'"},
        {"MM\0*", 4, "a TIFF image", "convert it first, as in 'tifftopnm IN.tif | jbig encode - OUT.jbg'"},
        {"BM", 2, "a BMP image", "convert it first, as in 'bmptopnm IN.bmp | jbig encode - OUT.jbg'"},
        {"%PDF-", 5, "a PDF document",
         "render its pages first, as in 'pdftoppm -mono -r 300 -singlefile -f 1 -l 1 IN.pdf page' (page.pbm)"},
    };
    for (const Kind& kind : Kinds)
        if (startsWith(bytes, size, kind.magic, kind.length))
            return std::string(kind.name) + ", " + NotRead + ": " + kind.conversion;
    if (looksLikeJbigHeader(bytes, size))
        return std::string("a JBIG file, ") + NotRead + ": 'jbig decode' makes an image of it";
    return NotRead;
}

}   // namespace jbigtool
