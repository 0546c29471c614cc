// The arithmetic decoder: its record, the plain operations, and the decoder in line: one
// decision as a few small steps over a local copy of the record, for the pixel loops of the
// stripe decoders and for decodePixel alike. Only the rare cases of the byte refill leave the
// decision's path.
#pragma once

#include <bit>
#include <cstdint>

#include "JbgFormat.h"
#include "JbgHints.h"
#include "JbgResult.h"
#include "TemplateContexts.h"

// Where the decoder stands in its stripe data. Its own values, apart from the statuses that
// operations return.
enum ArithStatus : std::uint32_t {
    ArithReading = 100,      // bytes are taken as the decisions need them
    ArithMarkerSeen = 101,   // a marker ended the data: zero bits until the next start
    ArithNeedData = 102      // the data of the last call ran out inside a decision
};

struct ArithDecoder {
    std::uint32_t codeRegister;    // C; its upper 16 bits are compared with intervalSize
    std::int16_t startPending;     // 1 from a start until the first two bytes are in
    std::uint32_t intervalSize;    // A; 1 at a start, at least 0x8000 after renormalisation
    std::uint8_t* contextStates;   // 4096 context bytes of this plane and layer
    std::int32_t bitCount;         // CT; falls below 0 once a marker has been met
    std::uint8_t keepStates;       // the next start keeps the context array
    const std::uint8_t* readPos;   // valid only during one stripe-decoder call
    const std::uint8_t* readEnd;
    ArithStatus status;
};

void beginStripeDecoding(ArithDecoder* decoder);
// One decision: JbgOk with its bit, 0 or 1, in *bit; JbgErrBadParameter, *bit untouched, when
// the data run out inside the decision (status ArithNeedData) or the context's state lies
// outside the table.
JbgResult decodePixel(ArithDecoder* decoder, int context, int* bit);

// The decision value and the renewed context byte of each outcome, indexed by the whole context
// byte (MPS in bit 7, state in bits 0-6), so that a decision needs no arithmetic on the byte.
// Bytes whose state lies beyond the table never arise; they decide as any other and renew to 0.
extern const std::uint32_t FastMpsDecision[256];
extern const std::uint32_t FastLpsDecision[256];
extern const std::uint8_t FastMpsNext[256];
extern const std::uint8_t FastLpsNext[256];

namespace arithdecoding {

using coding::HalfInterval;
using coding::WholeInterval;

// After a marker the stripe is read on as zero bits and bitCount only falls. It is held above
// this floor so that a stripe of billions of zero-bit decisions cannot overflow it; the only
// test made on it is whether it is at or below 0.
constexpr std::int32_t MarkerBitCountFloor = -0x40000000;

// The steps below work on a copy of the record in locals, taken for a run of decisions and
// written back once when the run ends; its readEnd and context array do not change meanwhile.

// The copy for one stripe-decoder call over `count` bytes. The record's read pointers are set
// as well: they are valid for this call only.
inline ArithDecoder beginArithRun(ArithDecoder* d, const std::uint8_t* bytes, std::uint32_t count)
{
    d->readPos = bytes;
    d->readEnd = bytes + count;
    return *d;
}

// Writes the run back into its record; returns the bytes it took of those it was given.
inline std::uint32_t endArithRun(const ArithDecoder& a, ArithDecoder* d, const std::uint8_t* bytes)
{
    *d = a;
    return static_cast<std::uint32_t>(a.readPos - bytes);
}

// Loads a data byte below the bits already in the code register; `length` is 2 for the pair
// 0xFF 0x00 that stands for the data byte 0xFF.
inline void takeDataByte(ArithDecoder& a, std::uint32_t byte, std::uint32_t length)
{
    a.codeRegister |= byte << (8 - a.bitCount);
    a.bitCount += 8;
    a.readPos += length;
    a.status = ArithReading;
}

// The rare cases of the refill (ArithDecoder.cpp), where the next byte is no plain data byte:
// 0xFF 0x00 is read as one data byte 0xFF; at a marker, or once one was met, no byte is taken
// and the shifts bring in zero bits; status ArithNeedData when the data of this call run out,
// to resume here with more. Taken and given by value, so that the caller's copy can stay in
// registers.
ArithDecoder refillRare(ArithDecoder a);

// A plain data byte is taken in line; 0xFF, the end of the data and the zero bits after a
// marker are rare and leave the decision's path.
inline void refill(ArithDecoder& a)
{
    if (a.status != ArithMarkerSeen && a.readPos < a.readEnd && *a.readPos != MarkerESC)
        takeDataByte(a, *a.readPos, 1);
    else
        a = refillRare(a);
}

// The renormalisation a decision owes is made at the start of the next one; a fresh start
// owes the sixteen shifts that load the first two bytes.
inline bool owesRenormalisation(const ArithDecoder& a)
{
    return a.intervalSize < HalfInterval || a.startPending != 0;
}

// The shifts the interval owes: up to the half interval, and during a start up to the whole
// one. A start interval is a power of two, so both counts come from its leading zeros.
inline std::int32_t owedShifts(const ArithDecoder& a)
{
    const std::int32_t zeros = std::countl_zero(a.intervalSize);
    return a.startPending != 0 ? zeros - 15 : zeros - 16;
}

// `shifts` at a time, no more than the bits the code register holds below its upper half.
inline void shiftBits(ArithDecoder& a, std::int32_t shifts)
{
    const auto n = static_cast<std::uint32_t>(shifts);
    a.codeRegister <<= n;
    a.intervalSize <<= n;
    a.bitCount -= shifts;
    if (a.intervalSize == WholeInterval)
        a.startPending = 0;
}

// False when the data ran out first; the shifts made so far stay made. The owed shifts are
// made at once where the bits in hand suffice (after a marker they always do: the bits brought
// in are zero), else as far as those bits go before a byte refill.
inline bool renormalise(ArithDecoder& a)
{
    if (!owesRenormalisation(a))
        return true;
    for (;;) {
        if (a.bitCount <= 0) {
            refill(a);
            if (a.status == ArithNeedData)
                return false;
        }
        const std::int32_t owed = owedShifts(a);
        if (owed <= a.bitCount || a.status == ArithMarkerSeen) {
            shiftBits(a, owed);
            return true;
        }
        shiftBits(a, a.bitCount);
    }
}

// What one decision gives: the decoded bit, or that the data ran out before it could be made.
// The latter leaves the context byte untouched, so the same decision is made again once more
// data are given.
enum class Decision : std::int32_t { Zero = 0, One = 1, NeedData = -1 };

inline bool isDecided(Decision decision)
{
    return decision != Decision::NeedData;
}

inline std::uint32_t decidedBit(Decision decision)
{
    return static_cast<std::uint32_t>(decision);
}

inline Decision renewMps(std::uint8_t* state, std::uint8_t s)
{
    *state = FastMpsNext[s];
    return static_cast<Decision>(FastMpsDecision[s]);
}

inline Decision renewLps(std::uint8_t* state, std::uint8_t s)
{
    *state = FastLpsNext[s];
    return static_cast<Decision>(FastLpsDecision[s]);
}

// One decision on a renormalised interval under the context byte *state, whose state must lie
// in the table. Where the code register falls below the MPS share, the interval keeps that
// reduced size; above it, the interval becomes the LPS share Qe.
inline Decision decideRenormalised(ArithDecoder& a, std::uint8_t* state)
{
    // Whatever the data, a renormalised interval lies in [1/2, 1] and the code register's upper
    // half below it: a decision keeps C below the part it chooses, and a shift doubles both.
    JBG_ASSERT(a.intervalSize >= HalfInterval && a.intervalSize <= WholeInterval);
    JBG_ASSERT((a.codeRegister >> 16) < a.intervalSize);
    const std::uint8_t s = *state;
    const std::uint32_t qe = ProbQe[s & StateMask];
    a.intervalSize -= qe;
    if ((a.codeRegister >> 16) < a.intervalSize) {
        if (a.intervalSize >= HalfInterval)
            return static_cast<Decision>(s >> 7);   // the MPS, no renewal owed
        // Conditional exchange: the MPS's sub-interval is the smaller one now.
        return a.intervalSize < qe ? renewLps(state, s) : renewMps(state, s);
    }
    a.codeRegister -= a.intervalSize << 16;
    const bool exchange = a.intervalSize < qe;
    a.intervalSize = qe;
    return exchange ? renewMps(state, s) : renewLps(state, s);
}

// How many decisions in a row under a context byte of LPS share `qe` give the MPS with no
// renewal and no renormalisation owed after them: the interval may fall by qe that often and
// stay at or above both the half interval and the code register's upper half plus one. None
// while a renormalisation is owed.
inline std::uint32_t mpsRunLength(const ArithDecoder& a, std::uint32_t qe)
{
    if (owesRenormalisation(a))
        return 0;
    const std::uint32_t aboveCode = (a.codeRegister >> 16) + 1;
    const std::uint32_t floor = aboveCode > HalfInterval ? aboveCode : HalfInterval;
    return a.intervalSize > floor ? (a.intervalSize - floor) / qe : 0u;
}

// Those decisions at once, `count` of them, no more than mpsRunLength gave.
inline void takeMpsRun(ArithDecoder& a, std::uint32_t qe, std::uint32_t count)
{
    a.intervalSize -= qe * count;
}

// Once a marker has ended the data and the code register holds nothing, every bit read is 0 and
// the code register stays 0: a decision then gives the LPS only through the conditional
// exchange, where the MPS's share of the renormalised interval falls below Qe. That needs a Qe
// above a quarter of the interval, so a state whose Qe is at most that, like every state its
// MPS renewals lead to, gives its MPS at every later decision, and its MPS never flips.
constexpr std::uint32_t QuarterInterval = 0x4000;

inline bool readsOnlyZeroBits(const ArithDecoder& a)
{
    return a.status == ArithMarkerSeen && a.codeRegister == 0;
}

// Whether the context byte s gives its MPS for good while only zero bits are read. Every chain
// of MPS renewals ends in a state that renews to itself.
inline bool keepsMpsOnZeroBits(std::uint8_t s)
{
    std::uint32_t state = s & StateMask;
    for (int step = 0; step < ProbStateCount; ++step) {
        if (state >= static_cast<std::uint32_t>(ProbStateCount) || ProbQe[state] > QuarterInterval)
            return false;
        const std::uint32_t next = ProbNextMps[state];
        if (next == state)
            return true;
        state = next;
    }
    return false;
}

// `count` decisions under *state, made as decide makes them while only zero bits are read and
// the state keepsMpsOnZeroBits: each gives the MPS; the interval falls by Qe a decision, with an
// MPS renewal at the one that takes it below the half interval and the renormalisation that
// the next decision owes. A run of decisions with no renewal costs one division.
inline void takeZeroBitDecisions(ArithDecoder& a, std::uint8_t* state, std::uint64_t count)
{
    while (count > 0) {
        renormalise(a);   // cannot run out of data: the bits after a marker are zero
        const std::uint32_t qe = ProbQe[*state & StateMask];
        const std::uint64_t unrenewed = (a.intervalSize - HalfInterval) / qe;
        if (unrenewed >= count) {
            a.intervalSize -= static_cast<std::uint32_t>(count) * qe;
            return;
        }
        a.intervalSize -= static_cast<std::uint32_t>(unrenewed + 1) * qe;
        *state = FastMpsNext[*state];
        count -= unrenewed + 1;
    }
}

// One decision under the context byte *state, with the renormalisation the last one owes.
inline Decision decide(ArithDecoder& a, std::uint8_t* state)
{
    if (owesRenormalisation(a) && !renormalise(a))
        return Decision::NeedData;
    return decideRenormalised(a, state);
}

}   // namespace arithdecoding
