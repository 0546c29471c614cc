// The adaptive binary arithmetic encoder: codes one decision per call into the sink, holding
// back the bytes a later carry may still change, and escapes every 0xFF it emits.
#include "ArithEncoding.h"
#include "JbgHints.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

using coding::HalfInterval;
using coding::WholeInterval;
constexpr int FirstByteShifts = 11;   // bits 8 to 15 of the starting range must reach bits 19 to 26
constexpr int ByteShifts = 8;
constexpr int ByteShift = 19;                      // the byte being assembled sits in bits 19 to 26
constexpr std::uint32_t CarryFreeMask = 0x7FFFF;   // what stays after a byte has left
constexpr std::uint32_t FinalCarryLimit = 0x7FFFFFF;
constexpr std::uint32_t FinalBytesMask = 0x7FFF800;   // the two code bytes the flush may write
constexpr std::uint32_t FinalSecondByteMask = 0x7F800;

inline void emitEscaped(OutputSink* sink, std::uint32_t byte)
{
    putCodedByte(sink, static_cast<std::uint8_t>(byte));
    if (byte == MarkerESC)
        putCodedByte(sink, MarkerSTUFF);
}

// Emits the held-back 0xFF bytes as they stand, each escaped.
inline void emitPendingFF(ArithEncoder* e, OutputSink* sink)
{
    for (; e->pendingFFCount > 0; --e->pendingFFCount) {
        putCodedByte(sink, MarkerESC);
        putCodedByte(sink, MarkerSTUFF);
    }
}

// A carry turns the held-back 0xFF bytes into 0x00 and adds one to the byte before them.
inline void emitCarried(ArithEncoder* e, OutputSink* sink, bool keepZeros)
{
    if (e->pendingByte >= 0)
        emitEscaped(sink, static_cast<std::uint32_t>(e->pendingByte + 1) & 0xFF);
    if (keepZeros)
        for (std::uint32_t i = 0; i < e->pendingFFCount; ++i)
            putCodedByte(sink, 0x00);
    e->pendingFFCount = 0;
}

void byteOut(ArithEncoder* e, OutputSink* sink)
{
    const std::uint32_t t = e->codeRegister >> ByteShift;
    if (t > 0xFF) {
        emitCarried(e, sink, true);
        e->pendingByte = static_cast<std::int32_t>(t & 0xFF);
    } else if (t == 0xFF) {
        ++e->pendingFFCount;   // a later carry may still make it 0x00
    } else {
        if (e->pendingByte >= 0)
            putCodedByte(sink, static_cast<std::uint8_t>(e->pendingByte));   // never 0xFF: those are counted
        emitPendingFF(e, sink);
        e->pendingByte = static_cast<std::int32_t>(t);
    }
    e->codeRegister &= CarryFreeMask;
    e->bitsUntilByte = ByteShifts;
}

// The shifts of a renormalisation that completes a byte, in runs up to each byte boundary.
// Out of line, so that the common renormalisation stays a leaf that saves no registers.
JBG_NOINLINE void renormaliseAcrossBytes(ArithEncoder* e, std::uint32_t interval, int shifts, OutputSink* sink)
{
    while (shifts > 0) {
        const int step = shifts < e->bitsUntilByte ? shifts : e->bitsUntilByte;
        e->codeRegister <<= step;
        interval <<= step;
        e->bitsUntilByte -= step;
        shifts -= step;
        if (e->bitsUntilByte == 0)
            byteOut(e, sink);
    }
    e->intervalSize = interval;
}

// Shifts the interval back to at least half its range, in runs up to the next byte boundary
// instead of one bit at a time.
inline void renormalise(ArithEncoder* e, std::uint32_t interval, OutputSink* sink)
{
    const int shifts = std::countl_zero(interval) - 16;   // interval is below 0x8000 and not 0
    if (shifts < e->bitsUntilByte) {
        // Most renormalisations complete no byte.
        e->codeRegister <<= shifts;
        e->bitsUntilByte -= shifts;
        e->intervalSize = interval << shifts;
        return;
    }
    renormaliseAcrossBytes(e, interval, shifts, sink);
}

}   // namespace

void beginStripeCoding(ArithEncoder* encoder)
{
    if (!encoder->keepStates)
        std::memset(encoder->contextStates, 0, ContextCount);
    encoder->codeRegister = 0;
    encoder->intervalSize = WholeInterval;
    encoder->pendingFFCount = 0;
    encoder->bitsUntilByte = FirstByteShifts;
    encoder->pendingByte = -1;
}

namespace {

std::array<std::uint32_t, 256> commonNarrowing()
{
    std::array<std::uint32_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b)
        table[b] = (b & MpsBit) == 0 && (b & StateMask) < ProbStateCount ? ProbQe[b & StateMask] : WholeInterval;
    return table;
}

}   // namespace

const std::array<std::uint32_t, 256> arithencoding::CommonNarrowing = commonNarrowing();

std::uint32_t arithencoding::codeRare(ArithEncoder* coder, std::uint8_t* state, std::uint32_t intervalSize,
                                      unsigned bit, OutputSink* sink)
{
    const std::uint8_t s = *state;
    const std::uint32_t qe = ProbQe[s & StateMask];
    std::uint32_t interval = intervalSize - qe;
    if (bit == static_cast<unsigned>(s >> 7)) {
        // The smaller sub-interval goes to the MPS (conditional exchange).
        if (interval < qe) {
            coder->codeRegister += interval;
            interval = qe;
        }
        *state = static_cast<std::uint8_t>((s & MpsBit) | ProbNextMps[s & StateMask]);
    } else {
        if (interval >= qe) {
            coder->codeRegister += interval;
            interval = qe;
        }
        // Bit 7 of the entry is SWTCH, so the XOR flips the MPS where it must.
        *state = static_cast<std::uint8_t>((s & MpsBit) ^ ProbNextLps[s & StateMask]);
    }
    renormalise(coder, interval, sink);
    JBG_ASSERT(coder->intervalSize >= HalfInterval && coder->intervalSize <= WholeInterval);
    return coder->intervalSize;
}

// The plain form of one decision, kept apart from the in-line one so that the two can be
// compared.
void encodePixel(ArithEncoder* encoder, int context, int bit, OutputSink* sink)
{
    std::uint8_t* state = &encoder->contextStates[static_cast<unsigned>(context) & (ContextCount - 1)];
    const std::uint8_t s = *state;
    const std::uint32_t qe = ProbQe[s & StateMask];
    const std::uint32_t interval = encoder->intervalSize - qe;
    const unsigned value = static_cast<unsigned>(bit & 1);
    if (value == static_cast<unsigned>(s >> 7) && interval >= HalfInterval) {
        encoder->intervalSize = interval;   // the common case: no renewal, no renormalisation
        return;
    }
    arithencoding::codeRare(encoder, state, encoder->intervalSize, value, sink);
}

void finishStripeCoding(ArithEncoder* encoder, OutputSink* sink)
{
    // Works on a copy: the flush leaves the encoder's registers as they were.
    ArithEncoder copy = *encoder;
    ArithEncoder* e = &copy;

    // The value inside the interval with the most trailing zero bits needs the fewest bytes.
    std::uint32_t code = (e->intervalSize + e->codeRegister - 1) & 0xFFFF0000u;
    code = code < e->codeRegister ? code + HalfInterval : code;
    code <<= e->bitsUntilByte;

    const bool anyFinalByte = (code & FinalBytesMask) != 0;
    if (code > FinalCarryLimit) {
        // A reader supplies 0x00 behind the data, so carried zeros with nothing behind them go.
        emitCarried(e, sink, anyFinalByte);
    } else {
        if (e->pendingByte >= 0)
            putCodedByte(sink, static_cast<std::uint8_t>(e->pendingByte));
        emitPendingFF(e, sink);
    }

    if (anyFinalByte) {
        emitEscaped(sink, (code >> ByteShift) & 0xFF);
        if ((code & FinalSecondByteMask) != 0)
            emitEscaped(sink, (code >> 11) & 0xFF);
    }
}
