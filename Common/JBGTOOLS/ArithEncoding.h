// The arithmetic encoder in line: one decision over a local copy of an ArithEncoder record, for
// the pixel loops of the stripe encoders. A decision of the more probable value that keeps at
// least half the interval is a subtraction and a compare; every other one leaves the path.
#pragma once

#include <cstdint>

#include "JbgFormat.h"

namespace arithencoding {

constexpr std::uint32_t HalfInterval = 0x8000;

// The loops copy the record into a local for a line and write it back once at its end, so that
// the registers stay in registers; nothing else touches the record meanwhile.

// The rest of a decision whose narrowed interval `interval` fell below half, or that codes the
// less probable value: the exchange, the renewed context byte, the renormalisation and the bytes
// it completes. Taken and given by value, so that the caller's copy can stay in registers.
ArithEncoder codeRare(ArithEncoder a, std::uint8_t* state, std::uint32_t interval, unsigned bit, OutputSink* sink);

// Codes `bit` (0 or 1) in `context`, exactly as encodePixel does.
inline void encode(ArithEncoder& a, unsigned context, unsigned bit, OutputSink* sink)
{
    std::uint8_t* state = &a.contextStates[context & (ContextCount - 1)];
    const std::uint32_t interval = a.intervalSize - ProbQe[*state & StateMask];
    if (bit == static_cast<unsigned>(*state >> 7) && interval >= HalfInterval) {
        a.intervalSize = interval;
        return;
    }
    a = codeRare(a, state, interval, bit, sink);
}

// Codes `count` decisions of `bit` in one context, as that many calls of encode would. While
// `bit` is the more probable value, the decisions before the interval falls below half only
// narrow it by the same amount each, so they are taken together.
inline void encodeRun(ArithEncoder& a, unsigned context, unsigned bit, std::uint32_t count, OutputSink* sink)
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

}   // namespace arithencoding
