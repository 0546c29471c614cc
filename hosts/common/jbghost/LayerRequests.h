// How a host asks the module for one stored layer when only a requested height reaches it.
#pragma once

#include <cstdint>

namespace jbghost {

// The layer a decode asked for by the height alone decodes, from the height the decoder sees
// (`fullHeight`) and the layer count above the lowest (`D`).
unsigned layerByHeight(std::uint32_t fullHeight, unsigned D, std::uint32_t height);

// A height that the module maps to layer `target`: the halving rule picks the layer from the
// requested height and for some heights lands one layer too high, so the heights around the
// layer's own are tried, nearest first. 0 when none does.
std::uint32_t heightForLayer(std::uint32_t fullHeight, unsigned D, unsigned target);

}   // namespace jbghost
