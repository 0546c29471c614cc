/*
 * Wraps the kernel's start callback and hands its status back unchanged, adding only the invert
 * flag.
 */
#include "jbghost/SaveStart.h"

namespace jbghost {

int startKeepingIndices(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel, std::uint32_t* flags,
                        std::uint8_t** lineBuffer, std::int32_t one, std::intptr_t relayWord1, std::intptr_t relayWord2,
                        PaletteRecord** palette)
{
    const int started =
        kernelSaveStart(bitmap, lineFormat, bitsPerPixel, flags, lineBuffer, one, relayWord1, relayWord2, palette);
    // The record is marked only after a ready start; after any other status nothing is written.
    if (jbgIsReady(started) && lineFormat != nullptr && *lineFormat != nullptr)
        (*lineFormat)->invertFlag = 1;
    return started;
}

}   // namespace jbghost
