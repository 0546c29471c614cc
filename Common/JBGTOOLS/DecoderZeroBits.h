// The decisions that zero bits alone decide, counted instead of made one by one. After a marker
// has ended a stripe's data with nothing left in the code register, a context whose state
// keeps its MPS on zero bits decides its MPS for good, so lines decoded under such contexts are
// known in advance; only the contexts' states and the interval still move. The stripe decoders
// record the contexts a period of lines takes, as runs, and make the decisions of many periods
// at once: where the interval allows whole periods without a renewal they cost a division.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArithDecoding.h"

namespace zerobits {

// Consecutive decisions under one context.
struct ContextRun {
    std::uint32_t context;
    std::uint64_t count;
};

// A period with more runs than this is decoded decision by decision: counting it would cost
// about as much.
constexpr std::size_t MaxCycleRuns = 256;

// The decisions of one period of lines, in their order.
struct DecisionCycle {
    ContextRun runs[MaxCycleRuns];
    std::size_t runCount;
    std::size_t lineStart;   // first run of the line being recorded
    std::size_t partRuns;    // runs of the first lines of the period, those of an unfinished one
};

inline void beginCycleLine(DecisionCycle& cycle)
{
    cycle.lineStart = cycle.runCount;
}

// Records a decision under `context` of the line being predicted and gives the bit it decides,
// the context's MPS. False where the context might not keep its MPS or the runs are used up;
// a run is checked once, as the states do not move while a line is predicted.
inline bool recordDecision(DecisionCycle& cycle, const std::uint8_t* states, std::uint32_t context, std::uint32_t* bit)
{
    const std::uint8_t s = states[context];
    if (cycle.runCount > cycle.lineStart && cycle.runs[cycle.runCount - 1].context == context) {
        cycle.runs[cycle.runCount - 1].count += 1;
    } else {
        if (cycle.runCount == MaxCycleRuns || !arithdecoding::keepsMpsOnZeroBits(s))
            return false;
        cycle.runs[cycle.runCount++] = ContextRun{context, 1};
    }
    *bit = s >> 7;
    return true;
}

// Makes the decisions of `cycles` whole periods and then, with partToo, those of the unfinished
// period that follows, exactly as decision by decision on zero bits.
inline void takeCycleDecisions(ArithDecoder& a, const DecisionCycle& cycle, std::uint64_t cycles, bool partToo)
{
    using namespace arithdecoding;
    std::uint8_t* const states = a.contextStates;
    while (cycles > 0) {
        renormalise(a);   // zero bits never run out
        std::uint64_t share = 0;
        for (std::size_t i = 0; i < cycle.runCount; ++i)
            share += cycle.runs[i].count * ProbQe[states[cycle.runs[i].context] & StateMask];
        if (share == 0)
            break;
        // Periods whose decisions all leave the interval at or above the half interval renew
        // nothing and owe no renormalisation.
        const std::uint64_t unrenewed = (a.intervalSize - HalfInterval) / share;
        if (unrenewed > 0) {
            const std::uint64_t periods = unrenewed < cycles ? unrenewed : cycles;
            a.intervalSize -= static_cast<std::uint32_t>(periods * share);
            cycles -= periods;
            continue;
        }
        for (std::size_t i = 0; i < cycle.runCount; ++i)
            takeZeroBitDecisions(a, states + cycle.runs[i].context, cycle.runs[i].count);
        cycles -= 1;
    }
    if (partToo)
        for (std::size_t i = 0; i < cycle.partRuns; ++i)
            takeZeroBitDecisions(a, states + cycle.runs[i].context, cycle.runs[i].count);
}

}   // namespace zerobits
