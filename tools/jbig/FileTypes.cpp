// The extension table's questions: which format a name or an extension stands for.
#include "FileTypes.h"

#include <cctype>

namespace jbigtool {

namespace {

std::string lowered(const std::string& text)
{
    std::string lower;
    for (char c : text)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return lower;
}

}   // namespace

const FileType* fileTypeOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    const std::string extension = lowered(path.substr(dot));
    for (const FileType& type : FileTypes)
        if (extension == type.extension)
            return &type;
    return nullptr;
}

bool isImageName(const std::string& path)
{
    const FileType* type = fileTypeOf(path);
    return type != nullptr && type->format != ImageFormat::Unknown;
}

bool isJbigName(const std::string& path)
{
    const FileType* type = fileTypeOf(path);
    return type != nullptr && type->format == ImageFormat::Unknown;
}

std::string imageExtensionList()
{
    std::string list;
    for (const FileType& type : FileTypes)
        if (type.format != ImageFormat::Unknown) {
            if (!list.empty())
                list.push_back(' ');
            list.append(type.extension);
        }
    return list;
}

ImageFormat formatFromName(const std::string& name)
{
    const std::string lower = lowered(name);
    for (const FileType& type : FileTypes)
        if (lower == type.extension + 1)   // past the dot
            return type.format;
    return ImageFormat::Unknown;
}

ImageFormat formatFromExtension(const std::string& path)
{
    const FileType* type = fileTypeOf(path);
    return type != nullptr ? type->format : ImageFormat::Unknown;
}

const char* extensionOf(ImageFormat format)
{
    for (const FileType& type : FileTypes)
        if (format != ImageFormat::Unknown && type.format == format)
            return type.extension;
    return "";
}

}   // namespace jbigtool
