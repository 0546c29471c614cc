// Statuses in words: one place that both our tool and other hosts take them from, so that every
// program built on the module tells a person the same thing for the same failure.
#include "KernelHost.h"

#include <jbgfilter/JbgStatus.h>

extern "C" {

// Returns a string literal, so the pointer stays valid while the module is loaded and the caller
// must not free or alter it. The plain int lets a caller pass a value outside the enumeration; the
// result is still never null.
const char* kernelStatusName(int status)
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
    // Because the switch is on an int, compilers do not report a forgotten enumerator: a new
    // status without a case here and in kernelStatusText comes out as "unknown status" from both.
    default:
        return "unknown status";
    }
}

// Gives the cause alone, with no path or status number, so a caller that needs those adds them.
// Lifetime is as for kernelStatusName.
const char* kernelStatusText(int status)
{
    switch (status) {
    case JbgOk:
        return "done";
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
    // One status covers both causes, so the wording names both.
    case JbgErrRead:
        return "read failed or file too short";
    case JbgErrNoFileName:
        return "no file name";
    case JbgErrNotJbig:
        return "not a JBIG file";
    case JbgErrOpen:
        return "cannot open file";
    case JbgErrBadParameter:
        return "refused: a size, layer count or setting out of range";
    case JbgErrCreate:
        return "cannot create output file";
    case JbgErrUnsupported:
        return "unsupported stream";
    case JbgErrCorrupt:
        return "corrupt stream";
    default:
        return "unknown status";
    }
}

}   // extern "C"
