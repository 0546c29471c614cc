/**
 * @file JbgStatus.h
 * The status codes every entry point and every codec operation returns, the three rules by which
 * callers test them, and the format codes a host puts in its requests: one definition for the
 * module and for the hosts that call it. <jbgfilter/JbgFilter.h> brings it. Plain C99 as well
 * as C++.
 */
#ifndef JBGFILTER_JBGSTATUS_H
#define JBGFILTER_JBGSTATUS_H

/** Nothing throws across a module boundary: every operation answers with one of these. */
enum JbgStatus {
    JbgOk = 1,                /**< done */
    JbgFailure = 0,           /**< no usable height: a header without one and no NEWLEN behind it */
    JbgNeedMoreData = 105,    /**< the stream ended before the image was complete */
    JbgAborted = 106,         /**< the stream carries an ABORT segment */
    JbgEndOfImage = 107,      /**< a save's line callback: the image ended before this line (a save
                                   asked with the height at the end only; any other save stops with it) */
    JbgErrNoMemory = -1,      /**< an allocation failed (or the memory limit was reached) */
    JbgErrWrite = -5,         /**< a write fell short, or the output buffer is too small */
    JbgErrRead = -7,          /**< a read fell short */
    JbgErrNoFileName = -8,    /**< no file name in the request */
    JbgErrNotJbig = -9,       /**< not a JBIG stream, or one whose header is refused */
    JbgErrOpen = -10,         /**< the file cannot be opened */
    JbgErrBadParameter = -13, /**< an argument is missing or out of range */
    JbgErrCreate = -14,       /**< the file cannot be created */
    JbgErrUnsupported = -16,  /**< a stream this codec does not decode */
    JbgErrCorrupt = -23       /**< a malformed stream */
};

/** @name Results are tested by one of three rules, each with its own predicate; which one applies
 * depends on who produced the result, never on taste.
 *
 * jbgIsReady: JbgOk or above goes on, anything below it is a failure passed up unchanged.
 *   Set-ups (decoder, encoder, memory sink), the save request's start callback (which may
 *   answer with any value of 1 or more), the stripe encoders, line delivery, and the encoding
 *   and closing steps of a save.
 * jbgIsOk: exactly JbgOk goes on. The header check, the height scan (whose JbgFailure means
 *   "no usable height"), the palette segment as read and as written, the file steps of a save
 *   before its encoding (opening the file sink, writing the header), the line callbacks of a load
 *   and a save, and the results of these entry points: fltInfo, fltLoad, fltEnumDimensions,
 *   fltGetDimension (always JbgOk), fltSave and fltSaveBuffer.
 * jbgIsError: only a negative status is an error. The chunk loop of a load, where
 *   JbgNeedMoreData, JbgAborted and JbgOk all end or continue it normally, and the result of
 *   fltLoadBuffer: JbgOk (complete), JbgNeedMoreData (the stream ended early), JbgAborted (an
 *   ABORT segment), or an error. */
/** @{ */
/** @return nonzero when `status` is JbgOk or above. */
static inline int jbgIsReady(int status)
{
    return status >= JbgOk;
}

/** @return nonzero when `status` is exactly JbgOk. */
static inline int jbgIsOk(int status)
{
    return status == JbgOk;
}

/** @return nonzero when `status` is negative. */
static inline int jbgIsError(int status)
{
    return status < 0;
}

/** @} */

/** Format codes of the file-information record and of the save request. */
enum JbgFormatCode {
    FormatJbigFile = 115,       /**< a JBIG file: a palette segment for every depth up to 8 planes */
    FormatJbigPlain = 270,      /**< no palette segment at 1 plane; 3 planes mapped to the fixed 8 colours */
    FormatJbigBitReversed = 271 /**< as 270 without that mapping, lines bit-reversed (least significant bit first) */
};

#endif /* JBGFILTER_JBGSTATUS_H */
