// The tool's own notes on a picture, kept in a COMMENT marker segment of the JBIG file: what the
// bit planes alone cannot say (the input's maxval, how the planes split into channels). Any other
// reader skips the segment as the comment it is and sees the planes as they are.
//
// Layout, all numbers big-endian:
//   FF 07                 ESC COMMENT
//   LC                    4 bytes: the bytes that follow
//   "JTMD"                4 bytes, the tag; its last three bytes are never "JBG", so the
//                         segment is never taken for a palette segment
//   version               1 byte, 1; a reader leaves a segment of a later version alone
//   fields                each: type (1 byte), length (1 byte), that many bytes of value
// Field types:
//   1 maxval              2 bytes, 1 to 65535: the grey maxval the picture had
//   2 plane mapping       1 byte: 1 = grey then alpha, each half of the planes
//   3 resolution          reserved for the pixel density (two numbers and a unit)
// A reader skips a field of a type it does not know, by its length; a field that does not fit
// the segment ends the reading (the fields before it stay). New fields take the next type.
//
// The segment stands behind the header, the private prediction table and the palette segment,
// never in front of the palette segment, which readers look for only right behind the header or
// the table. The tool adds it to what the module wrote; a file with nothing to note gets none,
// so that its bytes are the module's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jbigtool {

enum class PlaneLayout : std::uint8_t {
    AsStored = 0,    // what the plane count says: grey, palette, RGB or RGBA
    GreyAlpha = 1,   // the upper half of each pixel's planes is grey, the lower alpha
};

struct PictureNotes {
    std::uint32_t maxval = 0;   // 0: the planes' own
    PlaneLayout layout = PlaneLayout::AsStored;

    bool empty() const { return maxval == 0 && layout == PlaneLayout::AsStored; }
};

// The whole segment, ESC to the last field; empty when `notes` say nothing.
std::vector<std::uint8_t> notesSegment(const PictureNotes& notes);

// Where in `bytes` (a stream's first bytes) the notes go: behind the header, the private table
// that the options announce and a palette segment. 0 when the bytes do not reach that far.
std::size_t notesPlace(const std::uint8_t* bytes, std::size_t size);

// The notes of a stream whose first `size` bytes are `bytes`, looked for where notesPlace puts
// them; a stream without them (or with a damaged segment) has none.
PictureNotes readNotes(const std::uint8_t* bytes, std::size_t size);

// The segment put into a stream held in memory, or into the file open as `fd`, at its place.
// False (and `error` for the file) when the stream is too short to hold it there.
bool insertNotes(std::vector<std::uint8_t>& stream, const PictureNotes& notes);
bool insertNotes(int fd, const PictureNotes& notes, std::string& error);

}   // namespace jbigtool
