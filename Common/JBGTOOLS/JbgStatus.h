// The status codes every entry point and every codec operation returns, and the format codes a
// host puts in its requests: one definition for the module and for the hosts that call it.
#pragma once

#include <cstdint>

// Nothing throws across a module boundary: every operation answers with one of these.
enum JbgStatus : int {
    JbgOk = 1,
    JbgFailure = 0,
    JbgNeedMoreData = 105,
    JbgAborted = 106,
    JbgErrNoMemory = -1,
    JbgErrWrite = -5,
    JbgErrRead = -7,
    JbgErrNoFileName = -8,
    JbgErrNotJbig = -9,
    JbgErrOpen = -10,
    JbgErrBadParameter = -13,
    JbgErrCreate = -14,
    JbgErrUnsupported = -16,
    JbgErrCorrupt = -23,
};

// Format codes of the file-information record and of the save request.
constexpr std::int32_t FormatJbigFile = 115;
constexpr std::int32_t FormatJbigPlain = 270;
constexpr std::int32_t FormatJbigBitReversed = 271;
