// Loading a JBIG file into a kernel bitmap and a stream in memory into a buffer: the
// conformance streams at every layer, format codes, palette segments, the header retry, the
// height recovery, and every way a load can fail without leaking memory or a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "JbgFilter.h"
#include "JbgFilterInternal.h"
#include "KernelHost.h"
#include "StreamBuilder.h"
#include "TestManifests.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::ConformanceCase;
using testsupport::conformanceCase;
using testsupport::conformanceCases;
using testsupport::conformanceFile;
using testsupport::ConformanceLayer;
using testsupport::conformancePath;
using testsupport::StreamBuilder;
using testsupport::withHeader;

// Expected size of one layer in the fltEnumDimensions test, compared field by field with the
// SizePair the call fills in.
struct LayerSize {
    std::uint32_t width;
    std::uint32_t height;
};

// Every plane's line is rounded up to whole bytes before multiplying, so the raw files carry more
// bytes a line than the pixels need: 65 pixels in 24 planes take 9 * 24 = 216 bytes, although 65 *
// 24 bits fit into 195.
std::size_t rawLineBytes(std::uint32_t width, int planes)
{
    return packedLineBytes(width) * static_cast<std::size_t>(planes);
}

// Takes its argument by value, so the caller's data stays as it is. Bit i moves to bit 7 - i
// within each byte, which turns 0x03 into 0xC0; the order of the bytes does not change.
Bytes reversedBits(Bytes bytes)
{
    for (std::uint8_t& b : bytes) {
        std::uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = static_cast<std::uint8_t>(r | (((b >> i) & 1) << (7 - i)));
        b = r;
    }
    return bytes;
}

// Everything from offset on moves back by inserted.size(), so offsets taken earlier that lie
// behind the insertion point no longer fit. The offset may be at most bytes.size(), and inserted
// must not be the same vector as bytes.
void insertAt(Bytes& bytes, std::size_t offset, const Bytes& inserted)
{
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), inserted.begin(), inserted.end());
}

// Marker codes other than STUFF never occur inside coded data, so the first ESC followed by
// the code is the segment itself.
std::size_t findMarker(const Bytes& bytes, std::uint8_t code)
{
    // The search starts behind the header because its fields may hold any byte pair, for instance
    // a YD of 0xFFFFFFFF. The bound i + 1 keeps the look at the code byte inside the stream.
    for (std::size_t i = BIHSize; i + 1 < bytes.size(); ++i)
        if (bytes[i] == MarkerESC && bytes[i + 1] == code)
            return i;
    // ADD_FAILURE marks the test as failed but does not leave it, so the function still has to
    // return a value; the stream's size cannot be mistaken for a marker's position.
    ADD_FAILURE() << "marker not found";
    return bytes.size();
}

// ---------------------------------------------------------------------------------------------
// fltLoad through a recording line callback

struct DeliveredLine {
    std::uint32_t flags;
    // Counts from 0 again in each pass, so in a progressive load the same number occurs once for
    // every layer that has such a line.
    std::uint32_t number;
    Bytes bytes;   // the first bytesPerRow bytes of the delivery buffer
};

// Travels through the load as the request's user value. fileInfo and bitmap are filled in before
// the load and hold what recordLine expects to be handed back; the other two members are what it
// collects.
struct LoadRecord {
    FileInfoRecord* fileInfo = nullptr;
    KernelBitmap* bitmap = nullptr;
    // Once set it stays set, so one check after the load covers every call of the callback.
    bool argumentsMismatched = false;
    std::vector<DeliveredLine> lines;
};

// The line callback of the tests: it notes each line and then passes it on to kernelLoadLine, so
// the bitmap is filled as well and both the deliveries and the finished picture can be checked.
// The kernel's return value goes back to the load unchanged.
int recordLine(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const std::uint8_t* line, std::uint32_t flags,
               std::uint32_t lineNumber, std::uint32_t lineCount, std::intptr_t userValue)
{
    auto* record = reinterpret_cast<LoadRecord*>(userValue);
    if (fileInfo != record->fileInfo || bitmap != record->bitmap || lineCount != 1)
        record->argumentsMismatched = true;
    // The whole row length of the bitmap is copied even when the layer is narrower, because the
    // progressive test also checks the bytes behind the layer's own pixels. A copy is needed as
    // the next line may come in the same buffer.
    record->lines.push_back({flags, lineNumber, Bytes(line, line + bitmap->bytesPerRow)});
    // The user value is an address only recordLine understands, so the kernel's function gets 0
    // instead.
    return kernelLoadLine(fileInfo, bitmap, line, flags, lineNumber, lineCount, 0);
}

// The sentinels must differ from whatever a load can store, or an untouched field would look like
// a written one. The tests expect palette counts of 2 and 256, an order code of 0 and a row order
// of 1, so none of these values may be used here.
constexpr std::int32_t SentinelPaletteCount = -5;
constexpr std::int32_t SentinelOrderCode = 77;
constexpr std::int32_t SentinelRowOrder = 2;
constexpr std::uint8_t SentinelPaletteByte = 0x5A;

// Everything a test wants to know about a load, copied out so that the bitmap can be destroyed
// before the outcome is returned. The two pointers inside record refer to objects that are gone by
// then; only its lines and its mismatch flag may be used.
struct LoadOutcome {
    int status = 0;
    LoadRecord record;
    std::vector<Bytes> rows;   // the bitmap's rows, top line first
    Bytes palette;
    std::int32_t paletteCount = 0;
    std::int32_t orderCode = 0;
    std::int32_t rowOrder = 0;
};

// Loads into a bitmap whose palette and codes hold sentinels, so that what the load leaves
// alone can be told from what it writes.
LoadOutcome loadFile(const char* path, std::int32_t formatCode, std::uint32_t width, std::uint32_t height, int planes,
                     std::int32_t passCount = 0)
{
    LoadOutcome outcome;
    KernelBitmap* bitmap = kernelCreateBitmap(width, height, planes);
    EXPECT_NE(bitmap, nullptr);
    // The ASSERT macros need a function returning void, so a failed creation is reported with
    // EXPECT and left by hand with an outcome that has no lines and no rows.
    if (bitmap == nullptr)
        return outcome;
    // This has to come after the creation, since a new bitmap already holds a default palette
    // (defaultPalette reads it from there), and before the load, which may overwrite it.
    std::memset(bitmap->palette, SentinelPaletteByte, sizeof bitmap->palette);
    bitmap->paletteCount = SentinelPaletteCount;
    bitmap->orderCode = SentinelOrderCode;
    bitmap->rowOrder = SentinelRowOrder;

    FileInfoRecord fileInfo{};
    fileInfo.formatCode = formatCode;
    LoadOptions options{passCount};
    outcome.record.fileInfo = &fileInfo;
    outcome.record.bitmap = bitmap;
    // The callback gets the address of the record inside outcome, which is valid here because
    // outcome stays in scope until fltLoad has returned.
    LoadRequest request{path,      bitmap,  recordLine, reinterpret_cast<std::intptr_t>(&outcome.record),
                        &fileInfo, &options};
    outcome.status = fltLoad(&request);

    // Rows are read back from the bitmap whatever the status, so after a failed or partial load
    // they show how far the picture was filled.
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = kernelBitmapRow(bitmap, y);
        outcome.rows.emplace_back(row, row + bitmap->bytesPerRow);
    }
    outcome.palette.assign(bitmap->palette, bitmap->palette + sizeof bitmap->palette);
    outcome.paletteCount = bitmap->paletteCount;
    outcome.orderCode = bitmap->orderCode;
    outcome.rowOrder = bitmap->rowOrder;
    kernelDestroyBitmap(bitmap);
    // Checked here rather than in the tests, so every load made through this helper, failed ones
    // included, also proves that the file was closed.
    EXPECT_EQ(kernelOpenFileCount(), 0u);
    return outcome;
}

LoadOutcome loadBytes(const Bytes& stream, std::int32_t formatCode, std::uint32_t width, std::uint32_t height,
                      int planes, std::int32_t passCount = 0)
{
    // The file object must outlive the load, because loadFile only borrows its path.
    testsupport::TempFile file("load.jbg");
    testsupport::writeFile(file.path(), stream);
    return loadFile(file.c_str(), formatCode, width, height, planes, passCount);
}

// Rows of a raw file cut to the bitmap's row length (P bits a pixel, no padding inside a line).
std::vector<Bytes> expectedRows(const Bytes& raw, std::uint32_t width, std::uint32_t lines, int planes)
{
    const std::size_t lineBytes = rawLineBytes(width, planes);
    // The bitmap's rows pack all planes without gaps, whereas the raw line is padded. Comparing a
    // row with Bytes of this length also pins the bitmap's row size: 65 pixels in 24 planes give
    // (1560 + 7) / 8 = 195 bytes out of a raw line of 216.
    const std::size_t rowBytes = (std::size_t{width} * static_cast<std::size_t>(planes) + 7) / 8;
    std::vector<Bytes> rows;
    // A line is only taken when the raw file holds all of it. With too short a file the loop ends
    // early and the size check below reports it, instead of reading behind the data.
    for (std::uint32_t y = 0; y < lines && (y + 1) * lineBytes <= raw.size(); ++y)
        rows.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(y * lineBytes),
                          raw.begin() + static_cast<std::ptrdiff_t>(y * lineBytes + rowBytes));
    EXPECT_EQ(rows.size(), lines) << "raw file too short";
    return rows;
}

// Lines 0 .. lines - 1 delivered once each, in order, as the only pass of a layer of `height`
// lines, each equal to its expected row.
void expectSinglePass(const LoadOutcome& outcome, const std::vector<Bytes>& rows, std::uint32_t height)
{
    EXPECT_FALSE(outcome.record.argumentsMismatched);
    // The lines are indexed below, so a wrong count has to stop here. ASSERT leaves only this
    // helper; the calling test goes on with its next check.
    ASSERT_EQ(outcome.record.lines.size(), rows.size());
    for (std::uint32_t y = 0; y < rows.size(); ++y) {
        const DeliveredLine& line = outcome.record.lines[y];
        SCOPED_TRACE("line " + std::to_string(y));
        EXPECT_EQ(line.number, y);
        // With a single pass both pass flags are set on each line. A load that ends early has
        // fewer rows than height, so none of its lines may carry the last-line flag; an image of
        // one line carries both line flags at once.
        const std::uint32_t flags = LineFlagFirstPass | LineFlagLastPass | (y == 0 ? LineFlagFirstLine : 0) |
                                    (y + 1 == height ? LineFlagLastLine : 0);
        EXPECT_EQ(line.flags, flags);
        // This compares the bitmap and not the recorded bytes, so it covers the way through
        // kernelLoadLine too. The lengths must agree as well as the contents.
        EXPECT_EQ(outcome.rows[y], rows[y]);
    }
}

// Reads the kernel's palette out of a throwaway bitmap instead of repeating it here. The plane
// count is what matters; the size of 1 by 1 is only the smallest possible.
Bytes defaultPalette(int planes)
{
    KernelBitmap* fresh = kernelCreateBitmap(1, 1, planes);
    Bytes palette(fresh->palette, fresh->palette + sizeof fresh->palette);
    kernelDestroyBitmap(fresh);
    return palette;
}

// Must have exactly the size of the bitmap's palette array, as the tests compare the two as whole
// vectors.
Bytes sentinelPalette()
{
    return Bytes(KernelMaxPaletteEntries * KernelPaletteEntryBytes, SentinelPaletteByte);
}

// ---------------------------------------------------------------------------------------------
// fltLoadBuffer into a destination with a guard behind the expected lines

constexpr std::uint8_t GuardByte = 0xA5;
// An overrun is noticed as long as it changes one of these bytes; a write that lands farther
// behind the lines would go unseen.
constexpr std::size_t GuardBytes = 64;

// Result of one fltLoadBuffer call. The lines still hold GuardByte wherever the call wrote
// nothing, which is how undelivered lines are recognised.
struct BufferOutcome {
    int status = 0;
    Bytes lines;   // the destination up to the expected size
    bool guardIntact = true;
};

// The width and height choose the layer to decode, while expectedBytes is only the test's own idea
// of the result's size and is never passed to the call. A caller that gets it wrong sees a broken
// guard or leftover guard bytes.
BufferOutcome loadBuffer(const Bytes& stream, std::intptr_t width, std::intptr_t height, std::size_t expectedBytes)
{
    BufferOutcome outcome;
    // The image area is filled with the guard value as well, not just the bytes behind it, so that
    // lines the decoder skips can be told from lines it writes as zeros.
    Bytes destination(expectedBytes + GuardBytes, GuardByte);
    outcome.status =
        fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                      reinterpret_cast<std::intptr_t>(destination.data()), 0, width, height, 0, 0, 0);
    outcome.lines.assign(destination.begin(), destination.begin() + static_cast<std::ptrdiff_t>(expectedBytes));
    outcome.guardIntact = std::all_of(destination.begin() + static_cast<std::ptrdiff_t>(expectedBytes),
                                      destination.end(), [](std::uint8_t b) { return b == GuardByte; });
    return outcome;
}

// ---------------------------------------------------------------------------------------------
// Conformance streams

TEST(fltLoad, conformanceStreamsAtFullSize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = conformancePath(c.file);
        // The bitmap is made with infoWidth and infoHeight, whereas the expected rows come from
        // width, lines and height. These are separate fields because a damaged or cut stream may
        // deliver fewer lines than its height.
        const LoadOutcome outcome = loadFile(path.c_str(), FormatJbigFile, c.infoWidth, c.infoHeight, c.planes);
        EXPECT_EQ(outcome.status, c.loadStatus);
        // Format 115 merges the planes of a stream without palette segment as Gray code.
        const Bytes raw = conformanceFile(!c.grayRaw.empty() ? c.grayRaw : c.raw);
        expectSinglePass(outcome, expectedRows(raw, c.width, c.lines, c.planes), c.height);
        // Neither value can be a leftover: loadFile stored 2 and 77 in these fields, and format
        // 115 has to replace both.
        EXPECT_EQ(outcome.rowOrder, 1);
        EXPECT_EQ(outcome.orderCode, 0);
    }
}

TEST(fltLoadBuffer, conformanceStreamsAtFullSize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        SCOPED_TRACE(c.name);
        const Bytes stream = conformanceFile(c.file);
        // The plain raw is right here for several planes too: fltLoadBuffer takes no format code
        // and merges the planes as plain binary, unlike the format 115 load of the same stream.
        const Bytes raw = conformanceFile(c.raw);
        const std::size_t imageBytes = rawLineBytes(c.width, c.planes) * c.height;
        // Smaller than imageBytes when the stream ends early. For a 600 by 400 image in one plane
        // with 350 lines delivered it would be 75 * 350 = 26250 of 30000 bytes.
        const std::size_t deliveredBytes = rawLineBytes(c.width, c.planes) * c.lines;
        const BufferOutcome outcome = loadBuffer(stream, c.width, c.height, imageBytes);
        // The buffer call has its own expected status because the two entry points judge a cut
        // stream differently: fltLoad keeps what it has and answers JbgOk, fltLoadBuffer answers
        // JbgNeedMoreData.
        EXPECT_EQ(outcome.status, c.bufferStatus);
        EXPECT_TRUE(outcome.guardIntact);
        // Guards the iterator arithmetic below, which would run past the raw data otherwise.
        ASSERT_GE(raw.size(), deliveredBytes);
        EXPECT_TRUE(
            std::equal(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(deliveredBytes), outcome.lines.begin()));
        // Lines never delivered are never written.
        EXPECT_TRUE(std::all_of(outcome.lines.begin() + static_cast<std::ptrdiff_t>(deliveredBytes),
                                outcome.lines.end(), [](std::uint8_t b) { return b == GuardByte; }));
    }
}

TEST(fltLoad, everyLowerLayerSelectedBySize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        // The list runs from the smallest layer upwards and leaves out the full size, so streams
        // with one layer skip this loop.
        for (std::size_t d = 0; d < c.layers.size(); ++d) {
            const ConformanceLayer& layer = c.layers[d];
            SCOPED_TRACE(std::string(c.name) + " layer " + std::to_string(d));
            const std::string path = conformancePath(c.file);
            // Layers come with binary raws: several planes are loaded with format 270, which
            // merges them as plain binary (the Gray merge is checked at full size).
            const std::int32_t formatCode = c.planes == 1 ? FormatJbigFile : FormatJbigPlain;
            const LoadOutcome outcome = loadFile(path.c_str(), formatCode, layer.width, layer.height, c.planes);
            EXPECT_EQ(outcome.status, JbgOk);
            // With a pass count of 0 only the chosen layer is delivered, so a lower layer looks
            // like a complete image of its own, with both pass flags and its own last line.
            expectSinglePass(outcome, expectedRows(conformanceFile(layer.raw), layer.width, layer.height, c.planes),
                             layer.height);
        }
    }
}

TEST(fltLoadBuffer, everyLowerLayerSelectedBySize)
{
    for (const ConformanceCase& c : conformanceCases()) {
        for (std::size_t d = 0; d < c.layers.size(); ++d) {
            const ConformanceLayer& layer = c.layers[d];
            SCOPED_TRACE(std::string(c.name) + " layer " + std::to_string(d));
            const Bytes raw = conformanceFile(layer.raw);
            const BufferOutcome outcome = loadBuffer(conformanceFile(c.file), layer.width, layer.height,
                                                     rawLineBytes(layer.width, c.planes) * layer.height);
            EXPECT_EQ(outcome.status, JbgOk);
            // Lower layers are expected whole, so the entire buffer is compared rather than a
            // delivered part of it.
            EXPECT_EQ(outcome.lines, raw);
            EXPECT_TRUE(outcome.guardIntact);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Progressive passes

struct PassRun {
    // Index into the sizes of the test below, where 0 is the lowest layer and 3 the full image.
    std::uint32_t layer;
    // The value 1 marks the first pass and 2 the last; 3 is a pass that is both, 0 one in between.
    std::uint32_t passFlags;
};

TEST(fltLoad, progressivePassesCarryTheirFlags)
{
    const ConformanceCase& c = conformanceCase("v70_d3_600x400_text");
    // The table below takes the three layers by index, so their number has to be certain first.
    ASSERT_EQ(c.layers.size(), 3u);
    const std::vector<ConformanceLayer> sizes = {c.layers[0], c.layers[1], c.layers[2], {c.width, c.height, c.raw}};
    // Pass counts of 0 and 1 deliver the target alone. A greater count n starts with the n - 1
    // lowest layers and then jumps to the target: 3 passes to layer 3 show layers 0, 1 and 3 and
    // skip 2. A count of -1 shows each layer up to the target, as does one that equals their
    // number. If the target is layer 0 there is one pass, whatever was asked for.
    const struct {
        std::uint32_t target;
        std::int32_t passCount;
        std::vector<PassRun> runs;
    } cases[] = {
        {3, 0, {{3, 3}}},
        {3, 1, {{3, 3}}},
        {3, 2, {{0, 1}, {3, 2}}},
        {3, 3, {{0, 1}, {1, 0}, {3, 2}}},
        {3, -1, {{0, 1}, {1, 0}, {2, 0}, {3, 2}}},
        {3, 4, {{0, 1}, {1, 0}, {2, 0}, {3, 2}}},
        {2, -1, {{0, 1}, {1, 0}, {2, 2}}},
        {0, -1, {{0, 3}}},
    };
    const std::string path = conformancePath("v70_d3_600x400_text.jbg");
    for (const auto& k : cases) {
        SCOPED_TRACE("target " + std::to_string(k.target) + ", passes " + std::to_string(k.passCount));
        const ConformanceLayer& target = sizes[k.target];
        const LoadOutcome outcome = loadFile(path.c_str(), FormatJbigFile, target.width, target.height, 1, k.passCount);
        EXPECT_EQ(outcome.status, JbgOk);
        // Runs on through the passes without being reset, while y starts again for each layer;
        // this checks the order of the passes as well as their contents.
        std::size_t next = 0;
        for (const PassRun& run : k.runs) {
            const ConformanceLayer& size = sizes[run.layer];
            const std::vector<Bytes> rows = expectedRows(conformanceFile(size.raw), size.width, size.height, 1);
            for (std::uint32_t y = 0; y < size.height; ++y, ++next) {
                ASSERT_LT(next, outcome.record.lines.size()) << "layer " << run.layer << " line " << y;
                const DeliveredLine& line = outcome.record.lines[next];
                EXPECT_EQ(line.number, y);
                EXPECT_EQ(line.flags, run.passFlags | (y == 0 ? LineFlagFirstLine : 0) |
                                          (y + 1 == size.height ? LineFlagLastLine : 0));
                // A narrower layer fills the start of the delivery buffer, the rest stays 0.
                Bytes expected = rows[y];
                // For layer 0 of a load at 600 pixels a line has 75 pixels in 10 bytes, and the
                // row of 75 bytes ends with 65 zeros. Remains of another line in the buffer would
                // show up here.
                expected.resize(line.bytes.size(), 0);
                EXPECT_EQ(line.bytes, expected) << "layer " << run.layer << " line " << y;
            }
        }
        // Catches lines delivered after the last expected pass, which the loop above would not
        // look at.
        EXPECT_EQ(next, outcome.record.lines.size());
    }
}

// ---------------------------------------------------------------------------------------------
// Format codes and palettes

TEST(fltLoad, formatCodeChoosesMergeBitOrderAndPalette)
{
    // Each row names the raw data a format code should lead to: gray picks the Gray-merged raw,
    // and reversed mirrors each of its bytes. Code 300 stands for codes without a meaning of their
    // own: they merge like format 115 but leave the palette and the bitmap's codes alone.
    const struct {
        const char* name;
        std::int32_t formatCode;
        bool gray;
        bool reversed;
        bool palette;   // the load installs a palette and sets the bitmap's codes
    } cases[] = {
        {"v48_p4_gray_coded", FormatJbigFile, true, false, true},
        {"v48_p4_gray_coded", FormatJbigPlain, false, false, false},
        {"v48_p4_gray_coded", FormatJbigBitReversed, false, true, false},
        {"v48_p4_gray_coded", 300, true, false, false},
        {"v46_p2_gradient", FormatJbigFile, true, false, true},
        {"v46_p2_gradient", FormatJbigPlain, false, false, false},
        {"v04_7x9_text", FormatJbigFile, false, false, true},
        {"v04_7x9_text", FormatJbigBitReversed, false, true, false},
        // A palette segment means plain binary planes, whatever the format code.
        {"v34_palette_p8", FormatJbigFile, false, false, true},
        {"v34_palette_p8", 300, false, false, false},
        // Beyond 8 planes there is no palette; format 115 still sets the codes.
        {"v56_p24", FormatJbigFile, false, false, false},
        {"v56_p24", FormatJbigBitReversed, false, true, false},
    };
    // The tool's notes, a COMMENT right behind the header or the palette segment, change none of it.
    const Bytes notes = {MarkerESC, 0x07, 0, 0, 0, 9, 'J', 'T', 'M', 'D', 1, 1, 2, 0x03, 0xE8};
    // The length field 0, 0, 0, 9 in the notes counts the nine bytes behind it and has to follow
    // any change to them, or the decoder would take up the stream at the wrong place.
    for (const auto& k : cases)
        for (const bool withNotes : {false, true}) {
            const ConformanceCase& c = conformanceCase(k.name);
            SCOPED_TRACE(std::string(k.name) + " format " + std::to_string(k.formatCode) +
                         (withNotes ? " with notes" : ""));
            Bytes stream = conformanceFile(c.file);
            if (withNotes) {
                // A palette segment is recognised by the letters JBG at the eighth byte behind the
                // header. The size test comes first so that a very short stream is not read past
                // its end.
                const bool palette =
                    stream.size() >= BIHSize + 10 && std::memcmp(stream.data() + BIHSize + 7, "JBG", 3) == 0;
                // The segment must stay directly behind the header to be found, so the notes go
                // behind it. Its marker and length field take 6 bytes and the length counts the
                // rest: with a length of 1028 the notes start at 20 + 6 + 1028 = 1054.
                insertAt(stream, palette ? BIHSize + 6 + readBigEndian32(stream.data() + BIHSize + 2) : BIHSize, notes);
            }
            const LoadOutcome outcome = loadBytes(stream, k.formatCode, c.width, c.height, c.planes);
            EXPECT_EQ(outcome.status, JbgOk);
            Bytes raw = conformanceFile(k.gray ? c.grayRaw : c.raw);
            if (k.reversed)
                raw = reversedBits(raw);
            expectSinglePass(outcome, expectedRows(raw, c.width, c.height, c.planes), c.height);

            // Depends on the format code alone and not on k.palette, since an image of 24 planes
            // gets its codes from format 115 without getting a palette.
            const bool codesSet = k.formatCode == FormatJbigFile;
            EXPECT_EQ(outcome.rowOrder, codesSet ? 1 : SentinelRowOrder);
            EXPECT_EQ(outcome.orderCode, codesSet ? 0 : SentinelOrderCode);
            // Only the cases without a palette are checked here; what an installed palette holds
            // is the subject of the next test.
            if (!k.palette) {
                EXPECT_EQ(outcome.palette, sentinelPalette());
                EXPECT_EQ(outcome.paletteCount, SentinelPaletteCount);
            }
            if (withNotes) {
                // Loads the same stream without the notes and compares the whole palette, so
                // sentinel bytes that one load leaves and the other overwrites would also count as
                // a difference.
                const LoadOutcome plain = loadBytes(conformanceFile(c.file), k.formatCode, c.width, c.height, c.planes);
                EXPECT_EQ(outcome.palette, plain.palette);
                EXPECT_EQ(outcome.paletteCount, plain.paletteCount);
            }
        }
}

TEST(fltLoad, installsThePaletteOfTheStreamOrOfItsPlanes)
{
    const Bytes white = {0xFF, 0xFF, 0xFF, 0x00};
    const Bytes black = {0x00, 0x00, 0x00, 0x00};
    {
        SCOPED_TRACE("one plane without palette segment: white, then black");
        const LoadOutcome outcome = loadFile(conformancePath("v04_7x9_text.jbg").c_str(), FormatJbigFile, 7, 9, 1);
        // A palette entry has four bytes, the colour in the first three, so entry 0 is bytes 0 to
        // 3 and entry 1 bytes 4 to 7.
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 4), white);
        EXPECT_EQ(Bytes(outcome.palette.begin() + 4, outcome.palette.begin() + 8), black);
    }
    {
        SCOPED_TRACE("four planes without palette segment: the kernel's default palette");
        const LoadOutcome outcome =
            loadFile(conformancePath("v48_p4_gray_coded.jbg").c_str(), FormatJbigFile, 64, 48, 4);
        // Four planes can address 2^4 = 16 entries, so only the first 64 bytes are compared;
        // nothing is claimed about the palette behind them.
        const Bytes expected = defaultPalette(4);
        EXPECT_TRUE(
            std::equal(expected.begin(), expected.begin() + 16 * KernelPaletteEntryBytes, outcome.palette.begin()));
    }
    {
        SCOPED_TRACE("eight planes: the 256 entries of the segment (LC 1028)");
        const Bytes stream = conformanceFile("v34_palette_p8.jbg");
        // The length covers 4 bytes in front of the entries and the entries themselves: 4 + 256 *
        // 4 = 1028. The test stops if the file is not built this way, because the offsets below
        // rest on it.
        ASSERT_EQ(readBigEndian32(stream.data() + BIHSize + 2), 1028u);
        const LoadOutcome outcome = loadFile(conformancePath("v34_palette_p8.jbg").c_str(), FormatJbigFile, 64, 48, 8);
        EXPECT_EQ(outcome.paletteCount, 256);
        // The entries start at 30, behind 20 header bytes and the segment's first 10. They make up
        // the whole palette array, so no sentinel byte may be left.
        EXPECT_EQ(outcome.palette, Bytes(stream.begin() + 30, stream.begin() + 30 + 1024));
    }

    // Bi-level segments: black first is installed white first, its fourth bytes staying put.
    const struct {
        // Only the colours change places: in the first case 0x11 and 0x22 stay with their
        // positions while black and white are exchanged. Black followed by grey is no such pair
        // and is installed as stored.
        const char* name;
        Bytes stored;
        Bytes installed;
    } biLevel[] = {
        {"black, white", {0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF, 0x22}, {0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22}},
        {"white, black", {0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22}, {0xFF, 0xFF, 0xFF, 0x11, 0, 0, 0, 0x22}},
        {"black, grey", {0, 0, 0, 0, 0x80, 0x80, 0x80, 0}, {0, 0, 0, 0, 0x80, 0x80, 0x80, 0}},
    };
    const ConformanceCase& c = conformanceCase("v32_palette_p1_black_white");
    for (const auto& k : biLevel) {
        SCOPED_TRACE(k.name);
        Bytes stream = conformanceFile(c.file);
        // Overwrites the two stored entries in place. Their size stays at 8 bytes, so the
        // segment's length field remains right.
        std::copy(k.stored.begin(), k.stored.end(), stream.begin() + 30);
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, c.width, c.height, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.paletteCount, 2);
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 8), k.installed);
        // The same raw serves all three cases, which states that reordering the palette does not
        // invert the pixels.
        expectSinglePass(outcome, expectedRows(conformanceFile(c.raw), c.width, c.height, 1), c.height);
    }
}

TEST(fltLoad, paletteSegmentsThatCannotBeInstalledAreRefused)
{
    const ConformanceCase& c = conformanceCase("v04_7x9_text");
    const Bytes plain = conformanceFile("v04_7x9_text.jbg");
    const Bytes twoEntries = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};
    // A valid length is 4 plus four bytes an entry, so one plane takes 12 for its two entries; 20
    // means four entries and is too many, 0 does not even cover the leading 4 bytes, and
    // 0xFFFFFFF0 announces far more than the file holds. Format 270 installs no palette but must
    // refuse a bad segment all the same.
    const struct {
        const char* name;
        Bytes segment;
        std::int32_t formatCode;
        int status;
    } cases[] = {
        {"LC 4: no entry", StreamBuilder().paletteSegment(4, 0, {}).bytes, FormatJbigFile, JbgErrCorrupt},
        {"LC 7: less than an entry", StreamBuilder().paletteSegment(7, 0, {1, 2, 3}).bytes, FormatJbigFile,
         JbgErrCorrupt},
        {"LC 0", StreamBuilder().paletteSegment(0, 0, {}).bytes, FormatJbigPlain, JbgErrCorrupt},
        {"LC 0xFFFFFFF0", StreamBuilder().paletteSegment(0xFFFFFFF0u, 0, twoEntries).bytes, FormatJbigFile,
         JbgErrCorrupt},
        {"four entries for one plane", StreamBuilder().paletteSegment(20, 0, Bytes(16, 0)).bytes, FormatJbigFile,
         JbgErrCorrupt},
        {"four entries for one plane, format 270", StreamBuilder().paletteSegment(20, 0, Bytes(16, 0)).bytes,
         FormatJbigPlain, JbgErrCorrupt},
        {"two entries", StreamBuilder().paletteSegment(12, 0, twoEntries).bytes, FormatJbigFile, JbgOk},
        // The byte beyond the last whole entry belongs to the segment, not to the stripe data.
        {"two entries and a stray byte",
         StreamBuilder().paletteSegment(13, 0, {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0x99}).bytes, FormatJbigFile, JbgOk},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes stream = plain;
        // The base stream has no segment of its own, and one is looked for only directly behind
        // the header, so it goes in there.
        insertAt(stream, BIHSize, k.segment);
        const LoadOutcome outcome = loadBytes(stream, k.formatCode, c.width, c.height, 1);
        EXPECT_EQ(outcome.status, k.status);
        // A refused segment has to end the load before the first line is delivered; an accepted
        // one must leave the decoded picture as it was, which shows that decoding resumed at the
        // right byte.
        if (k.status == JbgOk)
            expectSinglePass(outcome, expectedRows(conformanceFile(c.raw), c.width, c.height, 1), c.height);
        else
            EXPECT_TRUE(outcome.record.lines.empty());
    }

    SCOPED_TRACE("257 entries for eight planes");
    Bytes stream = conformanceFile("v34_palette_p8.jbg");
    // The new length is 4 * 257 + 4 = 1032, one entry above the 1028 in the file, and eight planes
    // can address only 256.
    writeBigEndian32(stream.data() + BIHSize + 2, 4 * 257 + 4);   // the segment's length field
    // Adds the extra entry at 20 + 10 + 1024 = 1054, right behind the old ones, so the length
    // agrees with the bytes present and the entry count is the only reason to refuse the stream.
    insertAt(stream, BIHSize + 10 + 1024, Bytes(4, 0));
    EXPECT_EQ(loadBytes(stream, FormatJbigFile, 64, 48, 8).status, JbgErrCorrupt);
}

// ---------------------------------------------------------------------------------------------
// Header retry and height recovery

TEST(fltLoad, secondHeaderTryReadsTheTwentyBytesBefore)
{
    const Bytes stream = conformanceFile("v04_7x9_text.jbg");
    Bytes file(stream.begin(), stream.begin() + BIHSize);
    // The file becomes a good header followed by 20 bytes that cannot be one. Reading from offset
    // 20 therefore fails at first and can only succeed by going back.
    file.insert(file.end(), BIHSize, 0xEE);   // fill byte 0xEE: refused
    testsupport::TempFile temp("retry.jbg");
    testsupport::writeFile(temp.path(), file);

    // Format 115 is the exception: it gets no second try, while the other codes, 0 included, do.
    const struct {
        std::int32_t formatCode;
        int status;
    } cases[] = {{FormatJbigPlain, JbgOk}, {FormatJbigBitReversed, JbgOk}, {0, JbgOk}, {FormatJbigFile, JbgErrNotJbig}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.formatCode);
        const std::int32_t handle = kernelOpen(temp.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_NE(handle, -1);
        // kernelSeek answers the new position, and the case means nothing unless reading really
        // starts behind the good header.
        ASSERT_EQ(kernelSeek(handle, BIHSize, KernelSeekStart), 20);
        std::uint8_t header[BIHSize] = {};
        EXPECT_EQ(readLoadHeader(handle, k.formatCode, header), k.status);
        if (k.status == JbgOk) {
            EXPECT_TRUE(std::equal(header, header + BIHSize, stream.begin()));
            // A seek by 0 from the current position only asks where it is. After going back by 20
            // and reading 20 the handle stands at 20 again, directly behind the header that was
            // accepted.
            EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), 20);
        }
        kernelClose(handle);
    }
}

TEST(fltLoad, refusedHeaderAtTheStartOfTheFile)
{
    // fltLoad opens the file itself, so reading starts at byte 0 and a second try has nothing
    // before it: every format code ends with JbgErrNotJbig.
    const Bytes stream = withHeader(conformanceFile("v04_7x9_text.jbg"), [](JbgHeader& h) { h.fill = 1; });
    for (std::int32_t formatCode : {FormatJbigFile, FormatJbigPlain, FormatJbigBitReversed}) {
        SCOPED_TRACE(formatCode);
        EXPECT_EQ(loadBytes(stream, formatCode, 7, 9, 1).status, JbgErrNotJbig);
    }
}

TEST(fltLoad, openHeightComesFromTheFirstNewlen)
{
    const ConformanceCase& c = conformanceCase("v42_yd_all_ones_newlen");
    // The rows do not depend on YD, so one set serves all the header values below.
    const std::vector<Bytes> rows = expectedRows(conformanceFile(c.raw), c.width, c.height, 1);
    // 0x12345 is scanned for as well, as fltInfo scans for it.
    for (std::uint32_t yd : {0xFFFFFFFFu, 0xFFFFu, 0x12345u}) {
        SCOPED_TRACE(yd);
        // Only the header is rewritten; the NEWLEN in the stream still carries the true height,
        // which is what the load has to arrive at.
        const Bytes stream = withHeader(conformanceFile(c.file), [yd](JbgHeader& h) { h.YD = yd; });
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, c.width, c.height, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        expectSinglePass(outcome, rows, c.height);
    }

    // Layers above the lowest are decoded into whole-image buffers, sized by the height the
    // scan found rather than by the open one.
    const ConformanceCase& p = conformanceCase("v58_d1_text");
    const std::vector<Bytes> progressiveRows = expectedRows(conformanceFile(p.raw), p.width, p.height, 1);
    for (std::uint32_t yd : {0xFFFFFFFFu, 0xFFFFu}) {
        SCOPED_TRACE("progressive, YD " + std::to_string(yd));
        // This stream was made with a fixed height, so the option that allows a NEWLEN has to be
        // switched on together with the open height.
        Bytes stream = withHeader(conformanceFile(p.file), [yd](JbgHeader& h) {
            h.YD = yd;
            h.options |= OptionVLENGTH;
        });
        // Placed in front of the first stripe, so the height is known to whoever scans the markers
        // before any pixel is decoded.
        insertAt(stream, BIHSize, StreamBuilder().newLength(p.height).bytes);
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, p.width, p.height, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        expectSinglePass(outcome, progressiveRows, p.height);
    }

    // The scan passes over the palette segment behind the header and puts the position back,
    // so the segment is still found and installed, and decoding starts behind it.
    const ConformanceCase& s = conformanceCase("v34_palette_p8");
    const Bytes withSegment = conformanceFile(s.file);
    // First byte behind the palette segment, counted from the start of the file: header, segment
    // head and 256 entries.
    const std::size_t segmentEnd = BIHSize + PaletteSegmentHeadSize + 256 * KernelPaletteEntryBytes;
    const Bytes entries(withSegment.begin() + BIHSize + PaletteSegmentHeadSize,
                        withSegment.begin() + static_cast<std::ptrdiff_t>(segmentEnd));
    for (std::uint32_t yd : {0xFFFFFFFFu, 0xFFFFu}) {
        SCOPED_TRACE("palette segment, YD " + std::to_string(yd));
        Bytes stream = withHeader(withSegment, [yd](JbgHeader& h) {
            h.YD = yd;
            h.options |= OptionVLENGTH;
        });
        // Here the NEWLEN cannot go directly behind the header, because it would push the palette
        // segment out of the only place where it is looked for.
        insertAt(stream, segmentEnd, StreamBuilder().newLength(s.height).bytes);
        const LoadOutcome outcome = loadBytes(stream, FormatJbigFile, s.width, s.height, 8);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.paletteCount, 256);
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 1024), entries);
        expectSinglePass(outcome, expectedRows(conformanceFile(s.raw), s.width, s.height, 8), s.height);
    }
}

TEST(fltLoad, openHeightWithoutUsableNewlen)
{
    // The streams below are all cut from this one, whose header leaves the height open and whose
    // NEWLEN would supply it.
    const Bytes original = conformanceFile("v42_yd_all_ones_newlen.jbg");
    const std::size_t newlen = findMarker(original, MarkerNEWLEN);

    Bytes abortFirst = original;
    // A NEWLEN has 6 bytes: ESC, the code and a height of four. The height is removed and the code
    // then exchanged, leaving a well-formed ABORT of two bytes in the same place.
    abortFirst.erase(abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 2,
                     abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 6);
    abortFirst[newlen + 1] = MarkerABORT;

    Bytes noNewlen = original;
    noNewlen.erase(noNewlen.begin() + static_cast<std::ptrdiff_t>(newlen),
                   noNewlen.begin() + static_cast<std::ptrdiff_t>(newlen) + 6);
    Bytes trailingData = noNewlen;
    // One byte with no marker behind it: the scan runs into the end of the file while still
    // looking for the end of a stripe.
    trailingData.push_back(0x12);

    // Keeps ESC, the code and two of the four height bytes.
    Bytes cutNewlen(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(newlen) + 4);
    // With the height left open no stripe is the last: each delivers all of its 8 lines.
    std::size_t stripes = 0;
    // Counting the markers gives the number of lines to expect. An image of 50 lines in stripes of
    // 8 needs 7 stripes, and these deliver 56 lines when nothing says that the last one is
    // shorter.
    for (std::size_t i = BIHSize; i + 1 < noNewlen.size(); ++i)
        stripes += noNewlen[i] == MarkerESC && noNewlen[i + 1] == MarkerSDNORM ? 1 : 0;

    const struct {
        const char* name;
        Bytes stream;
        int status;
        std::size_t lines;
    } cases[] = {
        {"ABORT before the NEWLEN", abortFirst, JbgFailure, 0},
        {"stripe data behind the last marker", trailingData, JbgFailure, 0},
        {"file ends inside the NEWLEN", cutNewlen, JbgFailure, 0},
        // The height stays open: the stripes decode until the file ends.
        {"no NEWLEN, ending with SDNORM", noNewlen, JbgOk, 8 * stripes},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The bitmap has the true size of the image in each case, so it is the stream and not the
        // size that decides the outcome.
        const LoadOutcome outcome = loadBytes(k.stream, FormatJbigFile, 64, 50, 1);
        EXPECT_EQ(outcome.status, k.status);
        EXPECT_EQ(outcome.record.lines.size(), k.lines);
    }
}

// ---------------------------------------------------------------------------------------------
// Failures and partial files

TEST(fltLoad, truncatedFileKeepsTheStripesCompletedBeforeTheCut)
{
    const ConformanceCase& c = conformanceCase("v13_600x400_text");
    const Bytes stream = conformanceFile(c.file);
    const std::vector<Bytes> rows = expectedRows(conformanceFile(c.raw), c.width, c.height, 1);
    // Each stripe of 50 lines ends with ESC SDNORM; cutting one byte after an SDNORM keeps
    // that stripe, cutting just before it drops it.
    std::vector<std::size_t> stripeEnds;
    for (std::size_t i = BIHSize; i + 1 < stream.size(); ++i)
        if (stream[i] == MarkerESC && stream[i + 1] == MarkerSDNORM)
            stripeEnds.push_back(i);
    // 400 lines in stripes of 50 make 8 stripes. The positions are used by index below, so the
    // count must be right.
    ASSERT_EQ(stripeEnds.size(), 8u);
    // The first, a middle and the last but one stripe. The final stripe is left out, since a cut
    // behind it would not shorten the image.
    for (std::size_t s : {std::size_t{0}, std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE("stripe " + std::to_string(s));
        for (const std::size_t cut : {stripeEnds[s] - 1, stripeEnds[s] + 2}) {
            // The first cut loses the marker and the byte in front of it, the second keeps both
            // marker bytes. For s = 3 that leaves 3 stripes with 150 lines or 4 with 200; for s =
            // 0 the first cut leaves no line at all, and the load still answers JbgOk.
            const std::size_t complete = cut > stripeEnds[s] ? s + 1 : s;
            const LoadOutcome outcome =
                loadBytes(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), FormatJbigFile,
                          c.width, c.height, 1);
            EXPECT_EQ(outcome.status, JbgOk);
            // The height passed on is that of the full image, so the check also demands that no
            // line of the shortened load is marked as the last.
            expectSinglePass(
                outcome, std::vector<Bytes>(rows.begin(), rows.begin() + 50 * static_cast<std::ptrdiff_t>(complete)),
                c.height);
        }
    }
}

TEST(fltLoad, shortReadsInTheMiddleLoseNothing)
{
    const ConformanceCase& c = conformanceCase("v13_600x400_text");
    const std::vector<Bytes> rows = expectedRows(conformanceFile(c.raw), c.width, c.height, 1);
    const std::string path = conformancePath(c.file);
    // Reads: the header, the 10 bytes looked at for a palette segment, then the chunks.
    for (std::uint32_t read : {3u, 4u, 9u}) {
        // Upper limits, in bytes, for the one read that is tampered with. The load has to go on
        // reading after a short answer instead of taking it for the end of the file.
        for (std::int32_t limit : {0, 1, 7, 1023}) {
            SCOPED_TRACE("read " + std::to_string(read) + " limited to " + std::to_string(limit));
            kernelInjectFileFault(KernelFileRead, read, limit);
            const LoadOutcome outcome = loadFile(path.c_str(), FormatJbigFile, c.width, c.height, 1);
            // Cleared straight after the load, so a fault that was never reached cannot strike in
            // a later one.
            kernelClearFileFaults();
            EXPECT_EQ(outcome.status, JbgOk);
            // A read of 0 bytes looks like the end of the file: the load ends there.
            if (limit != 0)
                expectSinglePass(outcome, rows, c.height);
        }
    }
}

TEST(fltLoad, failures)
{
    const Bytes v04 = conformanceFile("v04_7x9_text.jbg");
    const Bytes mxTooLarge = withHeader(v04, [](JbgHeader& h) { h.MX = 200; });
    const Bytes myNotZero = withHeader(v04, [](JbgHeader& h) { h.MY = 1; });
    const Bytes v32 = conformanceFile("v32_palette_p1_black_white.jbg");
    // 36 bytes are the header, the segment's first 10 bytes and 6 of its 8 entry bytes, so the cut
    // falls into the second entry.
    const Bytes cutPalette(v32.begin(), v32.begin() + 36);

    // Reads are counted from 1: the header, the look for a palette segment, then its entries or
    // the first chunk of stripe data. With an open height the scan comes before that look, so
    // there read 2 belongs to the scan. A limit of -1 makes the read fail, which has to be
    // reported, whereas a read of 0 bytes counts as the end of the file.
    const struct {
        const char* name;
        Bytes stream;
        std::uint32_t faultRead;   // 0: none
        std::int32_t faultLimit;
        int status;
    } cases[] = {
        {"file of 10 bytes", Bytes(v04.begin(), v04.begin() + 10), 0, 0, JbgErrRead},
        {"header read fails", v04, 1, -1, JbgErrRead},
        {"palette bytes read fails", v04, 2, -1, JbgErrRead},
        {"chunk read fails", v04, 3, -1, JbgErrRead},
        {"palette entries cut by the end of the file", cutPalette, 0, 0, JbgErrRead},
        {"palette entries read short", v32, 3, 5, JbgErrRead},
        {"height scan read fails", conformanceFile("v42_yd_all_ones_newlen.jbg"), 2, -1, JbgErrRead},
        {"MX above 127", mxTooLarge, 0, 0, JbgErrNotJbig},
        {"MY above 0", myNotZero, 0, 0, JbgErrUnsupported},
        {"reserved marker", conformanceFile("e01_marker_reserve.jbg"), 0, 0, JbgErrCorrupt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.faultRead != 0)
            kernelInjectFileFault(KernelFileRead, k.faultRead, k.faultLimit);
        // One bitmap size serves every case, even for streams of another size, because only the
        // failure status is checked.
        EXPECT_EQ(loadBytes(k.stream, FormatJbigFile, 64, 40, 1).status, k.status);
        kernelClearFileFaults();
    }

    SCOPED_TRACE("requests");
    KernelBitmap* bitmap = kernelCreateBitmap(7, 9, 1);
    FileInfoRecord fileInfo{};
    fileInfo.formatCode = FormatJbigFile;
    LoadOptions options{0};
    LoadRecord record;
    const std::string path = conformancePath("v04_7x9_text.jbg");
    // A request that is complete and valid. Each check below copies it and spoils a single field,
    // so the status can be put down to that field.
    LoadRequest request{path.c_str(), bitmap,  recordLine, reinterpret_cast<std::intptr_t>(&record),
                        &fileInfo,    &options};
    EXPECT_EQ(fltLoad(nullptr), JbgErrBadParameter);
    LoadRequest noName = request;
    noName.fileName = nullptr;
    EXPECT_EQ(fltLoad(&noName), JbgErrNoFileName);
    // Only the name is used; nothing is written to it, so there is no file to open.
    testsupport::TempFile missing("missing.jbg");
    LoadRequest noFile = request;
    noFile.fileName = missing.c_str();
    EXPECT_EQ(fltLoad(&noFile), JbgErrOpen);
    LoadRequest noBitmap = request;
    noBitmap.bitmap = nullptr;
    EXPECT_EQ(fltLoad(&noBitmap), JbgErrBadParameter);
    LoadRequest noCallback = request;
    noCallback.lineCallback = nullptr;
    EXPECT_EQ(fltLoad(&noCallback), JbgErrBadParameter);
    LoadRequest noInfo = request;
    noInfo.fileInfo = nullptr;
    EXPECT_EQ(fltLoad(&noInfo), JbgErrBadParameter);
    // No refused request may have reached the callback.
    EXPECT_TRUE(record.lines.empty());
    kernelDestroyBitmap(bitmap);
    EXPECT_EQ(kernelOpenFileCount(), 0u);
}

TEST(fltLoad, tinyFilesHaveNoPaletteSegment)
{
    const Bytes v01 = conformanceFile("v01_1x1_white.jbg");   // 2 bytes behind the header
    // Both files are too short for the 10 bytes that are looked at for a palette segment. That
    // must count as having no segment and not as a read error, and the bytes read while looking
    // must still reach the decoder, or the one line of the second case would be lost.
    const struct {
        const char* name;
        Bytes stream;
        std::size_t lines;
    } cases[] = {
        {"header alone", Bytes(v01.begin(), v01.begin() + BIHSize), 0},
        {"two bytes of stripe data", v01, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const LoadOutcome outcome = loadBytes(k.stream, FormatJbigFile, 1, 1, 1);
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.record.lines.size(), k.lines);
        // The white and black palette is installed even when no line follows the header.
        EXPECT_EQ(Bytes(outcome.palette.begin(), outcome.palette.begin() + 8),
                  (Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
    }
}

TEST(fltLoadBuffer, failuresAndEarlyEnds)
{
    const Bytes v04 = conformanceFile("v04_7x9_text.jbg");
    const Bytes l0Zero = withHeader(v04, [](JbgHeader& h) { h.L0 = 0; });
    const Bytes myNotZero = withHeader(v04, [](JbgHeader& h) { h.MY = 1; });
    // A header with nothing behind it is a bad parameter here, while fltLoad accepts such a file
    // and delivers no line. A stream that stops early is told from a corrupt one by
    // JbgNeedMoreData.
    const struct {
        const char* name;
        Bytes stream;
        int status;
    } cases[] = {
        {"19 bytes", Bytes(v04.begin(), v04.begin() + 19), JbgErrBadParameter},
        {"header alone", Bytes(v04.begin(), v04.begin() + 20), JbgErrBadParameter},
        {"L0 of 0", l0Zero, JbgErrNotJbig},
        {"MY above 0", myNotZero, JbgErrUnsupported},
        {"cut after the first stripe", Bytes(v04.begin(), v04.begin() + 23), JbgNeedMoreData},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Nine lines of 7 pixels, each in one byte, make the 9 bytes of the destination.
        EXPECT_EQ(loadBuffer(k.stream, 7, 9, 9).status, k.status);
    }

    std::uint8_t destination[16];
    // An address of 0 is refused for the source here and for the destination below, although the
    // other arguments are usable in both calls.
    EXPECT_EQ(fltLoadBuffer(0, 40, reinterpret_cast<std::intptr_t>(destination), 0, 7, 9, 0, 0, 0), JbgErrBadParameter);
    EXPECT_EQ(fltLoadBuffer(reinterpret_cast<std::intptr_t>(v04.data()), static_cast<std::intptr_t>(v04.size()), 0, 0,
                            7, 9, 0, 0, 0),
              JbgErrBadParameter);
}

TEST(fltLoadBuffer, negativeHeightCountsAsItsMagnitude)
{
    const ConformanceCase& c = conformanceCase("v70_d3_600x400_text");
    const Bytes stream = conformanceFile(c.file);
    // The second case shows that a layer is found by the magnitude of the height too. Its lines of
    // 300 pixels need 37.5 bytes and so take 38, which gives 38 * 200 = 7600 bytes.
    const struct {
        std::intptr_t width;
        std::intptr_t height;
        std::string raw;
        std::size_t bytes;
    } cases[] = {
        {600, -400, c.raw, 75 * 400},
        {300, -200, c.layers.at(2).raw, 38 * 200},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.height);
        const BufferOutcome outcome = loadBuffer(stream, k.width, k.height, k.bytes);
        EXPECT_EQ(outcome.status, JbgOk);
        // The same raw files as for a positive height, so the sign does not turn the picture
        // upside down.
        EXPECT_EQ(outcome.lines, conformanceFile(k.raw));
        EXPECT_TRUE(outcome.guardIntact);
    }
}

TEST(fltLoadBuffer, streamsOfMoreThan65535BytesAreNotCut)
{
    const ConformanceCase& c = conformanceCase("v13_600x400_text");
    const Bytes raw = conformanceFile(c.raw);
    // A COMMENT in front pushes the stripes past the first 65535 bytes behind the header; the
    // second length makes the first stripe's data straddle that boundary.
    for (std::uint32_t commentLength : {70000u, 65500u, 65529u}) {
        SCOPED_TRACE(commentLength);
        Bytes stream = conformanceFile(c.file);
        // The segment adds 6 bytes to the comment's length. With 70000 all stripes lie beyond the
        // boundary, with 65500 the first 29 bytes behind the comment lie before it, and with 65529
        // the stripes begin exactly 65535 bytes behind the header. The content is all 0xFF, the
        // value of ESC, so it has to be passed over by its length and not searched for markers.
        insertAt(stream, BIHSize, StreamBuilder().comment(Bytes(commentLength, 0xFF)).bytes);
        const BufferOutcome outcome = loadBuffer(stream, c.width, c.height, raw.size());
        EXPECT_EQ(outcome.status, JbgOk);
        EXPECT_EQ(outcome.lines, raw);
    }
}

// ---------------------------------------------------------------------------------------------
// Resolution enumeration over the same files

TEST(fltEnumDimensions, layersAndFailuresOfTheLoadFixtures)
{
    const Bytes v42 = conformanceFile("v42_yd_all_ones_newlen.jbg");
    Bytes abortFirst = v42;
    const std::size_t newlen = findMarker(v42, MarkerNEWLEN);
    // As in the test of the open height: the four height bytes go, and the code becomes ABORT.
    abortFirst.erase(abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 2,
                     abortFirst.begin() + static_cast<std::ptrdiff_t>(newlen) + 6);
    abortFirst[newlen + 1] = MarkerABORT;
    const Bytes refused = withHeader(conformanceFile("v70_d3_600x400_text.jbg"), [](JbgHeader& h) { h.fill = 1; });
    Bytes sdrstLast = conformanceFile("v04_7x9_text.jbg");
    // The last byte of the stream is the code of its closing marker, so this swaps the marker
    // without touching the stripe data.
    sdrstLast.back() = MarkerSDRST;
    const Bytes v70 = conformanceFile("v70_d3_600x400_text.jbg");

    // Sizes are listed from the lowest layer to the full image. Read numbers are those of this
    // function and differ from fltLoad: the failing height scan is hit at read 3 here and at read
    // 2 there. A stream cut inside its stripe data is refused here, although fltLoad would deliver
    // the stripes it holds.
    const struct {
        const char* name;
        Bytes file;
        std::uint32_t faultRead;
        int status;
        std::vector<LayerSize> pairs;
    } cases[] = {
        {"progressive", v70, 0, JbgOk, {{75, 50}, {150, 100}, {300, 200}, {600, 400}}},
        {"open height from NEWLEN", v42, 0, JbgOk, {{64, 50}}},
        {"ending with SDRST", sdrstLast, 0, JbgOk, {{7, 9}}},
        {"one byte", Bytes(1, MarkerESC), 0, JbgErrRead, {}},
        {"header cut short", StreamBuilder({.XD = 7}).cut(8).marker(MarkerSDNORM).bytes, 0, JbgErrRead, {}},
        {"height scan read fails", v42, 3, JbgErrRead, {}},
        {"cut inside stripe data", Bytes(v70.begin(), v70.end() - 3), 0, JbgErrNotJbig, {}},
        {"header refused", refused, 0, JbgErrNotJbig, {}},
        {"ABORT before the NEWLEN", abortFirst, 0, JbgFailure, {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        testsupport::TempFile file("enum.jbg");
        testsupport::writeFile(file.path(), k.file);
        std::int32_t count = -1;
        // More pairs than any case fills, preset to a size that no fixture has, so writes behind
        // the reported count are noticed too.
        std::vector<SizePair> pairs(8, SizePair{7777, 7777});
        EnumRequest request{file.c_str(), pairs.data(), &count};
        if (k.faultRead != 0)
            kernelInjectFileFault(KernelFileRead, k.faultRead, -1);
        EXPECT_EQ(fltEnumDimensions(&request), k.status);
        kernelClearFileFaults();
        EXPECT_EQ(kernelOpenFileCount(), 0u);
        // On failure neither the count nor the pairs are written.
        EXPECT_EQ(count, k.status == JbgOk ? static_cast<std::int32_t>(k.pairs.size()) : -1);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            // Pairs behind the expected ones must still hold the preset, and after a failure that
            // means all of them, because the failing cases list no sizes.
            const LayerSize expected = i < k.pairs.size() ? k.pairs[i] : LayerSize{7777, 7777};
            EXPECT_EQ(pairs[i].width, expected.width) << i;
            EXPECT_EQ(pairs[i].height, expected.height) << i;
        }
    }

    testsupport::TempFile missing("missing.jbg");
    std::int32_t count = -1;
    // The file cannot be opened, and that is reported even though there is also no array for the
    // pairs.
    EnumRequest noFile{missing.c_str(), nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&noFile), JbgErrOpen);
    EXPECT_EQ(count, -1);
}

// ---------------------------------------------------------------------------------------------
// Every allocation of a load failing in turn

std::size_t allocationsOf(const std::function<int()>& run)
{
    // The counter is read before and after, so allocations made earlier do not matter. The run has
    // to succeed, because one that stops early would give too small a count for the loops that use
    // it.
    const std::size_t before = kernelAllocationCount();
    EXPECT_EQ(run(), JbgOk);
    return kernelAllocationCount() - before;
}

TEST(fltLoad, releasesEverythingWhenAnyAllocationFails)
{
    const struct {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        int planes;
        std::int32_t passCount;
        // In that case the status differs for the first allocation only; the later ones answer
        // JbgErrNoMemory as in the other cases.
        bool scans;   // the height scan's own buffer fails with JbgFailure
    } cases[] = {
        {"v13_600x400_text", 600, 400, 1, 0, false},    {"v70_d3_600x400_text", 300, 200, 1, -1, false},
        {"v34_palette_p8", 64, 48, 8, 0, false},        {"v48_p4_gray_coded", 64, 48, 4, 0, false},
        {"v42_yd_all_ones_newlen", 64, 50, 1, 0, true}, {"v56_p24", 65, 33, 24, 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string path = conformancePath(std::string(k.name) + ".jbg");
        KernelBitmap* bitmap = kernelCreateBitmap(k.width, k.height, k.planes);
        FileInfoRecord fileInfo{};
        fileInfo.formatCode = FormatJbigFile;
        LoadOptions options{k.passCount};
        LoadRecord record;
        record.fileInfo = &fileInfo;
        record.bitmap = bitmap;
        LoadRequest request{path.c_str(), bitmap,  recordLine, reinterpret_cast<std::intptr_t>(&record),
                            &fileInfo,    &options};
        // Taken after the bitmap was created, so its blocks are part of the level that each failed
        // load has to return to.
        const std::size_t blocks = kernelOutstandingAllocations();
        // The load without a fault tells how many allocations there are to fail. This relies on
        // each repetition allocating in the same order, which holds as the request does not
        // change.
        const std::size_t count = allocationsOf([&] { return fltLoad(&request); });
        // Keeps the loop from passing without having tested anything.
        ASSERT_GT(count, 2u);
        for (std::size_t n = 1; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            // Makes the nth allocation from here on fail. It is switched off with 0 right after
            // the load, before anything else can allocate from the kernel.
            kernelFailAllocationAt(n);
            const int status = fltLoad(&request);
            kernelFailAllocationAt(0);
            if (k.scans && n == 1)
                EXPECT_EQ(status, JbgFailure);
            else
                EXPECT_EQ(status, JbgErrNoMemory);
            // Whatever was allocated before the nth request must have been given back, and the
            // file closed, whichever step the failure hit.
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
            EXPECT_EQ(kernelOpenFileCount(), 0u);
        }
        kernelDestroyBitmap(bitmap);
    }
}

// fltLoadBuffer over a whole conformance stream at its full size.
int loadWhole(const Bytes& stream, Bytes& destination, const ConformanceCase& c)
{
    // The destination must already have room for rawLineBytes times the height; unlike loadBuffer
    // there is no guard, as these tests are about memory and status.
    return fltLoadBuffer(reinterpret_cast<std::intptr_t>(stream.data()), static_cast<std::intptr_t>(stream.size()),
                         reinterpret_cast<std::intptr_t>(destination.data()), 0, c.width, c.height, 0, 0, 0);
}

TEST(fltLoadBuffer, releasesEverythingWhenAnyAllocationFails)
{
    // The streams differ in layers and planes, so different sets of buffers are in use when an
    // allocation fails.
    for (const char* name : {"v13_600x400_text", "v70_d3_600x400_text", "v68_d2_p8", "v56_p24"}) {
        SCOPED_TRACE(name);
        const ConformanceCase& c = conformanceCase(name);
        const Bytes stream = conformanceFile(c.file);
        // Ordinary heap memory of the test and not a kernel allocation, so it does not enter the
        // counts compared below.
        Bytes destination(rawLineBytes(c.width, c.planes) * c.height);
        const auto run = [&] { return loadWhole(stream, destination, c); };
        const std::size_t blocks = kernelOutstandingAllocations();
        const std::size_t count = allocationsOf(run);
        // At least two allocations are needed for a failure to leave something behind that has to
        // be released.
        ASSERT_GT(count, 1u);
        for (std::size_t n = 1; n <= count; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            kernelFailAllocationAt(n);
            EXPECT_EQ(run(), JbgErrNoMemory);
            kernelFailAllocationAt(0);
            EXPECT_EQ(kernelOutstandingAllocations(), blocks);
        }
    }
}

// Under the kernel's memory limit a decode that needs more answers JbgErrNoMemory and leaves
// nothing behind; with room enough it decodes as without a limit.
TEST(fltLoadBuffer, memoryLimitIsAnsweredWithNoMemory)
{
    for (const char* name : {"v13_600x400_text", "v70_d3_600x400_text"}) {
        SCOPED_TRACE(name);
        const ConformanceCase& c = conformanceCase(name);
        const Bytes stream = conformanceFile(c.file);
        Bytes destination(rawLineBytes(c.width, c.planes) * c.height);
        const auto run = [&] { return loadWhole(stream, destination, c); };
        const std::size_t blocks = kernelOutstandingAllocations();
        // The limit is set relative to this value, because blocks that are already outstanding
        // count towards it.
        const std::size_t bytes = kernelOutstandingBytes();
        kernelSetMemoryLimit(bytes + ContextCount);   // not even the context arrays of every layer
        EXPECT_EQ(run(), JbgErrNoMemory);
        EXPECT_EQ(kernelOutstandingAllocations(), blocks);
        // 64 << 20 adds 67108864 bytes to what is in use already, ample for an image of 600 by
        // 400.
        kernelSetMemoryLimit(bytes + (std::size_t{64} << 20));
        EXPECT_EQ(run(), JbgOk);
        // Lifts the limit again, so that it does not reach the next stream or later tests.
        kernelSetMemoryLimit(0);
        // The refused attempt used the same destination, so a full match shows that it left
        // nothing that disturbs the next decode.
        EXPECT_EQ(destination, conformanceFile(c.raw));
        EXPECT_EQ(kernelOutstandingBytes(), bytes);
    }
}

}   // namespace
