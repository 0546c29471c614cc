// The adaptive binary arithmetic decoder: one decision per call, resumable at any byte of the
// stripe data, with the renormalisation a decision owes deferred to the next call.
#include "JbgFormat.h"

#include <cstring>

namespace {

// The interval register counts in units where 0x10000 is the whole interval; it is kept at
// or above half of that between decisions.
constexpr std::uint32_t HalfInterval = 0x8000;
constexpr std::uint32_t WholeInterval = 0x10000;

// After a marker the stripe is read on as zero bits and bitCount only falls. It is held
// above this floor so that a stripe of billions of zero-bit decisions cannot overflow it;
// the only test made on it is whether it is at or below 0.
constexpr std::int32_t MarkerBitCountFloor = -0x40000000;

inline std::uint8_t renewAfterMps(std::uint8_t context)
{
    return static_cast<std::uint8_t>((context & MpsBit) | ProbNextMps[context & StateMask]);
}

// Bit 7 of the table entry is SWTCH, so the XOR flips the MPS exactly where it must.
inline std::uint8_t renewAfterLps(std::uint8_t context)
{
    return static_cast<std::uint8_t>((context & MpsBit) ^ ProbNextLps[context & StateMask]);
}

// Loads the next data byte into the code register below the bits already there. Returns
// false when the data of this call are used up; the decoder can then resume from here.
inline bool takeByte(ArithDecoder* d)
{
    const std::uint8_t* pos = d->readPos;
    if (pos >= d->readEnd) {
        d->status = ArithNeedData;
        return false;
    }
    std::uint32_t byte = *pos;
    if (byte == MarkerESC) {
        // Only the byte behind it tells a stuffed data byte from a marker.
        if (pos + 1 >= d->readEnd) {
            d->status = ArithNeedData;
            return false;
        }
        if (pos[1] != MarkerSTUFF) {
            // The stripe data end here: the marker is left for the segment reader, and the
            // rest of the stripe decodes from zero bits.
            d->status = ArithMarkerSeen;
            return true;
        }
        d->readPos = pos + 2;   // 0xFF 0x00 is one data byte 0xFF
    } else {
        d->readPos = pos + 1;
    }
    d->codeRegister |= byte << (8 - d->bitCount);
    d->bitCount += 8;
    d->status = ArithReading;
    return true;
}

}   // namespace

void beginStripeDecoding(ArithDecoder* decoder)
{
    if (!decoder->keepStates)
        std::memset(decoder->contextStates, 0, ContextCount);
    decoder->codeRegister = 0;
    decoder->intervalSize = 1;   // sixteen shifts up to the whole interval load the first two bytes
    decoder->bitCount = 0;
    decoder->startPending = 1;
    decoder->status = ArithReading;
}

int decodePixel(ArithDecoder* decoder, int context)
{
    ArithDecoder* d = decoder;

    // The renormalisation the previous decision owes, or the loading of a fresh start.
    while (d->intervalSize < HalfInterval || d->startPending != 0) {
        if (d->bitCount <= 0) {
            if (d->status != ArithMarkerSeen) {
                if (!takeByte(d))
                    return JbgErrBadParameter;
            } else if (d->bitCount < MarkerBitCountFloor) {
                d->bitCount = MarkerBitCountFloor;
            }
        }
        d->codeRegister <<= 1;
        d->intervalSize <<= 1;
        d->bitCount -= 1;
        if (d->intervalSize == WholeInterval)
            d->startPending = 0;
    }

    std::uint8_t* state = &d->contextStates[static_cast<unsigned>(context) & (ContextCount - 1)];
    const std::uint8_t s = *state;
    if ((s & StateMask) >= ProbStateCount)
        return JbgErrBadParameter;
    const int mps = s >> 7;
    const std::uint32_t qe = ProbQe[s & StateMask];
    d->intervalSize -= qe;

    if ((d->codeRegister >> 16) < d->intervalSize) {
        if (d->intervalSize >= HalfInterval)
            return mps;
        // The smaller sub-interval is the MPS's now (conditional exchange).
        if (d->intervalSize < qe) {
            *state = renewAfterLps(s);
            return 1 - mps;
        }
        *state = renewAfterMps(s);
        return mps;
    }

    d->codeRegister -= d->intervalSize << 16;
    if (d->intervalSize < qe) {
        d->intervalSize = qe;
        *state = renewAfterMps(s);
        return mps;
    }
    d->intervalSize = qe;
    *state = renewAfterLps(s);
    return 1 - mps;
}
