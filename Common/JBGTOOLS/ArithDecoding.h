// The arithmetic decoder in line: one decision as a few small steps over a local copy of an
// ArithDecoder, for the pixel loops of the stripe decoders and for decodePixel alike. Only the
// rare cases of the byte refill leave the decision's path.
#pragma once

#include <cstdint>

#include "JbgFormat.h"

// The decision value and the renewed context byte of each outcome, indexed by the whole context
// byte (MPS in bit 7, state in bits 0-6), so that a decision needs no arithmetic on the byte.
// Bytes whose state lies beyond the table never arise; they decide as any other and renew to 0.
extern const std::uint32_t FastMpsDecision[256];
extern const std::uint32_t FastLpsDecision[256];
extern const std::uint8_t FastMpsNext[256];
extern const std::uint8_t FastLpsNext[256];

namespace arithdecoding {

// The interval register counts in units where WholeInterval is the whole interval.
constexpr std::uint32_t HalfInterval = 0x8000;
constexpr std::uint32_t WholeInterval = 0x10000;

// After a marker the stripe is read on as zero bits and bitCount only falls. It is held above
// this floor so that a stripe of billions of zero-bit decisions cannot overflow it; the only
// test made on it is whether it is at or below 0.
constexpr std::int32_t MarkerBitCountFloor = -0x40000000;

// The fields of one ArithDecoder that a decision touches, copied into locals for a run of
// decisions and written back once when the run ends.
struct InlineArith {
    std::uint32_t codeRegister;
    std::uint32_t intervalSize;   // at least HalfInterval once renormalised
    std::int32_t bitCount;        // at or below 0: the next shift needs a byte first
    std::int16_t startPending;
    ArithStatus status;
    const std::uint8_t* readPos;
    const std::uint8_t* readEnd;
    std::uint8_t* contexts;
};

inline InlineArith loadArith(const ArithDecoder* d)
{
    return InlineArith{d->codeRegister, d->intervalSize, d->bitCount, d->startPending,
                       d->status,       d->readPos,      d->readEnd,  d->contextStates};
}

// readEnd and the context array are the record's own and never change during a run.
inline void storeArith(const InlineArith& a, ArithDecoder* d)
{
    d->codeRegister = a.codeRegister;
    d->intervalSize = a.intervalSize;
    d->bitCount = a.bitCount;
    d->startPending = a.startPending;
    d->status = a.status;
    d->readPos = a.readPos;
}

// The decoder as locals for one stripe-decoder call over `count` bytes. The record's read
// pointers are set as well: they are valid for this call only.
inline InlineArith beginArithRun(ArithDecoder* d, const std::uint8_t* bytes, std::uint32_t count)
{
    d->readPos = bytes;
    d->readEnd = bytes + count;
    return loadArith(d);
}

// Writes the run back into its record; returns the bytes it took of those it was given.
inline std::uint32_t endArithRun(const InlineArith& a, ArithDecoder* d, const std::uint8_t* bytes)
{
    storeArith(a, d);
    return static_cast<std::uint32_t>(a.readPos - bytes);
}

// Loads a data byte below the bits already in the code register; `length` is 2 for the pair
// 0xFF 0x00 that stands for the data byte 0xFF.
inline void takeDataByte(InlineArith& a, std::uint32_t byte, std::uint32_t length)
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
InlineArith refillRare(InlineArith a);

// A plain data byte is taken in line; 0xFF, the end of the data and the zero bits after a
// marker are rare and leave the decision's path.
inline void refill(InlineArith& a)
{
    if (a.status != ArithMarkerSeen && a.readPos < a.readEnd && *a.readPos != MarkerESC)
        takeDataByte(a, *a.readPos, 1);
    else
        a = refillRare(a);
}

// The renormalisation a decision owes is made at the start of the next one; a fresh start
// owes the sixteen shifts that load the first two bytes.
inline bool owesRenormalisation(const InlineArith& a)
{
    return a.intervalSize < HalfInterval || a.startPending != 0;
}

inline void shiftOneBit(InlineArith& a)
{
    a.codeRegister <<= 1;
    a.intervalSize <<= 1;
    a.bitCount -= 1;
    if (a.intervalSize == WholeInterval)
        a.startPending = 0;
}

// False when the data ran out first; the shifts made so far stay made.
inline bool renormalise(InlineArith& a)
{
    while (owesRenormalisation(a)) {
        if (a.bitCount <= 0) {
            refill(a);
            if (a.status == ArithNeedData)
                return false;
        }
        shiftOneBit(a);
    }
    return true;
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
// in the table. The interval keeps its reduced size where no renewal follows a sub-interval.
inline Decision decideRenormalised(InlineArith& a, std::uint8_t* state)
{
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

// One decision under the context byte *state, with the renormalisation the last one owes.
inline Decision decide(InlineArith& a, std::uint8_t* state)
{
    if (owesRenormalisation(a) && !renormalise(a))
        return Decision::NeedData;
    return decideRenormalised(a, state);
}

}   // namespace arithdecoding
