// The imaging kernel as the filter module sees it: its records, the callbacks they carry,
// and the services that are the module's only way to memory, files and bitmaps. The module
// includes it, and so does a kernel that hosts the module, to implement these services. A host
// application gets it through KernelHost.h, with JbgStatus.h beside that for the names of what
// the entry points and the callbacks below return.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(JBG_KERNEL_BUILDING)
#define JBG_KERNEL_API __attribute__((visibility("default")))
#else
#define JBG_KERNEL_API
#endif

// ---------------------------------------------------------------------------------------------
// Bitmaps

// Bit order of the pixels inside a row byte: T.82 and most hosts pack the leftmost pixel into
// the most significant bit; some hosts (format code 271) keep it in the least significant one.
enum KernelBitOrder : std::int32_t { KernelMsbFirst = 0, KernelLsbFirst = 1 };

constexpr int KernelMaxPaletteEntries = 256;
constexpr int KernelPaletteEntryBytes = 4;

// The kernel's bitmap. The first six fields are the ones the module touches, in this order.
struct KernelBitmap {
    std::int32_t headerWord;     // handed back to the bitmap services with the bitmap
    std::uint32_t width;         // pixels; for a load, the width asked for
    std::uint32_t height;        // lines; for a load, the height asked for
    std::int32_t paletteCount;   // palette entries in use
    std::int32_t rowOrder;       // 1 = top line first in `rows`, 2 = bottom line first
    std::int32_t orderCode;      // the kernel's code that the palette segment carries
    // The kernel's own fields.
    std::int32_t bitsPerPixel;   // P: 1 to 8, 12, 16, 24 or 32
    std::int32_t bitOrder;       // KernelBitOrder of the pixels inside a byte
    std::size_t bytesPerRow;     // ceil(width * bitsPerPixel / 8), no padding
    std::uint8_t* rows;          // height rows of bytesPerRow bytes, stored in `rowOrder`
    std::uint8_t palette[KernelMaxPaletteEntries * KernelPaletteEntryBytes];   // 4 bytes an entry
};

// ---------------------------------------------------------------------------------------------
// File information (fltInfo)

struct FileInfoRecord {
    std::int32_t formatCode;   // 115, 270 or 271
    std::uint32_t width;
    std::uint32_t height;
    std::int32_t bitsPerPixel;
    std::uint32_t sizeInBytes;   // rows padded to 4 bytes, times height
    wchar_t formatName[20];
    std::int32_t rowOrder;
    std::int32_t orderCode;
    std::int32_t kernelReserved[8];   // further fields of the kernel's, left alone by the module
};

struct InfoRequest {
    std::int32_t fileHandle;   // opened by the kernel; stays open
    FileInfoRecord* fileInfo;
    std::uint32_t requestedWidth;    // in and out; 0 = none
    std::uint32_t requestedHeight;   // in and out; 0 = none
};

// ---------------------------------------------------------------------------------------------
// Loading (fltLoad)

struct LoadOptions {
    std::int32_t passCount;   // progressive passes the caller wants to see
};

// Flags word of a delivered line.
constexpr std::uint32_t LineFlagFirstPass = 0x1;
constexpr std::uint32_t LineFlagLastPass = 0x2;
constexpr std::uint32_t LineFlagFirstLine = 0x4;
constexpr std::uint32_t LineFlagLastLine = 0x8;

// Returns JbgOk to go on; any other value drops the rest of that delivery of lines.
using LoadLineCallback = int (*)(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const std::uint8_t* line,
                                 std::uint32_t flags, std::uint32_t lineNumber, std::uint32_t lineCount,
                                 std::intptr_t userValue);

struct LoadRequest {
    const char* fileName;   // UTF-8 path
    KernelBitmap* bitmap;
    LoadLineCallback lineCallback;
    std::intptr_t userValue;    // handed back to lineCallback
    FileInfoRecord* fileInfo;   // only formatCode is read
    LoadOptions* loadOptions;   // only passCount is read
};

// ---------------------------------------------------------------------------------------------
// Resolution enumeration (fltEnumDimensions, fltGetDimension)

struct SizePair {
    std::uint32_t width;
    std::uint32_t height;
};

struct EnumRequest {
    const char* fileName;
    SizePair* sizePairs;       // D + 1 pairs, or null for the count alone
    std::int32_t* countWord;   // receives D + 1
};

struct DimensionRequest {
    std::uint32_t* widthTarget;
    std::uint32_t* heightTarget;
    std::intptr_t unused;
    std::uint32_t width;
    std::uint32_t height;
};

// ---------------------------------------------------------------------------------------------
// Saving (fltSave, fltSaveBuffer)

constexpr std::uint32_t SaveFlagLinesOnce = 0x200;

struct LineFormat {
    std::int32_t invertFlag;   // 1 = invert every byte of a delivered line
    std::uint32_t lineBytes;   // length of a delivered line in bytes
    std::int32_t kernelReserved[4];
};

struct PaletteRecord {
    std::uint32_t kernelWord0;
    std::uint32_t kernelWord1;
    std::uint8_t entries[KernelMaxPaletteEntries * KernelPaletteEntryBytes];
};

// Start: JbgOk or more means ready; anything below JbgOk stops the save, and fltSave returns it
// unchanged. Line: JbgOk when the line is in the buffer; any other value stops the save and is
// returned unchanged. Finish: its result is not used.
using SaveStartCallback = int (*)(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel,
                                  std::uint32_t* flags, std::uint8_t** lineBuffer, std::int32_t one,
                                  std::intptr_t relayWord1, std::intptr_t relayWord2, PaletteRecord** palette);
using SaveLineCallback = int (*)(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer,
                                 std::uint32_t lineNumber, std::int32_t one, std::uint32_t flags,
                                 std::intptr_t relayWord1, std::intptr_t relayWord2, PaletteRecord* palette);
using SaveFinishCallback = int (*)(KernelBitmap* bitmap, LineFormat** lineFormat, std::uint32_t* flags,
                                   std::uint8_t** lineBuffer, PaletteRecord** palette);

struct SaveRequest {
    const char* fileName;
    KernelBitmap* bitmap;
    std::int32_t bitsPerPixel;   // low 8 bits are P
    std::int32_t formatCode;     // 115, 270 or 271
    std::uint32_t flags;         // SaveFlagLinesOnce
    std::intptr_t relayWord1;    // passed on to the callbacks; our host puts its format code here
    std::intptr_t relayWord2;
    std::uint32_t layerCount;       // in and out
    std::uint32_t* requestedSize;   // width then height, 0 = not given; in and out
    SaveStartCallback startCallback;
    SaveFinishCallback finishCallback;
    SaveLineCallback lineCallback;
};

struct BufferImageHeader {
    std::int32_t unused;
    std::int32_t width;
    std::int32_t height;   // signed; its absolute value is used
    std::int16_t unused2;
    std::int16_t bitsPerPixel;   // low byte is P
};

// ---------------------------------------------------------------------------------------------
// Services

// Flag and permission words of kernelOpen.
constexpr std::int32_t KernelOpenRead = 0;
constexpr std::int32_t KernelPermissionRead = 0x100;
constexpr std::int32_t KernelOpenReadWriteCreate = 0x102;
constexpr std::int32_t KernelPermissionWrite = 0x80;

constexpr std::int32_t KernelSeekStart = 0;
constexpr std::int32_t KernelSeekCurrent = 1;
constexpr std::int32_t KernelSeekEnd = 2;

extern "C" {

// count * size bytes (contents undefined), or null. Every block is tracked with its module and line.
JBG_KERNEL_API void* kernelAllocate(std::size_t count, std::size_t size, int sourceLine, const wchar_t* sourceModule);
JBG_KERNEL_API int kernelRelease(void* block, int sourceLine, const wchar_t* sourceModule);

JBG_KERNEL_API void* kernelFindByte(const void* start, int value, std::size_t count);
JBG_KERNEL_API void kernelCopy(void* destination, const void* source, std::size_t count);
JBG_KERNEL_API void kernelFill(void* destination, int value, std::size_t count);

// A handle, or -1. The file name is a UTF-8 path.
JBG_KERNEL_API std::int32_t kernelOpen(const char* fileName, std::int32_t flags, std::int32_t permission);
JBG_KERNEL_API int kernelClose(std::int32_t handle);
// Bytes read: fewer near the end, 0 at the end, -1 on failure.
JBG_KERNEL_API std::int32_t kernelRead(std::int32_t handle, void* buffer, std::uint32_t count);
// Bytes written, -1 on failure; a count of 0 ends the file at the current position.
JBG_KERNEL_API std::int32_t kernelWrite(std::int32_t handle, const void* buffer, std::uint32_t count);
// The new position from the start, or -1.
JBG_KERNEL_API std::int64_t kernelSeek(std::int32_t handle, std::int64_t offset, std::int32_t origin);

JBG_KERNEL_API int kernelSetPalette(KernelBitmap* bitmap, const std::uint8_t* entries, std::int32_t count);
JBG_KERNEL_API int kernelSetDefaultPalette(KernelBitmap* bitmap);
JBG_KERNEL_API int kernelConvertColors(KernelBitmap* target, KernelBitmap* source, std::int32_t headerWord,
                                       std::int32_t bitsPerPixel, std::int32_t flags, const std::uint8_t* entries,
                                       void* reserved1, std::int32_t count, void* reserved2, void* reserved3);
JBG_KERNEL_API int kernelSetRowOrder(void* reserved, KernelBitmap* bitmap, std::int32_t headerWord,
                                     std::int32_t rowOrder);

}   // extern "C"
