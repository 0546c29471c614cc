// fltEnumDimensions, which lists the sizes of every resolution layer from the header alone, and
// fltGetDimension, which stores one chosen size where the kernel asks.
#include "JbgFilterInternal.h"

namespace {

// Layer sizes take a shift of D - d; beyond 31 no 32-bit size could follow from it.
constexpr std::uint8_t LargestSupportedD = 31;

// A file cut inside a stripe would list layers that cannot all be decoded.
int checkEndsWithStripe(std::int32_t fileHandle)
{
    std::uint8_t tail[2];
    if (kernelSeek(fileHandle, -2, KernelSeekEnd) < 0 || kernelRead(fileHandle, tail, 2) != 2)
        return JbgErrRead;
    if (tail[0] != MarkerESC || (tail[1] != MarkerSDNORM && tail[1] != MarkerSDRST))
        return JbgErrNotJbig;
    return JbgOk;
}

// Layer 0, the smallest, first; DL plays no part.
void listLayers(EnumRequest* request, const JbgHeader& header)
{
    *request->countWord = header.D + 1;
    if (request->sizePairs == nullptr)
        return;
    for (unsigned d = 0; d <= header.D; ++d) {
        request->sizePairs[d].width = ceilShift(header.XD, header.D - d);
        request->sizePairs[d].height = ceilShift(header.YD, header.D - d);
    }
}

}   // namespace

extern "C" int fltEnumDimensions(EnumRequest* request)
{
    int status = JbgOk;
    std::int32_t fileHandle = -1;
    JbgHeader header{};

    if (request == nullptr || request->countWord == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    fileHandle = kernelOpen(request->fileName, KernelOpenRead, KernelPermissionRead);
    if (fileHandle == -1) {
        status = JbgErrOpen;
        goto done;
    }
    status = checkEndsWithStripe(fileHandle);
    if (jbgIsOk(status))
        status = readFirstHeader(fileHandle, &header);
    if (!jbgIsOk(status))
        goto done;
    if (header.D > LargestSupportedD) {
        status = JbgErrUnsupported;
        goto done;
    }
    // Nothing is read after the scan, so the file may stay at its end.
    if (heightToRecover(header.YD)) {
        status = scanForNewLength(fileHandle, &header.YD);
        if (!jbgIsOk(status))
            goto done;
    }
    listLayers(request, header);

done:
    if (fileHandle != -1)
        kernelClose(fileHandle);
    return status;
}

extern "C" int fltGetDimension(DimensionRequest* request)
{
    if (request == nullptr || request->widthTarget == nullptr || request->heightTarget == nullptr)
        return JbgErrBadParameter;
    *request->widthTarget = request->width;
    *request->heightTarget = request->height;
    return JbgOk;
}
