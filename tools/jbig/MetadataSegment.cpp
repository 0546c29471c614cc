// The notes segment written and read; see MetadataSegment.h for its layout.
#include "MetadataSegment.h"

#include "Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <jbgfilter/JbgStreamFacts.h>

namespace jbigtool {

namespace {

constexpr std::uint8_t Tag[4] = {'J', 'T', 'M', 'D'};
// Written after the tag; readNotes ignores a segment that carries any other value here.
constexpr std::uint8_t Version = 1;
// Each field is a type byte, a length byte and then that many bytes of value, so a reader can step
// over types it does not know.
constexpr std::uint8_t FieldMaxval = 1, FieldLayout = 2;
// ESC, COMMENT, LC, the tag and the version.
constexpr std::size_t SegmentHead = 2 + 4 + sizeof Tag + 1;

// Each byte is widened before its shift, since a plain byte would be promoted to int and a high
// bit shifted by 24 would reach the sign. The caller makes sure that four bytes are there.
std::uint32_t bigEndian32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The length is tested first, which keeps the other reads inside the buffer. SegmentHead also
// covers the version byte, so readNotes may read it after this returns true.
bool isOurs(const std::uint8_t* at, std::size_t left)
{
    return left >= SegmentHead && at[0] == 0xFF && at[1] == 0x07 && std::memcmp(at + 6, Tag, sizeof Tag) == 0;
}

}   // namespace

// Builds the fields first because the length in front counts them. A maxval of 1023 with the
// layout AsStored gives the field 01 02 03 FF, a length of 4 + 1 + 4 = 9 and a segment of 15
// bytes.
std::vector<std::uint8_t> notesSegment(const PictureNotes& notes)
{
    if (notes.empty())
        return {};
    std::vector<std::uint8_t> fields;
    if (notes.maxval != 0)
        fields.insert(fields.end(), {FieldMaxval, 2, static_cast<std::uint8_t>(notes.maxval >> 8),
                                     static_cast<std::uint8_t>(notes.maxval)});
    if (notes.layout != PlaneLayout::AsStored)
        fields.insert(fields.end(), {FieldLayout, 1, static_cast<std::uint8_t>(notes.layout)});
    const std::uint32_t lc = static_cast<std::uint32_t>(sizeof Tag + 1 + fields.size());
    std::vector<std::uint8_t> segment{0xFF,
                                      0x07,
                                      static_cast<std::uint8_t>(lc >> 24),
                                      static_cast<std::uint8_t>(lc >> 16),
                                      static_cast<std::uint8_t>(lc >> 8),
                                      static_cast<std::uint8_t>(lc)};
    segment.insert(segment.end(), std::begin(Tag), std::end(Tag));
    segment.push_back(Version);
    segment.insert(segment.end(), fields.begin(), fields.end());
    return segment;
}

// Finds the offset just behind the header, the table and a palette segment if there is one. 0
// means that no place was found, and every caller tests for it.
std::size_t notesPlace(const std::uint8_t* bytes, std::size_t size)
{
    if (size < JbgHeaderBytes)
        return 0;
    std::size_t place = jbgPaletteSegmentOffset(bytes[JbgHeaderOptionsOffset]);
    if (place > size)
        return 0;
    // A palette segment, recognised by its tag alone as every reader recognises it.
    if (size - place >= 10 && bytes[place] == 0xFF && bytes[place + 1] == 0x07 &&
        std::memcmp(bytes + place + 7, "JBG", 3) == 0) {
        // Summed in 64 bits, so that a length near 2^32 cannot wrap where size_t is narrower and
        // pass the test against the size.
        const std::uint64_t end = std::uint64_t(place) + 6 + bigEndian32(bytes + place + 2);
        if (end > size)
            return 0;
        place = static_cast<std::size_t>(end);
    }
    return place;
}

// Anything missing, malformed or of another version yields default notes rather than an error.
PictureNotes readNotes(const std::uint8_t* bytes, std::size_t size)
{
    PictureNotes notes;
    const std::size_t place = notesPlace(bytes, size);
    if (place == 0 || !isOurs(bytes + place, size - place))
        return notes;
    const std::uint64_t lc = bigEndian32(bytes + place + 2);
    // The length must cover at least the tag and version and end within the buffer. The
    // subtraction cannot wrap, as isOurs has already seen 11 bytes from the place on.
    if (lc < sizeof Tag + 1 || lc > size - place - 6 || bytes[place + 10] != Version)
        return notes;
    const std::uint8_t* field = bytes + place + SegmentHead;
    const std::uint8_t* end = bytes + place + 6 + lc;
    // Compares what is left instead of advancing the pointer first, so a field whose length runs
    // past the segment ends the loop and the fields before it still count.
    while (end - field >= 2 && end - field - 2 >= field[1]) {
        const std::uint8_t type = field[0], length = field[1];
        const std::uint8_t* value = field + 2;
        if (type == FieldMaxval && length == 2)
            notes.maxval = (std::uint32_t(value[0]) << 8) | value[1];
        else if (type == FieldLayout && length == 1 && value[0] == std::uint8_t(PlaneLayout::GreyAlpha))
            notes.layout = PlaneLayout::GreyAlpha;
        field = value + length;
    }
    return notes;
}

// False leaves the stream unchanged; empty notes count as success.
bool insertNotes(std::vector<std::uint8_t>& stream, const PictureNotes& notes)
{
    const std::vector<std::uint8_t> segment = notesSegment(notes);
    if (segment.empty())
        return true;
    const std::size_t place = notesPlace(stream.data(), stream.size());
    if (place == 0)
        return false;
    stream.insert(stream.begin() + long(place), segment.begin(), segment.end());
    return true;
}

// Does the same within an open file, which must be readable and writable. A failure once the move
// has begun leaves the file partly shifted.
bool insertNotes(int fd, const PictureNotes& notes, std::string& error)
{
    const std::vector<std::uint8_t> segment = notesSegment(notes);
    if (segment.empty())
        return true;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = "cannot read back: " + std::string(std::strerror(errno));
        return false;
    }
    const std::uint64_t size = std::uint64_t(info.st_size);
    // Enough for the header, the table and a palette segment of 256 entries.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4096)));
    if (!readFully(fd, head.data(), head.size(), 0)) {
        error = "cannot read back: " + std::string(std::strerror(errno));
        return false;
    }
    const std::size_t place = notesPlace(head.data(), head.size());
    if (place == 0) {
        error = "the stream written is too short for its notes";
        return false;
    }
    // The bytes behind the place move up by the segment's size, the last block first, so that
    // no byte is overwritten before it is moved.
    std::vector<std::uint8_t> block(std::size_t(1) << 16);
    // With 100000 bytes, place 20 and a 15-byte segment, bytes 34464 to 99999 move first, then 20
    // to 34463. Nothing moves when the place is the file's end.
    for (std::uint64_t end = size; end > place;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - place));
        const std::uint64_t from = end - count;
        if (!readFully(fd, block.data(), count, from) || !writeFully(fd, block.data(), count, from + segment.size())) {
            error = "cannot write: " + std::string(std::strerror(errno));
            return false;
        }
        end = from;
    }
    // Comes last, because until the move is done this range still holds stream bytes that have not
    // been copied.
    if (!writeFully(fd, segment.data(), segment.size(), place)) {
        error = "cannot write: " + std::string(std::strerror(errno));
        return false;
    }
    return true;
}

}   // namespace jbigtool
