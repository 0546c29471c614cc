/**
 * @file Kernel.h
 * The imaging kernel as the filter module sees it: its records, the callbacks they carry, and
 * the services that are the module's only way to memory, files and bitmaps.
 *
 * The module includes it, and so does a kernel that hosts the module, to implement these
 * services. A host application does not include it on its own: it includes
 * <jbgfilter/JbgFilter.h>, which brings this header, the host services of KernelHost.h and the
 * status codes of JbgStatus.h. Plain C99 as well as C++, so that a C host can use it.
 *
 * Ownership in short: every record below belongs to whoever fills the request that points to it
 * (the host); the module reads and writes the fields named for each call and keeps no pointer to
 * any of them once the call has returned.
 */
#ifndef JBGFILTER_KERNEL_H
#define JBGFILTER_KERNEL_H

#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
/* The module's and the tool's C++ sources name these types std::int32_t and so on, and have
 * always had them through this header. */
#include <cstddef>
#include <cstdint>
#endif

#if defined(JBG_KERNEL_BUILDING)
#define JBG_KERNEL_API __attribute__((visibility("default")))
#else
/** Marks the kernel's exported services; empty outside the kernel's own build. */
#define JBG_KERNEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------- */
/* Bitmaps */

/**
 * Bit order of the pixels inside a row byte. Most hosts pack the leftmost pixel into the most
 * significant bit; hosts that ask for FormatJbigBitReversed keep it in the least significant one.
 */
enum KernelBitOrder { KernelMsbFirst = 0, KernelLsbFirst = 1 };
/** The bit-order enumeration under one name in C and C++. */
typedef enum KernelBitOrder KernelBitOrder;

/** Entries a palette can hold. */
#define KernelMaxPaletteEntries 256
/** Bytes of one palette entry (blue, green, red, unused). */
#define KernelPaletteEntryBytes 4

/**
 * The kernel's bitmap. The first six fields are the ones the module touches, in this order.
 * Created and destroyed by the kernel (kernelCreateBitmap, kernelDestroyBitmap), which owns its
 * rows and palette; the module writes into it only through the line callback of a load.
 */
typedef struct KernelBitmap KernelBitmap;
struct KernelBitmap {
    int32_t headerWord;   /**< handed back to the bitmap services with the bitmap */
    uint32_t width;       /**< pixels; for a load, the width asked for */
    uint32_t height;      /**< lines; for a load, the height asked for */
    int32_t paletteCount; /**< palette entries in use */
    int32_t rowOrder;     /**< 1 = top line first in `rows`, 2 = bottom line first */
    int32_t orderCode;    /**< the kernel's code that the palette segment carries */
    /* The kernel's own fields. */
    int32_t bitsPerPixel; /**< 1 to 8, 12, 16, 24 or 32 */
    int32_t bitOrder;     /**< KernelBitOrder of the pixels inside a byte */
    size_t bytesPerRow;   /**< ceil(width * bitsPerPixel / 8), no padding */
    uint8_t* rows;        /**< height rows of bytesPerRow bytes, stored in `rowOrder` */
    uint8_t palette[KernelMaxPaletteEntries * KernelPaletteEntryBytes]; /**< 4 bytes an entry */
};

/* ------------------------------------------------------------------------------------------- */
/* File information (fltInfo) */

/** What fltInfo reports about a stream. Owned by the host; the module fills it. */
typedef struct FileInfoRecord FileInfoRecord;
struct FileInfoRecord {
    int32_t formatCode;        /**< a JbgFormatCode: FormatJbigFile, FormatJbigPlain or FormatJbigBitReversed */
    uint32_t width;            /**< pixels of the full-resolution image */
    uint32_t height;           /**< lines of the full-resolution image */
    int32_t bitsPerPixel;      /**< bits per pixel the host is asked to hold (planes, widened to a kernel depth) */
    uint32_t sizeInBytes;      /**< rows padded to 4 bytes, times height */
    wchar_t formatName[20];    /**< the format's name, zero-terminated */
    int32_t rowOrder;          /**< row order the lines are delivered in */
    int32_t orderCode;         /**< the kernel's code that the palette segment carries */
    int32_t kernelReserved[8]; /**< further fields of the kernel's, left alone by the module */
};

/** The request of fltInfo. */
typedef struct InfoRequest InfoRequest;
struct InfoRequest {
    int32_t fileHandle;       /**< opened by the host with kernelOpen; stays open, the host closes it */
    FileInfoRecord* fileInfo; /**< the host's record, filled by the module */
    uint32_t requestedWidth;  /**< in and out; 0 = none */
    uint32_t requestedHeight; /**< in and out; 0 = none */
};

/* ------------------------------------------------------------------------------------------- */
/* Loading (fltLoad) */

/** Options of a load. */
typedef struct LoadOptions LoadOptions;
struct LoadOptions {
    int32_t passCount; /**< progressive passes the caller wants to see */
};

/** Flags word of a delivered line: the line belongs to the first pass. */
#define LineFlagFirstPass 0x1u
/** Flags word of a delivered line: the line belongs to the last pass. */
#define LineFlagLastPass 0x2u
/** Flags word of a delivered line: the first line of its pass. */
#define LineFlagFirstLine 0x4u
/** Flags word of a delivered line: the last line of its pass. */
#define LineFlagLastLine 0x8u

/**
 * Receives the lines of a load, one call a line.
 * @param fileInfo the request's record
 * @param bitmap the request's bitmap
 * @param line the line's bytes, owned by the module and valid only during the call
 * @param flags LineFlag... bits
 * @param lineNumber the line's number, 0 = top
 * @param lineCount lines in this call (1)
 * @param userValue the request's userValue
 * @return JbgOk to go on; any other value drops the rest of that delivery of lines.
 */
typedef int (*LoadLineCallback)(FileInfoRecord* fileInfo, KernelBitmap* bitmap, const uint8_t* line, uint32_t flags,
                                uint32_t lineNumber, uint32_t lineCount, intptr_t userValue);

/** The request of fltLoad. Every pointer in it is the host's and stays the host's. */
typedef struct LoadRequest LoadRequest;
struct LoadRequest {
    const char* fileName;          /**< UTF-8 path; the module opens and closes the file itself */
    KernelBitmap* bitmap;          /**< handed to lineCallback; the module does not write into it */
    LoadLineCallback lineCallback; /**< receives every line (kernelLoadLine fills the bitmap) */
    intptr_t userValue;            /**< handed back to lineCallback */
    FileInfoRecord* fileInfo;      /**< only formatCode is read */
    LoadOptions* loadOptions;      /**< only passCount is read */
};

/* ------------------------------------------------------------------------------------------- */
/* Resolution enumeration (fltEnumDimensions, fltGetDimension) */

/** A width and a height in pixels. */
typedef struct SizePair SizePair;
struct SizePair {
    uint32_t width;  /**< pixels */
    uint32_t height; /**< lines */
};

/** The request of fltEnumDimensions. */
typedef struct EnumRequest EnumRequest;
struct EnumRequest {
    const char* fileName; /**< UTF-8 path; the module opens and closes the file itself */
    SizePair* sizePairs;  /**< the host's array of D + 1 pairs, or null for the count alone */
    int32_t* countWord;   /**< receives D + 1 */
};

/** The request of fltGetDimension. */
typedef struct DimensionRequest DimensionRequest;
struct DimensionRequest {
    uint32_t* widthTarget;  /**< receives the width */
    uint32_t* heightTarget; /**< receives the height */
    intptr_t unused;        /**< not read */
    uint32_t width;         /**< the width to hand back */
    uint32_t height;        /**< the height to hand back */
};

/* ------------------------------------------------------------------------------------------- */
/* Saving (fltSave, fltSaveBuffer) */

/** Flags of a save: the callbacks deliver each line once. */
#define SaveFlagLinesOnce 0x200u

/** How the save callbacks deliver lines. Owned by the callbacks (the start callback hands it out). */
typedef struct LineFormat LineFormat;
struct LineFormat {
    int32_t invertFlag;        /**< 1 = invert every byte of a delivered line */
    uint32_t lineBytes;        /**< length of a delivered line in bytes */
    int32_t kernelReserved[4]; /**< the kernel's own */
};

/** A palette as the save callbacks hand it over. Owned by the callbacks. */
typedef struct PaletteRecord PaletteRecord;
struct PaletteRecord {
    uint32_t kernelWord0;                                               /**< the kernel's own */
    uint32_t kernelWord1;                                               /**< the kernel's own */
    uint8_t entries[KernelMaxPaletteEntries * KernelPaletteEntryBytes]; /**< 4 bytes an entry */
};

/**
 * Starts a save: hands the module the line format, the line buffer and the palette, all owned by
 * the callbacks until the finish callback.
 * @return JbgOk or more means ready; anything below JbgOk stops the save, and fltSave returns it
 *         unchanged.
 */
typedef int (*SaveStartCallback)(KernelBitmap* bitmap, LineFormat** lineFormat, int32_t bitsPerPixel, uint32_t* flags,
                                 uint8_t** lineBuffer, int32_t one, intptr_t relayWord1, intptr_t relayWord2,
                                 PaletteRecord** palette);
/**
 * Puts line `lineNumber` (0 = top) into the line buffer.
 * @return JbgOk when the line is in the buffer; any other value stops the save and is returned
 *         unchanged.
 */
typedef int (*SaveLineCallback)(KernelBitmap* bitmap, LineFormat* lineFormat, uint8_t* lineBuffer, uint32_t lineNumber,
                                int32_t one, uint32_t flags, intptr_t relayWord1, intptr_t relayWord2,
                                PaletteRecord* palette);
/**
 * Ends a save, on every path once the start callback has succeeded: releases what the start
 * callback handed out.
 * @return not used.
 */
typedef int (*SaveFinishCallback)(KernelBitmap* bitmap, LineFormat** lineFormat, uint32_t* flags, uint8_t** lineBuffer,
                                  PaletteRecord** palette);

/** The request of fltSave. Every pointer in it is the host's and stays the host's. */
typedef struct SaveRequest SaveRequest;
struct SaveRequest {
    const char* fileName;    /**< UTF-8 path; created or truncated, closed before fltSave returns */
    KernelBitmap* bitmap;    /**< handed to the callbacks */
    int32_t bitsPerPixel;    /**< low 8 bits are the planes to store */
    int32_t formatCode;      /**< a JbgFormatCode */
    uint32_t flags;          /**< SaveFlagLinesOnce */
    intptr_t relayWord1;     /**< passed on to the callbacks; the kernel's callbacks take the format code here */
    intptr_t relayWord2;     /**< passed on to the callbacks */
    uint32_t layerCount;     /**< in and out: resolution layers asked for, then stored */
    uint32_t* requestedSize; /**< width then height, 0 = not given; in and out; may be null */
    SaveStartCallback startCallback;   /**< kernelSaveStart or the host's own */
    SaveFinishCallback finishCallback; /**< kernelSaveFinish or the host's own */
    SaveLineCallback lineCallback;     /**< kernelSaveLine or the host's own */
};

/** The image header of fltSaveBuffer. */
typedef struct BufferImageHeader BufferImageHeader;
struct BufferImageHeader {
    int32_t unused;       /**< not read */
    int32_t width;        /**< pixels */
    int32_t height;       /**< lines; signed, its absolute value is used */
    int16_t unused2;      /**< not read */
    int16_t bitsPerPixel; /**< low byte is the planes to store */
};

/* ------------------------------------------------------------------------------------------- */
/* Services */

/** Flags word of kernelOpen: read an existing file. */
#define KernelOpenRead 0
/** Permission word of kernelOpen: reading. */
#define KernelPermissionRead 0x100
/** Flags word of kernelOpen: read and write, created or truncated. */
#define KernelOpenReadWriteCreate 0x102
/** Permission word of kernelOpen: writing. */
#define KernelPermissionWrite 0x80

/** Origin of kernelSeek: the start of the file. */
#define KernelSeekStart 0
/** Origin of kernelSeek: the current position. */
#define KernelSeekCurrent 1
/** Origin of kernelSeek: the end of the file. */
#define KernelSeekEnd 2

/**
 * Allocates a block, tracked with the module and line that asked for it.
 * @return count * size bytes (contents undefined), or null when it cannot be had (or the memory
 *         limit is reached). The caller releases it with kernelRelease.
 */
JBG_KERNEL_API void* kernelAllocate(size_t count, size_t size, int sourceLine, const wchar_t* sourceModule);
/**
 * Releases a block of kernelAllocate.
 * @return 1, or 0 for null or a block that is not (or no longer) one of the kernel's.
 */
JBG_KERNEL_API int kernelRelease(void* block, int sourceLine, const wchar_t* sourceModule);

/** @return the first byte equal to `value` among `count` bytes from `start`, or null. */
JBG_KERNEL_API void* kernelFindByte(const void* start, int value, size_t count);
/** Copies `count` bytes; the ranges may overlap. */
JBG_KERNEL_API void kernelCopy(void* destination, const void* source, size_t count);
/** Sets `count` bytes to `value`. */
JBG_KERNEL_API void kernelFill(void* destination, int value, size_t count);

/**
 * Opens a file.
 * @param fileName UTF-8 path
 * @param flags KernelOpenRead or KernelOpenReadWriteCreate
 * @param permission KernelPermissionRead or KernelPermissionWrite
 * @return a handle, which the caller closes with kernelClose, or -1.
 */
JBG_KERNEL_API int32_t kernelOpen(const char* fileName, int32_t flags, int32_t permission);
/** Closes a handle of kernelOpen. @return 1, or 0 for a handle the kernel did not open or a failed close. */
JBG_KERNEL_API int kernelClose(int32_t handle);
/** @return bytes read: fewer near the end, 0 at the end, -1 on failure. */
JBG_KERNEL_API int32_t kernelRead(int32_t handle, void* buffer, uint32_t count);
/** @return bytes written, -1 on failure; a count of 0 ends the file at the current position. */
JBG_KERNEL_API int32_t kernelWrite(int32_t handle, const void* buffer, uint32_t count);
/**
 * Moves the position of an open file.
 * @param handle a handle of kernelOpen
 * @param offset bytes from the origin, negative towards the start
 * @param origin KernelSeekStart, KernelSeekCurrent or KernelSeekEnd
 * @return the new position from the start, or -1.
 */
JBG_KERNEL_API int64_t kernelSeek(int32_t handle, int64_t offset, int32_t origin);

/** Copies `count` palette entries (at most KernelMaxPaletteEntries) into the bitmap. @return 1, or 0 for bad arguments. */
JBG_KERNEL_API int kernelSetPalette(KernelBitmap* bitmap, const uint8_t* entries, int32_t count);
/** Gives the bitmap the default palette of its depth. @return 1, or 0 for a null bitmap. */
JBG_KERNEL_API int kernelSetDefaultPalette(KernelBitmap* bitmap);
/**
 * Maps every pixel of `source` to the nearest of `count` palette `entries` and stores the result
 * in `target` at `bitsPerPixel` (1 to 8); `target` may be `source`. The target's old rows are
 * released and replaced by rows the kernel owns.
 * @return 1, or 0 for bad arguments or no memory (target unchanged).
 */
JBG_KERNEL_API int kernelConvertColors(KernelBitmap* target, KernelBitmap* source, int32_t headerWord,
                                       int32_t bitsPerPixel, int32_t flags, const uint8_t* entries, void* reserved1,
                                       int32_t count, void* reserved2, void* reserved3);
/** Reorders the bitmap's rows in place to `rowOrder` (1 or 2). @return 1, or 0 for bad arguments or no memory. */
JBG_KERNEL_API int kernelSetRowOrder(void* reserved, KernelBitmap* bitmap, int32_t headerWord, int32_t rowOrder);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* JBGFILTER_KERNEL_H */
