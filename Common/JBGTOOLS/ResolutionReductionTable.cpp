// The resolution-reduction table and the deterministic-prediction table that follows from it,
// both built into the module as constants.
#include "JbgFormat.h"

#include <array>

// Not the verified table: it is the weighted rule with only the exceptions we know of, so a
// reader holding the true table would predict our differential layers differently. Only the
// encoder asks, so its own header declares the flag; `extern` gives it linkage here all the same.
extern const bool ResolutionReductionIsStandard = false;

// The data live in the .inc file alone, so that another table replaces them without a change
// of code here.
constexpr std::uint8_t ResolutionReductionTable[ResolutionReductionSize] = {
#include "ResolutionReductionTable.inc"
};

namespace {

struct Offset {
    int dx;
    int dy;
};

// Index bit of a high-resolution pixel of the 3 x 3 block, relative to H(2x, 2k).
constexpr int blockBit(Offset p)
{
    return (1 - p.dy) * 3 + (1 - p.dx);
}

constexpr int LowLeftBit = 9;
constexpr int LowUpBit = 10;
constexpr int LowUpLeftBit = 11;

// Low-resolution bits of every prediction index.
constexpr int DPLowUp = 0;
constexpr int DPLowUpLeft = 1;
constexpr int DPParent = 2;
constexpr int DPLowLeft = 3;

struct Phase {
    Offset predicted;
    int knownCount;
    Offset known[8];   // index bits 4, 5, ... in this order
};

constexpr Phase Phases[4] = {
    {{0, 0}, 4, {{-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    {{1, 0}, 5, {{0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    {{0, 1}, 7, {{-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
    {{1, 1}, 8, {{0, 1}, {-1, 1}, {1, 0}, {0, 0}, {-1, 0}, {1, -1}, {0, -1}, {-1, -1}}},
};

// Every complete neighbourhood (nine block pixels and three low-resolution neighbours) has
// one parent; walking all 4096 of them marks, for each prediction index, which values of the
// predicted pixel agree with the parent. Where only one does, the pixel need not be coded.
constexpr std::array<std::uint8_t, DPTableSize> deriveDPTable()
{
    std::array<std::uint8_t, DPTableSize> seen{};   // bit 0: white possible, bit 1: black
    for (unsigned index = 0; index < ResolutionReductionSize; ++index) {
        const unsigned parent = ResolutionReductionTable[index];
        const unsigned low = ((index >> LowUpBit) & 1) << DPLowUp | ((index >> LowUpLeftBit) & 1) << DPLowUpLeft |
                             parent << DPParent | ((index >> LowLeftBit) & 1) << DPLowLeft;
        for (int phase = 0; phase < 4; ++phase) {
            const Phase& p = Phases[phase];
            unsigned dpIndex = low;
            for (int n = 0; n < p.knownCount; ++n)
                dpIndex |= ((index >> blockBit(p.known[n])) & 1) << (4 + n);
            const unsigned value = (index >> blockBit(p.predicted)) & 1;
            seen[DPPhaseStart[phase] + dpIndex] |= static_cast<std::uint8_t>(1u << value);
        }
    }
    std::array<std::uint8_t, DPTableSize> table{};
    for (std::size_t i = 0; i < DPTableSize; ++i)
        table[i] = seen[i] == 1 ? 0 : seen[i] == 2 ? 1 : 2;   // none or both possible: code it
    return table;
}

constexpr std::array<std::uint8_t, DPTableSize> DefaultDPTable = deriveDPTable();

static_assert(DefaultDPTable[0] == 0, "all white around a white parent predicts white");
static_assert(DefaultDPTable[DPPhaseStart[3] + 0xFFF] == 2, "all black around a black parent predicts nothing");

}   // namespace

const std::uint8_t* defaultDPTable()
{
    return DefaultDPTable.data();
}
