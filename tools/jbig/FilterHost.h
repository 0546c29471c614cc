// The tool's side of the filter module: finding and loading it through the kernel, the status
// names for messages, and the few header facts the tool reads itself because no entry point
// returns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <jbgfilter/JbgStatus.h>
#include <jbgfilter/KernelHost.h>

namespace jbigtool {

const char* statusName(int status);
// What went wrong, in words, for the error line.
std::string statusText(int status);

// Finds the module: the explicit path when given, else $JBIG_FILTER_MODULE, else beside the
// executable, else in the install tree relative to it. Returns false with a reason.
bool loadFilterModule(const std::string& explicitPath, FilterModule& module, std::string& error);

// The 20-byte header and the palette segment behind it, read by the tool itself.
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

// False when fewer than 20 bytes could be read.
bool readStreamFacts(const std::vector<std::uint8_t>& bytes, StreamFacts& facts);

std::uint32_t ceilShift(std::uint32_t value, unsigned shift);
// The decoder's size-to-layer rule: how many halvings of `size` the request `wanted` means.
int halvingCount(double size, double wanted);

std::string orderNames(std::uint8_t order);
std::string optionNames(std::uint8_t options);

}   // namespace jbigtool
