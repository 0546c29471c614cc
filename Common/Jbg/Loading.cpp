// fltLoad and fltLoadBuffer.
#include "JbgFilterInternal.h"

extern "C" int fltLoad(LoadRequest* /*request*/)
{
    return JbgErrUnsupported;
}

extern "C" int fltLoadBuffer(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                             std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t)
{
    return JbgErrUnsupported;
}
