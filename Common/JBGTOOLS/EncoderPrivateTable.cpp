// The private deterministic-prediction table that a stream with differential layers carries
// behind its header: the prediction our own reduction implies, so that a reader predicts
// exactly as the encoder coded, whatever table it holds itself.
#include "EncoderInternal.h"

static_assert(4 * PrivateDPTableSize == DPTableSize, "four two-bit entries to a byte");

void derivePrivateDpTable(std::uint8_t* packed)
{
    if (packed == nullptr)
        return;
    const std::uint8_t* entries = defaultDPTable();
    // Four two-bit entries to a byte, the first in the two most significant bits.
    for (std::size_t i = 0; i < PrivateDPTableSize; ++i) {
        const std::uint8_t* four = entries + 4 * i;
        packed[i] = static_cast<std::uint8_t>((four[0] << 6) | (four[1] << 4) | (four[2] << 2) | four[3]);
    }
}
