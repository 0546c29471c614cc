// The arithmetic encoder: its record, the plain operations, and the coder in line: one decision
// over the coder's interval and context array held in locals, for the pixel loops of the stripe
// encoders. A decision of the more probable value that keeps at least half the interval is a
// subtraction and a compare; every other one leaves the path.
#pragma once

#include <array>
#include <cstdint>

#include "JbgFormat.h"
#include "JbgHints.h"
#include "OutputSink.h"
#include "TemplateContexts.h"

struct ArithEncoder {
    std::uint32_t codeRegister;     // C: byte being assembled in bits 19 to 26, carry in bit 27
    std::uint32_t intervalSize;     // A: at least 0x8000 between decisions, at most 0x10000
    std::uint8_t* contextStates;    // 4096 context bytes of this plane
    std::uint32_t pendingFFCount;   // SC: completed 0xFF bytes held back for a possible carry
    std::int32_t bitsUntilByte;     // CT
    std::uint8_t keepStates;        // set before beginStripeCoding to keep the contexts
    std::int32_t pendingByte;       // BUFFER: last completed byte not yet emitted; -1 = none
};

void beginStripeCoding(ArithEncoder* encoder);
// The plain form of one decision; the pixel loops use arithencoding::encode, which decides alike.
void encodePixel(ArithEncoder* encoder, int context, int bit, OutputSink* sink);
void finishStripeCoding(ArithEncoder* encoder, OutputSink* sink);

namespace arithencoding {

using coding::HalfInterval;

// What a decision of the common case reads and writes, held in locals for a line: the interval
// and the context array. The other registers stay in the coder's record, which only the rare
// path touches; the interval goes back into the record once, when the run ends.
struct CodingRun {
    std::uint32_t intervalSize;
    std::uint8_t* contextStates;
    ArithEncoder* coder;
};

inline CodingRun beginCodingRun(ArithEncoder* coder)
{
    return CodingRun{coder->intervalSize, coder->contextStates, coder};
}

inline void endCodingRun(const CodingRun& run)
{
    run.coder->intervalSize = run.intervalSize;
}

// How far a decision narrows the interval on the common path, indexed by the context byte with
// the coded value XORed into bit 7: Qe of the state where the value is the more probable one,
// and the whole interval where it is not, so that such a decision never stays on the path.
extern const std::array<std::uint32_t, 256> CommonNarrowing;

// The rest of a decision that the common path does not take, from the interval `intervalSize`
// before it: the exchange, the renewed context byte, the renormalisation and the bytes it
// completes. Returns the new interval, which the record holds too.
std::uint32_t codeRare(ArithEncoder* coder, std::uint8_t* state, std::uint32_t intervalSize, unsigned bit,
                       OutputSink* sink);

// Codes `bit` (0 or 1) in `context`, exactly as encodePixel does.
inline void encode(CodingRun& run, unsigned context, unsigned bit, OutputSink* sink)
{
    JBG_ASSERT(run.intervalSize >= HalfInterval && run.intervalSize <= coding::WholeInterval && bit <= 1);
    std::uint8_t* state = &run.contextStates[context & (ContextCount - 1)];
    // Signed: the whole interval taken from a smaller one goes below zero.
    const std::int32_t interval = static_cast<std::int32_t>(run.intervalSize) -
                                  static_cast<std::int32_t>(CommonNarrowing[(*state ^ (bit << 7)) & 0xFFu]);
    if (interval >= static_cast<std::int32_t>(HalfInterval)) {
        run.intervalSize = static_cast<std::uint32_t>(interval);
        return;
    }
    run.intervalSize = codeRare(run.coder, state, run.intervalSize, bit, sink);
}

// Codes `count` decisions of `bit` in one context, as that many calls of encode would. While
// `bit` is the more probable value, the decisions before the interval falls below half only
// narrow it by the same amount each, so they are taken together.
inline void encodeRun(CodingRun& a, unsigned context, unsigned bit, std::uint32_t count, OutputSink* sink)
{
    const std::uint8_t* state = &a.contextStates[context & (ContextCount - 1)];
    while (count > 0) {
        const std::uint32_t qe = ProbQe[*state & StateMask];
        if (bit == static_cast<unsigned>(*state >> 7) && a.intervalSize >= HalfInterval + qe) {
            std::uint32_t steps = (a.intervalSize - HalfInterval) / qe;
            steps = steps < count ? steps : count;
            a.intervalSize -= steps * qe;
            count -= steps;
            if (count == 0)
                return;
        }
        encode(a, context, bit, sink);   // the decision that renormalises, or the less probable one
        --count;
    }
}

// Codes `count` pairs of decisions of the value 0, the first of each pair in `first` and the
// second in `second`, as that many pairs of calls of encode would. While 0 is the more probable
// value of both, the pairs before the interval falls below half only narrow it by the sum of the
// two Qe each, so they are taken together.
inline void encodePairRun(CodingRun& a, unsigned first, unsigned second, std::uint32_t count, OutputSink* sink)
{
    const std::uint8_t* firstState = &a.contextStates[first & (ContextCount - 1)];
    const std::uint8_t* secondState = &a.contextStates[second & (ContextCount - 1)];
    while (count > 0) {
        if (((*firstState | *secondState) & MpsBit) == 0) {
            const std::uint32_t qe = ProbQe[*firstState & StateMask] + ProbQe[*secondState & StateMask];
            if (a.intervalSize >= HalfInterval + qe) {
                std::uint32_t steps = (a.intervalSize - HalfInterval) / qe;
                steps = steps < count ? steps : count;
                a.intervalSize -= steps * qe;
                count -= steps;
                if (count == 0)
                    return;
            }
        }
        encode(a, first, 0, sink);   // the pair that renormalises, or one that codes a less probable value
        encode(a, second, 0, sink);
        --count;
    }
}

}   // namespace arithencoding
