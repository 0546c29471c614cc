/* The status codes every entry point and every codec operation returns, the three rules by which
 * callers test them, and the format codes a host puts in its requests: one definition for the
 * module and for the hosts that call it. A host includes it beside KernelHost.h to test what the
 * entry points and its own callbacks return; JbgFilter.h brings it as well. Plain C, so that a C
 * host can include it too. */
#ifndef JBGFILTER_JBGSTATUS_H
#define JBGFILTER_JBGSTATUS_H

/* Nothing throws across a module boundary: every operation answers with one of these. */
enum JbgStatus {
    JbgOk = 1,
    JbgFailure = 0,
    JbgNeedMoreData = 105,
    JbgAborted = 106,
    JbgErrNoMemory = -1,
    JbgErrWrite = -5,
    JbgErrRead = -7,
    JbgErrNoFileName = -8,
    JbgErrNotJbig = -9,
    JbgErrOpen = -10,
    JbgErrBadParameter = -13,
    JbgErrCreate = -14,
    JbgErrUnsupported = -16,
    JbgErrCorrupt = -23
};

/* Results are tested by one of three rules, each with its own predicate; which one applies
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
static inline int jbgIsReady(int status)
{
    return status >= JbgOk;
}

static inline int jbgIsOk(int status)
{
    return status == JbgOk;
}

static inline int jbgIsError(int status)
{
    return status < 0;
}

/* Format codes of the file-information record and of the save request. */
enum JbgFormatCode { FormatJbigFile = 115, FormatJbigPlain = 270, FormatJbigBitReversed = 271 };

#endif /* JBGFILTER_JBGSTATUS_H */
