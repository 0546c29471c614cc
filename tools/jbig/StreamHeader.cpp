// Header fields and the palette segment read straight from the bytes, and the names of the
// header's flag bits.
#include "StreamHeader.h"

#include <cstring>

namespace jbigtool {

namespace {

// Turns the first bytes of a stream into plain facts and printable flag names. readStreamFacts
// fills a StreamFacts from fixed offsets, reading multi-byte numbers most significant byte first.
// paletteFor then works on that filled struct, while orderNames and optionNames each pass a flag
// table to bitNames and need no earlier call.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct NamedBit {
    std::uint8_t bit;
    const char* name;
};

// Names come out in table order, so order 0x03 gives "ILEAVE SMID"; a bit without a table row adds
// nothing.
template <std::size_t N>
std::string bitNames(std::uint8_t value, const NamedBit (&bits)[N])
{
    std::string names;
    for (const NamedBit& b : bits)
        if (value & b.bit) {
            if (!names.empty())
                names += ' ';
            names += b.name;
        }
    return names.empty() ? "none" : names;
}

}   // namespace

bool readStreamFacts(const std::vector<std::uint8_t>& bytes, StreamFacts& facts)
{
    facts = StreamFacts{};
    facts.fileBytes = bytes.size();
    if (bytes.size() < 20)
        return false;
    const std::uint8_t* h = bytes.data();
    facts.DL = h[0];
    facts.D = h[1];
    facts.P = h[2];
    facts.XD = bigEndian32(h + 4);
    facts.YD = bigEndian32(h + 8);
    facts.L0 = bigEndian32(h + 12);
    facts.MX = h[16];
    facts.MY = h[17];
    facts.order = h[18];
    facts.options = h[19];
    // The palette segment counts only where the module looks for it, recognised by its tag alone.
    const std::size_t at = paletteSegmentOffset(facts.options);
    if (bytes.size() >= at + 10 && std::memcmp(h + at + 7, "JBG", 3) == 0) {
        const std::uint8_t* segment = h + at;
        facts.hasPaletteSegment = true;
        facts.paletteOrderCode = segment[6];
        const std::uint32_t length = bigEndian32(segment + 2);
        facts.paletteEntryCount = length >= 4 ? (length - 4) / 4 : 0;
        const std::size_t available = (bytes.size() - at - 10) / 4;
        std::size_t keep = facts.paletteEntryCount;
        if (keep > available)
            keep = available;
        if (keep > 256)
            keep = 256;
        facts.palette.assign(segment + 10, segment + 10 + keep * 4);
    }
    return true;
}

std::size_t paletteSegmentOffset(std::uint8_t options)
{
    // A stream that brings its own prediction table (DPON and DPPRIV, DPLAST clear) has it right
    // behind the header; the palette segment follows the table.
    const bool privateTable = (options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) == (OptionDPON | OptionDPPRIV);
    return privateTable ? HeaderBytes + PrivateTableBytes : HeaderBytes;
}

std::vector<std::uint8_t> paletteFor(const StreamFacts& facts)
{
    if (!facts.hasPaletteSegment || facts.P > 8)
        return {};
    // Can hold fewer entries than paletteEntryCount, so go by its size.
    return facts.palette;
}

std::string orderNames(std::uint8_t order)
{
    static const NamedBit bits[] = {{0x08, "HITOLO"}, {0x04, "SEQ"}, {0x02, "ILEAVE"}, {0x01, "SMID"}};
    return bitNames(order, bits);
}

std::string optionNames(std::uint8_t options)
{
    static const NamedBit bits[] = {{OptionLRLTWO, "LRLTWO"}, {OptionVLENGTH, "VLENGTH"}, {OptionTPDON, "TPDON"},
                                    {OptionTPBON, "TPBON"},   {OptionDPON, "DPON"},       {OptionDPPRIV, "DPPRIV"},
                                    {OptionDPLAST, "DPLAST"}};
    return bitNames(options, bits);
}

}   // namespace jbigtool
