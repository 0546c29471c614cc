// Writing TIFF: classic TIFF, one strip per page, the directory after its page's data, every
// page linked from the one before. Only tags that describe the new coding are written, with the
// page record's resolution and descriptive tags beside them.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "Tiff.h"
#include "TiffCompression.h"

namespace jbgtiff {

namespace {

// One directory entry in the making. The value is serialised as soon as the tag is built, so the
// directory loop only has to compare its length with four bytes and copy it or point to it.
struct OutTag {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;   // in the file's byte order
};

// Appends integers in the byte order chosen for the file. The target vector is a parameter, so the
// same code fills a tag's value and the file itself. It holds a reference to the caller's vector,
// which must outlive it.
class Output {
public:
    Output(std::vector<std::uint8_t>& out, bool bigEndian) : out_(out), bigEndian_(bigEndian) {}
    void u16(std::vector<std::uint8_t>& to, std::uint32_t v) const
    {
        const auto hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
        if (bigEndian_) {
            to.push_back(hi);
            to.push_back(lo);
        } else {
            to.push_back(lo);
            to.push_back(hi);
        }
    }
    void u32(std::vector<std::uint8_t>& to, std::uint32_t v) const
    {
        // Only the order of the halves is decided here; u16 orders the bytes within each.
        // 0x12345678 becomes 12 34 56 78 when big-endian and 78 56 34 12 otherwise.
        if (bigEndian_) {
            u16(to, v >> 16);
            u16(to, v & 0xFFFF);
        } else {
            u16(to, v & 0xFFFF);
            u16(to, v >> 16);
        }
    }
    // Overwrites four bytes already in the file, without growing it, so at + 4 must not pass the
    // current size. writeTiff uses it to fill in a directory link written earlier as 0.
    void put32At(std::size_t at, std::uint32_t v)
    {
        std::vector<std::uint8_t> bytes;
        u32(bytes, v);
        std::memcpy(out_.data() + at, bytes.data(), 4);
    }
    std::vector<std::uint8_t>& bytes() { return out_; }
    bool bigEndian() const { return bigEndian_; }

private:
    std::vector<std::uint8_t>& out_;
    bool bigEndian_;
};

// The count comes from the list, and u16 keeps only the low 16 bits of each value.
OutTag shortTag(const Output& o, std::uint16_t tag, std::initializer_list<std::uint32_t> values)
{
    OutTag t{tag, 3, static_cast<std::uint32_t>(values.size()), {}};
    for (const std::uint32_t v : values)
        o.u16(t.value, v);
    return t;
}

OutTag longTag(const Output& o, std::uint16_t tag, std::uint32_t value)
{
    OutTag t{tag, 4, 1, {}};
    o.u32(t.value, value);
    return t;
}

// The count is 1 although the value takes eight bytes, since a rational is a pair of 32-bit
// numbers. It therefore never fits inside the entry.
OutTag rationalTag(const Output& o, std::uint16_t tag, TiffRational r)
{
    OutTag t{tag, 5, 1, {}};
    o.u32(t.value, r.numerator);
    o.u32(t.value, r.denominator);
    return t;
}

// Empty text adds no tag at all. Otherwise the count includes the closing zero byte, as TIFF
// requires: "ab" is stored with count 3.
void addText(std::vector<OutTag>& tags, std::uint16_t tag, const std::string& text)
{
    if (text.empty())
        return;
    OutTag t{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
    t.value.assign(text.begin(), text.end());
    t.value.push_back(0);
    tags.push_back(std::move(t));
}

std::size_t rawTypeSize(std::uint16_t type)
{
    switch (type) {
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    default:
        return 1;
    }
}

TiffResult failure(TiffStatus status, std::string message)
{
    return TiffResult{status, std::move(message)};
}

}   // namespace

// Checks each page, codes its strip, appends the strip, then the long tag values, then the
// directory, and finally links that directory from the previous one. A page is checked only when
// its turn comes, after the pages before it are already in out.
TiffResult writeTiff(const std::vector<TiffWritePage>& pages, std::vector<std::uint8_t>& out,
                     const TiffWriteOptions& options)
{
    using namespace tiffcompression;
    // File offsets are taken directly from out.size(), so the vector has to start empty.
    out.clear();
    if (pages.empty())
        return failure(TiffStatus::BadArgument, "no page to write");
    Output o(out, options.bigEndian);
    try {
        out.push_back(options.bigEndian ? 'M' : 'I');
        out.push_back(options.bigEndian ? 'M' : 'I');
        o.u16(out, 42);
        // Kept as an index, not a pointer, because out reallocates as it grows.
        std::size_t linkAt = out.size();   // where the offset of the next directory goes
        o.u32(out, 0);
        for (std::size_t p = 0; p < pages.size(); ++p) {
            const TiffWritePage& page = pages[p];
            const std::string where = "page " + std::to_string(p + 1) + ": ";
            const bool biLevel = page.pixels == TiffPixels::BiLevel;
            const std::uint16_t samples = page.pixels == TiffPixels::Rgb8 ? 3 : 1;
            const std::uint16_t bits = biLevel ? 1 : page.pixels == TiffPixels::Grey16 ? 16 : 8;
            // Rows are rounded up to whole bytes: 10 bi-level pixels take (10 + 7) / 8 = 2 bytes,
            // 10 RGB pixels take 30. Width is widened first so that the product is not computed in
            // 32 bits.
            const std::size_t rowBytes = (std::size_t{page.width} * samples * bits + 7) / 8;
            const std::uint16_t c = page.compression;
            if (page.width == 0 || page.height == 0 ||
                (!page.strip && (page.data == nullptr || page.stride < rowBytes)))
                return failure(TiffStatus::BadArgument, where + "no size or no pixels");
            // With the next check this makes a caller's strip present exactly when the compression
            // is Jbig or T85, so the coding step below can branch on page.strip alone.
            if (page.strip && !(c == Jbig || c == T85))
                return failure(TiffStatus::BadArgument,
                               where + "a caller's strip is only written for the JBIG compressions");
            if (!page.strip && (c == Jbig || c == T85))
                return failure(TiffStatus::BadArgument, where + "the JBIG compressions need the caller's strip");
            if (!biLevel && c != None && c != Deflate)
                return failure(TiffStatus::BadArgument,
                               where + "grey, colour and palette pages are written uncompressed or with Deflate");
            if (biLevel &&
                !(c == None || c == Deflate || c == ModifiedHuffman || c == T4 || c == T6 || c == Jbig || c == T85))
                return failure(TiffStatus::BadArgument, where + "compression " + std::to_string(c) + " is not written");

            // The page's strip: rows packed without padding between them, then coded.
            std::vector<std::uint8_t> coded;
            if (page.strip) {
                coded = *page.strip;
            } else if (c == None || c == Deflate) {
                std::vector<std::uint8_t> plain(rowBytes * page.height);
                for (std::uint32_t y = 0; y < page.height; ++y)
                    std::memcpy(plain.data() + y * rowBytes, page.data + y * page.stride, rowBytes);
                if (bits == 16 && !options.bigEndian)   // our samples are most significant byte first
                    for (std::size_t i = 0; i + 1 < plain.size(); i += 2)
                        std::swap(plain[i], plain[i + 1]);
                // A width that is a multiple of 8 must skip this: the shift would be 8, the mask
                // 0, and the last byte of real pixels would be erased.
                if (biLevel && (page.width & 7)) {
                    // Clears the padding bits after the last pixel. For width 10 the shift is 6
                    // and the mask 0xC0, which keeps the two leftmost bits of the last byte.
                    const auto keep = static_cast<std::uint8_t>(0xFFu << (8 - (page.width & 7)));
                    for (std::uint32_t y = 0; y < page.height; ++y)
                        plain[y * rowBytes + rowBytes - 1] &= keep;
                }
                if (c == None)
                    coded = std::move(plain);
                else if (!strips::deflateStrip(plain.data(), plain.size(), coded))
                    return failure(TiffStatus::NoMemory, where + "Deflate failed");
            } else {
                // Only ModifiedHuffman, T4 and T6 get this far. The encoder reads the caller's
                // rows in place, so it is given the stride.
                FaxEncodeParams params;
                params.coding = c == T6 ? FaxCoding::T6 : c == T4 ? FaxCoding::T4 : FaxCoding::ModifiedHuffman;
                params.width = page.width;
                params.height = page.height;
                params.stride = page.stride;
                params.twoDimensional = c == T4;
                params.k = page.t4K;
                params.alignEol = c == T4;
                // The last row need not be padded to the full stride. With stride 16, 13 bytes per
                // row and 10 rows, this is 16 * 9 + 13 = 157.
                const std::size_t size = page.stride * (page.height - 1) + rowBytes;
                const FaxStatus status = encodeFax(params, page.data, size, coded);
                if (status != FaxStatus::Ok)
                    return failure(status == FaxStatus::NoMemory ? TiffStatus::NoMemory : TiffStatus::BadArgument,
                                   where + faxStatusText(status));
            }
            // Tested before anything of this page is appended, because offsets are cast to 32 bits
            // from here on. The 65536 leaves room for the directory and its values.
            if (out.size() + coded.size() + 65536 + 8 * page.extraTags.size() > 0xFFFFFFF0u)
                return failure(TiffStatus::OverBudget, "the pages pass the 4 GiB that classic TIFF can address");
            // Starts the strip on an even offset. The padding byte belongs to no strip, and the
            // byte count in tag 279 leaves it out.
            if (out.size() & 1)
                out.push_back(0);
            const auto stripOffset = static_cast<std::uint32_t>(out.size());
            out.insert(out.end(), coded.begin(), coded.end());

            std::vector<OutTag> tags;
            if (pages.size() > 1)
                tags.push_back(longTag(o, 254, 2));   // one page of several
            tags.push_back(longTag(o, 256, page.width));
            tags.push_back(longTag(o, 257, page.height));
            if (samples == 3)
                tags.push_back(shortTag(o, 258, {8, 8, 8}));
            else
                tags.push_back(shortTag(o, 258, {bits}));
            tags.push_back(shortTag(o, 259, {c}));
            const std::uint32_t photometric = biLevel                               ? 0
                                              : page.pixels == TiffPixels::Rgb8     ? 2
                                              : page.pixels == TiffPixels::Palette8 ? 3
                                                                                    : 1;
            tags.push_back(shortTag(o, 262, {photometric}));
            addText(tags, 269, page.record.documentName);
            addText(tags, 270, page.record.imageDescription);
            tags.push_back(longTag(o, 273, stripOffset));
            tags.push_back(shortTag(o, 277, {samples}));
            // Rows per strip equals the page height, which is what makes the page a single strip
            // with one offset and one byte count.
            tags.push_back(longTag(o, 278, page.height));
            tags.push_back(longTag(o, 279, static_cast<std::uint32_t>(coded.size())));
            if (page.record.hasResolution) {
                tags.push_back(rationalTag(o, 282, page.record.xResolution));
                tags.push_back(rationalTag(o, 283, page.record.yResolution));
            }
            tags.push_back(shortTag(o, 284, {1}));
            addText(tags, 285, page.record.pageName);
            // These bits must agree with twoDimensional and alignEol as set for the encoder above,
            // or a reader would misread the strip.
            if (c == T4)
                tags.push_back(longTag(o, 292, 1u | 4u));   // two-dimensional, EOLs end on a byte
            if (c == T6)
                tags.push_back(longTag(o, 293, 0));
            if (page.record.hasResolution)
                tags.push_back(shortTag(o, 296, {page.record.resolutionUnit}));
            if (page.record.hasPageNumber)
                tags.push_back(shortTag(o, 297, {page.record.pageNumber, page.record.pageCount}));
            addText(tags, 305, page.record.software);
            addText(tags, 306, page.record.dateTime);
            addText(tags, 315, page.record.artist);
            addText(tags, 316, page.record.hostComputer);
            if (page.pixels == TiffPixels::Palette8) {
                OutTag map{320, 3, 3 * 256, {}};
                // TIFF stores all reds, then all greens, then all blues, while the page's palette
                // is interleaved. The green of entry 2 is read from index 3 * 2 + 1 = 7. Entries
                // past the end of a short palette become black.
                for (std::size_t colour = 0; colour < 3; ++colour)
                    for (std::size_t i = 0; i < 256; ++i) {
                        const std::size_t at = 3 * i + colour;
                        const std::uint32_t v = at < page.palette.size() ? page.palette[at] : 0;
                        // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255
                        // becomes 65535 and 128 becomes 0x8080.
                        o.u16(map.value, v * 257);
                    }
                tags.push_back(std::move(map));
            }
            for (const TiffRawTag& raw : page.extraTags) {
                OutTag t{raw.tag, raw.type, raw.count, raw.value};
                // Extra values arrive least significant byte first, so only a big-endian file
                // needs them turned round. Types 5 and 10 count as 4-byte units because numerator
                // and denominator are each reversed in place, not swapped with each other.
                const std::size_t unit = rawTypeSize(raw.type == 5 || raw.type == 10 ? 4 : raw.type);
                if (options.bigEndian && unit > 1)
                    for (std::size_t i = 0; i + unit <= t.value.size(); i += unit)
                        std::reverse(t.value.begin() + static_cast<std::ptrdiff_t>(i),
                                     t.value.begin() + static_cast<std::ptrdiff_t>(i + unit));
                // An extra tag replaces a tag of the same number, whether built above or added by
                // an earlier extra, so the directory holds no duplicates and the last one wins.
                std::erase_if(tags, [&](const OutTag& other) { return other.tag == raw.tag; });
                tags.push_back(std::move(t));
            }
            // TIFF wants entries in ascending tag order, and the extras were appended at the end.
            // Sorting has to come before valueOffsets is filled, as that runs parallel to tags by
            // index.
            std::stable_sort(tags.begin(), tags.end(), [](const OutTag& a, const OutTag& b) { return a.tag < b.tag; });

            // Values longer than the four bytes of an entry go before the directory.
            std::vector<std::uint32_t> valueOffsets(tags.size(), 0);
            for (std::size_t i = 0; i < tags.size(); ++i) {
                if (tags[i].value.size() <= 4)
                    continue;
                if (out.size() & 1)
                    out.push_back(0);
                valueOffsets[i] = static_cast<std::uint32_t>(out.size());
                out.insert(out.end(), tags[i].value.begin(), tags[i].value.end());
            }
            if (out.size() & 1)
                out.push_back(0);
            // The directory's position is known only now. For the first page this fills the
            // header's link, for later pages the link that ends the previous directory.
            o.put32At(linkAt, static_cast<std::uint32_t>(out.size()));
            o.u16(out, static_cast<std::uint32_t>(tags.size()));
            for (std::size_t i = 0; i < tags.size(); ++i) {
                o.u16(out, tags[i].tag);
                o.u16(out, tags[i].type);
                o.u32(out, tags[i].count);
                if (tags[i].value.size() > 4) {
                    o.u32(out, valueOffsets[i]);
                } else {
                    // A short value sits at the start of the field with zeros after it, in either
                    // byte order. A single big-endian short 8 gives 00 08 00 00.
                    std::uint8_t field[4] = {0, 0, 0, 0};
                    std::memcpy(field, tags[i].value.data(), tags[i].value.size());
                    out.insert(out.end(), field, field + 4);
                }
            }
            // The next page patches this link. After the last page it stays 0, which ends the
            // chain.
            linkAt = out.size();
            o.u32(out, 0);
        }
    } catch (const std::bad_alloc&) {
        // Drops the partly built file so that running out of memory leaves out empty.
        out.clear();
        return failure(TiffStatus::NoMemory, "out of memory writing the TIFF");
    }
    return TiffResult{};
}

}   // namespace jbgtiff
