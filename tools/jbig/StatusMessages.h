// The words an error line gives for a status that an entry point returned.
#pragma once

#include <string>

#include <jbgfilter/JbgStatus.h>

namespace jbigtool {

const char* statusName(int status);
// What went wrong, in words.
std::string statusText(int status);
// The error line's text for a failed entry point: the words, then the status's name.
std::string statusMessage(int status);
// As statusMessage, for a save, whose JbgErrBadParameter has one cause only.
std::string saveStatusMessage(int status);

}   // namespace jbigtool
