// Streams assembled byte by byte for the tests: a header from named fields, then marker segments
// and stripe data in the order they are appended; and the header edits and palette-segment
// removal that tests apply to stored streams, and a stored progressive stream grown into a huge
// page by layers that carry no data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "JbgFormat.h"

namespace testsupport {

// The header fields, with the values most tests can leave alone: one plane of 1000 x 800, stripes
// of 64 lines (below 256, so that any YD passes the header check's byte comparison), MX 8,
// order ILEAVE SMID, typical prediction in both kinds of layer and deterministic prediction.
struct HeaderFields {
    std::uint8_t DL = 0;
    std::uint8_t D = 0;
    std::uint8_t P = 1;
    std::uint8_t fill = 0;
    std::uint32_t XD = 1000;
    std::uint32_t YD = 800;
    std::uint32_t L0 = 64;
    std::uint8_t MX = 8;
    std::uint8_t MY = 0;
    std::uint8_t order = OrderILEAVE | OrderSMID;
    std::uint8_t options = OptionTPDON | OptionTPBON | OptionDPON;
};

// A default-constructed builder holds no header: a piece of a stream to be appended elsewhere.
struct StreamBuilder {
    std::vector<std::uint8_t> bytes;

    StreamBuilder() = default;
    explicit StreamBuilder(const HeaderFields& f) : bytes(BIHSize)
    {
        formatHeader(JbgHeader{f.DL, f.D, f.P, f.fill, f.XD, f.YD, f.L0, f.MX, f.MY, f.order, f.options}, bytes.data());
    }

    StreamBuilder& raw(std::initializer_list<std::uint8_t> list)
    {
        bytes.insert(bytes.end(), list);
        return *this;
    }
    StreamBuilder& raw(const std::vector<std::uint8_t>& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    StreamBuilder& repeat(std::size_t count, std::uint8_t value)
    {
        bytes.insert(bytes.end(), count, value);
        return *this;
    }
    // Drops everything from `size` on: a file that ends early.
    StreamBuilder& cut(std::size_t size)
    {
        bytes.resize(size);
        return *this;
    }
    StreamBuilder& marker(std::uint8_t code) { return raw({MarkerESC, code}); }
    StreamBuilder& number(std::uint32_t value)
    {
        std::uint8_t b[4];
        writeBigEndian32(b, value);
        bytes.insert(bytes.end(), b, b + 4);
        return *this;
    }
    StreamBuilder& atMove(std::uint32_t yat, std::uint8_t tx)
    {
        marker(MarkerATMOVE).number(yat);
        return raw({tx, 0});
    }
    StreamBuilder& newLength(std::uint32_t yd)
    {
        marker(MarkerNEWLEN);
        return number(yd);
    }
    // A COMMENT whose length field matches its content.
    StreamBuilder& comment(const std::vector<std::uint8_t>& content)
    {
        marker(MarkerCOMMENT).number(static_cast<std::uint32_t>(content.size()));
        return raw(content);
    }
    // The palette segment: a COMMENT tagged "JBG" after the order code, the entries behind it.
    // Its length field is given, so that tests can make it disagree with the entries.
    StreamBuilder& paletteSegment(std::uint32_t lc, std::uint8_t orderCode, const std::vector<std::uint8_t>& entries)
    {
        marker(MarkerCOMMENT).number(lc);
        raw({orderCode, 'J', 'B', 'G'});
        return raw(entries);
    }
    StreamBuilder& paletteSegment(std::uint8_t orderCode, const std::vector<std::uint8_t>& entries)
    {
        return paletteSegment(static_cast<std::uint32_t>(4 + entries.size()), orderCode, entries);
    }
};

// A stored stream with some of its header fields changed; the rest of the stream is kept. A
// stream too short for a header comes back as it is.
template <typename Edit>
std::vector<std::uint8_t> withHeader(std::vector<std::uint8_t> stream, Edit edit)
{
    if (stream.size() < BIHSize)
        return stream;
    JbgHeader header = parseHeader(stream.data());
    edit(header);
    formatHeader(header, stream.data());
    return stream;
}

// The size of the palette segment for an image of `planes` planes (at most 8): its head, then
// four bytes for each of the 2^P entries.
constexpr std::size_t paletteSegmentBytes(int planes)
{
    return 10 + 4 * (std::size_t{1} << planes);
}

// The stream without the palette segment that a file written by the module carries between the
// header and the stripe data (unchanged where there is none).
inline std::vector<std::uint8_t> withoutPaletteSegment(std::vector<std::uint8_t> stream)
{
    // ESC, COMMENT, LC (4 bytes), order code, "JBG", then LC - 4 bytes of entries.
    constexpr std::size_t head = 10;
    if (stream.size() < BIHSize + head)
        return stream;
    const std::uint8_t* segment = stream.data() + BIHSize;
    if (segment[0] != MarkerESC || segment[1] != MarkerCOMMENT || segment[7] != 'J' || segment[8] != 'B' ||
        segment[9] != 'G')
        return stream;
    const std::uint64_t length = std::uint64_t{6} + readBigEndian32(segment + 2);
    const std::size_t end =
        length < stream.size() - BIHSize ? BIHSize + static_cast<std::size_t>(length) : stream.size();
    stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(BIHSize),
                 stream.begin() + static_cast<std::ptrdiff_t>(end));
    return stream;
}

// A progressive stream of one plane with `extraLayers` layers above its own, each twice as wide
// and tall as the one below; each of their stripes is an SDNORM alone, in the order's place for
// it: after the stream's own layers, or before them when the layers come from the top (a private
// prediction table stays right behind the header). A height of 0xFFFF or more is told again by a
// NEWLEN before the stripes, which readers of such heights look for. Layers 0 to D of the result
// are the stream's.
inline std::vector<std::uint8_t> withEmptyLayersAbove(const std::vector<std::uint8_t>& stream, unsigned extraLayers)
{
    JbgHeader header = parseHeader(stream.data());
    const std::uint32_t lowest = ceilShift(header.YD, header.D);
    const std::uint32_t stripes = (lowest + header.L0 - 1) / header.L0;
    header.D = static_cast<std::uint8_t>(header.D + extraLayers);
    header.XD <<= extraLayers;
    header.YD <<= extraLayers;
    std::vector<std::uint8_t> empty;
    for (std::uint32_t k = 0; k < extraLayers * stripes * header.P; ++k)
        empty.insert(empty.end(), {MarkerESC, MarkerSDNORM});
    const bool privateTable =
        (header.options & (OptionDPON | OptionDPPRIV | OptionDPLAST)) == (OptionDPON | OptionDPPRIV);
    const auto data = stream.begin() + static_cast<std::ptrdiff_t>(BIHSize + (privateTable ? PrivateDPTableSize : 0));
    const bool newLength = header.YD >= 0xFFFF;
    if (newLength)
        header.options |= OptionVLENGTH;
    std::vector<std::uint8_t> page(BIHSize);
    formatHeader(header, page.data());
    page.insert(page.end(), stream.begin() + static_cast<std::ptrdiff_t>(BIHSize), data);
    if (newLength)
        page.insert(page.end(), {MarkerESC, MarkerNEWLEN, static_cast<std::uint8_t>(header.YD >> 24),
                                 static_cast<std::uint8_t>(header.YD >> 16), static_cast<std::uint8_t>(header.YD >> 8),
                                 static_cast<std::uint8_t>(header.YD)});
    const bool fromTheTop = (header.order & OrderHITOLO) != 0;
    if (fromTheTop)
        page.insert(page.end(), empty.begin(), empty.end());
    page.insert(page.end(), data, stream.end());
    if (!fromTheTop)
        page.insert(page.end(), empty.begin(), empty.end());
    return page;
}

}   // namespace testsupport
