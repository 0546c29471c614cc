/**
 * @file JbgFilter.h
 * The filter module's seven entry points as the module exports them and the imaging kernel
 * calls them.
 *
 * This is the one header a host includes, as <jbgfilter/JbgFilter.h>: it brings the records the
 * entry points take and the kernel's services (Kernel.h), the host services of the kernel,
 * kernelLoadFilter among them (KernelHost.h), and the status and format codes (JbgStatus.h). A
 * host that loads the module at run time calls the entry points through the FilterModule that
 * kernelLoadFilter fills; the declarations below name them and say what each one does. Plain C99
 * as well as C++.
 *
 * Ownership, for every entry point: the request and everything it points to belong to the
 * caller; the module allocates only through kernelAllocate and releases all of it, and closes
 * every file it opened, before it returns, on every path. Lines delivered before a failure stay
 * delivered; a file written before a failure stays on disk as far as it got.
 */
#ifndef JBGFILTER_JBGFILTER_H
#define JBGFILTER_JBGFILTER_H

#include <stdint.h>

#include "JbgStatus.h"
#include "Kernel.h"
#include "KernelHost.h"

/** Marks the module's exported entry points. */
#define JBG_FILTER_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Describes a JBIG file from its header without decoding it: its size, or the size of the
 * resolution layer that best fits a requested size, its bits per pixel and the bytes a bitmap of
 * that size needs.
 * @param request fileHandle: a file the caller opened with kernelOpen; it stays open and the
 *        caller closes it. fileInfo: the caller's record, filled on success. requestedWidth and
 *        requestedHeight: lowered to the image's size where larger.
 * @return JbgOk; JbgErrRead when the header (or a byte the height needs) cannot be read;
 *         JbgErrNotJbig or JbgErrUnsupported when the header is refused; JbgFailure when a
 *         header without a height has no usable NEWLEN; JbgErrBadParameter for a null request.
 */
JBG_FILTER_API int fltInfo(InfoRequest* request);
/**
 * Decodes a JBIG file and hands every decoded line to the request's line callback (kernelLoadLine
 * copies them into the bitmap, which the caller created large enough: fltInfo tells the size).
 * @param request fileName, bitmap, lineCallback, userValue, fileInfo (formatCode only) and
 *        loadOptions (passCount only); the module opens and closes the file itself.
 * @return JbgOk; JbgErrNoFileName; JbgErrOpen; JbgErrRead; JbgErrNotJbig or JbgErrUnsupported
 *         (header refused); JbgFailure (no usable height); JbgErrNoMemory; JbgErrCorrupt
 *         (malformed stream); JbgErrBadParameter for a null request or bitmap.
 */
JBG_FILTER_API int fltLoad(LoadRequest* request);
/**
 * Decodes a complete stream held in memory into the caller's buffer, one line after another at
 * the stream's full size or at the layer nearest the requested size.
 * Words: 1 stream, 2 its size, 3 destination buffer, 5 requested width, 6 requested height
 * (signed; its absolute value counts); 4, 7, 8, 9 are not read. Every buffer is the caller's.
 * @return JbgOk (complete), JbgNeedMoreData (the stream ended early), JbgAborted (an ABORT
 *         segment), or an error: JbgErrBadParameter (fewer than 20 bytes), JbgErrNotJbig,
 *         JbgErrUnsupported, JbgErrNoMemory, JbgErrCorrupt. Test it with jbgIsError.
 */
JBG_FILTER_API int fltLoadBuffer(intptr_t stream, intptr_t size, intptr_t destination, intptr_t word4, intptr_t width,
                                 intptr_t height, intptr_t word7, intptr_t word8, intptr_t word9);
/**
 * Lists the resolutions a progressive file holds, from the header alone: pair 0 is the smallest
 * layer, the last pair the full size.
 * @param request fileName (opened and closed by the module), sizePairs (the caller's array of
 *        D + 1 pairs, or null to ask for the count first), countWord (receives D + 1).
 * @return JbgOk; JbgErrOpen; JbgErrRead; JbgErrNotJbig (the file does not end with a complete
 *         stripe, or the header is refused); JbgFailure (no usable height). On failure neither
 *         the count nor the array is written.
 */
JBG_FILTER_API int fltEnumDimensions(EnumRequest* request);
/**
 * Stores the request's width and height where its two targets point.
 * @return JbgOk, always.
 */
JBG_FILTER_API int fltGetDimension(DimensionRequest* request);
/**
 * Encodes a bitmap as a JBIG file, with as many resolution layers as asked for. The lines come
 * from the request's callbacks (kernelSaveStart, kernelSaveLine and kernelSaveFinish over a
 * KernelBitmap); the finish callback is called on every path once the start callback succeeded.
 * @param request fileName (created or truncated, closed before the call returns), bitmap,
 *        bitsPerPixel, formatCode, flags, relayWord1 (the kernel's callbacks take the format code
 *        here), layerCount and requestedSize (in and out), the three callbacks.
 * @return JbgOk; a start callback's result below JbgOk, unchanged; a line callback's result other
 *         than JbgOk, unchanged; JbgErrNoFileName; JbgErrCreate; JbgErrWrite; JbgErrBadParameter
 *         (the image is too small for the layers, or below 8 pixels in a direction);
 *         JbgErrNoMemory.
 */
JBG_FILTER_API int fltSave(SaveRequest* request);
/**
 * Encodes an image held in memory into the caller's buffer (header and stripe data, no palette
 * segment). Words: 1 image rows (padded to 4 bytes), 2 BufferImageHeader, 3 output buffer, 4 size
 * word (capacity behind the first 20 bytes on entry, bytes stored on return); 5 to 9 are not
 * read. Every buffer is the caller's.
 * @return JbgOk; JbgErrWrite (the output buffer is too small: what fits is stored);
 *         JbgErrBadParameter (a null word, or an image too small for its layers or below 8
 *         pixels in a direction); JbgErrNoMemory.
 */
JBG_FILTER_API int fltSaveBuffer(intptr_t imageBits, intptr_t header, intptr_t outputBuffer, intptr_t sizeWord,
                                 intptr_t word5, intptr_t word6, intptr_t word7, intptr_t word8, intptr_t word9);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* JBGFILTER_JBGFILTER_H */
