// What the filter interface's entry points share and the codec never needs: the module's name
// and allocation wrapper, the header read and the height recovery, and the private palette
// segment with its readers and writers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "JbgFilter.h"
#include "JbgFormat.h"

struct OutputSink;

// Source-module name passed with every allocation and release of the filter interface.
#define JBG_FILTER_MODULE L"Common\\Jbg"

#define jbgFilterAllocate(count, size) kernelAllocate((count), (size), __LINE__, JBG_FILTER_MODULE)
#define jbgFilterRelease(block) kernelRelease((block), __LINE__, JBG_FILTER_MODULE)

// The bitmaps' `rowOrder` that the loader sets and the saver asks for: line 0 is the top line.
constexpr std::int32_t TopLineFirst = 1;

struct JbgEncoder;

// The rest of fltSave once its request has passed the checks and `encoder` is set up for it:
// kept apart so that a test can vary what the set-up chose. Releases the encoder on every path.
int saveWithEncoder(SaveRequest* request, JbgEncoder* encoder);

// What a save request asks for beyond its image: the codec's coding choices and the file's.
struct SaveChoices {
    std::int32_t paletteSegment;   // below 0: as the format code says; else 0 or 1
    bool best;                     // the smallest of the trials
    bool bestTemplate;             // best varies the template ...
    bool bestAtMax;                // ... MX ...
    bool bestTypicalPrediction;    // ... and typical prediction: those the host left open
};

// The request's settings record, when its flags announce one, as the codec's settings and the
// save's choices: JbgOk, or JbgErrBadParameter for a record too short, a value out of range or
// a palette segment left out where the load would merge the planes as Gray code (the rest of the
// combination is checked by the encoder's set-up).
int readSaveSettings(const SaveRequest* request, struct EncoderSettings* settings, SaveChoices* choices);

// ---------------------------------------------------------------------------------------------
// Header and height

// Reads the 20 header bytes at the file's position and checks them; for format codes other
// than FormatJbigFile a refused header is tried once more 20 bytes earlier. JbgOk, JbgErrRead
// or JbgErrNotJbig; after a success the position is behind the header that passed.
int readLoadHeader(std::int32_t fileHandle, std::int32_t formatCode, std::uint8_t* header);

// Reads and checks the 20 header bytes where the file begins: JbgOk, JbgErrRead or
// JbgErrNotJbig; the position is then behind the header.
int readFirstHeader(std::int32_t fileHandle, JbgHeader* header);

// A writer that learns the height only at the end puts 0xFFFF or 0xFFFFFFFF in the header;
// fltInfo, fltEnumDimensions, fltLoad and fltLoadBuffer all look for the first NEWLEN for any
// height from the shorter of those on. The loaders must never set up for more lines than fltInfo
// reports, or a host that sized its destination from fltInfo is written past; and the layers a
// host is offered must be the sizes fltInfo gives for them.
constexpr std::uint32_t OpenHeightShort = 0xFFFF;

inline bool heightToRecover(std::uint32_t height)
{
    return height >= OpenHeightShort;
}

// Walks a whole stream in memory, header first, for the first NEWLEN: JbgOk (height replaced,
// or unchanged when the stream ends cleanly without one), JbgFailure (no usable height) or
// JbgErrRead (nothing behind the header and its private prediction table).
int findNewLength(const std::uint8_t* stream, std::size_t size, std::uint32_t* height);

// Walks the file for the first NEWLEN, as findNewLength does, through one buffer of at most
// ScanChunkSize bytes whatever the file's size: JbgOk, JbgFailure (also when that buffer cannot
// be had) or JbgErrRead. Leaves the file at its end, except after a failed read.
int scanForNewLength(std::int32_t fileHandle, std::uint32_t* height);

// The file's bytes the height scan holds at once. Large enough that a scan of a large file makes
// few reads; a window never needs more than the header.
constexpr std::uint32_t ScanChunkSize = 64 * 1024;
constexpr std::uint32_t ScanChunkMinimum = BIHSize;

// scanForNewLength with a buffer of `chunkBytes` (at least ScanChunkMinimum), so that a test can
// put segment boundaries on every side of a chunk's edge.
int scanForNewLengthInChunks(std::int32_t fileHandle, std::uint32_t* height, std::uint32_t chunkBytes);

// The height scan for a caller that reads on: the file position is put back where it was, so
// that whatever follows the header is read from there. Results as scanForNewLength's.
int recoverHeight(std::int32_t fileHandle, std::uint32_t* height);

// The resolution layer that a requested size picks, as fltInfo reports it and fltLoadBuffer
// delivers it: `halvings` below the full size.
struct LayerChoice {
    std::uint32_t width;
    std::uint32_t height;
    unsigned halvings;
};

// Both requested sizes 0: the full size. Otherwise the requested width alone counts when it is
// given, else the height; D bounds the halvings. The requested sizes are lowered to the
// image's in place. `header` holds the recovered height.
LayerChoice chooseLayer(const JbgHeader& header, std::uint32_t* requestedWidth, std::uint32_t* requestedHeight);

// ---------------------------------------------------------------------------------------------
// The private palette segment: a COMMENT tagged "JBG" directly behind the header, whose LC
// counts the order-code byte, the tag and the palette entries.

constexpr std::size_t PaletteSegmentHeadSize = JbgPaletteSegmentHeadBytes;
constexpr std::size_t PaletteSegmentLCOffset = JbgPaletteSegmentLCOffset;
constexpr std::size_t PaletteSegmentOrderCodeOffset = JbgPaletteSegmentOrderCodeOffset;
constexpr std::size_t PaletteSegmentTagOffset = JbgPaletteSegmentTagOffset;
constexpr std::uint8_t PaletteSegmentTag[3] = {'J', 'B', 'G'};
constexpr std::uint32_t PaletteSegmentFixedLength = JbgPaletteSegmentFixedLength;
// A segment shorter than one entry carries no palette at all.
static_assert(JbgPaletteEntryBytes == KernelPaletteEntryBytes, "one palette entry layout");
constexpr std::uint32_t PaletteSegmentMinLength = PaletteSegmentFixedLength + KernelPaletteEntryBytes;

// The tag alone tells the segment: the marker bytes and the order code are not checked.
inline bool isPaletteSegment(const std::uint8_t* head)
{
    return head[PaletteSegmentTagOffset] == PaletteSegmentTag[0] &&
           head[PaletteSegmentTagOffset + 1] == PaletteSegmentTag[1] &&
           head[PaletteSegmentTagOffset + 2] == PaletteSegmentTag[2];
}

inline std::uint32_t paletteSegmentLC(const std::uint8_t* head)
{
    return readBigEndian32(head + PaletteSegmentLCOffset);
}

// LC of a segment holding `entries` palette entries.
inline std::uint32_t paletteLCFor(std::uint32_t entries)
{
    return PaletteSegmentFixedLength + entries * KernelPaletteEntryBytes;
}

// Whole palette entries in a segment of this LC, which is at least PaletteSegmentMinLength.
inline std::uint32_t paletteEntriesIn(std::uint32_t LC)
{
    return (LC - PaletteSegmentFixedLength) / KernelPaletteEntryBytes;
}

// A bi-level palette stored black first: the first three bytes of entry 0 are 0, those of
// entry 1 are 0xFF. The fourth bytes are not interpreted.
inline bool isBlackThenWhite(const std::uint8_t* entries)
{
    const std::uint8_t* white = entries + KernelPaletteEntryBytes;
    return entries[0] == 0x00 && entries[1] == 0x00 && entries[2] == 0x00 && white[0] == 0xFF && white[1] == 0xFF &&
           white[2] == 0xFF;
}

// Reads the palette entries of a palette segment whose first 10 bytes are in `head`: JbgOk,
// JbgErrCorrupt (no entry, or more than the kernel holds), JbgErrNoMemory or JbgErrRead.
int readPaletteSegment(LoadRequest* request, std::int32_t fileHandle, const std::uint8_t* head);
bool readPaletteEntries(std::int32_t fileHandle, std::uint8_t* entries, std::uint32_t count);
// JbgOk, or JbgErrWrite when the entries are missing or the file takes fewer bytes.
int writePaletteEntries(OutputSink* sink, const std::uint8_t* entries, std::uint32_t count);
