// The start callbacks a host hands to a save.
#pragma once

#include <cstdint>

#include <jbgfilter/JbgFilter.h>

namespace jbghost {

// The kernel's start, then the lines marked for inversion. The kernel codes the darker of two
// palette entries as the 1 bits, as a page's ink, and the module honours that. A palette of two
// colours other than black and white is read back as indices, the coded bits themselves, so its
// bits must be coded as they are: telling the module to invert the lines undoes the inversion it
// makes for such a palette.
int startKeepingIndices(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel, std::uint32_t* flags,
                        std::uint8_t** lineBuffer, std::int32_t one, std::intptr_t relayWord1, std::intptr_t relayWord2,
                        PaletteRecord** palette);

}   // namespace jbghost
