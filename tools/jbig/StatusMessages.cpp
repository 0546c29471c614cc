// Status names and their words, for the error lines.
#include "StatusMessages.h"

#include <jbgfilter/KernelHost.h>

namespace jbigtool {

const char* statusName(int status)
{
    return kernelStatusName(status);
}

std::string statusText(int status)
{
    const std::string name = kernelStatusName(status);
    if (name == "unknown status")
        return "failed with status " + std::to_string(status);
    return kernelStatusText(status);
}

std::string statusMessage(int status)
{
    return statusText(status) + " (" + statusName(status) + ")";
}

// A save refuses with JbgErrBadParameter only when the lowest layer would fall below 8 pixels.
std::string saveStatusMessage(int status)
{
    if (status == JbgErrBadParameter)
        return std::string("image too small for the chosen layers: the lowest layer needs 8 x 8 pixels (") +
               statusName(status) + ")";
    return statusMessage(status);
}

}   // namespace jbigtool
