// The facts a host needs from a stream's first bytes that no entry point returns: the header's
// fields and the palette segment, read where the module itself looks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <jbgfilter/JbgStreamFacts.h>

namespace jbghost {

struct StreamFacts {
    std::uint8_t DL = 0, D = 0, P = 0;
    std::uint32_t XD = 0, YD = 0, L0 = 0;
    std::uint8_t MX = 0, MY = 0, order = 0, options = 0;
    bool hasPaletteSegment = false;
    std::uint8_t paletteOrderCode = 0;
    std::uint32_t paletteEntryCount = 0;   // as the segment's length says
    std::vector<std::uint8_t> palette;     // the entries read, 4 bytes each, at most 256 of them
    std::uint64_t fileBytes = 0;
};

// The bytes that hold the header, a private table and the largest palette segment behind them:
// a host that reads this much of a file has every fact readStreamFacts can give.
constexpr std::size_t StreamFactsPrefixBytes = std::size_t{JbgHeaderBytes} + std::size_t{JbgPrivateTableBytes} +
                                               std::size_t{JbgPaletteSegmentHeadBytes} +
                                               256 * std::size_t{JbgPaletteEntryBytes};

// False when fewer than 20 bytes are given. `fileBytes` is the count given.
bool readStreamFacts(const std::uint8_t* bytes, std::size_t count, StreamFacts& facts);
bool readStreamFacts(const std::vector<std::uint8_t>& bytes, StreamFacts& facts);

// The palette entries a decoded picture may apply: those of a palette segment, for images of
// up to 8 planes; none otherwise.
std::vector<std::uint8_t> paletteFor(const StreamFacts& facts);

// The set bits of the order and options bytes by name, highest bit first.
std::vector<std::string> orderBitNames(std::uint8_t order);
std::vector<std::string> optionBitNames(std::uint8_t options);

// The same names joined by spaces, "none" when no bit is set.
std::string orderNames(std::uint8_t order);
std::string optionNames(std::uint8_t options);

}   // namespace jbghost
