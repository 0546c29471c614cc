// The format table's questions: which format a name, an extension or a file's first bytes stand
// for, and the lists the help and the messages make of it.
#include "FileTypes.h"

#include <cctype>
#include <cstring>

#include "StatusMessages.h"

namespace jbigtool {

namespace {

std::string lowered(const std::string& text)
{
    std::string lower;
    // The cast matters: tolower is defined only for EOF and values an unsigned char can hold, and
    // a plain char above 0x7F may be negative.
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower;
}

// `path`'s extension with its dot, lower case; empty when its last part has none.
std::string extensionOfName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: in "scans.d/page" the dot is at 5 and the
    // slash at 7, so there is no extension. A name that is only a leading dot and letters, such as
    // ".png", counts as all extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return lowered(path.substr(dot));
}

// The comparison is exact, so the caller passes the extension already lowered and with its dot. An
// empty one matches no entry.
const ImageFormatInfo* formatWithExtension(const std::string& extension)
{
    for (const ImageFormatInfo& info : ImageFormats)
        for (const char* known : info.extensions)
            if (known != nullptr && extension == known)
                return &info;
    return nullptr;
}

// `items` joined by ", ", the last by `last`.
std::string joined(const std::vector<std::string>& items, const char* last)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Two items get only `last` between them, and a single item gets no separator. With " or
        // ", three items become "a, b or c".
        if (i > 0)
            text += i + 1 == items.size() ? last : ", ";
        text += items[i];
    }
    return text;
}

}   // namespace

std::string writePngImage(const Image& image, ImageFormat, std::vector<std::uint8_t>& bytes)
{
    return writePng(image, bytes);
}

// The reference points into the constant table, so it stays valid for the whole run.
const ImageFormatInfo& imageFormatInfo(ImageFormat format)
{
    for (const ImageFormatInfo& info : ImageFormats)
        if (info.format == format)
            return info;
    // Unknown is never a table entry: a caller asks only for formats it chose from the table.
    return ImageFormats[0];
}

const ImageFormatInfo* imageFormatOfContent(const std::vector<std::uint8_t>& bytes)
{
    // Signatures are measured with strlen, so one with a zero byte inside would be cut short
    // there. The length test comes before memcmp, which keeps a short or empty file from being
    // read past its end. No signature is the start of another, so the table's order does not
    // affect the result.
    for (const ImageFormatInfo& info : ImageFormats)
        for (const char* signature : info.signatures)
            if (signature != nullptr && bytes.size() >= std::strlen(signature) &&
                std::memcmp(bytes.data(), signature, std::strlen(signature)) == 0)
                return &info;
    return nullptr;
}

ImageFormat formatFromExtension(const std::string& path)
{
    const ImageFormatInfo* info = formatWithExtension(extensionOfName(path));
    return info != nullptr ? info->format : ImageFormat::Unknown;
}

ImageFormat formatFromName(const std::string& name)
{
    // Only the given name is lowered, so names in the table must be lower case to be found.
    const std::string lower = lowered(name);
    for (const ImageFormatInfo& info : ImageFormats)
        if (lower == info.name)
            return info.format;
    return ImageFormat::Unknown;
}

const char* extensionOf(ImageFormat format)
{
    // Unknown is caught first because the lookup would fall back to the first entry and give
    // ".pbm".
    return format == ImageFormat::Unknown ? "" : imageFormatInfo(format).extensions[0];
}

bool isImageName(const std::string& path)
{
    return formatFromExtension(path) != ImageFormat::Unknown;
}

bool isJbigName(const std::string& path)
{
    const std::string extension = extensionOfName(path);
    for (const char* known : JbigExtensions)
        if (extension == known)
            return true;
    return false;
}

bool hasKnownExtension(const std::string& path)
{
    return isImageName(path) || isJbigName(path);
}

std::string imageExtensionList()
{
    std::string list;
    for (const ImageFormatInfo& info : ImageFormats)
        for (const char* extension : info.extensions)
            if (extension != nullptr) {
                if (!list.empty())
                    list.push_back(' ');
                list.append(extension);
            }
    return list;
}

std::vector<std::string> imageFormatNames()
{
    std::vector<std::string> names;
    for (const ImageFormatInfo& info : ImageFormats)
        names.emplace_back(info.name);
    return names;
}

std::string imageFormatNameList()
{
    std::vector<std::string> names;
    for (const ImageFormatInfo& info : ImageFormats)
        names.push_back(info.note != nullptr ? std::string(info.name) + " (" + info.note + ")" : info.name);
    return joined(names, " or ");
}

std::string imageFormatTitles(const char* last)
{
    std::vector<std::string> titles;
    for (const ImageFormatInfo& info : ImageFormats)
        if (hasSignature(info))
            titles.emplace_back(info.title);
    return joined(titles, last);
}

std::string formatsHolding(ImageKind kind)
{
    std::vector<std::string> titles;
    // Grey, for example, gives "PGM, PAM or PNG": pnm has the bit too, but no signature.
    for (const ImageFormatInfo& info : ImageFormats)
        if (hasSignature(info) && (info.holds & holdsKind(kind)) != 0)
            titles.emplace_back(info.title);
    return joined(titles, " or ");
}

ImageFormat naturalFormat(const Image& image)
{
    // Grey of two levels is a bi-level picture that PBM holds.
    // A palette with transparency leaves netpbm as RGBA.
    const ImageKind kind = image.kind == ImageKind::Grey && image.maxval == 1                ? ImageKind::Bilevel
                           : image.kind == ImageKind::Indexed && !image.paletteAlpha.empty() ? ImageKind::Rgba
                                                                                             : image.kind;
    // The table's order decides. An opaque palette stops at PPM, while one with transparency, now
    // taken as RGBA, passes on to PAM. Without the signature test pnm, which holds every kind and
    // stands before PAM, would be returned for RGBA.
    for (const ImageFormatInfo& info : ImageFormats)
        if (info.family == ImageFamily::Netpbm && hasSignature(info) && (info.holds & holdsKind(kind)) != 0)
            return info.format;
    return ImageFormat::Pam;
}

std::string readImage(const std::vector<std::uint8_t>& bytes, Image& image)
{
    // Only the content picks the reader, so a PNG file named "page.pbm" is still read as PNG.
    if (const ImageFormatInfo* info = imageFormatOfContent(bytes))
        return info->read(bytes, image);
    return unreadableImageText(bytes.data(), bytes.size());
}

std::string writeImage(const Image& image, ImageFormat format, std::vector<std::uint8_t>& bytes)
{
    if (format == ImageFormat::Unknown)
        return writeNetpbm(image, format, bytes);   // its refusal: "not a netpbm format"
    // The netpbm entries share one writer, so the format goes along to tell it which was asked
    // for; the PNG writer ignores it.
    return imageFormatInfo(format).write(image, format, bytes);
}

}   // namespace jbigtool
