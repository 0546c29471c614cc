// fltSave and fltSaveBuffer.
#include "JbgFilterInternal.h"

extern "C" int fltSave(SaveRequest* /*request*/)
{
    return JbgErrUnsupported;
}

extern "C" int fltSaveBuffer(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                             std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t)
{
    return JbgErrUnsupported;
}
