/*
 * Parses a stream's first bytes into a StreamFacts record and turns its flag bytes into words.
 * readStreamFacts takes the fixed header first, because the options byte decides where the palette
 * segment is looked for. paletteFor works on the filled record, while the name functions need only
 * the byte and share one table walk.
 */
#include "jbghost/StreamFacts.h"

#include <cstring>

namespace jbghost {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p)
{
    // Each byte is widened before its shift: 0x80 or more shifted by 24 would not fit a signed
    // int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

struct NamedBit {
    unsigned bit;
    const char* name;
};

// Names come out in table order, so a new entry has to be placed by its bit, highest first.
const NamedBit orderBits[] = {
    {JbgOrderHITOLO, "HITOLO"}, {JbgOrderSEQ, "SEQ"}, {JbgOrderILEAVE, "ILEAVE"}, {JbgOrderSMID, "SMID"}};
const NamedBit optionBits[] = {{JbgOptionLRLTWO, "LRLTWO"}, {JbgOptionVLENGTH, "VLENGTH"}, {JbgOptionTPDON, "TPDON"},
                               {JbgOptionTPBON, "TPBON"},   {JbgOptionDPON, "DPON"},       {JbgOptionDPPRIV, "DPPRIV"},
                               {JbgOptionDPLAST, "DPLAST"}};

template <std::size_t N>
std::vector<std::string> namesOf(std::uint8_t value, const NamedBit (&bits)[N])
{
    std::vector<std::string> names;
    for (const NamedBit& b : bits)
        if (value & b.bit)
            names.emplace_back(b.name);
    return names;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text.empty() ? "none" : text;
}

}   // namespace

bool readStreamFacts(const std::uint8_t* bytes, std::size_t count, StreamFacts& facts)
{
    // Cleared first, so a reused record keeps nothing of an earlier stream; after a refusal only
    // fileBytes is set.
    facts = StreamFacts{};
    facts.fileBytes = count;
    if (count < JbgHeaderBytes)
        return false;
    const std::uint8_t* h = bytes;
    facts.DL = h[JbgHeaderDLOffset];
    facts.D = h[JbgHeaderDOffset];
    facts.P = h[JbgHeaderPOffset];
    facts.XD = bigEndian32(h + JbgHeaderXDOffset);
    facts.YD = bigEndian32(h + JbgHeaderYDOffset);
    facts.L0 = bigEndian32(h + JbgHeaderL0Offset);
    facts.MX = h[JbgHeaderMXOffset];
    facts.MY = h[JbgHeaderMYOffset];
    facts.order = h[JbgHeaderOrderOffset];
    facts.options = h[JbgHeaderOptionsOffset];
    // The palette segment counts only where the module looks for it, recognised by its tag alone.
    const std::size_t at = jbgPaletteSegmentOffset(facts.options);
    // The length test has to come first: it keeps the tag compare inside the buffer and the
    // subtraction for `available` from wrapping.
    if (count >= at + JbgPaletteSegmentHeadBytes && std::memcmp(h + at + JbgPaletteSegmentTagOffset, "JBG", 3) == 0) {
        const std::uint8_t* segment = h + at;
        facts.hasPaletteSegment = true;
        facts.paletteOrderCode = segment[JbgPaletteSegmentOrderCodeOffset];
        const std::uint32_t length = bigEndian32(segment + JbgPaletteSegmentLCOffset);
        // A length shorter than the fixed part counts as 0 entries instead of wrapping to a huge
        // number.
        facts.paletteEntryCount =
            length >= JbgPaletteSegmentFixedLength ? (length - JbgPaletteSegmentFixedLength) / JbgPaletteEntryBytes : 0;
        // The declared count stays as it is and only the copy is cut, to the whole entries present
        // and then to 256. A segment declaring 1000 entries with bytes for 300 gives
        // paletteEntryCount 1000 and 256 entries in palette.
        const std::size_t available = (count - at - JbgPaletteSegmentHeadBytes) / JbgPaletteEntryBytes;
        std::size_t keep = facts.paletteEntryCount;
        if (keep > available)
            keep = available;
        if (keep > 256)
            keep = 256;
        const std::uint8_t* entries = segment + JbgPaletteSegmentHeadBytes;
        facts.palette.assign(entries, entries + keep * JbgPaletteEntryBytes);
    }
    return true;
}

bool readStreamFacts(const std::vector<std::uint8_t>& bytes, StreamFacts& facts)
{
    return readStreamFacts(bytes.data(), bytes.size(), facts);
}

std::vector<std::uint8_t> paletteFor(const StreamFacts& facts)
{
    // The result can be empty even with a segment present, when it holds no whole entry.
    if (!facts.hasPaletteSegment || facts.P > 8)
        return {};
    return facts.palette;
}

std::vector<std::string> orderBitNames(std::uint8_t order)
{
    return namesOf(order, orderBits);
}

std::vector<std::string> optionBitNames(std::uint8_t options)
{
    return namesOf(options, optionBits);
}

std::string orderNames(std::uint8_t order)
{
    return joined(orderBitNames(order));
}

std::string optionNames(std::uint8_t options)
{
    return joined(optionBitNames(options));
}

}   // namespace jbghost
