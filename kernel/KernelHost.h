/**
 * @file KernelHost.h
 * The host side of our imaging kernel: what an application uses beside the services the filter
 * module calls: bitmaps, loading a filter module at run time, the kernel's own line and save
 * callbacks, and the memory limit.
 *
 * A host does not include it on its own: <jbgfilter/JbgFilter.h> brings it, with Kernel.h and
 * the status codes. The host loads the module with kernelLoadFilter and calls the entry points
 * through the FilterModule it fills. Plain C99 as well as C++.
 */
#ifndef JBGFILTER_KERNELHOST_H
#define JBGFILTER_KERNELHOST_H

#include "Kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------- */
/* Bitmaps. The kernel owns their rows and palette; these blocks are the kernel's own and are
 * not counted among the module's allocations. */

/**
 * Creates a bitmap.
 * @param width pixels
 * @param height lines
 * @param bitsPerPixel 1 to 8, 12, 16, 24 or 32
 * @return an all-zero bitmap (white at 1 bit, black under the grey ramps) with rows top line
 *         first, most significant bit first, and the default palette for its depth; null when
 *         the depth is not one of these or the size cannot be held. The caller releases it with
 *         kernelDestroyBitmap.
 */
JBG_KERNEL_API KernelBitmap* kernelCreateBitmap(uint32_t width, uint32_t height, int32_t bitsPerPixel);
/** Releases a bitmap of kernelCreateBitmap and its rows; null is accepted. */
JBG_KERNEL_API void kernelDestroyBitmap(KernelBitmap* bitmap);
/**
 * @return row `y` counted from the top line of the image, whatever the bitmap's rowOrder
 *         (bytesPerRow bytes, owned by the bitmap); null outside.
 */
JBG_KERNEL_API uint8_t* kernelBitmapRow(KernelBitmap* bitmap, uint32_t y);
/** @return the pixel value at (x, y), y from the top, honouring bitOrder; 0 outside. */
JBG_KERNEL_API uint32_t kernelGetPixel(const KernelBitmap* bitmap, uint32_t x, uint32_t y);
/** Sets the pixel at (x, y), y from the top, honouring bitOrder; nothing outside. */
JBG_KERNEL_API void kernelSetPixel(KernelBitmap* bitmap, uint32_t x, uint32_t y, uint32_t value);

/**
 * The kernel's line callback for fltLoad (a LoadLineCallback): copies each delivered line into
 * the bitmap given with it (the line's bytes, at most the bitmap's row length), honouring the
 * bitmap's row order; lines below the bitmap are dropped.
 * @return 1, or 0 for a null bitmap or line.
 */
JBG_KERNEL_API int kernelLoadLine(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const uint8_t* line, uint32_t flags,
                                  uint32_t lineNumber, uint32_t lineCount, intptr_t userValue);

/**
 * The kernel's save callbacks over a KernelBitmap (a SaveStartCallback): the host passes its
 * format code in relayWord1, so that the start callback can tell how the module will treat the
 * lines. Allocates the line format, line buffer and palette that kernelSaveFinish releases.
 * @return 1; JbgErrBadParameter (-13) for a missing argument or a depth other than the bitmap's
 *         (the one conversion offered: format 270 at 3 bits, which the module makes itself);
 *         JbgErrNoMemory (-1) when the line format, line buffer or palette cannot be allocated.
 *         Every failure is negative, so fltSave, which passes it up unchanged, answers a status
 *         that jbgIsError counts.
 */
JBG_KERNEL_API int kernelSaveStart(KernelBitmap* bitmap, LineFormat** lineFormat, int32_t bitsPerPixel, uint32_t* flags,
                                   uint8_t** lineBuffer, int32_t one, intptr_t relayWord1, intptr_t relayWord2,
                                   PaletteRecord** palette);
/** The kernel's SaveLineCallback: copies row `lineNumber` into the line buffer. @return 1, or 0 outside the bitmap. */
JBG_KERNEL_API int kernelSaveLine(KernelBitmap* bitmap, LineFormat* lineFormat, uint8_t* lineBuffer,
                                  uint32_t lineNumber, int32_t one, uint32_t flags, intptr_t relayWord1,
                                  intptr_t relayWord2, PaletteRecord* palette);
/** The kernel's SaveFinishCallback: releases what kernelSaveStart handed out and clears the pointers. @return 1. */
JBG_KERNEL_API int kernelSaveFinish(KernelBitmap* bitmap, LineFormat** lineFormat, uint32_t* flags,
                                    uint8_t** lineBuffer, PaletteRecord** palette);

/* ------------------------------------------------------------------------------------------- */
/* Filter modules */

/** fltInfo as loaded. */
typedef int (*FltInfoFunction)(InfoRequest*);
/** fltLoad as loaded. */
typedef int (*FltLoadFunction)(LoadRequest*);
/** fltEnumDimensions as loaded. */
typedef int (*FltEnumDimensionsFunction)(EnumRequest*);
/** fltGetDimension as loaded. */
typedef int (*FltGetDimensionFunction)(DimensionRequest*);
/** fltSave as loaded. */
typedef int (*FltSaveFunction)(SaveRequest*);
/** fltLoadBuffer and fltSaveBuffer as loaded: the two buffer entry points take nine pointer-sized words. */
typedef int (*FltBufferFunction)(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                                 intptr_t);

/** A loaded filter module and its seven entry points. Filled by kernelLoadFilter, emptied by kernelUnloadFilter. */
typedef struct FilterModule FilterModule;
struct FilterModule {
    void* moduleHandle;                          /**< the loader's handle */
    FltInfoFunction fltInfo;                     /**< see fltInfo in JbgFilter.h */
    FltLoadFunction fltLoad;                     /**< see fltLoad */
    FltBufferFunction fltLoadBuffer;             /**< see fltLoadBuffer */
    FltEnumDimensionsFunction fltEnumDimensions; /**< see fltEnumDimensions */
    FltGetDimensionFunction fltGetDimension;     /**< see fltGetDimension */
    FltSaveFunction fltSave;                     /**< see fltSave */
    FltBufferFunction fltSaveBuffer;             /**< see fltSaveBuffer */
};

/**
 * Loads a filter module and resolves its seven entry points.
 * @param path the module's file
 * @param module filled on success, cleared on failure
 * @param error receives a reason on failure when not null
 * @param errorSize bytes at `error`
 * @return 1, or 0 (module cleared) when the module cannot be loaded or lacks an entry point.
 *         On success the module stays loaded until kernelUnloadFilter.
 */
JBG_KERNEL_API int kernelLoadFilter(const char* path, FilterModule* module, char* error, size_t errorSize);
/** Unloads a module of kernelLoadFilter and clears the record; a cleared record is accepted. */
JBG_KERNEL_API void kernelUnloadFilter(FilterModule* module);

/* ------------------------------------------------------------------------------------------- */
/* Memory limit. A cap on the bytes outstanding in the allocation service, for the whole process
 * (host and module alike): an allocation that would take the total above it fails, and the
 * module then answers JbgErrNoMemory as for any failed allocation. 0, the default, sets no cap.
 * Bitmaps the host creates with kernelCreateBitmap are the kernel's own and do not count. */

/** Sets the cap in bytes; 0 removes it. */
JBG_KERNEL_API void kernelSetMemoryLimit(size_t bytes);
/** @return the cap in bytes, 0 for none. */
JBG_KERNEL_API size_t kernelMemoryLimit(void);
/** @return bytes now outstanding in the allocation service. */
JBG_KERNEL_API size_t kernelOutstandingBytes(void);

/* ------------------------------------------------------------------------------------------- */
/* Statuses in words, for hosts that report a failed entry point to a person. */

/**
 * @return the status code's name as JbgStatus.h spells it ("JbgErrCorrupt"), or "unknown status"
 *         for a value that is not one of them. A static string; never null.
 */
JBG_KERNEL_API const char* kernelStatusName(int status);
/**
 * @return what the status means to a person, in a few lowercase words ("corrupt stream"), the
 *         text the jbig tool prints; "unknown status" for a value that is not a status code.
 *         A static string; never null.
 */
JBG_KERNEL_API const char* kernelStatusText(int status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* JBGFILTER_KERNELHOST_H */
