// The adaptive binary arithmetic decoder outside the pixel loops: the start of a stripe, the
// rare cases of the byte refill that the in-line decisions leave to a call, and decodePixel,
// one decision per call over the in-line steps.
#include <cstring>

#include "ArithDecoding.h"

namespace arithdecoding {

ArithDecoder refillRare(ArithDecoder a)
{
    if (a.status == ArithMarkerSeen) {
        if (a.bitCount < MarkerBitCountFloor)
            a.bitCount = MarkerBitCountFloor;
        return a;
    }
    const std::uint8_t* pos = a.readPos;
    if (pos >= a.readEnd) {
        a.status = ArithNeedData;
        return a;
    }
    // The byte here is 0xFF; only the byte behind it tells a stuffed data byte from a marker.
    if (pos + 1 >= a.readEnd)
        a.status = ArithNeedData;
    else if (pos[1] == MarkerSTUFF)
        takeDataByte(a, MarkerESC, 2);
    else
        a.status = ArithMarkerSeen;   // the marker is left to the segment reader
    return a;
}

}   // namespace arithdecoding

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

JbgResult decodePixel(ArithDecoder* decoder, int context, int* bit)
{
    using namespace arithdecoding;
    ArithDecoder a = *decoder;
    std::uint8_t* state = &a.contextStates[static_cast<unsigned>(context) & (ContextCount - 1)];
    // The in-line steps trust the state; a byte from outside the table is refused here, after
    // the renormalisation it owes, and left as it is.
    JbgResult result = JbgErrBadParameter;
    if (renormalise(a) && (*state & StateMask) < ProbStateCount) {
        *bit = static_cast<int>(decidedBit(decideRenormalised(a, state)));
        result = JbgOk;
    }
    *decoder = a;
    return result;
}
