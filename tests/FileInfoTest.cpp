// fltInfo over real files: the header check, the layer chosen for a requested size, the byte
// size, the order code, and the height recovery from a NEWLEN segment with its failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JbgFilterInternal.h"
#include "KernelHost.h"
#include "StreamBuilder.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::HeaderFields;
using testsupport::StreamBuilder;

// Stripe data with a stuffed 0xFF, ended by SDNORM.
const Bytes stripe = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0x02};

// The entries of a palette segment: white, then black.
const Bytes whiteBlack = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};

// What one fltInfo call leaves behind, so that a test can look at the status, the written-back
// request, the record and the file position after the handle is closed. A positionAfter of -1
// means that no position was taken.
struct InfoResult {
    int status = 0;
    InfoRequest request{};
    FileInfoRecord record{};
    std::int64_t positionAfter = -1;
};

// The fill covers the whole struct, not only the fields a test names, so a field that fltInfo
// skips keeps 0x5A in each of its bytes. The tests compare such fields with a second sentinel
// record, which spares them from spelling out the fill per type.
FileInfoRecord sentinelRecord()
{
    FileInfoRecord record;
    std::memset(&record, 0x5A, sizeof record);
    return record;
}

// Writes the bytes to a file, opens it as the kernel would and asks fltInfo about it.
InfoResult infoFor(const Bytes& bytes, std::uint32_t requestedWidth = 0, std::uint32_t requestedHeight = 0)
{
    testsupport::TempFile file("info.jbg");
    testsupport::writeFile(file.path(), bytes);
    InfoResult result;
    // The fill has to be in place before the call: it is what separates a field that fltInfo set
    // to 0 from one it never wrote.
    result.record = sentinelRecord();
    const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and this function
    // returns a result. After a failed open the call therefore still goes ahead with the bad
    // handle.
    EXPECT_GE(handle, 0);
    result.request = InfoRequest{handle, &result.record, requestedWidth, requestedHeight};
    result.status = fltInfo(&result.request);
    // A seek by 0 from the current position moves nothing and returns where fltInfo left the file.
    // It has to come before the close.
    result.positionAfter = kernelSeek(handle, 0, KernelSeekCurrent);
    kernelClose(handle);
    result.request.fileInfo = nullptr;   // the record moves with the result
    return result;
}

// Compares the records byte for byte, the kernel's reserved fields included, so a single stray
// write anywhere in the struct shows up.
bool untouched(const FileInfoRecord& record)
{
    const FileInfoRecord sentinel = sentinelRecord();
    return std::memcmp(&record, &sentinel, sizeof record) == 0;
}

}   // namespace

TEST(FileInfo, describesTheFileFromItsHeader)
{
    const InfoResult r = infoFor(StreamBuilder({.D = 0, .P = 1, .XD = 640, .YD = 480}).raw(stripe).bytes);
    ASSERT_EQ(r.status, JbgOk);
    EXPECT_EQ(r.record.formatCode, FormatJbigFile);
    EXPECT_EQ(r.record.width, 640u);
    EXPECT_EQ(r.record.height, 480u);
    EXPECT_EQ(r.record.bitsPerPixel, 1);
    // 640 pixels at 1 bit are 80 bytes, already a multiple of four, so no line padding enters
    // here; sizeInBytesPadsLinesToFourBytes covers the padded widths.
    EXPECT_EQ(r.record.sizeInBytes, 80u * 480u);
    EXPECT_EQ(std::wstring(r.record.formatName), L"JBIG");
    EXPECT_EQ(r.record.rowOrder, 1);
    EXPECT_EQ(r.record.orderCode, 0);
    EXPECT_EQ(r.positionAfter, 20);   // no scan: only the header was read
    EXPECT_EQ(r.request.requestedWidth, 0u);
    EXPECT_EQ(r.request.requestedHeight, 0u);
    // The kernel's further fields are left alone.
    const FileInfoRecord sentinel = sentinelRecord();
    EXPECT_EQ(std::memcmp(r.record.kernelReserved, sentinel.kernelReserved, sizeof sentinel.kernelReserved), 0);
}

TEST(FileInfo, layerChosenForTheRequestedSize)
{
    // Layer k halves both sides k times and rounds up: 1001 x 801 at k 3 gives 126 x 101. The
    // height decides only if the requested width is 0: 500 x 100 gives 500 x 400, although a
    // height of 100 alone would call for a smaller layer. The layer may be smaller than the
    // request: against 1000, a width of 1050 stays whole, while 1051 drops to 526.
    const struct {
        const char* name;
        std::uint8_t D;
        std::uint32_t XD, YD, requestedWidth, requestedHeight;
        std::uint32_t width, height, storedWidth, storedHeight;
    } cases[] = {
        {"half width", 2, 1000, 800, 500, 0, 500, 400, 500, 0},
        {"k 3 lowered to D", 2, 1000, 800, 100, 0, 250, 200, 100, 0},
        {"larger than the image", 2, 1000, 800, 2000, 0, 1000, 800, 1000, 0},
        {"only the width counts", 2, 1000, 800, 500, 100, 500, 400, 500, 100},
        {"height alone", 2, 1000, 800, 0, 200, 250, 200, 0, 200},
        {"height larger than the image", 2, 1000, 800, 0, 5000, 1000, 800, 0, 800},
        {"both larger", 2, 1000, 800, 3000, 3000, 1000, 800, 1000, 800},
        {"D 0 gives the full size", 0, 1000, 800, 10, 0, 1000, 800, 10, 0},
        {"within the tolerance", 1, 1050, 800, 1000, 0, 1050, 800, 1000, 0},
        {"just beyond the tolerance", 1, 1051, 800, 1000, 0, 526, 400, 1000, 0},
        {"odd sizes round up", 3, 1001, 801, 125, 0, 126, 101, 125, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InfoResult r = infoFor(StreamBuilder({.D = c.D, .XD = c.XD, .YD = c.YD}).raw(stripe).bytes,
                                     c.requestedWidth, c.requestedHeight);
        ASSERT_EQ(r.status, JbgOk);
        EXPECT_EQ(r.record.width, c.width);
        EXPECT_EQ(r.record.height, c.height);
        // fltInfo writes the requested size back, cut to the full image and not to the chosen
        // layer: 2000 against a width of 1000 becomes 1000, while 100 stays 100 although the layer
        // is 250 wide. A 0 stays 0.
        EXPECT_EQ(r.request.requestedWidth, c.storedWidth);
        EXPECT_EQ(r.request.requestedHeight, c.storedHeight);
    }
}

TEST(FileInfo, sizeInBytesPadsLinesToFourBytes)
{
    // A line is XD * P bits, rounded up to whole bytes and then to four. 1000 pixels at 1 bit are
    // 125 bytes, padded to 128, times 10 lines is 1280. 3 pixels at 12 bits are 36 bits, so 5
    // bytes, padded to 8, times 2 is 16.
    const struct {
        std::uint8_t P;
        std::uint32_t XD, YD, expected;
    } cases[] = {{1, 1000, 10, 1280}, {24, 5, 3, 48}, {8, 1001, 2, 2008}, {1, 1, 1, 4}, {32, 3, 1, 12}, {12, 3, 2, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.P} << " bits, " << c.XD << " x " << c.YD);
        const InfoResult r =
            infoFor(StreamBuilder({.P = c.P, .XD = c.XD, .YD = c.YD}).paletteSegment(0, whiteBlack).raw(stripe).bytes);
        ASSERT_EQ(r.status, JbgOk);
        EXPECT_EQ(r.record.sizeInBytes, c.expected);
    }
}

TEST(FileInfo, orderCodeByPlaneCount)
{
    // The position shows which files are read past the header. Only 16 planes fetch the next 10
    // bytes, segment or not, and so end at 30; the order code is the segment's 5, or 0 if stripe
    // data stands there. 12 planes give 2 from the plane count alone, and with 8 planes a
    // segment's 5 is ignored. The file without a segment holds two stripes because one is 7 bytes,
    // too few for the 10-byte read.
    const struct {
        const char* name;
        Bytes file;
        int status;
        std::int32_t orderCode;
        std::int64_t position;
    } cases[] = {
        {"12 planes", StreamBuilder({.P = 12}).raw(stripe).bytes, JbgOk, 2, 20},
        {"16 planes with palette segment", StreamBuilder({.P = 16}).paletteSegment(5, whiteBlack).raw(stripe).bytes,
         JbgOk, 5, 30},
        {"16 planes without", StreamBuilder({.P = 16}).raw(stripe).raw(stripe).bytes, JbgOk, 0, 30},
        {"8 planes with palette segment", StreamBuilder({.P = 8}).paletteSegment(5, whiteBlack).raw(stripe).bytes,
         JbgOk, 0, 20},
        {"24 planes", StreamBuilder({.P = 24}).raw(stripe).bytes, JbgOk, 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InfoResult r = infoFor(c.file);
        ASSERT_EQ(r.status, c.status);
        EXPECT_EQ(r.record.orderCode, c.orderCode);
        EXPECT_EQ(r.positionAfter, c.position);
    }
}

TEST(FileInfo, sixteenPlanesTooShortForTheSegmentHead)
{
    // 25 bytes: the 10 bytes behind the header cannot be read. The layer is described by then,
    // the rest of the record not.
    const InfoResult r =
        infoFor(StreamBuilder({.P = 16, .XD = 30, .YD = 20}).marker(MarkerCOMMENT).raw({0, 0, 0}).bytes);
    EXPECT_EQ(r.status, JbgErrRead);
    EXPECT_EQ(r.record.width, 30u);
    EXPECT_EQ(r.record.height, 20u);
    EXPECT_EQ(r.record.formatCode, FormatJbigFile);
    EXPECT_EQ(r.record.bitsPerPixel, 16);
    // The untouched() check does not fit here, since this failure comes after part of the record
    // is written. A caller that gets JbgErrRead can thus hold a record that is only half filled.
    const FileInfoRecord sentinel = sentinelRecord();
    EXPECT_EQ(r.record.rowOrder, sentinel.rowOrder);
    EXPECT_EQ(r.record.orderCode, sentinel.orderCode);
    EXPECT_EQ(r.record.sizeInBytes, sentinel.sizeInBytes);
}

TEST(FileInfo, heightRecoveredFromNewlen)
{
    // A NEWLEN inside the table is no segment.
    const Bytes dpTable = StreamBuilder().newLength(111).repeat(PrivateDPTableSize - 6, 0).bytes;
    // Heights of 0xFFFF and above in these headers set off the scan; without a NEWLEN the header's
    // value stands and the status is still JbgOk. The table case would report 111 instead of 222
    // if the scan walked into the table. Options 0x1E have bits 0x02 and 0x04 set and 0x01 clear,
    // so a table follows the header. 0x07 has 0x01 set as well, so none does, and skipping one
    // would run past the end of that 33-byte file.
    const struct {
        const char* name;
        Bytes file;
        int status;
        std::uint32_t height;
    } cases[] = {
        {"0xFFFF, NEWLEN behind the first stripe",
         StreamBuilder({.YD = 0xFFFF}).raw(stripe).newLength(500).raw(stripe).bytes, JbgOk, 500},
        {"0x12345 is scanned too", StreamBuilder({.YD = 0x12345}).raw(stripe).newLength(700).raw(stripe).bytes, JbgOk,
         700},
        {"first NEWLEN wins", StreamBuilder({.YD = 0xFFFF}).raw(stripe).newLength(300).raw(stripe).newLength(400).bytes,
         JbgOk, 300},
        {"NEWLEN directly behind the header", StreamBuilder({.YD = 0xFFFF}).newLength(321).raw(stripe).bytes, JbgOk,
         321},
        {"NEWLEN behind a palette segment",
         StreamBuilder({.YD = 0xFFFF}).paletteSegment(0, whiteBlack).newLength(99).raw(stripe).bytes, JbgOk, 99},
        {"NEWLEN behind ATMOVE and COMMENT",
         StreamBuilder({.YD = 0xFFFF}).atMove(0, 3).comment({MarkerESC, MarkerNEWLEN}).raw(stripe).newLength(42).bytes,
         JbgOk, 42},
        {"no NEWLEN, clean end", StreamBuilder({.YD = 0xFFFFFFFF}).raw(stripe).raw(stripe).bytes, JbgOk, 0xFFFFFFFF},
        {"no NEWLEN, ends with SDRST", StreamBuilder({.YD = 0xFFFF}).raw({0x01}).marker(MarkerSDRST).bytes, JbgOk,
         0xFFFF},
        {"private table stepped over",
         StreamBuilder({.YD = 0xFFFF, .options = 0x1E}).raw(dpTable).raw(stripe).newLength(222).bytes, JbgOk, 222},
        {"private table with DPLAST is no private table",
         StreamBuilder({.YD = 0xFFFF, .options = 0x07}).raw(stripe).newLength(77).bytes, JbgOk, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InfoResult r = infoFor(c.file);
        ASSERT_EQ(r.status, c.status);
        EXPECT_EQ(r.record.height, c.height);
        EXPECT_EQ(r.positionAfter, 20);   // put back behind the header
    }
}

TEST(FileInfo, recoveredHeightThenSixteenPlaneSegment)
{
    // Both reads behind the header meet in one call. The scan leaves the position at the end of
    // the file, so it must be put back to 20 before the 10 bytes of the palette segment are read;
    // otherwise that read would find nothing. The position of 30 and the order code 9 confirm the
    // order of steps.
    const InfoResult r =
        infoFor(StreamBuilder({.P = 16, .YD = 0xFFFF}).paletteSegment(9, whiteBlack).raw(stripe).newLength(123).bytes);
    ASSERT_EQ(r.status, JbgOk);
    EXPECT_EQ(r.record.height, 123u);
    EXPECT_EQ(r.record.orderCode, 9);
    EXPECT_EQ(r.positionAfter, 30);
}

TEST(FileInfo, refusedFilesLeaveTheRecordAlone)
{
    // The height scan runs before the record or the request is written, so whatever stops it
    // leaves both as they were. JbgErrRead stands for a file that ends too early to hold a header,
    // or anything behind the header and its table; JbgFailure for segments that do not add up. The
    // cut COMMENT announces 256 bytes and has 2, the cut NEWLEN has 3 of its 4 length bytes.
    const struct {
        const char* name;
        Bytes file;
        int status;
    } cases[] = {
        {"header cut", StreamBuilder(HeaderFields{}).cut(19).bytes, JbgErrRead},
        {"empty file", Bytes{}, JbgErrRead},
        {"refused header", StreamBuilder({.fill = 1}).raw(stripe).bytes, JbgErrNotJbig},
        {"nothing behind the header", StreamBuilder({.YD = 0xFFFF}).bytes, JbgErrRead},
        {"private table and nothing behind it", StreamBuilder({.YD = 0xFFFF, .options = 0x16}).repeat(1728, 0).bytes,
         JbgErrRead},
        {"ABORT before NEWLEN", StreamBuilder({.YD = 0xFFFF}).raw(stripe).marker(MarkerABORT).newLength(10).bytes,
         JbgFailure},
        {"ABORT directly behind the header", StreamBuilder({.YD = 0xFFFF}).marker(MarkerABORT).bytes, JbgFailure},
        {"stripe data without a marker at the end", StreamBuilder({.YD = 0xFFFFFFFF}).raw(stripe).raw({1, 2, 3}).bytes,
         JbgFailure},
        {"marker RESERVE", StreamBuilder({.YD = 0xFFFF}).raw(stripe).marker(MarkerRESERVE).raw(stripe).bytes,
         JbgFailure},
        {"marker above COMMENT", StreamBuilder({.YD = 0xFFFF}).raw(stripe).marker(0x08).raw(stripe).bytes, JbgFailure},
        {"COMMENT cut off",
         StreamBuilder({.YD = 0xFFFF}).raw(stripe).marker(MarkerCOMMENT).number(0x100).raw({1, 2}).bytes, JbgFailure},
        {"NEWLEN cut off", StreamBuilder({.YD = 0xFFFF}).raw(stripe).marker(MarkerNEWLEN).raw({0, 0, 1}).bytes,
         JbgFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The requested size is not 0, so that a request cleared or overwritten on the way to the
        // error is noticed below.
        const InfoResult r = infoFor(c.file, 500, 400);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(untouched(r.record));
        EXPECT_EQ(r.request.requestedWidth, 500u);
        EXPECT_EQ(r.request.requestedHeight, 400u);
    }
}

TEST(FileInfo, scanFaults)
{
    const Bytes file = StreamBuilder({.YD = 0xFFFF}).raw(stripe).newLength(500).bytes;
    // The first read is the header's, the second the scan's whole-file read.
    const struct {
        const char* name;
        KernelFileOperation operation;
        std::int32_t limit;
        int status;
    } faults[] = {
        {"scan read falls short", KernelFileRead, 10, JbgErrRead},
        {"scan read fails", KernelFileRead, -1, JbgErrRead},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        // The 2 picks the second read, which lets the header through. A limit of 10 is short of
        // the 33 bytes this file holds, and -1 makes the read fail outright.
        kernelInjectFileFault(f.operation, 2, f.limit);
        const InfoResult r = infoFor(file);
        // Cleared before the checks, so that no fault is left armed for the next case or test.
        kernelClearFileFaults();
        EXPECT_EQ(r.status, f.status);
        EXPECT_TRUE(untouched(r.record));
    }
    {
        SCOPED_TRACE("scan buffer not allocated");
        // The 1 makes the first allocation fail, and the 0 after the call turns the failure off
        // again. A missing buffer is reported as JbgFailure, not as the JbgErrRead of a failed
        // read.
        kernelFailAllocationAt(1);
        const InfoResult r = infoFor(file);
        kernelFailAllocationAt(0);
        EXPECT_EQ(r.status, JbgFailure);
        EXPECT_TRUE(untouched(r.record));
    }
    {
        SCOPED_TRACE("header read falls short");
        // 19 is one byte short of the header, so the call ends before any scan, although this
        // file's height asks for one.
        kernelInjectFileFault(KernelFileRead, 1, 19);
        const InfoResult r = infoFor(file);
        kernelClearFileFaults();
        EXPECT_EQ(r.status, JbgErrRead);
    }
}

TEST(FileInfo, missingArguments)
{
    EXPECT_EQ(fltInfo(nullptr), JbgErrBadParameter);
    // Handle and record are both bad here, and JbgErrBadParameter shows that the missing record is
    // noticed first. Once a record is set below, the same handle of -1 gives JbgErrRead.
    InfoRequest request{-1, nullptr, 0, 0};
    EXPECT_EQ(fltInfo(&request), JbgErrBadParameter);
    FileInfoRecord record = sentinelRecord();
    request.fileInfo = &record;
    EXPECT_EQ(fltInfo(&request), JbgErrRead);   // no open file behind the handle
    EXPECT_TRUE(untouched(record));
}

TEST(HeightScan, shortFilesAndTheFinalPosition)
{
    // Calls the scan directly, without fltInfo's header check in front. That is why 19 bytes give
    // JbgFailure here, while fltInfo reports JbgErrRead for a file that short.
    const struct {
        const char* name;
        Bytes file;
        int status;
        std::uint32_t height;
    } cases[] = {
        {"shorter than a header", Bytes(19, 0), JbgFailure, 7},
        {"found", StreamBuilder({.YD = 0xFFFF}).raw(stripe).newLength(9).bytes, JbgOk, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempFile file("scan.jbg");
        testsupport::writeFile(file.path(), c.file);
        const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        // 7 is a value no case has in its stream, so a 7 afterwards means that the scan did not
        // write the height.
        std::uint32_t height = 7;
        EXPECT_EQ(scanForNewLength(handle, &height), c.status);
        EXPECT_EQ(height, c.height);
        if (c.status == JbgOk) {
            // A successful scan ends at the end of the file, even if a NEWLEN was found earlier.
            // Putting the position back behind the header is left to the caller, as fltInfo does.
            EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), static_cast<std::int64_t>(c.file.size()));
        }
        kernelClose(handle);
    }
}

// The scan reads the file through a small window: every segment boundary, stuffed byte and
// table end must be found alike wherever a window edge falls, so each stream is walked with
// every window size from the smallest to one larger than the stream.
TEST(HeightScan, segmentsAcrossWindowEdges)
{
    // Filled with 0xFF here, the byte that opens a marker, so a walk that enters the table or
    // leaves it at the wrong byte meets false markers instead of harmless zeros.
    const Bytes dpTable = StreamBuilder().newLength(111).repeat(PrivateDPTableSize - 6, 0xFF).bytes;
    // Four stuffed 0xFF, two of them back to back and one right before the closing SDNORM. A
    // window edge between 0xFF and 0x00 must not make the pair look like a marker, nor the last
    // 0x00 hide the marker behind it.
    const Bytes stuffed = {0xFF, 0x00, 0x11, 0xFF, 0x00, 0xFF, 0x00, 0x22, 0xFF, 0x00, 0xFF, 0x02};
    // A height of 7 is the start value, expected wherever no NEWLEN is taken, including the clean
    // end with JbgOk. The COMMENT holds a whole NEWLEN of 9 and an ABORT: a scan that looked
    // inside would return 9 or fail instead of finding 42. The cut COMMENT announces 20 bytes and
    // has 19, so it misses its end by one.
    const struct {
        const char* name;
        Bytes file;
        int status;
        std::uint32_t height;
    } cases[] = {
        {"NEWLEN behind stripes", StreamBuilder({.YD = 0xFFFF}).raw(stripe).raw(stuffed).newLength(500).bytes, JbgOk,
         500},
        {"first NEWLEN wins", StreamBuilder({.YD = 0xFFFF}).raw(stripe).newLength(300).newLength(400).bytes, JbgOk,
         300},
        {"NEWLEN inside a COMMENT is no NEWLEN",
         StreamBuilder({.YD = 0xFFFF})
             .atMove(0, 3)
             .comment({MarkerESC, MarkerNEWLEN, 0, 0, 0, 9, MarkerESC, MarkerABORT})
             .raw(stuffed)
             .newLength(42)
             .bytes,
         JbgOk, 42},
        {"private table stepped over",
         StreamBuilder({.YD = 0xFFFF, .options = 0x1E}).raw(dpTable).raw(stripe).newLength(222).bytes, JbgOk, 222},
        {"private table and nothing behind it", StreamBuilder({.YD = 0xFFFF, .options = 0x16}).raw(dpTable).bytes,
         JbgErrRead, 7},
        {"clean end without NEWLEN", StreamBuilder({.YD = 0xFFFF}).raw(stuffed).raw(stripe).bytes, JbgOk, 7},
        {"ABORT before NEWLEN", StreamBuilder({.YD = 0xFFFF}).raw(stuffed).marker(MarkerABORT).newLength(5).bytes,
         JbgFailure, 7},
        {"stripe data ending in a lone 0xFF", StreamBuilder({.YD = 0xFFFF}).raw(stripe).raw({0x01, 0xFF}).bytes,
         JbgFailure, 7},
        {"stripe data ending in a stuffed 0xFF", StreamBuilder({.YD = 0xFFFF}).raw(stripe).raw({0xFF, 0x00}).bytes,
         JbgFailure, 7},
        {"NEWLEN cut off", StreamBuilder({.YD = 0xFFFF}).raw(stuffed).marker(MarkerNEWLEN).raw({0, 0, 1}).bytes,
         JbgFailure, 7},
        {"COMMENT cut off",
         StreamBuilder({.YD = 0xFFFF}).raw(stuffed).marker(MarkerCOMMENT).number(20).repeat(19, 0).bytes, JbgFailure,
         7},
    };
    for (const auto& c : cases) {
        testsupport::TempFile file("window.jbg");
        testsupport::writeFile(file.path(), c.file);
        // One handle serves all window sizes, and a pass usually ends at the end of the file. Each
        // scan must therefore find its own start and not rely on the position it is given.
        const std::int32_t handle = kernelOpen(file.c_str(), KernelOpenRead, KernelPermissionRead);
        ASSERT_GE(handle, 0);
        std::vector<std::uint32_t> windows;
        // Stepping the size by one shifts the window edges through the stream, so that they fall
        // at differing places within markers, lengths and stuffed pairs.
        for (std::uint32_t w = ScanChunkMinimum; w <= 48; ++w)
            windows.push_back(w);
        // The last size is one byte more than the file, so here a single window can hold the whole
        // stream.
        windows.insert(windows.end(), {1000, 1024, 1747, static_cast<std::uint32_t>(c.file.size() + 1)});
        for (const std::uint32_t w : windows) {
            SCOPED_TRACE(std::string(c.name) + ", window " + std::to_string(w));
            std::uint32_t height = 7;
            EXPECT_EQ(scanForNewLengthInChunks(handle, &height, w), c.status);
            EXPECT_EQ(height, c.height);
            // The position is at the end of the file after JbgFailure too, not only after JbgOk.
            // For JbgErrRead, which the case with nothing behind its table gives, no position is
            // promised.
            if (c.status != JbgErrRead) {
                EXPECT_EQ(kernelSeek(handle, 0, KernelSeekCurrent), static_cast<std::int64_t>(c.file.size()));
            }
        }
        kernelClose(handle);
    }
}

// At the scan's own window size, in a file several windows long: a NEWLEN and a stuffed 0xFF
// that each straddle the first window edge.
TEST(HeightScan, segmentsAcrossTheScansOwnWindowEdge)
{
    // The number of bytes between the header and the first window edge, counting the window from
    // the start of the file. With toEdge - 3 bytes of data and the 2 of SDNORM, the NEWLEN starts
    // at ScanChunkSize - 1, which leaves one byte before the edge. With toEdge - 1, the 0xFF is
    // the last byte of the first window and its 0x00 the first of the next.
    const std::size_t toEdge = ScanChunkSize - BIHSize;
    // Adds two windows of stripe data, closed by SDNORM so that the stream still ends cleanly. The
    // file thus goes on well past the edge, and the scan has to carry on over further windows
    // after it has found the height.
    const auto withTail = [](StreamBuilder builder) {
        return builder.repeat(2 * ScanChunkSize, 0x33).marker(MarkerSDNORM).bytes;
    };
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"NEWLEN 1 byte before the edge",
         withTail(StreamBuilder({.YD = 0xFFFF}).repeat(toEdge - 3, 0x5A).marker(MarkerSDNORM).newLength(0x123456))},
        {"NEWLEN 3 bytes before the edge",
         withTail(StreamBuilder({.YD = 0xFFFF}).repeat(toEdge - 5, 0x5A).marker(MarkerSDNORM).newLength(0x123456))},
        {"NEWLEN 5 bytes before the edge",
         withTail(StreamBuilder({.YD = 0xFFFF}).repeat(toEdge - 7, 0x5A).marker(MarkerSDNORM).newLength(0x123456))},
        {"stuffed 0xFF on the edge, NEWLEN behind it", withTail(StreamBuilder({.YD = 0xFFFF})
                                                                    .repeat(toEdge - 1, 0x5A)
                                                                    .raw({0xFF, 0x00, 0x01})
                                                                    .marker(MarkerSDNORM)
                                                                    .newLength(0x123456))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const InfoResult r = infoFor(c.file);
        ASSERT_EQ(r.status, JbgOk);
        // The length bytes 00, 12, 34 and 56 all differ, so one lost, repeated or swapped at the
        // edge changes the height.
        EXPECT_EQ(r.record.height, 0x123456u);
        EXPECT_EQ(r.positionAfter, 20);
    }
}
