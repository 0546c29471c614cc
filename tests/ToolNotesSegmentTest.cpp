// The tool's notes segment: where it goes, what a damaged or later one gives, and that the file
// and memory insertions agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MetadataSegment.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using jbigtool::PictureNotes;
using jbigtool::PlaneLayout;

// A header of one plane with `options`, then what follows.
Bytes concat(std::initializer_list<Bytes> parts)
{
    // The sizes are summed first because std::copy overwrites existing elements and does not grow
    // the vector, so `all` must have its final length before the parts are copied in.
    std::size_t size = 0;
    for (const Bytes& part : parts)
        size += part.size();
    Bytes all(size);
    std::size_t at = 0;
    for (const Bytes& part : parts) {
        std::copy(part.begin(), part.end(), all.begin() + long(at));
        at += part.size();
    }
    return all;
}

// `rest` lands at offset 20, straight behind the fixed-length header, so the caller decides what a
// reader meets first.
Bytes stream(std::uint8_t options, const Bytes& rest)
{
    // One layer and one plane of 8 x 8 pixels with 8 lines per stripe, so a single stripe covers
    // the picture. The four-byte numbers are big-endian, and the options byte comes last.
    return concat({Bytes{0, 0, 1, 0, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8, 8, 0, 3, options}, rest});
}

// A comment segment too: ESC COMMENT, a length of 12, then exactly 12 bytes. A reader has to tell
// it from the notes by what follows the length.
const Bytes Palette = {0xFF, 0x07, 0, 0, 0, 12, 0, 'J', 'B', 'G', 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
// Two coded bytes, then ESC SDNORM, which ends the stripe's data.
const Bytes Stripe = {0x12, 0x34, 0xFF, 0x02};

// ESC COMMENT, LC for `fields`, the tag, `version`, `fields`.
Bytes segment(const Bytes& fields, std::uint8_t version = 1)
{
    // The length covers the four tag bytes, the version and the fields, but not the six bytes in
    // front: 4 bytes of fields give 9. It is stored in one byte, so `fields` may hold at most 250.
    const std::size_t lc = 5 + fields.size();
    return concat({Bytes{0xFF, 0x07, 0, 0, 0, static_cast<std::uint8_t>(lc), 'J', 'T', 'M', 'D', version}, fields});
}

TEST(NotesSegment, readWhereWrittenAndNowhereElse)
{
    // A field is its number, its length and its value, high byte first: field 1, two bytes, 0x03E8
    // = 1000.
    const Bytes maxval1000 = {1, 2, 0x03, 0xE8};
    // Option bits 0x06 announce a private prediction table, which takes 1728 bytes between the
    // header and any comment segment.
    const Bytes table(1728, 0x55);
    Bytes cutLength = segment(maxval1000);
    cutLength[5] = 200;   // longer than the stream
    // A maxval of 0 with AsStored stands for no notes found. In the row with unknown fields, field
    // 9 is stepped over by its length of 3, then field 1 gives 7 and field 2 gives GreyAlpha. In
    // the row with a field past the end, field 2 claims 9 bytes where one is left, so the 5 read
    // before it stays and the layout does not change.
    const struct {
        const char* name;
        Bytes bytes;
        std::uint32_t maxval;
        PlaneLayout layout;
    } cases[] = {
        {"none", stream(0x1C, Stripe), 0, PlaneLayout::AsStored},
        {"behind the header", stream(0x1C, concat({segment(maxval1000), Stripe})), 1000, PlaneLayout::AsStored},
        {"behind the palette segment", stream(0x1C, concat({Palette, segment(maxval1000), Stripe})), 1000,
         PlaneLayout::AsStored},
        {"behind the private table and the palette segment",
         stream(0x06, concat({table, Palette, segment(maxval1000), Stripe})), 1000, PlaneLayout::AsStored},
        {"in front of a palette segment: read where a stream without one has it",
         stream(0x1C, concat({segment(maxval1000), Palette, Stripe})), 1000, PlaneLayout::AsStored},
        {"behind the stripes: not looked for", stream(0x1C, concat({Palette, Stripe, segment(maxval1000)})), 0,
         PlaneLayout::AsStored},
        {"a later version", stream(0x1C, concat({segment(maxval1000, 2), Stripe})), 0, PlaneLayout::AsStored},
        {"unknown fields skipped", stream(0x1C, concat({segment({9, 3, 1, 2, 3, 1, 2, 0, 7, 2, 1, 1}), Stripe})), 7,
         PlaneLayout::GreyAlpha},
        {"an unknown plane mapping", stream(0x1C, concat({segment({2, 1, 9}), Stripe})), 0, PlaneLayout::AsStored},
        {"a field past the segment's end keeps the ones before",
         stream(0x1C, concat({segment({1, 2, 0, 5, 2, 9, 1}), Stripe})), 5, PlaneLayout::AsStored},
        {"a length past the stream", stream(0x1C, cutLength), 0, PlaneLayout::AsStored},
        {"cut inside the palette segment", stream(0x1C, Bytes(Palette.begin(), Palette.begin() + 12)), 0,
         PlaneLayout::AsStored},
        {"cut inside its own head", stream(0x1C, Bytes{0xFF, 0x07, 0, 0, 0, 9, 'J', 'T'}), 0, PlaneLayout::AsStored},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // readNotes reports no error of its own, so damage shows only in the values, and both are
        // compared.
        const PictureNotes notes = jbigtool::readNotes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(notes.maxval, c.maxval);
        EXPECT_EQ(notes.layout, c.layout);
    }
}

TEST(NotesSegment, insertedBehindWhatReadersLookForInMemoryAndInFiles)
{
    PictureNotes notes;
    // The largest value two bytes can hold.
    notes.maxval = 65535;
    notes.layout = PlaneLayout::GreyAlpha;
    const Bytes table(1728, 0x55);
    // Big enough that the file's bytes move in several blocks.
    const Bytes longStripes(200000, 0x21);
    for (const Bytes& before : {stream(0x1C, concat({Palette, Stripe})),
                                stream(0x06, concat({table, Palette, longStripes})), stream(0x1C, Stripe)}) {
        // The insertion changes its argument, so it works on a copy; `before` is still needed for
        // the expected bytes and for the file.
        Bytes inMemory = before;
        ASSERT_TRUE(jbigtool::insertNotes(inMemory, notes));
        const std::size_t place = jbigtool::notesPlace(before.data(), before.size());
        const Bytes written = jbigtool::notesSegment(notes);
        // The bytes on both sides of the place must survive unchanged, with the segment between
        // them. Reading the notes back then shows that the place is one where readNotes looks.
        EXPECT_EQ(inMemory, concat({Bytes(before.begin(), before.begin() + long(place)), written,
                                    Bytes(before.begin() + long(place), before.end())}));
        const PictureNotes back = jbigtool::readNotes(inMemory.data(), inMemory.size());
        EXPECT_EQ(back.maxval, 65535u);
        EXPECT_EQ(back.layout, PlaneLayout::GreyAlpha);

        // mkstemp writes the final name over the X's, so this must be a writable array. The name
        // is unlinked at once, and the file lives on through the descriptor until that is closed.
        char name[] = "/tmp/notes-XXXXXX";
        const int fd = ::mkstemp(name);
        ASSERT_GE(fd, 0);
        ::unlink(name);
        // This leaves the file offset at the end of the data, and the insertion is called without
        // a rewind.
        ASSERT_EQ(::write(fd, before.data(), before.size()), ssize_t(before.size()));
        std::string error;
        EXPECT_TRUE(jbigtool::insertNotes(fd, notes, error)) << error;
        // The spare byte lets pread return one more than expected if the file grew too long; it is
        // cut off before the comparison.
        Bytes inFile(inMemory.size() + 1);
        EXPECT_EQ(::pread(fd, inFile.data(), inFile.size(), 0), ssize_t(inMemory.size()));
        inFile.resize(inMemory.size());
        EXPECT_EQ(inFile, inMemory);
        ::close(fd);
    }
    // Nothing to note: nothing written, and a stream too short for the place is refused.
    Bytes unchanged = stream(0x1C, Stripe);
    EXPECT_TRUE(jbigtool::insertNotes(unchanged, PictureNotes{}));
    EXPECT_EQ(unchanged, stream(0x1C, Stripe));
    // Ten bytes end inside the 20-byte header. The notes passed here are not empty, so the call
    // cannot succeed merely by having nothing to write.
    Bytes tooShort(10, 0);
    EXPECT_FALSE(jbigtool::insertNotes(tooShort, notes));
}

}   // namespace
