// Pieces of the filter interface shared by its entry points: the module's allocation wrapper,
// the height recovery and the palette-segment readers and writers.
#pragma once

#include <cstdint>

#include "JbgFilter.h"
#include "JbgFormat.h"

#define jbgFilterAllocate(count, size) kernelAllocate((count), (size), __LINE__, JBG_FILTER_MODULE)
#define jbgFilterRelease(block) kernelRelease((block), __LINE__, JBG_FILTER_MODULE)

struct JbgEncoder;

// The rest of fltSave once its request has passed the checks and `encoder` is set up for it:
// kept apart so that a test can vary what the set-up chose. Releases the encoder on every path.
int saveWithEncoder(SaveRequest* request, JbgEncoder* encoder);

// Walks the whole file for the first NEWLEN: 1 (height replaced, or unchanged when the file
// ends cleanly without one), 0 (no usable height) or JbgErrRead. Leaves the file at its end.
int scanForNewLength(std::int32_t fileHandle, std::uint32_t* height);

// Reads the palette entries of a palette segment whose first 10 bytes are in `head`.
int readPaletteSegment(LoadRequest* request, std::int32_t fileHandle, const std::uint8_t* head);
bool readPaletteEntries(std::int32_t fileHandle, std::uint8_t* entries, std::uint32_t count);
bool writePaletteEntries(std::int32_t fileHandle, const std::uint8_t* entries, std::uint32_t count);

// Reads the 20 header bytes at the file's position and checks them; for format codes other
// than FormatJbigFile a refused header is tried once more 20 bytes earlier. 1, JbgErrRead or
// JbgErrNotJbig; after a success the position is behind the header that passed.
int readLoadHeader(std::int32_t fileHandle, std::int32_t formatCode, std::uint8_t* header);

// Reads and checks the 20 header bytes where the file begins: 1, JbgErrRead or the refusal of
// the header check; the position is then behind the header.
int readFirstHeader(std::int32_t fileHandle, JbgHeader* header);
