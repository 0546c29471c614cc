// Finding the filter module and loading it through the kernel, as the toolkit loads it.
#pragma once

#include <string>

#include <jbgfilter/KernelHost.h>

namespace jbigtool {

// The explicit path when given, else $JBIG_FILTER_MODULE, else beside the executable, else in
// the install tree relative to it. False with a reason.
bool loadFilterModule(const std::string& explicitPath, FilterModule& module, std::string& error);

// The file loadFilterModule would try first, without loading it; empty with the reason when
// there is none.
std::string findFilterModule(const std::string& explicitPath, std::string& error);

}   // namespace jbigtool
