// Reading TIFF: the header and the whole IFD chain when a file is opened, one page's strips
// when it is asked for. Every offset, count and size from the file is checked against the
// file's length and the caller's memory budget before anything is read or allocated.
#include <algorithm>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "Tiff.h"
#include "TiffCompression.h"

namespace jbgtiff {

namespace {

// Tag numbers as TIFF assigns them, in 16 bits like Entry::tag. The two tile tags serve to
// recognise a tiled page, which readPage then refuses.
enum : std::uint16_t {
    TagSubfileType = 254,
    TagWidth = 256,
    TagHeight = 257,
    TagBitsPerSample = 258,
    TagCompression = 259,
    TagPhotometric = 262,
    TagFillOrder = 266,
    TagDocumentName = 269,
    TagImageDescription = 270,
    TagStripOffsets = 273,
    TagSamplesPerPixel = 277,
    TagRowsPerStrip = 278,
    TagStripByteCounts = 279,
    TagXResolution = 282,
    TagYResolution = 283,
    TagPlanarConfiguration = 284,
    TagPageName = 285,
    TagT4Options = 292,
    TagT6Options = 293,
    TagResolutionUnit = 296,
    TagPageNumber = 297,
    TagSoftware = 305,
    TagDateTime = 306,
    TagArtist = 315,
    TagHostComputer = 316,
    TagPredictor = 317,
    TagColourMap = 320,
    TagTileWidth = 322,
    TagTileOffsets = 324,
    TagExtraSamples = 338,
    TagSampleFormat = 339,
};

// Bytes taken by one value of a TIFF field type, 0 for a type not listed. open() must test for
// that 0 before it divides by the size.
std::size_t typeSize(std::uint16_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
        return 8;
    default:
        return 0;
    }
}

// A view of the whole file that reads numbers in the file's byte order. The read methods do no
// bounds check of their own: has() must have covered the range first. It does not own the bytes.
class FileBytes {
public:
    FileBytes(const std::uint8_t* data, std::size_t size, bool bigEndian)
        : data_(data), size_(size), bigEndian_(bigEndian)
    {
    }
    // Written without adding offset and length, since a 64-bit offset from a BigTIFF file could
    // make the sum wrap round. In a file of 100 bytes, offset 90 with length 20 fails because 20
    // is more than the 10 left.
    bool has(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    std::uint16_t u16(std::uint64_t at) const
    {
        const std::uint8_t* p = data_ + at;
        return static_cast<std::uint16_t>(bigEndian_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    // The 16-bit halves are read in file order and then swapped as a pair for little-endian, so
    // the bytes 2A 00 00 00 give 42 there. u64 builds on this in the same way.
    std::uint32_t u32(std::uint64_t at) const
    {
        const std::uint32_t a = u16(at), b = u16(at + 2);
        return bigEndian_ ? (a << 16) | b : (b << 16) | a;
    }
    std::uint64_t u64(std::uint64_t at) const
    {
        const std::uint64_t a = u32(at), b = u32(at + 4);
        return bigEndian_ ? (a << 32) | b : (b << 32) | a;
    }
    std::size_t size() const { return size_; }
    const std::uint8_t* at(std::uint64_t offset) const { return data_ + offset; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    bool bigEndian_;
};

// One directory entry. open() sets `valueAt` whether the values sit in the entry itself or
// elsewhere, so the code that reads them need not know which.
struct Entry {
    std::uint16_t tag, type;
    std::uint64_t count;
    std::uint64_t valueAt;   // where the values are in the file
};

// Reads value number `index`, widened to 64 bits. The caller must have checked that the index is
// below the count and that the values lie in the file. Signed, text, rational and floating types
// give 0, so test isUnsignedType first where a 0 would be mistaken for data.
std::uint64_t unsignedValue(const FileBytes& file, const Entry& entry, std::uint64_t index)
{
    const std::uint64_t at = entry.valueAt + index * typeSize(entry.type);
    switch (entry.type) {
    case 1:
    case 7:
        return *file.at(at);
    case 3:
        return file.u16(at);
    case 4:
    case 13:
        return file.u32(at);
    case 16:
    case 18:
        return file.u64(at);
    default:
        return 0;
    }
}

// The types accepted for a numeric tag. A writer may store a width as SHORT or LONG, so the tags
// below take any of these instead of one fixed type; a tag of another type leaves the field at its
// default.
bool isUnsignedType(std::uint16_t type)
{
    return type == 1 || type == 3 || type == 4 || type == 16 || type == 13 || type == 18;
}

// A damaged tag among these makes the pixels unknowable; any other damaged tag (a name, a
// date) is passed over, as real files with a broken descriptive tag still hold their page.
bool shapesPixels(std::uint16_t tag)
{
    switch (tag) {
    case TagWidth:
    case TagHeight:
    case TagBitsPerSample:
    case TagCompression:
    case TagPhotometric:
    case TagFillOrder:
    case TagStripOffsets:
    case TagSamplesPerPixel:
    case TagRowsPerStrip:
    case TagStripByteCounts:
    case TagPlanarConfiguration:
    case TagT4Options:
    case TagT6Options:
    case TagPredictor:
    case TagColourMap:
    case TagTileWidth:
    case TagTileOffsets:
    case TagExtraSamples:
    case TagSampleFormat:
        return true;
    default:
        return false;
    }
}

// Indices count from 0 and messages from 1: index 0 gives "page 1: ".
std::string pagePrefix(std::size_t index)
{
    return "page " + std::to_string(index + 1) + ": ";
}

TiffResult failure(TiffStatus status, std::string message)
{
    return TiffResult{status, std::move(message)};
}

}   // namespace

// Follows the chain of directories and fills `pages_` with what each one says; no strip is looked
// at until readPage, which is why the data must stay in place after this returns. A damaged
// directory fails the whole call, though the pages before it stay in `pages_`, while running out
// of memory clears them.
TiffResult TiffReader::open(const std::uint8_t* data, std::size_t size, const TiffLimits& limits)
{
    // A reader can be opened again; nothing of the former file's pages remains.
    pages_.clear();
    data_ = data;
    size_ = size;
    limits_ = limits;
    // Eight bytes are the whole classic header: byte order, version and first offset. The size is
    // tested before the marks are read.
    if (data == nullptr || size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        return failure(TiffStatus::NotTiff, "not a TIFF file (no byte-order mark)");
    bigEndian_ = data[0] == 'M';
    const FileBytes file(data, size, bigEndian_);
    const std::uint16_t magic = file.u16(2);
    std::uint64_t offset;
    if (magic == 42) {
        bigTiff_ = false;
        offset = file.u32(4);
    } else if (magic == 43) {
        bigTiff_ = true;
        // The size is tested first because a BigTIFF header takes 16 bytes and only 8 are known to
        // exist so far. The field at 4 gives the bytes per offset, and the one at 6 must be 0.
        if (size < 16 || file.u16(4) != 8 || file.u16(6) != 0)
            return failure(TiffStatus::Corrupt, "BigTIFF header with an offset size other than 8");
        offset = file.u64(8);
    } else {
        return failure(TiffStatus::NotTiff, "not a TIFF file (version " + std::to_string(magic) + ", not 42)");
    }
    // A classic entry is tag 2, type 2, count 4 and value 4 bytes, 12 in all; in BigTIFF count and
    // value take 8 each, which makes 20.
    const std::uint64_t countSize = bigTiff_ ? 8 : 2, entrySize = bigTiff_ ? 20 : 12, nextSize = bigTiff_ ? 8 : 4;
    // Values up to this many bytes are stored in the entry itself: two SHORTs in a classic file,
    // four in BigTIFF.
    const std::uint64_t inlineSize = bigTiff_ ? 8 : 4;
    std::set<std::uint64_t> visited;
    try {
        while (offset != 0) {
            const std::size_t index = pages_.size();
            // A directory offset seen before means the chain would go round without end. The set
            // keeps all offsets, so a loop back to any earlier page is found, not just one to the
            // page before.
            if (!visited.insert(offset).second)
                return failure(TiffStatus::Corrupt, "the chain of pages loops back to offset " +
                                                        std::to_string(offset) + " after " + std::to_string(index) +
                                                        " pages");
            if (index >= limits.maxPages)
                return failure(TiffStatus::OverBudget, "more than " + std::to_string(limits.maxPages) + " pages");
            if (!file.has(offset, countSize))
                return failure(TiffStatus::Corrupt, pagePrefix(index) + "its directory at offset " +
                                                        std::to_string(offset) + " is past the end of the file");
            // The division keeps `entries * entrySize` from overflowing when a BigTIFF count is
            // near 2^64; has() then checks the real range.
            const std::uint64_t entries = bigTiff_ ? file.u64(offset) : file.u16(offset);
            // The entries and the next pointer must lie in the file, which also bounds a count
            // that claims billions of tags.
            if (entries > size / entrySize || !file.has(offset + countSize, entries * entrySize + nextSize))
                return failure(TiffStatus::Corrupt, pagePrefix(index) + "its directory of " + std::to_string(entries) +
                                                        " tags runs past the end of the file");
            TiffPageInfo info;
            bool hasRowsPerStrip = false;
            for (std::uint64_t e = 0; e < entries; ++e) {
                const std::uint64_t at = offset + countSize + e * entrySize;
                Entry entry{file.u16(at), file.u16(at + 2), bigTiff_ ? file.u64(at + 4) : file.u32(at + 4), 0};
                const std::size_t unit = typeSize(entry.type);
                if (unit == 0)
                    continue;   // a type we do not know: its tag cannot be one we read
                const std::uint64_t valueField = at + (bigTiff_ ? 12 : 8);
                // Checked by division before `count * unit` is formed, so that the product cannot
                // overflow. It also limits what the lists below may allocate for one tag, since a
                // count cannot exceed the number of values the file has room for.
                if (entry.count > size / unit) {
                    if (shapesPixels(entry.tag))
                        return failure(TiffStatus::Corrupt, pagePrefix(index) + "tag " + std::to_string(entry.tag) +
                                                                " claims " + std::to_string(entry.count) +
                                                                " values, more than the file holds");
                    continue;
                }
                const std::uint64_t bytes = entry.count * unit;
                // Small values stand in the entry, larger ones at the offset it holds. In a
                // classic file one SHORT (2 bytes) is inline, while three SHORTs (6 bytes) are
                // elsewhere.
                entry.valueAt =
                    bytes <= inlineSize ? valueField : (bigTiff_ ? file.u64(valueField) : file.u32(valueField));
                // From here on every value of the entry is known to lie in the file, which the
                // lambdas below rely on.
                if (!file.has(entry.valueAt, bytes)) {
                    if (shapesPixels(entry.tag))
                        return failure(TiffStatus::Corrupt, pagePrefix(index) + "the values of tag " +
                                                                std::to_string(entry.tag) +
                                                                " are past the end of the file");
                    continue;
                }
                // A tag with a count of 0 reads as 0, not as whatever bytes stand at its place.
                const auto first = [&]() { return entry.count > 0 ? unsignedValue(file, entry, 0) : 0; };
                // Ends at the first NUL if there is one. Text without a terminator is taken to its
                // full count, so the file need not be well-formed here.
                const auto text = [&]() {
                    std::string value(reinterpret_cast<const char*>(file.at(entry.valueAt)),
                                      static_cast<std::size_t>(entry.count));
                    const std::size_t end = value.find('\0');
                    return end == std::string::npos ? value : value.substr(0, end);
                };
                // Also accepts a plain integer, which becomes that number over 1; any other type
                // gives 0/1. The two halves of a RATIONAL are the numerator and then the
                // denominator, 4 bytes each.
                const auto rational = [&]() {
                    TiffRational r;
                    if (entry.type == 5 && entry.count >= 1) {
                        r.numerator = file.u32(entry.valueAt);
                        r.denominator = file.u32(entry.valueAt + 4);
                    } else if (isUnsignedType(entry.type) && entry.count >= 1) {
                        r.numerator = static_cast<std::uint32_t>(first());
                    }
                    return r;
                };
                // Replaces the list, so if a tag occurs twice in a directory the later one holds.
                // SHORT, LONG and 64-bit values all end up in 64 bits.
                const auto list = [&](std::vector<std::uint64_t>& values) {
                    values.resize(static_cast<std::size_t>(entry.count));
                    for (std::uint64_t i = 0; i < entry.count; ++i)
                        values[static_cast<std::size_t>(i)] = unsignedValue(file, entry, i);
                };
                // Clamped and not cut off, because cutting could turn a senseless value into a
                // valid one: a compression of 65537 would become 1, uncompressed, but here becomes
                // 65535 and is refused by readPage.
                const auto clamp16 = [](std::uint64_t v) {
                    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF));
                };
                const auto clamp32 = [](std::uint64_t v) {
                    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFF));
                };
                const bool numeric = isUnsignedType(entry.type);
                switch (entry.tag) {
                case TagWidth:
                    if (numeric)
                        info.width = clamp32(first());
                    break;
                case TagHeight:
                    if (numeric)
                        info.height = clamp32(first());
                    break;
                case TagBitsPerSample:
                    if (numeric) {
                        info.bitsPerSample = clamp16(first());
                        // RGB pages carry one value per sample: 8, 8, 8 leaves 8, while 5, 6, 5
                        // leaves 0, which no branch of readPage accepts.
                        for (std::uint64_t i = 1; i < entry.count; ++i)
                            if (unsignedValue(file, entry, i) != info.bitsPerSample)
                                info.bitsPerSample = 0;   // mixed sizes: refused when read
                    }
                    break;
                case TagCompression:
                    if (numeric)
                        info.compression = clamp16(first());
                    break;
                case TagPhotometric:
                    if (numeric)
                        info.photometric = clamp16(first());
                    break;
                case TagFillOrder:
                    if (numeric)
                        info.fillOrder = clamp16(first());
                    break;
                case TagSamplesPerPixel:
                    if (numeric)
                        info.samplesPerPixel = clamp16(first());
                    break;
                case TagRowsPerStrip:
                    if (numeric) {
                        // Stored as found for now: the height it must be compared with may not
                        // have been read yet.
                        info.rowsPerStrip = clamp32(first());
                        hasRowsPerStrip = true;
                    }
                    break;
                case TagStripOffsets:
                    if (numeric)
                        list(info.stripOffsets);
                    break;
                case TagStripByteCounts:
                    if (numeric)
                        list(info.stripByteCounts);
                    break;
                case TagPlanarConfiguration:
                    if (numeric)
                        info.planarConfiguration = clamp16(first());
                    break;
                case TagT4Options:
                    if (numeric)
                        info.t4Options = clamp32(first());
                    break;
                case TagT6Options:
                    if (numeric)
                        info.t6Options = clamp32(first());
                    break;
                case TagPredictor:
                    if (numeric)
                        info.predictor = clamp16(first());
                    break;
                case TagSampleFormat:
                    if (numeric)
                        info.sampleFormat = clamp16(first());
                    break;
                case TagTileWidth:
                case TagTileOffsets:
                    // The presence of either tag is enough, whatever its type or value.
                    info.tiled = true;
                    break;
                case TagExtraSamples:
                    info.hasExtraSamples = entry.count > 0;
                    break;
                case TagColourMap:
                    // The limit is three columns of 2^16 entries, the largest map that 16-bit
                    // indices could use. A map of another type is left out, and readPage then
                    // reports the palette page as Corrupt.
                    if (entry.type == 3 && entry.count <= 3 * 65536) {
                        info.colourMap.resize(static_cast<std::size_t>(entry.count));
                        for (std::uint64_t i = 0; i < entry.count; ++i)
                            info.colourMap[static_cast<std::size_t>(i)] = file.u16(entry.valueAt + 2 * i);
                    }
                    break;
                case TagXResolution:
                    info.record.xResolution = rational();
                    info.record.hasResolution = true;
                    break;
                case TagYResolution:
                    info.record.yResolution = rational();
                    info.record.hasResolution = true;
                    break;
                case TagResolutionUnit:
                    if (numeric)
                        info.record.resolutionUnit = clamp16(first());
                    break;
                case TagPageNumber:
                    // Both numbers are needed, the page and the total; with one alone the record
                    // says there is no page number.
                    if (numeric && entry.count >= 2) {
                        info.record.hasPageNumber = true;
                        info.record.pageNumber = clamp16(first());
                        info.record.pageCount = clamp16(unsignedValue(file, entry, 1));
                    }
                    break;
                case TagDocumentName:
                    if (entry.type == 2)
                        info.record.documentName = text();
                    break;
                case TagImageDescription:
                    if (entry.type == 2)
                        info.record.imageDescription = text();
                    break;
                case TagPageName:
                    if (entry.type == 2)
                        info.record.pageName = text();
                    break;
                case TagSoftware:
                    if (entry.type == 2)
                        info.record.software = text();
                    break;
                case TagDateTime:
                    if (entry.type == 2)
                        info.record.dateTime = text();
                    break;
                case TagArtist:
                    if (entry.type == 2)
                        info.record.artist = text();
                    break;
                case TagHostComputer:
                    if (entry.type == 2)
                        info.record.hostComputer = text();
                    break;
                default:
                    break;
                }
            }
            // Done after the whole directory is read, since tags need not come in order. Writers
            // may give a huge value, such as 2^32 - 1, to mean a single strip, and that becomes
            // the height. With a height above 0 the result is at least 1, so readPage can divide
            // by it.
            if (!hasRowsPerStrip || info.rowsPerStrip == 0 || info.rowsPerStrip > info.height)
                info.rowsPerStrip = info.height;
            pages_.push_back(std::move(info));
            // The next pointer follows the last entry; the range check at the top of the directory
            // included it. A value of 0 ends the chain.
            const std::uint64_t nextAt = offset + countSize + entries * entrySize;
            offset = bigTiff_ ? file.u64(nextAt) : file.u32(nextAt);
        }
    } catch (const std::bad_alloc&) {
        pages_.clear();
        return failure(TiffStatus::NoMemory, "out of memory reading the directories");
    }
    // Reached when the header's first offset is already 0.
    if (pages_.empty())
        return failure(TiffStatus::Corrupt, "the file holds no page");
    return TiffResult{};
}

namespace {

// A table giving each byte with its bits in opposite order, for strips of FillOrder 2. Built on
// the first call and shared after that; C++ makes the initialisation of a local static run once
// even with several threads.
const std::uint8_t* reversedBits()
{
    static const auto table = [] {
        struct Table {
            std::uint8_t bytes[256];
        } t{};
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = 0;
            // Bit b moves to bit 7 - b: 0x06, bits 1 and 2, becomes 0x60, bits 6 and 5.
            for (unsigned b = 0; b < 8; ++b)
                r |= ((i >> b) & 1u) << (7 - b);
            t.bytes[i] = static_cast<std::uint8_t>(r);
        }
        return t;
    }();
    return table.bytes;
}

std::string compressionName(std::uint16_t compression)
{
    return "compression " + std::to_string(compression);
}

}   // namespace

// Decodes one page in stages: refuse what is not supported, check sizes and strips before
// allocating the pixels, decode strip by strip, then bring the whole page into the project's pixel
// form. The order of the last stage matters: byte order, predictor, inversion, padding, palette.
// An Incomplete result still carries a usable image.
TiffResult TiffReader::readPage(std::size_t index, TiffImage& image) const
{
    // The caller may reuse one image for several pages; nothing of the former page is left, even
    // when this call fails.
    image = TiffImage{};
    if (index >= pages_.size())
        return failure(TiffStatus::BadArgument, "no page " + std::to_string(index + 1));
    const TiffPageInfo& info = pages_[index];
    const std::string where = pagePrefix(index);
    const FileBytes file(data_, size_, bigEndian_);
    using namespace tiffcompression;

    if (info.width == 0 || info.height == 0)
        return failure(TiffStatus::Corrupt, where + "no width or height");
    if (info.tiled)
        return failure(TiffStatus::Unsupported, where + "tiled pages are not supported, only strips");
    if (info.sampleFormat != 1)
        return failure(TiffStatus::Unsupported, where + "sample format " + std::to_string(info.sampleFormat) +
                                                    " is not supported, only unsigned integers");
    if (info.hasExtraSamples)
        return failure(TiffStatus::Unsupported,
                       where + "ExtraSamples (an alpha or other extra channel) is not supported");
    // With one sample per pixel, separate planes and interleaved samples are the same layout, so
    // value 2 is accepted there.
    if (info.planarConfiguration == 2 && info.samplesPerPixel > 1)
        return failure(TiffStatus::Unsupported, where + "PlanarConfiguration 2 (separate planes) is not supported");

    const std::uint16_t bits = info.bitsPerSample, samples = info.samplesPerPixel;
    // Past this switch a page has 1 or 3 samples per pixel, of 1, 8 or 16 bits; the size
    // calculations below rest on that. The 0 that open() stores for mixed sample sizes falls into
    // the refusals.
    switch (info.photometric) {
    case 0:
    case 1:
        if (samples != 1)
            return failure(TiffStatus::Unsupported,
                           where + std::to_string(samples) + " samples per grey pixel are not supported");
        if (bits == 1)
            image.pixels = TiffPixels::BiLevel;
        else if (bits == 8)
            image.pixels = TiffPixels::Grey8;
        else if (bits == 16)
            image.pixels = TiffPixels::Grey16;
        else
            return failure(TiffStatus::Unsupported, where + std::to_string(bits) + "-bit grey is not supported");
        break;
    case 2:
        if (samples != 3)
            return failure(TiffStatus::Unsupported,
                           where + std::to_string(samples) + " samples per RGB pixel are not supported");
        if (bits == 16)
            return failure(TiffStatus::Unsupported, where + "16-bit RGB is not supported");
        if (bits != 8)
            return failure(TiffStatus::Unsupported, where + std::to_string(bits) + "-bit RGB is not supported");
        image.pixels = TiffPixels::Rgb8;
        break;
    case 3:
        if (samples != 1 || bits != 8)
            return failure(TiffStatus::Unsupported, where + "only 8-bit palette pages are supported");
        // The map must have exactly 768 values, as the palette step at the end reads all 256
        // entries of its three columns without further checks.
        if (info.colourMap.size() != 3 * 256)
            return failure(TiffStatus::Corrupt, where + "a palette page without a colour map of 256 entries");
        image.pixels = TiffPixels::Palette8;
        break;
    default:
        return failure(TiffStatus::Unsupported,
                       where + "Photometric " + std::to_string(info.photometric) + " is not supported");
    }

    const std::uint16_t compression = info.compression;
    const bool fax = compression == ModifiedHuffman || compression == T4 || compression == T6;
    const bool jbig = compression == Jbig || compression == T85;
    if (!(fax || jbig || compression == None || compression == PackBits || compression == Lzw ||
          compression == Deflate || compression == DeflateOld))
        return failure(TiffStatus::Unsupported, where + compressionName(compression) + " is not supported");
    // The fax and JBIG codings describe 1-bit pixels, so a deeper page with such a tag contradicts
    // itself; hence Corrupt and not Unsupported.
    if ((fax || jbig) && image.pixels != TiffPixels::BiLevel)
        return failure(TiffStatus::Corrupt, where + compressionName(compression) + " on a page that is not bi-level");
    if (info.predictor == 2 && !(compression == Lzw || compression == Deflate || compression == DeflateOld))
        return failure(TiffStatus::Unsupported, where + "the predictor is only supported with LZW and Deflate");
    // Of the depths that got this far, this refuses 1 bit. undoPredictor handles 8 and 16.
    if (info.predictor == 2 && bits != 8 && bits != 16)
        return failure(TiffStatus::Unsupported,
                       where + "the predictor on " + std::to_string(bits) + "-bit samples is not supported");
    if (info.predictor != 1 && info.predictor != 2)
        return failure(TiffStatus::Unsupported,
                       where + "predictor " + std::to_string(info.predictor) + " is not supported");
    if (info.fillOrder != 1 && info.fillOrder != 2)
        return failure(TiffStatus::Corrupt, where + "FillOrder " + std::to_string(info.fillOrder));
    // The strip loops use one index for both lists, so they must be equally long.
    if (info.stripOffsets.empty() || info.stripByteCounts.size() != info.stripOffsets.size())
        return failure(TiffStatus::Corrupt, where + "strip offsets and byte counts missing or of different lengths");

    // Widened to 64 bits before multiplying, and rounded up to whole bytes: 10 bi-level pixels
    // give (10 + 7) / 8 = 2 bytes.
    const std::uint64_t rowBytes = (std::uint64_t{info.width} * samples * bits + 7) / 8;
    const std::uint32_t rowsPerStrip = info.rowsPerStrip;
    // Rounded up, so a last strip with fewer rows counts: 100 rows in strips of 32 need (100 + 31)
    // / 32 = 4 strips.
    const std::uint64_t stripsNeeded = (std::uint64_t{info.height} + rowsPerStrip - 1) / rowsPerStrip;
    // Strips beyond the number needed are tolerated and not decoded. The JBIG compressions are
    // exempt because all their strips are handed on as they are.
    if (!jbig && info.stripOffsets.size() < stripsNeeded)
        return failure(TiffStatus::Corrupt, where + std::to_string(info.stripOffsets.size()) + " strips where " +
                                                std::to_string(info.height) + " rows in strips of " +
                                                std::to_string(rowsPerStrip) + " need " + std::to_string(stripsNeeded));
    std::uint64_t stripBytesTotal = 0, largestStrip = 0;
    for (std::size_t s = 0; s < info.stripOffsets.size(); ++s) {
        // All listed strips are checked before the first is decoded, including any beyond the
        // number needed, so stripBytes() below can read without checks.
        if (!file.has(info.stripOffsets[s], info.stripByteCounts[s]))
            return failure(TiffStatus::Corrupt,
                           where + "strip " + std::to_string(s + 1) + " (" + std::to_string(info.stripByteCounts[s]) +
                               " bytes at offset " + std::to_string(info.stripOffsets[s]) +
                               ") runs past the end of the file of " + std::to_string(size_) + " bytes");
        stripBytesTotal += info.stripByteCounts[s];
        // The largest strip is enough for the budget, as the bit-reversed copy holds one strip at
        // a time.
        largestStrip = std::max(largestStrip, info.stripByteCounts[s]);
    }
    // The pixels, a bit-reversed copy of one strip, and the decoders' working rows. Rows of
    // 2^35 bytes at most and 2^32 of them could pass 64 bits, so such a page is refused first.
    if (rowBytes > (std::uint64_t{1} << 40) / info.height)
        return failure(TiffStatus::OverBudget, where + std::to_string(info.height) + " rows of " +
                                                   std::to_string(rowBytes) + " bytes are more than the " +
                                                   std::to_string(limits_.maxMemory) + " bytes allowed");
    const std::uint64_t pixelBytes = jbig ? 0 : rowBytes * info.height;
    // A bi-level page of 1728 by 2200 with FillOrder 1 counts 216 * 2200 = 475200 bytes of pixels,
    // 8 * 1744 = 13952 that grow with the width, and 65536 fixed: 554688 in all. For JBIG the
    // copied strips are what counts, as no pixels are made here.
    const std::uint64_t need = jbig ? stripBytesTotal
                                    : pixelBytes + (info.fillOrder == 2 ? largestStrip : 0) +
                                          8 * (std::uint64_t{info.width} + 16) + (1u << 16);
    if (need > limits_.maxMemory)
        return failure(TiffStatus::OverBudget, where + "needs " + std::to_string(jbig ? need : pixelBytes) +
                                                   " bytes, more than the " + std::to_string(limits_.maxMemory) +
                                                   " allowed");
    // Refused here with a message of its own, since FaxCodec.h has the decoder answer BadArgument
    // to such a width and the strip loop does not test for that status.
    if (fax && info.width > FaxMaxWidth)
        return failure(TiffStatus::OverBudget,
                       where + "a fax page wider than " + std::to_string(FaxMaxWidth) + " pixels");

    image.width = info.width;
    image.height = info.height;
    image.stride = static_cast<std::size_t>(rowBytes);
    image.compression = compression;
    image.record = info.record;
    TiffResult result;
    try {
        std::vector<std::uint8_t> reversed;
        const std::uint8_t* flip = reversedBits();
        // Gives the strip's bytes with the most significant bit first. For FillOrder 1 that is a
        // pointer into the file itself; for FillOrder 2 it points into `reversed`, which the next
        // call overwrites, so the bytes of one strip must be used up before the next is asked for.
        const auto stripBytes = [&](std::size_t s) {
            const std::uint8_t* bytes = file.at(info.stripOffsets[s]);
            const auto count = static_cast<std::size_t>(info.stripByteCounts[s]);
            if (info.fillOrder == 1)
                return bytes;
            reversed.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                reversed[i] = flip[bytes[i]];
            // The cast gives both returns the same type, which a lambda without a declared return
            // type requires.
            return static_cast<const std::uint8_t*>(reversed.data());
        };
        // JBIG pages leave here with their strips copied and `data` empty. The steps further down,
        // inversion among them, do not apply to them.
        if (jbig) {
            image.rawStrips.resize(info.stripOffsets.size());
            for (std::size_t s = 0; s < info.stripOffsets.size(); ++s) {
                const std::uint8_t* bytes = stripBytes(s);
                image.rawStrips[s].assign(bytes, bytes + info.stripByteCounts[s]);
            }
            image.rowsDecoded = 0;   // the codec decodes them
            return result;
        }
        // Zeroed at once, so rows that no strip reaches have a defined value: white on a bi-level
        // page.
        image.data.assign(static_cast<std::size_t>(pixelBytes), 0);
        std::uint32_t rowsDone = 0;
        std::uint32_t damagedRows = 0;
        // Stops at the first strip that fails. Later strips are not tried, so the rows counted as
        // decoded form one unbroken block from the top.
        for (std::size_t s = 0; s < stripsNeeded && result.ok(); ++s) {
            const std::uint32_t firstRow = static_cast<std::uint32_t>(s * rowsPerStrip);
            // The last strip may be shorter: with 100 rows in strips of 32, strip index 3 starts
            // at row 96 and has 4 rows.
            const std::uint32_t rows = std::min(rowsPerStrip, info.height - firstRow);
            std::uint8_t* out = image.data.data() + std::size_t{firstRow} * image.stride;
            const std::size_t outSize = std::size_t{rows} * image.stride;
            const std::uint8_t* in = stripBytes(s);
            const auto count = static_cast<std::size_t>(info.stripByteCounts[s]);
            std::size_t written = 0;
            strips::StripOutcome outcome = strips::StripOutcome::Full;
            if (fax) {
                FaxDecodeParams params;
                params.coding = compression == T6   ? FaxCoding::T6
                                : compression == T4 ? FaxCoding::T4
                                                    : FaxCoding::ModifiedHuffman;
                params.twoDimensional = compression == T4 && (info.t4Options & 1u);
                params.width = info.width;
                // Each strip is a coded image of its own for the fax decoder, with its own number
                // of rows.
                params.height = rows;
                params.stride = image.stride;
                const FaxDecodeResult decoded = decodeFax(params, in, count, out, outSize);
                // Damaged T.4 rows do not stop the page; they are added up over the strips and
                // reported once after the loop.
                damagedRows += decoded.rowsDamaged;
                written = std::size_t{decoded.rowsDecoded} * image.stride;
                if (decoded.status == FaxStatus::Unsupported)
                    return image.data.clear(), failure(TiffStatus::Unsupported, where + faxStatusText(decoded.status));
                if (decoded.status == FaxStatus::NoMemory)
                    return image.data.clear(), failure(TiffStatus::NoMemory, where + faxStatusText(decoded.status));
                // The rows before the fault are good, so the page is kept as Incomplete. The count
                // adds the strips already finished: failing after 10 rows of the strip that starts
                // at row 96 reports 106.
                if (decoded.status == FaxStatus::Truncated || decoded.status == FaxStatus::Corrupt) {
                    result = failure(TiffStatus::Incomplete,
                                     where + "strip " + std::to_string(s + 1) + ": " + faxStatusText(decoded.status) +
                                         "; " + std::to_string(firstRow + decoded.rowsDecoded) + " of " +
                                         std::to_string(info.height) + " rows decoded");
                    rowsDone = firstRow + decoded.rowsDecoded;
                    break;
                }
            } else if (compression == None) {
                // Surplus bytes in an uncompressed strip are ignored, and missing ones make it
                // Short.
                written = std::min(count, outSize);
                if (written > 0)   // an empty strip's bytes may be no buffer at all
                    std::memcpy(out, in, written);
                outcome = written == outSize ? strips::StripOutcome::Full : strips::StripOutcome::Short;
            } else if (compression == PackBits) {
                outcome = strips::unpackBits(in, count, out, outSize, written);
            } else if (compression == Lzw) {
                outcome = strips::decodeLzw(in, count, out, outSize, written);
            } else {
                outcome = strips::inflateStrip(in, count, out, outSize, written);
            }
            if (outcome == strips::StripOutcome::OldLzw)
                return image.data.clear(),
                       failure(TiffStatus::Unsupported,
                               where + "old-style LZW (codes least significant bit first) is not supported");
            if (outcome != strips::StripOutcome::Full) {
                // Whole rows alone count as decoded. With a stride of 216 and 1000 bytes written
                // that is 4 rows, and the 136 bytes of the fifth are cleared again along with the
                // rest of the strip, so that everything from `rowsDone` on is zero.
                const std::uint32_t whole = static_cast<std::uint32_t>(written / image.stride);
                std::memset(out + std::size_t{whole} * image.stride, 0, outSize - std::size_t{whole} * image.stride);
                rowsDone = firstRow + whole;
                result = failure(
                    TiffStatus::Incomplete,
                    where + "strip " + std::to_string(s + 1) + ": " +
                        (outcome == strips::StripOutcome::Corrupt ? "the data are damaged" : "the data end early") +
                        "; " + std::to_string(rowsDone) + " of " + std::to_string(info.height) + " rows decoded");
                break;
            }
            rowsDone = firstRow + rows;
        }
        image.rowsDecoded = rowsDone;
        // Reported when no strip failed; otherwise the message about the row where decoding
        // stopped stands. All rows are present in this case, so `rowsDecoded` equals the height
        // though the status is Incomplete.
        if (result.ok() && damagedRows > 0)
            result = failure(TiffStatus::Incomplete, where + std::to_string(damagedRows) +
                                                         " rows are damaged or end early in the coded data; they were "
                                                         "kept as far as they came, white after that");

        // Sixteen-bit samples are kept most significant byte first, whatever the file's order.
        if (bits == 16 && !bigEndian_) {
            // Must come before the predictor, which reads samples most significant byte first: the
            // stored bytes 34 12 become 12 34. A big-endian file has that order already.
            for (std::size_t i = 0; i + 1 < image.data.size(); i += 2)
                std::swap(image.data[i], image.data[i + 1]);
        }
        // Must come before the inversion, because the differences were taken between values as
        // stored. It runs over the full height, which does no harm to rows that were not decoded:
        // sums of zeros stay zero.
        if (info.predictor == 2)
            strips::undoPredictor(image.data.data(), info.height, image.stride, info.width, samples, bits);
        // The output has 1 = black for bi-level but 0 = black for grey, so the two invert on
        // opposite Photometric values: bi-level on 1 (BlackIsZero), grey on 0 (WhiteIsZero). RGB
        // and palette pages are not inverted.
        const bool invert =
            (image.pixels == TiffPixels::BiLevel && info.photometric == 1) ||
            ((image.pixels == TiffPixels::Grey8 || image.pixels == TiffPixels::Grey16) && info.photometric == 0);
        if (invert) {
            // Limited to decoded rows: inverting the rest of a bi-level page would turn its
            // missing rows from white to black.
            for (std::size_t y = 0; y < rowsDone; ++y)
                for (std::size_t i = 0; i < image.stride; ++i)
                    image.data[y * image.stride + i] = static_cast<std::uint8_t>(~image.data[y * image.stride + i]);
        }
        if (image.pixels == TiffPixels::BiLevel && (info.width & 7)) {
            // Clears the unused bits at the end of each row, which the inversion may have set and
            // which would count as black. A width of 10 uses 2 bits of the last byte, so the mask
            // is 0xFF shifted by 6, cut to 0xC0.
            const auto keep = static_cast<std::uint8_t>(0xFFu << (8 - (info.width & 7)));
            for (std::size_t y = 0; y < info.height; ++y)
                image.data[y * image.stride + image.stride - 1] &= keep;
        }
        if (image.pixels == TiffPixels::Palette8) {
            image.palette.resize(3 * 256);
            // The map is stored as columns, all reds, then greens, then blues, and the palette as
            // r, g, b per entry: index 5 takes values 5, 261 and 517 into bytes 15, 16 and 17. The
            // 16-bit values keep their upper byte, so 0xFFFF becomes 0xFF.
            for (std::size_t i = 0; i < 256; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    image.palette[3 * i + c] = static_cast<std::uint8_t>(info.colourMap[c * 256 + i] >> 8);
        }
    } catch (const std::bad_alloc&) {
        // Frees what was already allocated and leaves no half-built page behind with the NoMemory
        // status.
        image = TiffImage{};
        return failure(TiffStatus::NoMemory, where + "out of memory");
    }
    return result;
}

}   // namespace jbgtiff
