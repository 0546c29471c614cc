// Resolution reduction: each low-resolution pixel is looked up from its 3 x 3 high-resolution
// block and three low-resolution neighbours, walking the lines with byte-wide shift registers.
#include "EncoderInternal.h"

namespace {

constexpr std::uint32_t MinimumReducedSize = 8;

// A missing line reads as white: the rows above the image and the low-resolution line above
// the first one.
inline std::uint32_t lineByte(const std::uint8_t* line, std::uint64_t i)
{
    return line != nullptr ? line[i] : 0u;
}

// The walk over one line pair. Each register holds the previous byte of its line above the
// current one, so that the column left of a byte is at hand; the pixels of low column x sit at
// bits 6 - 2m to 8 - 2m (m = x mod 4) of the high registers, and at bits 7 - n, 8 - n
// (n = x mod 8) of the low one.
struct LineReducer {
    const std::uint8_t* below;
    const std::uint8_t* centre;
    const std::uint8_t* above;      // null above the image
    const std::uint8_t* lowAbove;   // null at the first low line
    std::uint8_t* lowLine;
    std::uint32_t regBelow;
    std::uint32_t regCentre;
    std::uint32_t regAbove;
    std::uint32_t regLowAbove;
    std::uint32_t left;     // L(x-1, k); L(-1, k) is white
    std::uint32_t packed;   // the low pixels of the current byte so far

    // High bytes j of the three lines into their registers.
    JBG_ALWAYS_INLINE void loadHighBytes(std::uint64_t j)
    {
        regBelow = (regBelow << 8) | below[j];
        regCentre = (regCentre << 8) | centre[j];
        regAbove = (regAbove << 8) | lineByte(above, j);
    }

    // Low column x, with m = x mod 4 its place in the high registers and n = x mod 8 its place
    // in the low one.
    JBG_ALWAYS_INLINE void reduceColumn(unsigned m, unsigned n)
    {
        const unsigned shift = 6 - 2 * m;
        const std::uint32_t index = ((regBelow >> shift) & 7) | ((regCentre >> shift) & 7) << 3 |
                                    ((regAbove >> shift) & 7) << 6 | left << 9 | ((regLowAbove >> (7 - n)) & 3) << 10;
        left = ResolutionReductionTable[index];
        packed = (packed << 1) | left;
    }

    // At x = 8i with a white left neighbour: whether the eight low pixels from x have every
    // block and neighbour white, so that they reduce to white; their bytes then only move
    // through the registers. The registers' lowest bits are the columns left of the group.
    JBG_ALWAYS_INLINE bool skipWhiteByte(std::uint64_t x)
    {
        const std::uint64_t j = x >> 2;
        if (((regBelow | regCentre | regAbove | regLowAbove) & 1u) != 0 || (below[j] | below[j + 1]) != 0 ||
            (centre[j] | centre[j + 1]) != 0 || (lineByte(above, j) | lineByte(above, j + 1)) != 0 ||
            lineByte(lowAbove, x >> 3) != 0)
            return false;
        regBelow <<= 16;
        regCentre <<= 16;
        regAbove <<= 16;
        regLowAbove <<= 8;
        lowLine[x >> 3] = 0;
        return true;
    }

    // A whole byte of low pixels from x = 8i, two bytes of each high line, with constant moves.
    JBG_ALWAYS_INLINE void reduceWholeByte(std::uint64_t x)
    {
        const std::uint64_t j = x >> 2;
        regLowAbove = (regLowAbove << 8) | lineByte(lowAbove, x >> 3);
        for (std::uint64_t half = 0; half < 2; ++half) {
            loadHighBytes(j + half);
            const unsigned first = half != 0 ? 4u : 0u;
            reduceColumn(0, first);
            reduceColumn(1, first + 1);
            reduceColumn(2, first + 2);
            reduceColumn(3, first + 3);
        }
        lowLine[x >> 3] = static_cast<std::uint8_t>(packed);
        packed = 0;
    }

    // One low pixel of the line's last, partial byte.
    void reduceTailColumn(std::uint64_t x)
    {
        const unsigned m = static_cast<unsigned>(x & 3);
        if (m == 0)
            loadHighBytes(x >> 2);
        const unsigned n = static_cast<unsigned>(x & 7);
        if (n == 0)
            regLowAbove = (regLowAbove << 8) | lineByte(lowAbove, x >> 3);
        reduceColumn(m, n);
        if (n == 7) {
            lowLine[x >> 3] = static_cast<std::uint8_t>(packed);
            packed = 0;
        }
    }
};

void reduceOneLine(const std::uint8_t* below, const std::uint8_t* centre, const std::uint8_t* above,
                   const std::uint8_t* lowAbove, std::uint8_t* lowLine, std::uint32_t highWidth)
{
    const std::uint64_t lowWidth = ceilShift(highWidth, 1);
    LineReducer r{below, centre, above, lowAbove, lowLine, 0, 0, 0, 0, 0, 0};
    const bool whiteReducesToWhite = ResolutionReductionTable[0] == 0;
    std::uint64_t x = 0;
    for (; x + 8 <= lowWidth; x += 8) {
        if (whiteReducesToWhite && r.left == 0 && r.skipWhiteByte(x))
            continue;
        r.reduceWholeByte(x);
    }
    for (; x < lowWidth; ++x)
        r.reduceTailColumn(x);
    if ((x & 7) != 0)
        lowLine[x >> 3] = static_cast<std::uint8_t>(r.packed << (8 - (x & 7)));   // padding bits stay 0
}

}   // namespace

void reduceLine(const LineReduction* reduction)
{
    reduceOneLine(reduction->highBelow, reduction->highCentre, reduction->highAbove, reduction->lowAbove,
                  reduction->lowLine, reduction->highWidth);
}

int reduceImage(const std::uint8_t* high, std::uint8_t* low, std::uint32_t width, std::uint32_t height)
{
    if (high == nullptr || low == nullptr || width < MinimumReducedSize || height < MinimumReducedSize)
        return JbgErrBadParameter;
    const std::uint64_t highBytes = packedLineBytes(width);
    const std::uint64_t lowBytes = packedLineBytes(ceilShift(width, 1));
    const std::uint64_t lowHeight = ceilShift(height, 1);
    for (std::uint64_t k = 0; k < lowHeight; ++k) {
        const std::uint8_t* centre = high + 2 * k * highBytes;
        const std::uint8_t* above = k > 0 ? centre - highBytes : nullptr;
        const std::uint8_t* below = 2 * k + 1 < height ? centre + highBytes : centre;
        std::uint8_t* lowLine = low + k * lowBytes;
        reduceOneLine(below, centre, above, k > 0 ? lowLine - lowBytes : nullptr, lowLine, width);
    }
    return JbgOk;
}
