// fltInfo and the height recovery.
#include "JbgFilterInternal.h"

extern "C" int fltInfo(InfoRequest* /*request*/)
{
    return JbgErrUnsupported;
}
