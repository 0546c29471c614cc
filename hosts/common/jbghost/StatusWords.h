// What a host tells its user for a status an entry point returned.
#pragma once

#include <string>

namespace jbghost {

// The status in words ("corrupt stream"); a status the kernel has no name for is told by its
// number, "failed with status -99", so that no failure reads as an unknown one.
std::string statusText(int status);

}   // namespace jbghost
