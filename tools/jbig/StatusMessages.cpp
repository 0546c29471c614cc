// Status names and their words, for the error lines.
#include "StatusMessages.h"

namespace jbigtool {

const char* statusName(int status)
{
    switch (status) {
    case JbgOk:
        return "JbgOk";
    case JbgFailure:
        return "JbgFailure";
    case JbgNeedMoreData:
        return "JbgNeedMoreData";
    case JbgAborted:
        return "JbgAborted";
    case JbgErrNoMemory:
        return "JbgErrNoMemory";
    case JbgErrWrite:
        return "JbgErrWrite";
    case JbgErrRead:
        return "JbgErrRead";
    case JbgErrNoFileName:
        return "JbgErrNoFileName";
    case JbgErrNotJbig:
        return "JbgErrNotJbig";
    case JbgErrOpen:
        return "JbgErrOpen";
    case JbgErrBadParameter:
        return "JbgErrBadParameter";
    case JbgErrCreate:
        return "JbgErrCreate";
    case JbgErrUnsupported:
        return "JbgErrUnsupported";
    case JbgErrCorrupt:
        return "JbgErrCorrupt";
    default:
        return "unknown status";
    }
}

std::string statusText(int status)
{
    switch (status) {
    case JbgFailure:
        return "no usable image height";
    case JbgNeedMoreData:
        return "truncated: the stream ends before its last line";
    case JbgAborted:
        return "aborted: the stream holds an ABORT marker";
    case JbgErrNoMemory:
        return "out of memory";
    case JbgErrWrite:
        return "write failed";
    case JbgErrRead:
        return "read failed or file too short";
    case JbgErrNoFileName:
        return "no file name";
    case JbgErrNotJbig:
        return "not a JBIG file";
    case JbgErrOpen:
        return "cannot open file";
    case JbgErrBadParameter:
        return "bad parameter or image too small for the chosen layers";
    case JbgErrCreate:
        return "cannot create output file";
    case JbgErrUnsupported:
        return "unsupported stream";
    case JbgErrCorrupt:
        return "corrupt stream";
    default:
        return "failed with status " + std::to_string(status);
    }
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
