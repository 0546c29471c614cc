/*
 * Looks up the kernel's name first, to catch an unknown status and tell it by its number.
 */
#include "jbghost/StatusWords.h"

#include <jbgfilter/KernelHost.h>

namespace jbghost {

std::string statusText(int status)
{
    const std::string name = kernelStatusName(status);
    if (name == "unknown status")
        return "failed with status " + std::to_string(status);
    return kernelStatusText(status);
}

}   // namespace jbghost
