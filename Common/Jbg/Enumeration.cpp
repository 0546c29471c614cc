// fltEnumDimensions and fltGetDimension.
#include "JbgFilterInternal.h"

extern "C" int fltEnumDimensions(EnumRequest* /*request*/)
{
    return JbgErrUnsupported;
}

extern "C" int fltGetDimension(DimensionRequest* /*request*/)
{
    return JbgErrUnsupported;
}
