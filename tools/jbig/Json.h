// JSON writing: string escaping, and the info document of a file.
#pragma once

#include <string>

#include "FileSummary.h"

namespace jbigtool {

// The text as the inside of a JSON string: quotes, backslashes and control characters escaped.
std::string jsonEscape(const std::string& text);

// The summary as one JSON object on one line, without a line end.
std::string summaryJson(const FileSummary& summary);

// A file that could not be described, as an element of the same array: {"file": ..., "error": ...}.
std::string failureJson(const std::string& file, const std::string& error);

}   // namespace jbigtool
