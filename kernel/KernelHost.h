// The host side of our imaging kernel: what an application (the jbig tool, the tests) uses
// beside the services the filter module calls: bitmaps, loading a filter module at run time,
// the kernel's own save callbacks, and the accounting and fault switches that tests rely on.
// A host application includes this header (it brings Kernel.h) and JbgStatus.h, loads the module
// with kernelLoadFilter and calls the entry points through the FilterModule it fills; JbgFilter.h
// is needed only to name the entry points themselves.
#pragma once

#include "Kernel.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// Bitmaps. The kernel owns their rows and palette; these blocks are the kernel's own and are
// not counted among the module's allocations.

// An all-zero bitmap (white at 1 bit, black under the grey ramps) with rows top line first,
// most significant bit first, and the default palette for its depth; null when the size cannot
// be held.
JBG_KERNEL_API KernelBitmap* kernelCreateBitmap(std::uint32_t width, std::uint32_t height, std::int32_t bitsPerPixel);
JBG_KERNEL_API void kernelDestroyBitmap(KernelBitmap* bitmap);
// Row y counted from the top line of the image, whatever the bitmap's rowOrder; null outside.
JBG_KERNEL_API std::uint8_t* kernelBitmapRow(KernelBitmap* bitmap, std::uint32_t y);
// Pixel value at (x, y), y from the top, honouring bitOrder; 0 outside.
JBG_KERNEL_API std::uint32_t kernelGetPixel(const KernelBitmap* bitmap, std::uint32_t x, std::uint32_t y);
JBG_KERNEL_API void kernelSetPixel(KernelBitmap* bitmap, std::uint32_t x, std::uint32_t y, std::uint32_t value);

// The kernel's line callback for fltLoad: copies each delivered line into the bitmap given with
// it (the line's bytes, at most the bitmap's row length), honouring the bitmap's row order.
JBG_KERNEL_API int kernelLoadLine(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const std::uint8_t* line,
                                  std::uint32_t flags, std::uint32_t lineNumber, std::uint32_t lineCount,
                                  std::intptr_t userValue);

// The kernel's save callbacks over a KernelBitmap. The host passes its format code in
// relayWord1, so that the start callback can tell how the module will treat the lines.
JBG_KERNEL_API int kernelSaveStart(KernelBitmap* bitmap, LineFormat** lineFormat, std::int32_t bitsPerPixel,
                                   std::uint32_t* flags, std::uint8_t** lineBuffer, std::int32_t one,
                                   std::intptr_t relayWord1, std::intptr_t relayWord2, PaletteRecord** palette);
JBG_KERNEL_API int kernelSaveLine(KernelBitmap* bitmap, LineFormat* lineFormat, std::uint8_t* lineBuffer,
                                  std::uint32_t lineNumber, std::int32_t one, std::uint32_t flags,
                                  std::intptr_t relayWord1, std::intptr_t relayWord2, PaletteRecord* palette);
JBG_KERNEL_API int kernelSaveFinish(KernelBitmap* bitmap, LineFormat** lineFormat, std::uint32_t* flags,
                                    std::uint8_t** lineBuffer, PaletteRecord** palette);

// ---------------------------------------------------------------------------------------------
// Filter modules

using FltInfoFunction = int (*)(InfoRequest*);
using FltLoadFunction = int (*)(LoadRequest*);
using FltEnumDimensionsFunction = int (*)(EnumRequest*);
using FltGetDimensionFunction = int (*)(DimensionRequest*);
using FltSaveFunction = int (*)(SaveRequest*);
// The two buffer entry points take nine pointer-sized words.
using FltBufferFunction = int (*)(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                  std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t);

struct FilterModule {
    void* moduleHandle;
    FltInfoFunction fltInfo;
    FltLoadFunction fltLoad;
    FltBufferFunction fltLoadBuffer;
    FltEnumDimensionsFunction fltEnumDimensions;
    FltGetDimensionFunction fltGetDimension;
    FltSaveFunction fltSave;
    FltBufferFunction fltSaveBuffer;
};

// Loads a filter module and resolves its seven entry points: 1, or 0 (module cleared) when the
// module cannot be loaded or lacks an entry point; a reason goes to `error` when given.
JBG_KERNEL_API int kernelLoadFilter(const char* path, FilterModule* module, char* error, std::size_t errorSize);
JBG_KERNEL_API void kernelUnloadFilter(FilterModule* module);

// ---------------------------------------------------------------------------------------------
// Memory limit. A cap on the bytes outstanding in the allocation service, for the whole process
// (host and module alike): an allocation that would take the total above it fails, and the
// module then answers JbgErrNoMemory as for any failed allocation. 0, the default, sets no cap.
// Bitmaps the host creates with kernelCreateBitmap are the kernel's own and do not count.

JBG_KERNEL_API void kernelSetMemoryLimit(std::size_t bytes);
JBG_KERNEL_API std::size_t kernelMemoryLimit(void);
// Bytes now outstanding in the allocation service.
JBG_KERNEL_API std::size_t kernelOutstandingBytes(void);

// ---------------------------------------------------------------------------------------------
// Accounting and faults, for tests. The counters are process-wide and thread-safe.

struct KernelAllocationInfo {
    const wchar_t* sourceModule;
    int sourceLine;
    std::size_t bytes;
};

JBG_KERNEL_API std::size_t kernelOutstandingAllocations(void);
// Copies up to `capacity` records of outstanding blocks; returns how many are outstanding.
JBG_KERNEL_API std::size_t kernelListOutstanding(KernelAllocationInfo* records, std::size_t capacity);
// Allocations made so far through kernelAllocate (successful or failed).
JBG_KERNEL_API std::size_t kernelAllocationCount(void);
// Makes the n-th call of kernelAllocate from now (1 = the next one) fail; 0 switches it off.
JBG_KERNEL_API void kernelFailAllocationAt(std::size_t n);

JBG_KERNEL_API std::size_t kernelOpenFileCount(void);

enum KernelFileOperation : std::int32_t { KernelFileRead = 0, KernelFileWrite = 1 };
// The n-th call of the operation from now (1 = the next one) moves at most `limit` bytes, or
// fails with -1 when `limit` is negative. One fault per operation; a new one replaces it.
JBG_KERNEL_API void kernelInjectFileFault(KernelFileOperation operation, std::uint32_t n, std::int32_t limit);
JBG_KERNEL_API void kernelClearFileFaults(void);

}   // extern "C"
