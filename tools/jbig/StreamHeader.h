// The tool's own reading of the 20-byte header and the palette segment behind it: the facts
// that `jbig info` and decoding need and that no entry point returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace jbigtool {

struct StreamFacts {
    std::uint8_t DL = 0, D = 0, P = 0;
    std::uint32_t XD = 0, YD = 0, L0 = 0;
    std::uint8_t MX = 0, MY = 0, order = 0, options = 0;
    bool hasPaletteSegment = false;
    std::uint8_t paletteOrderCode = 0;
    std::uint32_t paletteEntryCount = 0;   // as the segment's length says
    std::vector<std::uint8_t> palette;     // the entries read, at most 256 of them
    std::uint64_t fileBytes = 0;
};

constexpr std::uint8_t OptionLRLTWO = 0x40, OptionVLENGTH = 0x20, OptionTPDON = 0x10, OptionTPBON = 0x08,
                       OptionDPON = 0x04, OptionDPPRIV = 0x02, OptionDPLAST = 0x01;

constexpr std::size_t HeaderBytes = 20;
constexpr std::size_t PrivateTableBytes = 1728;

// False when fewer than 20 bytes could be read.
bool readStreamFacts(const std::vector<std::uint8_t>& bytes, StreamFacts& facts);

// Where the palette segment stands, if the stream has one: behind the header, or behind the
// private prediction table that the options byte announces.
std::size_t paletteSegmentOffset(std::uint8_t options);

// The palette entries a decoded picture may apply: those of a palette segment, for images of
// up to 8 planes; none otherwise.
std::vector<std::uint8_t> paletteFor(const StreamFacts& facts);

// The set bits of the order and options bytes by name, "none" when no bit is set.
std::string orderNames(std::uint8_t order);
std::string optionNames(std::uint8_t options);

}   // namespace jbigtool
