// The decoder's data-input stage: splits each chunk into stripe data for the stripe decoder
// and marker segments, which it assembles across chunk boundaries and interprets, and drives
// the stripe, layer and plane counters through the stream's stripe order.
#include <cstring>

#include "DecoderInternal.h"

namespace {

// Not a status: the main loop goes on with the next byte.
constexpr int KeepDecoding = 2;

constexpr std::uint8_t MaxAtMoveEntries = MaxAtMoves;

// Bytes of a marker segment up to its variable part; 0 for codes that may not appear.
std::uint8_t markerSegmentLength(std::uint8_t code)
{
    switch (code) {
    case MarkerSTUFF:
    case MarkerSDNORM:
    case MarkerSDRST:
    case MarkerABORT:
        return 2;
    case MarkerNEWLEN:
    case MarkerCOMMENT:
        return 6;
    case MarkerATMOVE:
        return 8;
    default:
        return 0;
    }
}

std::uint32_t upperBound(const JbgDecoder* decoder, int variable)
{
    switch (variable) {
    case StripeLoop:
        return decoder->stripeCount > 0 ? decoder->stripeCount - 1 : 0;
    case LayerLoop:
        return decoder->D;
    default:
        return static_cast<std::uint32_t>(decoder->P) - 1u;
    }
}

std::uint32_t lowerBound(const JbgDecoder* decoder, int variable)
{
    return variable == LayerLoop ? decoder->DL : 0u;
}

// Steps the counters like an odometer, innermost position first. Returns the position that
// was advanced, or -1 when every position wrapped: every stripe has been decoded.
int advanceCounters(JbgDecoder* decoder)
{
    const std::uint8_t* loops = stripeOrderTable[decoder->order & 7];
    for (int position = 2; position >= 0; --position) {
        int variable = StripeLoop;
        while (loops[variable] != position)
            ++variable;
        const std::uint32_t value = decoder->loopCounter[position];
        // After NEWLEN the stripe counter may already stand beyond the new last stripe.
        if (value < upperBound(decoder, variable)) {
            decoder->loopCounter[position] = value + 1;
            return position;
        }
        decoder->loopCounter[position] = lowerBound(decoder, variable);
    }
    return -1;
}

std::uint64_t linesInStripe(std::uint64_t firstLine, std::uint64_t stripeLines, std::uint64_t layerHeight)
{
    if (firstLine >= layerHeight)
        return 0;
    const std::uint64_t rest = layerHeight - firstLine;
    return rest < stripeLines ? rest : stripeLines;
}

// The lines a finished stripe completed, handed to line delivery when its plane is the last.
int deliverFinishedStripe(JbgDecoder* decoder, const LoadRequest* request, std::uint8_t* destination, std::uint32_t s,
                          std::uint32_t d, std::uint32_t p, bool lastStripe)
{
    const bool lastPlane = p + 1 == decoder->P;
    if (decoder->D == 0) {
        const std::uint64_t first = std::uint64_t{s} * decoder->L0;
        const std::uint64_t count = linesInStripe(first, decoder->L0, decoder->YD);
        if (!lastStripe && !decoder->wholePlanes) {
            // The next stripe's context: its two lines above move to rows 0 and 1 (the rows
            // overlap when L0 is 1).
            const std::size_t b = packedLineBytes(decoder->XD);
            std::uint8_t* rows = decoder->stripeBuffer[p];
            std::memmove(rows, rows + std::uint64_t{decoder->L0} * b, 2 * b);
        }
        if (!lastPlane || count == 0)
            return JbgOk;
        return deliverLines(decoder, request, destination, static_cast<std::uint32_t>(count),
                            static_cast<std::uint32_t>(first), 3);
    }

    const std::uint64_t stripeLines = std::uint64_t{decoder->L0} << d;
    const std::uint64_t first = s * stripeLines;
    const std::uint64_t count = linesInStripe(first, stripeLines, layerSize(decoder, decoder->YD, d));
    if (static_cast<std::int32_t>(d) != decoder->lastLayer) {
        decoder->lastLayer = static_cast<std::int32_t>(d);
        if (decoder->earlyPassesLeft != 0)
            decoder->earlyPassesLeft -= 1;
    }
    if (!lastPlane || count == 0)
        return JbgOk;
    std::uint32_t passFlags = 0;
    if (d == decoder->targetLayer)
        passFlags = decoder->targetLayer != 0 && decoder->earlyPassCount != 0 ? LineFlagLastPass
                                                                              : LineFlagFirstPass | LineFlagLastPass;
    else if (decoder->earlyPassesLeft > 0)
        passFlags = d == 0 ? LineFlagFirstPass : 0;
    else
        return JbgOk;   // a layer decoded only as the base of the next one
    return deliverLines(decoder, request, destination, static_cast<std::uint32_t>(count),
                        static_cast<std::uint32_t>(first), passFlags);
}

int endStripe(JbgDecoder* decoder, const LoadRequest* request, std::uint8_t* destination, StripeDecoder stripeDecoder,
              bool reset)
{
    const std::uint32_t s = currentStripe(decoder);
    const std::uint32_t d = currentLayer(decoder);
    const std::uint32_t p = currentPlane(decoder);
    // The marker makes the arithmetic decoder read zero bits for whatever lines remain.
    stripeDecoder(decoder, decoder->markerBuffer, 2);
    const bool lastStripe = std::uint64_t{s} + 1 >= decoder->stripeCount;
    int status = deliverFinishedStripe(decoder, request, destination, s, d, p, lastStripe);
    if (status < JbgOk)
        return status;

    const std::uint32_t layerIndex = d - decoder->DL;
    ArithDecoder* arith = &decoder->arith[p][layerIndex];
    arith->keepStates = !lastStripe && !reset ? 1 : 0;
    beginStripeDecoding(arith);
    decoder->sdrstSeen[p][layerIndex] = reset ? 1 : 0;
    decoder->column = 0;
    decoder->lineInStripe = 0;
    decoder->tpPending = 1;
    decoder->atMoveCount = 0;   // ATMOVE entries apply to one stripe only

    const int advanced = advanceCounters(decoder);
    decoder->markerLength = 0;
    if (advanced < 0)
        return JbgOk;
    const std::uint8_t* loops = stripeOrderTable[decoder->order & 7];
    if (loops[LayerLoop] == 0 && advanced == 0) {
        const std::uint32_t next = decoder->loopCounter[0];
        if (layerSize(decoder, decoder->XD, next) > decoder->requestedWidth ||
            layerSize(decoder, decoder->YD, next) > decoder->requestedHeight || next > decoder->targetLayer)
            return JbgOk;   // the next layer is finer than what was asked for
    }
    return KeepDecoding;
}

int handleSegment(JbgDecoder* decoder, const LoadRequest* request, std::uint8_t* destination,
                  StripeDecoder stripeDecoder)
{
    const std::uint8_t* segment = decoder->markerBuffer;
    switch (segment[1]) {
    case MarkerSDNORM:
    case MarkerSDRST:
        return endStripe(decoder, request, destination, stripeDecoder, segment[1] == MarkerSDRST);
    case MarkerABORT:
        return JbgAborted;
    case MarkerNEWLEN: {
        const std::uint32_t height = readBigEndian32(segment + 2);
        if (height > decoder->YD || (decoder->options & OptionVLENGTH) == 0)
            return JbgErrCorrupt;
        decoder->YD = height;
        decoder->stripeCount = stripeCountFor(decoder);
        return KeepDecoding;
    }
    case MarkerATMOVE: {
        if (decoder->atMoveCount >= MaxAtMoveEntries)
            return JbgErrCorrupt;
        const std::uint8_t tx = segment[6];
        if (tx > decoder->MX)
            return JbgErrCorrupt;
        decoder->atMoveLine[decoder->atMoveCount] = readBigEndian32(segment + 2);
        decoder->atMoveColumn[decoder->atMoveCount] = tx;
        decoder->atMoveCount += 1;
        return KeepDecoding;
    }
    case MarkerCOMMENT:
        decoder->commentSkip = readBigEndian32(segment + 2);
        return KeepDecoding;
    default:
        return JbgErrCorrupt;
    }
}

}   // namespace

int decodeChunk(JbgDecoder* decoder, const std::uint8_t* chunk, std::uint32_t length, std::uint32_t* position,
                const LoadRequest* request, std::uint8_t* destination, StripeDecoder stripeDecoder)
{
    if (decoder == nullptr || chunk == nullptr || position == nullptr || length == 0 || stripeDecoder == nullptr)
        return JbgErrBadParameter;
    std::uint32_t pos = *position;
    int status = KeepDecoding;
    while (status == KeepDecoding) {
        if (pos >= length) {
            status = JbgNeedMoreData;
            break;
        }
        if (decoder->commentSkip > 0) {
            const std::uint32_t left = length - pos;
            const std::uint32_t skip = decoder->commentSkip < left ? decoder->commentSkip : left;
            pos += skip;
            decoder->commentSkip -= skip;
            continue;
        }
        if (decoder->markerLength > 0) {
            while (decoder->markerLength < 2 && pos < length)
                decoder->markerBuffer[decoder->markerLength++] = chunk[pos++];
            if (decoder->markerLength < 2)
                continue;
            const std::uint8_t total = markerSegmentLength(decoder->markerBuffer[1]);
            if (total == 0) {
                status = JbgErrCorrupt;
                break;
            }
            if (decoder->markerBuffer[1] == MarkerSTUFF) {
                decoder->markerLength = 0;
                stripeDecoder(decoder, decoder->markerBuffer, 2);   // one data byte 0xFF
                continue;
            }
            while (decoder->markerLength < total && pos < length)
                decoder->markerBuffer[decoder->markerLength++] = chunk[pos++];
            if (decoder->markerLength < total)
                continue;
            status = handleSegment(decoder, request, destination, stripeDecoder);
            decoder->markerLength = 0;
            continue;
        }
        if (chunk[pos] == MarkerESC) {
            decoder->markerBuffer[0] = MarkerESC;
            decoder->markerLength = 1;
            pos += 1;
            continue;
        }
        pos += stripeDecoder(decoder, chunk + pos, length - pos);
        if (pos < length && chunk[pos] != MarkerESC) {
            // The stripe is complete and its data go on: another encoder may flush more code
            // bytes than decoding needs. They carry no pixels; skip to the next marker.
            const void* next = std::memchr(chunk + pos, MarkerESC, length - pos);
            pos = next != nullptr ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(next) - chunk) : length;
        }
    }
    *position = pos;
    return status;
}
