// The words an error line gives for a status that an entry point returned, and for the other
// failures whose cause the user has to be told in their own terms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <jbgfilter/JbgStatus.h>

#include "ConversionOptions.h"

namespace jbigtool {

const char* statusName(int status);
// What went wrong, in words.
std::string statusText(int status);
// Whether error lines carry the status's name ("(JbgErrCorrupt)") behind the words: only -v
// asks for it, for a report to the developers. Set once, before any work starts.
void setStatusNamesShown(bool shown);
// " (JbgErrCorrupt)" under -v, else nothing: for a message of its own that a status caused.
std::string statusNameNote(int status);
// The error line's text for a failed entry point: the words, and under -v the status's name.
std::string statusMessage(int status);

// What a save was asked for, so that a refusal can be told by what caused it.
struct SaveRequestFacts {
    std::uint32_t width = 0;   // of the picture handed to the module
    std::uint32_t height = 0;
    std::uint32_t planes = 0;
    const EncodeOptions* options = nullptr;
};
// As statusMessage, for a save: a refused parameter is named by the size, layers or --size that
// made the module refuse it.
std::string saveStatusMessage(int status, const SaveRequestFacts& facts);

// Why no file can be made at `path` whose folder the system says is missing (ENOENT) or not a
// folder (ENOTDIR): "folder 'nodir' does not exist". Empty when the folder is there after all.
std::string missingFolderText(const std::string& path);

// What an input that is no image the tool reads is, by its first bytes, and how to convert it:
// "a JPEG image, not a netpbm or PNG image: convert it first, e.g. ...". Unknown bytes give
// "not a netpbm or PNG image".
std::string unreadableImageText(const std::uint8_t* bytes, std::size_t size);

}   // namespace jbigtool
