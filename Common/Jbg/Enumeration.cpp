// fltEnumDimensions, which lists the sizes of every resolution layer from the header alone, and
// fltGetDimension, which stores one chosen size where the kernel asks.
#include "JbgFilterInternal.h"

namespace {

// Layer sizes take a shift of D - d; beyond 31 no 32-bit size could follow from it.
constexpr std::uint8_t LargestSupportedD = 31;

}   // namespace

extern "C" int fltEnumDimensions(EnumRequest* request)
{
    int status = JbgOk;
    std::int32_t fileHandle = -1;
    std::uint8_t tail[2];
    JbgHeader header{};
    std::uint32_t height = 0;

    if (request == nullptr || request->countWord == nullptr) {
        status = JbgErrBadParameter;
        goto done;
    }
    fileHandle = kernelOpen(request->fileName, KernelOpenRead, KernelPermissionRead);
    if (fileHandle == -1) {
        status = JbgErrOpen;
        goto done;
    }
    // A file cut inside a stripe would list layers that cannot all be decoded.
    if (kernelSeek(fileHandle, -2, KernelSeekEnd) < 0 || kernelRead(fileHandle, tail, 2) != 2) {
        status = JbgErrRead;
        goto done;
    }
    if (tail[0] != MarkerESC || (tail[1] != MarkerSDNORM && tail[1] != MarkerSDRST)) {
        status = JbgErrNotJbig;
        goto done;
    }
    status = readFirstHeader(fileHandle, &header);
    if (status != JbgOk)
        goto done;
    if (header.D > LargestSupportedD) {
        status = JbgErrUnsupported;
        goto done;
    }
    height = header.YD;
    if (height == 0xFFFF || height == 0xFFFFFFFF) {
        status = scanForNewLength(fileHandle, &height);
        if (status != JbgOk)
            goto done;
    }
    *request->countWord = header.D + 1;
    if (request->sizePairs != nullptr) {
        for (unsigned d = 0; d <= header.D; ++d) {
            request->sizePairs[d].width = ceilShift(header.XD, header.D - d);
            request->sizePairs[d].height = ceilShift(height, header.D - d);
        }
    }
    status = JbgOk;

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
