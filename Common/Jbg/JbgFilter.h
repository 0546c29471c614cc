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
 * @name Coding choices of a save
 * A host that wants a stream of another shape than the module's own sets SaveFlagEncoderSettings
 * in the save request's flags and places a JbgEncoderSettings record directly behind the
 * request in memory, as SaveRequestWithSettings lays them out. The record's first field is its
 * size: the module reads no byte past it and takes the default for every field it does not
 * reach, and ignores fields it does not know, so hosts and modules of different ages work
 * together. A module that predates the flag ignores it and writes its own shape. The flag is
 * read before the start callback runs; the kernel's start callback never sets it, nor does the
 * module itself. Without the flag (and in fltSaveBuffer, which always writes its one shape:
 * three-line template, MX 8, typical and deterministic prediction, order 3, a known height)
 * nothing changes.
 *
 * A combination the format does not allow is refused with JbgErrBadParameter before the start
 * callback runs: no file is created.
 *
 * @code
 * SaveRequestWithSettings save;
 * memset(&save, 0, sizeof save);
 * jbgDefaultEncoderSettings(&save.settings);
 * save.settings.profile = JbgProfileFax;          // a page for a fax receiver, 1728 pixels wide
 * save.settings.templateLines = 2;
 * save.settings.atMax = 127;
 * save.request.fileName = "page.jbg";
 * save.request.flags = SaveFlagEncoderSettings;
 * ... bitmap, bitsPerPixel 1, format code, callbacks ...
 * int status = fltSave(&save.request);
 * @endcode
 */
/** @{ */
/** Flags of a save: a JbgEncoderSettings record follows the request in memory. */
#define SaveFlagEncoderSettings 0x400u

/** A field of JbgEncoderSettings left to the module. */
#define JbgSettingDefault (-1)

/** The profiles of JbgEncoderSettings.profile. */
enum JbgEncoderProfile {
    JbgProfileNone = 0,
    /** Single-progression sequential coding for fax: one plane, one layer, order 0, L0 = 128,
     * no typical prediction of differential layers, no deterministic prediction, no palette
     * segment; the template, atMax, typical prediction and the height at the end as chosen.
     * Refused for more than one plane or with layers. */
    JbgProfileFax = 1
};

/** What a host asks of one save; see SaveFlagEncoderSettings. Every field but `size` may be
 * JbgSettingDefault (jbgDefaultEncoderSettings sets them all so). */
typedef struct JbgEncoderSettings JbgEncoderSettings;
struct JbgEncoderSettings {
    /** sizeof(JbgEncoderSettings) as the host was built with it; 4 or more. */
    uint32_t size;
    /** 2: the two-line template; 3 (default): the three-line one. */
    int32_t templateLines;
    /** L0, lines per stripe of the lowest layer, 1 to 65535 (larger stripes the loaders' header
     * check refuses); the default follows the image's height. */
    int32_t stripeLines;
    /** MX, 0 to 127: how far left the adaptive pixel may move (default 8); values that no move
     * can use (below 3, with the two-line template below 5) give 0. */
    int32_t atMax;
    /** 1 (default) or 0: TPBON, and TPDON with layers. */
    int32_t typicalPrediction;
    /** 1 or 0. One layer: DPON (default 1). With layers (default 0): DPON with the module's own
     * table written behind the header (DPPRIV set, DPLAST clear). */
    int32_t deterministicPrediction;
    /** Order bits 0x08 HITOLO | 0x04 SEQ | 0x02 ILEAVE | 0x01 SMID; default 3; 1, 7 and bits
     * above 0x0F are refused. */
    int32_t order;
    /** 1: one layer only; the line callback may answer JbgEndOfImage for line y, the image then
     * has y lines: the header gives headerHeight with VLENGTH, a NEWLEN segment the height.
     * Default 0. */
    int32_t heightAtEnd;
    /** With heightAtEnd: the header's height, a bound no smaller than the bitmap's, or
     * 0xFFFFFFFF; 0 = the bitmap's height. */
    uint32_t headerHeight;
    /** 1 or 0: the palette segment written or not; default: as the format code says. 0 with 2 to
     * 8 planes is refused for every format code but 270 and 271: loaded at such a code, planes
     * without a segment are read as Gray code, so the file would not load back. */
    int32_t paletteSegment;
    /** A JbgEncoderProfile; default none. */
    int32_t profile;
    /** 1: encode with both templates, atMax 0, 8, 16, 32, 64 and 127 and typical prediction on
     * and off (those fields left at their default, within the profile) and keep the smallest
     * file; the callbacks run once per trial. Not with heightAtEnd. Default 0. */
    int32_t best;
};

/** The request of fltSave followed by its settings, as SaveFlagEncoderSettings expects them. */
typedef struct SaveRequestWithSettings SaveRequestWithSettings;
struct SaveRequestWithSettings {
    SaveRequest request;
    JbgEncoderSettings settings;
};

/** Every field of `settings` to its default and its size to this header's. */
static inline void jbgDefaultEncoderSettings(JbgEncoderSettings* settings)
{
#ifdef __cplusplus
    settings->size = static_cast<uint32_t>(sizeof(JbgEncoderSettings));
#else
    settings->size = (uint32_t)sizeof(JbgEncoderSettings);
#endif
    settings->templateLines = JbgSettingDefault;
    settings->stripeLines = JbgSettingDefault;
    settings->atMax = JbgSettingDefault;
    settings->typicalPrediction = JbgSettingDefault;
    settings->deterministicPrediction = JbgSettingDefault;
    settings->order = JbgSettingDefault;
    settings->heightAtEnd = JbgSettingDefault;
    settings->headerHeight = 0;
    settings->paletteSegment = JbgSettingDefault;
    settings->profile = JbgSettingDefault;
    settings->best = JbgSettingDefault;
}
/** @} */

/**
 * Describes a JBIG file from its header without decoding it: its size, or the size of the
 * resolution layer that best fits a requested size, its bits per pixel and the bytes a bitmap of
 * that size needs. A header height of 0xFFFF or more is replaced by the first NEWLEN's, found by
 * walking the whole file. The layer: both requested sizes 0, the full size; otherwise the
 * requested width alone counts when it is not 0, else the requested height.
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
 * The height is recovered as fltInfo recovers it, so no line at or past the height fltInfo
 * reports is delivered. A bitmap exactly the size of a layer (as fltInfo reports one) gets that
 * layer; any other size, the layer its height picks.
 * @param request fileName, bitmap, lineCallback, userValue, fileInfo (formatCode only) and
 *        loadOptions (passCount only); the module opens and closes the file itself.
 * @return JbgOk; JbgErrNoFileName; JbgErrOpen; JbgErrRead; JbgErrNotJbig or JbgErrUnsupported
 *         (header refused); JbgFailure (no usable height); JbgErrNoMemory; JbgErrCorrupt
 *         (malformed stream); JbgErrBadParameter for a null request or bitmap.
 */
JBG_FILTER_API int fltLoad(LoadRequest* request);
/**
 * Decodes a complete stream held in memory into the caller's buffer, one line after another, at
 * the full size or at the resolution layer that a requested size picks.
 * Words: 1 stream, 2 its size, 3 destination buffer, 5 requested width, 6 requested height
 * (signed; its absolute value counts); 4, 7, 8, 9 are not read. Every buffer is the caller's.
 *
 * A header height of 0xFFFF or more is first replaced by the first NEWLEN's, found by walking
 * the stream as fltInfo walks a file; every size below is taken with that height.
 *
 * The layer delivered: a single-layer image (D = 0) is always delivered whole. Of a progressive
 * image, with the request first lowered to the image's size:
 *   1. the layer whose size the request is exactly (the highest of equal ones);
 *   2. else, when both are given, the layer the requested height picks by fltInfo's rule
 *      (halving the height), if its width is exactly the requested width;
 *   3. else the layer fltInfo reports for the same requested width and height.
 * So the width and height fltInfo reported, asked for again, give the layer it reported. The
 * layer delivered is never larger than the one fltInfo reports for the same request, but it is
 * smaller when rule 1 or 2 names a smaller layer than fltInfo's rule picks (5 x 40 pixels,
 * D = 2: fltInfo reports 2 x 10 for a requested width of 1, and fltLoadBuffer delivers 2 x 10
 * for the request 2 x 10, for which fltInfo reports 3 x 20, as it does for a requested width
 * of 2).
 *
 * The destination: the layer delivered, w x h pixels, is written as h lines of P x ceil(w / 8)
 * bytes, line y at byte y x P x ceil(w / 8), P being the planes (fltInfo's bitsPerPixel). A line
 * is the packed bit-plane lines of ceil(w / 8) bytes each, merged into P-bit pixels, most
 * significant bit first, plane P - 1 the top bit; the padding bits of the plane lines give
 * pixels of value 0 at the end of the line. So the destination must hold h x P x ceil(w / 8)
 * bytes of the layer delivered; a host that asks for the size fltInfo reported, or sizes the
 * destination by fltInfo's report for the same request, has that room. No byte at or past it
 * is written, and lines never decoded (a stream cut short) are not written.
 * FileInfoRecord.sizeInBytes is not this size: it describes the kernel's bitmap, whose lines of
 * w x P bits are padded to 4 bytes, and it can be smaller (9 x 9 pixels of 8 planes: 108 bytes
 * there, 144 here).
 * @return JbgOk (complete), JbgNeedMoreData (the stream ended early), JbgAborted (an ABORT
 *         segment), or an error: JbgErrBadParameter (fewer than 20 bytes, or no stream or
 *         destination), JbgErrNotJbig, JbgErrUnsupported, JbgErrNoMemory, JbgErrCorrupt (a
 *         malformed stream; also a header height of 0xFFFF or more over a stream without a usable
 *         NEWLEN, where fltInfo answers JbgFailure: nothing is written then). Test it with
 *         jbgIsError.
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
 * With SaveFlagEncoderSettings in flags, a JbgEncoderSettings record follows the request (see
 * there); without it the stream has the module's one shape.
 * @return JbgOk; a start callback's result below JbgOk, unchanged; a line callback's result other
 *         than JbgOk, unchanged (JbgEndOfImage included, unless the settings ask for the height
 *         at the end); JbgErrNoFileName; JbgErrCreate; JbgErrWrite; JbgErrBadParameter
 *         (the image is too small for the layers, or below 8 pixels in a direction; settings the
 *         format does not allow, no file then created; a page ended before its first line);
 *         JbgErrNoMemory.
 */
JBG_FILTER_API int fltSave(SaveRequest* request);
/**
 * Encodes an image held in memory into the caller's buffer (header and stripe data, no palette
 * segment). Words: 1 image rows (padded to 4 bytes), 2 BufferImageHeader, 3 output buffer, 4 size
 * word (capacity behind the first 20 bytes on entry, bytes stored on return); 5 to 9 are not
 * read. Every buffer is the caller's. The stream always has one shape (three-line template, MX 8,
 * typical and deterministic prediction, order 3); no settings record is read.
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
