// Size caps shared by the decoding fuzz targets: a header may ask for any image, but a fuzz
// run must stay within a few megabytes, so inputs whose buffers would be larger are skipped
// before anything is decoded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgFormat.h"

namespace fuzzlimits {

constexpr std::uint32_t MaxSide = 4096;
constexpr std::uint64_t MaxImageBits = std::uint64_t{1} << 25;
constexpr std::uint64_t MaxStripeBits = std::uint64_t{1} << 25;
constexpr std::uint32_t MaxPlaneLayers = 256;   // 4096 context bytes each
constexpr std::uint32_t SingleStripe = 0xFFFFFFFF;
constexpr std::uint64_t MaxTallImageWork = std::uint64_t{1} << 27;   // pixels decoded for a tall image

inline std::uint64_t lineBytes(std::uint32_t width)
{
    return (std::uint64_t{width} + 7) / 8;
}

// `openHeight` allows a height beyond MaxSide for single-layer images decoded without a
// whole-image buffer (the line callback of a load), where only the stripe buffer counts.
inline bool fitsBudget(const JbgHeader& h, bool openHeight)
{
    if (h.P == 0 || h.P > 32 || h.D > 16 || h.DL > h.D)
        return false;
    if (std::uint32_t{h.P} * (h.D - h.DL + 1u) > MaxPlaneLayers)
        return false;
    if (h.XD > MaxSide)
        return false;
    const bool tall = h.YD > MaxSide;
    if (tall && !(openHeight && h.D == 0))
        return false;
    // A tall image still gets a bitmap of MaxSide lines.
    if (tall && std::uint64_t{h.XD} * MaxSide * h.P > MaxImageBits)
        return false;
    if (!tall && std::uint64_t{h.XD} * h.YD * h.P > MaxImageBits)
        return false;
    if (h.D == 0) {
        // When all stripes of one plane come before the next plane, the decoder keeps whole
        // planes rather than one stripe.
        const std::uint8_t* loops = stripeOrderTable[h.order & 7];
        const bool wholePlanes = h.P > 1 && loops[PlaneLoop] < loops[StripeLoop];
        const std::uint64_t stripeLines =
            h.L0 == SingleStripe || wholePlanes ? std::uint64_t{h.YD} + 2 : std::uint64_t{h.L0} + 2;
        if (stripeLines * lineBytes(h.XD) * 8 * h.P > MaxStripeBits)
            return false;
    }
    return true;
}

// An image taller than MaxSide has more stripes than any input ends, so its work is bounded
// by the stripe ends present: each one completes a whole stripe of L0 lines, decoded from
// zero bits once the data run out.
inline bool tallImageWorkFits(const JbgHeader& h, const std::uint8_t* stream, std::size_t size)
{
    if (h.YD <= MaxSide)
        return true;
    std::uint64_t stripeEnds = 0;
    for (std::size_t i = BIHSize; i + 1 < size; ++i)
        if (stream[i] == MarkerESC && (stream[i + 1] == MarkerSDNORM || stream[i + 1] == MarkerSDRST))
            ++stripeEnds;
    const std::uint64_t stripeLines = h.L0 == SingleStripe ? h.YD : h.L0;
    return stripeEnds * stripeLines * lineBytes(h.XD) * 8 * h.P <= MaxTallImageWork;
}

}   // namespace fuzzlimits
